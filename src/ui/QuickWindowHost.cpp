/*
 * Builds QML windows from resources compiled into this library and centres windows on the screen
 * under the mouse. Every host registers the resources once per process before loading its file
 * from the qrc path. A file that fails to load only writes its errors to the log.
 */
#include "ui/QuickWindowHost.h"

#include "core/LogManager.h"
#include "ui/overlay/OverlayGeometry.h"

#include <QCursor>
#include <QQmlEngine>
#include <QScreen>

// The QML files are compiled into this static library; its resources are
// registered by hand, once.
static void registerUiResources()
{
    // A function-local static is initialised exactly once, even across threads, so creating
    // several hosts never registers the resources twice.
    static const bool registered = [] {
        Q_INIT_RESOURCE(ui);
        return true;
    }();
    Q_UNUSED(registered);
}

QuickWindowHost::QuickWindowHost(const QString& qmlFile, const QVariantMap& initialProperties)
    : m_view(std::make_unique<QQuickView>())
{
    registerUiResources();
    m_view->setResizeMode(QQuickView::SizeRootObjectToView);
    m_view->setInitialProperties(initialProperties);
    m_view->setSource(QUrl(QStringLiteral("qrc:/quillvox/ui/") + qmlFile));
    for (const QQmlError& error : m_view->errors())
        appLog(QStringLiteral("App"), QStringLiteral(" QML error: ") + error.toString());
}

void centerOnMouseScreen(QWindow& window)
{
    QScreen* screen = OverlayGeometry::screenUnder(QCursor::pos());
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    window.setScreen(screen);
    // Example: an available area starting at x 0 and 1920 wide with a 600-wide window gives x =
    // (1920 - 600) / 2 = 660. With no screen found, the window keeps its place.
    window.setPosition(
        area.x() + (area.width() - window.width()) / 2, area.y() + (area.height() - window.height()) / 2);
}
