/*
 * Checks how DictationStats::record folds one dictation into the settings store: word counting,
 * running totals, today's word count and a streak of consecutive calendar days. Each fixture gets
 * a fresh store in a temporary directory and a FakeClock whose moment the tests move forward or
 * back, so day boundaries fall exactly where a test needs them. Tests call record through dictate
 * and read the results back through the store's typed getters.
 */
#include "core/DictationStats.h"

#include "core/SettingsStore.h"
#include "support/FakeParts.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using Keys = SettingsStore::Keys;

namespace {

struct StatsFixture : ::testing::Test {
    QTemporaryDir dir;
    // The store file lives inside dir, so it goes away with the fixture; dir must be declared
    // first because members are initialised in declaration order.
    SettingsStore store{dir.filePath(QStringLiteral("s.ini"))};
    FakeClock clock;

    // The default of 5 seconds still adds to totalDurationSeconds, which the same-day test relies
    // on when it expects exactly 5.0 after two calls.
    void dictate(const QString& text, qint64 seconds = 5)
    {
        DictationStats::record(store, text, seconds, clock);
    }
    // Moves by whole calendar days and keeps the time of day; a negative count moves the clock
    // back, as the clock-set-back test does.
    void advanceDays(int days) { clock.moment = clock.moment.addDays(days); }
    qint64 get(const QString& key) const { return store.integer(key); }
    // Builds today's string with the same dayString that record uses, so comparisons never depend
    // on the day format.
    QString today() const { return DictationStats::dayString(clock.moment); }
};

} // namespace

TEST(DictationStatsWords, WordCountRule)
{
    // Words are runs of non-white-space, so punctuation stays attached: "It's" and "fine." count
    // as one word each, and only white space, including the no-break space, separates words.
    const std::vector<std::pair<QString, int>> cases{
        {"", 0}, {"   \n\t  \n", 0}, {"hello", 1}, {"  one   two \n\n three  ", 3},
        {"Hello, world! It's fine.", 4}, {"tab\tseparated\nlines", 3},
        {QStringLiteral("caf\u00e9 na\u00efve"), 2},
        {QStringLiteral("no\u00a0break space"), 3}, // a no-break space is white space too
    };
    for (const auto& [text, words] : cases)
        EXPECT_EQ(DictationStats::wordCount(text), words) << text.toStdString();
}

TEST_F(StatsFixture, FirstDictationSetsEveryKey)
{
    // Seven seconds, not the default, shows that the duration is stored as given.
    dictate(QStringLiteral("one two three"), 7);
    EXPECT_EQ(get(Keys::totalDictations), 1);
    EXPECT_EQ(get(Keys::totalWords), 3);
    EXPECT_EQ(get(Keys::wordsToday), 3);
    EXPECT_EQ(get(Keys::streakDays), 1);
    EXPECT_DOUBLE_EQ(store.real(Keys::totalDurationSeconds), 7.0);
    // The stored day is the fake clock's starting moment, spelled as the test expects.
    EXPECT_EQ(store.string(Keys::lastDictationDay), "2025-03-07");
}

TEST_F(StatsFixture, SameDayAddsWordsAndKeepsTheStreak)
{
    dictate(QStringLiteral("one two"));
    // An hour later is still the same calendar day here, so the streak must stay at 1 while both
    // word counts add up.
    clock.moment = clock.moment.addSecs(3600);
    dictate(QStringLiteral("three four five"), 0);
    EXPECT_EQ(get(Keys::totalDictations), 2);
    EXPECT_EQ(get(Keys::wordsToday), 5);
    EXPECT_EQ(get(Keys::totalWords), 5);
    EXPECT_EQ(get(Keys::streakDays), 1);
    EXPECT_DOUBLE_EQ(store.real(Keys::totalDurationSeconds), 5.0); // duration 0 adds 0.0
    EXPECT_EQ(store.string(Keys::lastDictationDay), today());
}

TEST_F(StatsFixture, NextDayRaisesTheStreakAndResetsToday)
{
    dictate(QStringLiteral("a b c d"));
    advanceDays(1);
    dictate(QStringLiteral("e f"));
    EXPECT_EQ(get(Keys::streakDays), 2);
    EXPECT_EQ(get(Keys::wordsToday), 2);
    EXPECT_EQ(get(Keys::totalWords), 6);
    advanceDays(1);
    dictate(QStringLiteral("g"));
    EXPECT_EQ(get(Keys::streakDays), 3);
}

TEST_F(StatsFixture, GapOfADayOrMoreRestartsTheStreak)
{
    dictate(QStringLiteral("a"));
    advanceDays(1);
    dictate(QStringLiteral("b"));
    advanceDays(2);
    // Two days on leaves one whole day without dictation, so the streak restarts at 1 and
    // wordsToday counts only "c d".
    dictate(QStringLiteral("c d"));
    EXPECT_EQ(get(Keys::streakDays), 1);
    EXPECT_EQ(get(Keys::wordsToday), 2);
    EXPECT_EQ(store.string(Keys::lastDictationDay), today());
}

TEST_F(StatsFixture, BlankTextChangesNothing)
{
    // Blank text returns before any key is written, so even totalDictations is absent rather than
    // zero.
    dictate(QStringLiteral(" \n  \n"));
    EXPECT_FALSE(store.contains(Keys::totalDictations));
    EXPECT_FALSE(store.contains(Keys::lastDictationDay));
    dictate(QStringLiteral("word"));
    dictate(QStringLiteral(""));
    EXPECT_EQ(get(Keys::totalDictations), 1);
}

TEST_F(StatsFixture, ClockSetBackStartsANewDayAndStreak)
{
    dictate(QStringLiteral("a b"));
    advanceDays(1);
    dictate(QStringLiteral("c"));
    ASSERT_EQ(get(Keys::streakDays), 2);
    advanceDays(-3); // the last dictation day now lies in the future
    // A last day later than today is not taken as yesterday, so both the streak and wordsToday
    // start over.
    dictate(QStringLiteral("d e f"));
    EXPECT_EQ(get(Keys::streakDays), 1);
    EXPECT_EQ(get(Keys::wordsToday), 3);
    EXPECT_EQ(store.string(Keys::lastDictationDay), today());
}

TEST_F(StatsFixture, StreakCountsAcrossMidnight)
{
    // The streak counts calendar days, not 24-hour spans: two minutes apart across midnight is
    // already the next day, and wordsToday resets with it.
    clock.moment = QDateTime(QDate(2025, 3, 7), QTime(23, 59));
    dictate(QStringLiteral("late"));
    clock.moment = QDateTime(QDate(2025, 3, 8), QTime(0, 1));
    dictate(QStringLiteral("early"));
    EXPECT_EQ(get(Keys::streakDays), 2);
    EXPECT_EQ(get(Keys::wordsToday), 1);
}
