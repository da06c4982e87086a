// The pill follows a switch of workspace back to the bottom centre of the screen
// under the mouse, on a real X server of the test's own.
#include "platform/DesktopPlatform.h"
#include "support/TestAppState.h"
#include "ui/overlay/OverlayPanel.h"

#include <QGuiApplication>
#include <QProcess>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// What a window manager does when the user switches workspace.
bool switchWorkspaceTo(int index)
{
    return QProcess::execute(QStringLiteral("xprop"),
               {QStringLiteral("-root"), QStringLiteral("-f"), QStringLiteral("_NET_CURRENT_DESKTOP"),
                   QStringLiteral("32c"), QStringLiteral("-set"), QStringLiteral("_NET_CURRENT_DESKTOP"),
                   QString::number(index)})
        == 0;
}

TEST(OverlayWorkspace, SwitchingWorkspaceRecentresTheShownPill)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "runs on its own Xvfb";
    std::unique_ptr<DesktopPlatform> platform = DesktopPlatform::createX11(QString());
    ASSERT_NE(platform, nullptr);
    TestAppState app;
    OverlayPanel panel(*app.state, *app.settings);
    panel.setWorkspaceWatch(platform->workspaceWatch.get());
    panel.show();
    const QPoint bottomCentre(342, 548); // 1024 x 768
    ASSERT_EQ(panel.window().position(), bottomCentre);

    for (int workspace : {1, 0}) {
        panel.window().setPosition(5, 5);
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel.window().position() == QPoint(5, 5); }, 3000));
        ASSERT_TRUE(switchWorkspaceTo(workspace));
        EXPECT_TRUE(QTest::qWaitFor([&] { return panel.window().position() == bottomCentre; }, 5000))
            << "after switching to workspace " << workspace;
    }

    // Hidden, it stays where it is until it is shown again.
    panel.hide();
    panel.window().setPosition(5, 5);
    ASSERT_TRUE(switchWorkspaceTo(1));
    QTest::qWait(300);
    EXPECT_EQ(panel.window().position(), QPoint(5, 5));
}

} // namespace
