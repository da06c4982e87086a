#pragma once

#include <QString>

// The keystroke that makes the window in front paste.
enum class PasteChord { CtrlV, CtrlShiftV };

QString pasteChordName(PasteChord chord); // "Ctrl+V", "Ctrl+Shift+V"

// The clipboard and the simulated paste keystroke.
class PasteInjector {
public:
    virtual ~PasteInjector() = default;
    // Owns the CLIPBOARD selection with `text`; the running process keeps serving it.
    virtual void setClipboardText(const QString& text) = 0;
    // Releases the modifiers still held, then types `chord` into the window in front.
    // False when nothing could be typed.
    virtual bool postPaste(PasteChord chord) = 0;
};

// Sets the desktop clipboard through Qt; shared by every desktop backend.
void setQtClipboardText(const QString& text);
