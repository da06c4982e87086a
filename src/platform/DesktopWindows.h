#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>
#include <optional>

// A top-level window of another program, as the window manager lists it.
struct DesktopWindow {
    quint64 id = 0;
    QString className; // WM_CLASS class, the program's display name ("XTerm", "firefox")
};

// The window in front.
class FrontmostWindow {
public:
    virtual ~FrontmostWindow() = default;
    // None when no window is active or the desktop does not say.
    virtual std::optional<DesktopWindow> activeWindow() = 0;
    // The managed windows, oldest first (the window manager's order).
    virtual QList<DesktopWindow> windows() = 0;
};

// Bringing a window to the front.
class WindowActivation {
public:
    virtual ~WindowActivation() = default;
    // Asks the window manager to activate `windowId`; false when that window is gone
    // or the desktop cannot be asked.
    virtual bool activate(quint64 windowId) = 0;
};
