#include "platform/DesktopPlatform.h"

#include "platform/UnavailablePlatform.h"

#include <QGuiApplication>

namespace {

QString sessionName()
{
    const QString platformName = QGuiApplication::platformName();
    if (platformName.startsWith(QLatin1String("wayland")) || qEnvironmentVariableIsSet("WAYLAND_DISPLAY"))
        return QStringLiteral("Wayland");
    return QStringLiteral("display-less (%1)")
        .arg(platformName.isEmpty() ? QStringLiteral("none") : platformName);
}

} // namespace

std::unique_ptr<DesktopPlatform> DesktopPlatform::create()
{
    const bool x11Session
        = QGuiApplication::platformName() == QLatin1String("xcb") || !qEnvironmentVariableIsEmpty("DISPLAY");
    if (x11Session) {
        if (auto platform = createX11(QString::fromLocal8Bit(qgetenv("DISPLAY"))))
            return platform;
        return createUnavailable(QStringLiteral("X11 (the display could not be opened)"));
    }
    return createUnavailable(sessionName());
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
