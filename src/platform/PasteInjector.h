#pragma once

#include <QString>

// The keystroke that makes the window in front paste.
enum class PasteChord { CtrlV, CtrlShiftV };

enum class PasteOutcome {
    Posted,
    ModifiersHeld, // the user still holds a modifier key: nothing typed yet
    Failed, // nothing can be typed
};

QString pasteChordName(PasteChord chord); // "Ctrl+V", "Ctrl+Shift+V"

// The clipboard and the simulated paste keystroke.
class PasteInjector {
public:
    virtual ~PasteInjector() = default;
    // Owns the CLIPBOARD selection with `text`; the running process keeps serving it.
    virtual void setClipboardText(const QString& text) = 0;
    // Types `chord` into the window in front, after releasing the modifiers still
    // held. A modifier the user holds on a real keyboard cannot be released for them:
    // then nothing is typed (ModifiersHeld) unless `evenIfModifiersHeld`.
    virtual PasteOutcome postPaste(PasteChord chord, bool evenIfModifiersHeld) = 0;
};

// Sets the desktop clipboard through Qt; shared by every desktop backend.
void setQtClipboardText(const QString& text);
