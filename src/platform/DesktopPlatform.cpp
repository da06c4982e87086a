/*
 * Picks the desktop backend for the running session. sessionOf classifies the session from the Qt
 * platform name and from whether DISPLAY and WAYLAND_DISPLAY are set. create turns that into
 * either the X11 parts or the unavailable parts, and shared keeps one instance for the whole
 * process.
 */
#include "platform/DesktopPlatform.h"

#include "platform/UnavailablePlatform.h"

#include <QGuiApplication>

DesktopPlatform::Session DesktopPlatform::sessionOf(
    const QString& qtPlatform, bool hasDisplay, bool hasWaylandDisplay)
{
    // An X display wins over Wayland: with DISPLAY set, or with Qt on "xcb", the session is X11,
    // or XWayland when WAYLAND_DISPLAY is also set. Example: Qt platform "wayland" with both
    // variables set gives XWayland, not Wayland.
    if (hasDisplay || qtPlatform == QLatin1String("xcb"))
        return hasWaylandDisplay ? Session::XWayland : Session::X11;
    if (hasWaylandDisplay || qtPlatform.startsWith(QLatin1String("wayland")))
        return Session::Wayland;
    return Session::NoDisplay;
}

std::unique_ptr<DesktopPlatform> DesktopPlatform::create()
{
    const QString qtPlatform = QGuiApplication::platformName();
    const Session session = sessionOf(
        qtPlatform, !qEnvironmentVariableIsEmpty("DISPLAY"), !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"));
    switch (session) {
    case Session::X11:
    case Session::XWayland:
        break;
    case Session::Wayland:
        return createUnavailable(QStringLiteral("Wayland"));
    case Session::NoDisplay:
        return createUnavailable(QStringLiteral("display-less (%1)")
                                     .arg(qtPlatform.isEmpty() ? QStringLiteral("none") : qtPlatform));
    }
    auto platform = createX11(QString::fromLocal8Bit(qgetenv("DISPLAY")));
    // A display that cannot be opened falls back to the unavailable parts instead of returning
    // null, so create's callers always get a platform.
    if (!platform)
        return createUnavailable(QStringLiteral("X11 (the display could not be opened)"));
    if (session == Session::XWayland)
        platform->unavailableFeatures << QStringLiteral(
            "This is a Wayland session: push-to-talk, the shortcuts and the paste keystroke reach only "
            "programs that run under XWayland, not native Wayland windows.");
    return platform;
}

std::unique_ptr<DesktopPlatform> DesktopPlatform::createUnavailable(const QString& session)
{
    return UnavailablePlatform::create(session);
}

DesktopPlatform& DesktopPlatform::shared()
{
    // Never destroyed: the shared managers use it until the process ends, after the
    // Qt application (and its event dispatcher) is gone.
    static DesktopPlatform* const platform = create().release();
    return *platform;
}
