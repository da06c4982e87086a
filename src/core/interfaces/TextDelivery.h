#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

// The application that was in front when a dictation began: its display name,
// and the window itself where the desktop can tell it (0 when unknown).
struct PasteTarget {
    std::optional<QString> appName;
    quint64 windowId = 0;
};

// Clipboard and simulated paste. Implemented by PasteManager (src/paste).
class TextDelivery {
public:
    virtual ~TextDelivery() = default;
    virtual PasteTarget frontmostApp() = 0;
    // Puts `text` on the clipboard and schedules the paste into `target`. Returns
    // false when input control is unavailable (the text stays on the clipboard).
    virtual bool copyAndPaste(const QString& text, const PasteTarget& target) = 0;
};
