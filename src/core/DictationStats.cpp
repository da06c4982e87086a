#include "core/DictationStats.h"

#include "core/SettingsStore.h"

namespace DictationStats {

int wordCount(const QString& text)
{
    // Any Unicode white space separates words, the no-break space included.
    int words = 0;
    bool inWord = false;
    for (const QChar c : text) {
        const bool space = c.isSpace();
        if (!space && !inWord)
            ++words;
        inWord = !space;
    }
    return words;
}

QString dayString(const QDateTime& moment)
{
    return moment.toLocalTime().toString(QStringLiteral("yyyy-MM-dd"));
}

void record(SettingsStore& store, const QString& text, qint64 durationSeconds, const Clock& clock)
{
    using Keys = SettingsStore::Keys;
    const int words = wordCount(text);
    if (words == 0)
        return;

    const QDateTime now = clock.now();
    const QString today = dayString(now);
    // Yesterday is "24 hours ago", not the calendar day before: a streak spans
    // midnight the same way across a daylight-saving change.
    const QString yesterday = dayString(now.addSecs(-86400));
    const QString lastDay = store.string(Keys::lastDictationDay);

    // A last day in the future (clock set back) differs from today too, so it
    // starts a new day and a new streak.
    if (lastDay != today) {
        store.setInteger(Keys::wordsToday, 0);
        store.setInteger(Keys::streakDays, lastDay == yesterday ? store.integer(Keys::streakDays) + 1 : 1);
        store.setString(Keys::lastDictationDay, today);
    }
    store.setInteger(Keys::totalDictations, store.integer(Keys::totalDictations) + 1);
    store.setInteger(Keys::wordsToday, store.integer(Keys::wordsToday) + words);
    store.setInteger(Keys::totalWords, store.integer(Keys::totalWords) + words);
    store.setReal(Keys::totalDurationSeconds,
        store.real(Keys::totalDurationSeconds) + static_cast<double>(durationSeconds));
}

} // namespace DictationStats
