#pragma once

#include <QString>
#include <functional>
#include <optional>

// Backend sync after a dictation. Implemented by StatsSync (src/account).
// Both calls run on the GUI thread, never fail towards the caller and log their
// own failures.
class DictationSync {
public:
    virtual ~DictationSync() = default;
    // Saves one dictation's metadata row; calls `finished` when done, success or not.
    virtual void saveDictation(const QString& text, int wordCount, qint64 durationSeconds,
        const std::optional<QString>& language, const QString& model, std::function<void()> finished)
        = 0;
    // Pushes the local totals.
    virtual void push() = 0;
};
