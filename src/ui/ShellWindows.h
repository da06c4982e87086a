#pragma once
// The windows the application shell drives, as the shell sees them. The real
// windows live beside this file; tests of the shell substitute their own.

#include "core/interfaces/OverlayControl.h"

#include <QtGlobal>
#include <functional>

// The pill window: what the dictation flow needs plus the shell's hooks.
class OverlayWindow : public OverlayControl {
public:
    // Called on the GUI thread when the pill's gear is used / when Esc or the pill's
    // cancel asks to stop the recording.
    virtual void setHooks(std::function<void()> onSettings, std::function<void()> onCancel) = 0;
    virtual void hide() = 0;
    virtual bool isVisible() const = 0;
};

// The settings window. toggle() always shows it (centred on the mouse's screen,
// raised and activated); it never hides it.
class SettingsWindow {
public:
    virtual ~SettingsWindow() = default;
    virtual void toggle() = 0;
    virtual void hide() = 0;
    virtual bool isVisible() const = 0;
};

// The first-run onboarding window, made anew each time onboarding starts.
class OnboardingWindow {
public:
    virtual ~OnboardingWindow() = default;
    // Centres on the mouse's screen, raises and activates.
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual bool isVisible() const = 0;
};

// What a settings or onboarding window reports when the user changes a shortcut.
using ShortcutChanged = std::function<void(quint32 modifiers, quint32 keyCode)>;

// The log window: created once, brought to the front without taking focus.
class LogWindowControl {
public:
    virtual ~LogWindowControl() = default;
    virtual void showWithoutActivating() = 0;
};
