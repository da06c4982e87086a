#pragma once

#include "core/Clock.h"

#include <QString>

class SettingsStore;

// The user's running dictation statistics, kept in six `stats.*` keys of the
// settings store. No state of its own besides those keys.
namespace DictationStats {

// Words of a text: trimmed, split at any white space (line breaks included),
// empty pieces dropped.
int wordCount(const QString& text);

// "yyyy-MM-dd" of a moment in the user's time zone.
QString dayString(const QDateTime& moment);

// Records one dictation. A text without words changes nothing.
void record(
    SettingsStore& store, const QString& text, qint64 durationSeconds, const Clock& clock = Clock::system());

} // namespace DictationStats
