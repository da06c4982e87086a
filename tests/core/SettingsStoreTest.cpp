/*
 * Tests SettingsStore against an INI file that QSettings reads: typed getters return the caller's
 * default when a stored value does not parse as that type, and values written through one store
 * are read back by another opened later on the same path.
 */
#include "core/SettingsStore.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// Writes a settings file as a person might edit it by hand.
QString writeIni(const QTemporaryDir& dir, const QByteArray& text)
{
    const QString path = dir.filePath(QStringLiteral("hand.ini"));
    QFile file(path);
    // EXPECT rather than ASSERT, because a fatal gtest assertion can only be used in a function
    // returning void.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    return path;
}
} // namespace

TEST(SettingsStore, HandEditedValuesReadAsTheirDefaultWhenUnparsable)
{
    QTemporaryDir dir;
    SettingsStore store(writeIni(dir,
        "[General]\n"
        "stats.totalWords=lots\n"
        "stats.totalDictations=12\n"
        "stats.streakDays=\" 3 \"\n"
        "stats.wordsToday=4.0\n"
        "stats.totalDurationSeconds=nan\n"
        "themeMigratedToLightDefault=yes\n"
        "onboardingCompletedVersion=3\n"
        "selectedModel=@Invalid()\n"));
    // "lots" is not a number, so the integer default of 0 comes back.
    EXPECT_EQ(store.integer(SettingsStore::Keys::totalWords), 0);
    EXPECT_EQ(store.integer(SettingsStore::Keys::totalDictations), 12);
    // The quoted value keeps its spaces, yet it still reads as 3.
    EXPECT_EQ(store.integer(SettingsStore::Keys::streakDays), 3);
    // "4.0" is accepted and read as the integer 4.
    EXPECT_EQ(store.integer(SettingsStore::Keys::wordsToday), 4);
    // "nan" is rejected, so the passed default 1.5 comes back rather than a NaN.
    EXPECT_EQ(store.real(SettingsStore::Keys::totalDurationSeconds, 1.5), 1.5);
    // "yes" is not accepted as true.
    EXPECT_FALSE(store.boolean(SettingsStore::Keys::themeMigratedToLightDefault));
    EXPECT_EQ(store.integer(SettingsStore::Keys::onboardingCompletedVersion), 3);
    // @Invalid() is QSettings' notation for an invalid value, so the string getter falls back to
    // the given default.
    EXPECT_EQ(store.string(SettingsStore::Keys::selectedModel, QStringLiteral("parakeet")), "parakeet");
}

TEST(SettingsStore, ValuesSurviveReopening)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.ini"));
    {
        // The inner scope destroys this store, writing its values out before the second store
        // opens the file.
        SettingsStore store(path);
        store.setString(SettingsStore::Keys::selectedModel, QStringLiteral("qwen3"));
        // A value above the 32-bit range checks that integers keep all 64 bits through the file.
        store.setInteger(SettingsStore::Keys::totalWords, 1234567890123);
        store.setReal(SettingsStore::Keys::totalDurationSeconds, 12.5);
        store.setBoolean(SettingsStore::Keys::themeMigratedToLightDefault, true);
        store.setInteger(SettingsStore::Keys::onboardingStep, 2);
        // Setting and then removing leaves no key at all, not a stored zero.
        store.remove(SettingsStore::Keys::onboardingStep);
    }
    SettingsStore store(path);
    EXPECT_EQ(store.string(SettingsStore::Keys::selectedModel), "qwen3");
    EXPECT_EQ(store.integer(SettingsStore::Keys::totalWords), 1234567890123);
    EXPECT_DOUBLE_EQ(store.real(SettingsStore::Keys::totalDurationSeconds), 12.5);
    EXPECT_TRUE(store.boolean(SettingsStore::Keys::themeMigratedToLightDefault));
    EXPECT_FALSE(store.contains(SettingsStore::Keys::onboardingStep));
}
