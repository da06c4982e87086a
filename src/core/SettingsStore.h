#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>
#include <memory>

// The one user-defaults store of the program, on QSettings (organisation and
// application "Quillvox"). Typed reads tolerate a hand-edited file: a value that
// does not parse as the wanted type reads as the caller's default.
// Belongs to the GUI thread.
class SettingsStore {
public:
    // The key names are part of the stored format; never rename them.
    struct Keys {
        static inline const QString selectedModel = QStringLiteral("selectedModel");
        static inline const QString pttModifier = QStringLiteral("pttModifier");
        static inline const QString settingsTheme = QStringLiteral("settingsTheme");
        static inline const QString themeMigratedToLightDefault
            = QStringLiteral("themeMigratedToLightDefault");
        static inline const QString onboardingCompletedVersion = QStringLiteral("onboardingCompletedVersion");
        static inline const QString onboardingStep = QStringLiteral("onboardingStep");
        // "automatic", "exact" or "fast": how the speech engines compute their matrix products.
        static inline const QString computePrecision = QStringLiteral("computePrecision");
        static inline const QString totalDictations = QStringLiteral("stats.totalDictations");
        static inline const QString totalWords = QStringLiteral("stats.totalWords");
        static inline const QString totalDurationSeconds = QStringLiteral("stats.totalDurationSeconds");
        static inline const QString wordsToday = QStringLiteral("stats.wordsToday");
        static inline const QString streakDays = QStringLiteral("stats.streakDays");
        static inline const QString lastDictationDay = QStringLiteral("stats.lastDictationDay");
    };

    // The user's store (~/.config/Quillvox/Quillvox.conf).
    SettingsStore();
    // A store in a file of its own, for tests and tools.
    explicit SettingsStore(const QString& iniFilePath);

    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    bool contains(const QString& key) const;
    void remove(const QString& key);

    QString string(const QString& key, const QString& fallback = {}) const;
    qint64 integer(const QString& key, qint64 fallback = 0) const;
    double real(const QString& key, double fallback = 0.0) const;
    bool boolean(const QString& key, bool fallback = false) const;

    void setString(const QString& key, const QString& value);
    void setInteger(const QString& key, qint64 value);
    void setReal(const QString& key, double value);
    void setBoolean(const QString& key, bool value);

    // Untyped access for stores of other parts (the shortcut registry).
    QVariant value(const QString& key) const;
    void setValue(const QString& key, const QVariant& value);

    // Writes pending changes to disk now (QSettings also does so on its own).
    void sync();

private:
    std::unique_ptr<QSettings> m_settings;
};
