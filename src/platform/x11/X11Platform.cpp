// The X11 backend of DesktopPlatform: every part on one shared display connection.
#include "platform/DesktopPlatform.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11KeyGrab.h"
#include "platform/x11/X11KeyPressWatch.h"
#include "platform/x11/X11ModifierWatch.h"
#include "platform/x11/X11PasteInjector.h"
#include "platform/x11/X11Windows.h"
#include "platform/x11/X11WorkspaceWatch.h"

namespace {

// Tells whether typing into other windows and watching modifiers can work: both need a display
// extension, checked on the shared connection.
class X11InputControl final : public InputControl {
public:
    explicit X11InputControl(std::shared_ptr<X11Connection> connection)
        : m_connection(std::move(connection))
    {
    }
    bool isAvailable() const override { return m_connection->hasXTest() && m_connection->hasXInput2(); }
    QString unavailableReason() const override
    {
        // XTest is checked first, so when both extensions are missing only the XTest reason is
        // given; with both present the reason is empty.
        if (!m_connection->hasXTest())
            return QStringLiteral("This X display does not offer the XTest extension, so the text cannot be "
                                  "typed into other windows. The text stays on the clipboard.");
        if (!m_connection->hasXInput2())
            return QStringLiteral("This X display does not offer the XInput2 extension, so push-to-talk "
                                  "cannot see the modifier keys.");
        return {};
    }

private:
    std::shared_ptr<X11Connection> m_connection;
};

} // namespace

// Returns null when the display cannot be opened. Otherwise every part holds the same connection
// through a shared_ptr, so the connection lives as long as any part does. frontmostWindow and
// windowActivation are two separate X11Windows objects on that one connection.
std::unique_ptr<DesktopPlatform> DesktopPlatform::createX11(const QString& displayName)
{
    std::shared_ptr<X11Connection> connection = X11Connection::open(displayName);
    if (!connection)
        return nullptr;
    auto platform = std::make_unique<DesktopPlatform>();
    platform->backendName = QStringLiteral("X11");
    platform->modifierWatch = std::make_unique<X11ModifierWatch>(connection);
    platform->keyGrab = std::make_unique<X11KeyGrab>(connection);
    platform->keyPressWatch = std::make_unique<X11KeyPressWatch>(connection);
    platform->frontmostWindow = std::make_unique<X11Windows>(connection);
    platform->windowActivation = std::make_unique<X11Windows>(connection);
    platform->pasteInjector = std::make_unique<X11PasteInjector>(connection);
    platform->workspaceWatch = std::make_unique<X11WorkspaceWatch>(connection);
    auto inputControl = std::make_unique<X11InputControl>(connection);
    // The reason is read here, before the move on the next line leaves inputControl empty.
    if (!inputControl->isAvailable())
        platform->unavailableFeatures << inputControl->unavailableReason();
    platform->inputControl = std::move(inputControl);
    return platform;
}
