#pragma once

#include "platform/DesktopWindows.h"
#include "platform/InputControl.h"
#include "platform/KeyGrab.h"
#include "platform/KeyPressWatch.h"
#include "platform/ModifierWatch.h"
#include "platform/PasteInjector.h"
#include "platform/WorkspaceWatch.h"

#include <QStringList>
#include <memory>

// Every desktop job the program needs, from one backend. On X11 all parts share one
// display connection, so the keystrokes the program types itself never reach its
// own push-to-talk watch or shortcuts.
struct DesktopPlatform {
    QString backendName; // "X11", or "unavailable" when the session offers no backend
    std::unique_ptr<ModifierWatch> modifierWatch;
    std::unique_ptr<KeyPressWatch> keyPressWatch;
    std::unique_ptr<KeyGrab> keyGrab;
    std::unique_ptr<FrontmostWindow> frontmostWindow;
    std::unique_ptr<WindowActivation> windowActivation;
    std::unique_ptr<PasteInjector> pasteInjector;
    std::unique_ptr<InputControl> inputControl;
    // Null where the session does not announce workspace switches.
    std::unique_ptr<WorkspaceWatch> workspaceWatch;
    // One sentence per feature the session cannot offer, for the log and the user;
    // empty on X11 with XTest and XInput2.
    QStringList unavailableFeatures;

    enum class Session {
        X11,
        XWayland, // an X display inside a Wayland session: only X11 programs are reachable
        Wayland,
        NoDisplay,
    };
    // From the Qt platform name and whether DISPLAY and WAYLAND_DISPLAY are set.
    static Session sessionOf(const QString& qtPlatform, bool hasDisplay, bool hasWaylandDisplay);

    // X11 when the Qt platform is "xcb" or DISPLAY is set (and the display opens);
    // otherwise parts that report plainly what is unavailable.
    static std::unique_ptr<DesktopPlatform> create();
    // X11 on the named display (tests), or null when it cannot be opened.
    static std::unique_ptr<DesktopPlatform> createX11(const QString& displayName);
    // The parts of a session without a supported backend (Wayland, no display).
    static std::unique_ptr<DesktopPlatform> createUnavailable(const QString& sessionName);
    // The program's one platform, created on first use on the GUI thread (after the
    // QGuiApplication) and kept for the life of the process.
    static DesktopPlatform& shared();
};
