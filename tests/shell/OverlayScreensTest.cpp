// The pill window follows the mouse to the bottom centre of its screen, on a
// desktop of two screens side by side (offscreen platform, two_screens.json).
#include "support/TestAppState.h"
#include "ui/overlay/OverlayGeometry.h"
#include "ui/overlay/OverlayPanel.h"

#include <QCursor>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <gtest/gtest.h>

namespace {

struct PlacementCase {
    QPoint mouse;
    QPoint expectedOrigin;
};

class OverlayScreens : public ::testing::TestWithParam<PlacementCase> { };

TEST_P(OverlayScreens, WindowGoesToTheBottomCentreOfTheScreenUnderTheMouse)
{
    ASSERT_EQ(QGuiApplication::screens().size(), 2) << "needs the two-screen configuration";
    TestAppState app;
    OverlayPanel panel(*app.state, *app.settings);
    QCursor::setPos(GetParam().mouse);
    panel.show();
    EXPECT_EQ(panel.window().position(), GetParam().expectedOrigin);
    EXPECT_EQ(panel.window().screen(), OverlayGeometry::screenUnder(GetParam().mouse));
}

// 1024 x 768 at (0, 0) and 800 x 600 at (1024, 0); the window is 340 x 200 and
// sits 20 above the bottom. A mouse outside every screen counts as the primary.
INSTANTIATE_TEST_SUITE_P(Table, OverlayScreens,
    ::testing::Values(PlacementCase{{100, 100}, {342, 548}}, PlacementCase{{1500, 300}, {1254, 380}},
        PlacementCase{{1023, 767}, {342, 548}}, PlacementCase{{1024, 0}, {1254, 380}},
        PlacementCase{{1500, 700}, {342, 548}}));

TEST(OverlayScreensMove, RecenterFollowsTheMouseBetweenScreens)
{
    TestAppState app;
    OverlayPanel panel(*app.state, *app.settings);
    QCursor::setPos(1500, 300);
    panel.show();
    ASSERT_EQ(panel.window().position(), QPoint(1254, 380));
    QCursor::setPos(10, 10);
    panel.recenter();
    EXPECT_EQ(panel.window().position(), QPoint(342, 548));
}

// A change of the screens' layout recentres the shown window under the mouse.
TEST(OverlayScreensMove, ScreenChangesRecenterTheShownWindow)
{
    TestAppState app;
    OverlayPanel panel(*app.state, *app.settings);
    QCursor::setPos(10, 10);
    panel.show();
    ASSERT_EQ(panel.window().position(), QPoint(342, 548));

    QScreen* right = QGuiApplication::screens().at(1);
    QCursor::setPos(1500, 300);
    Q_EMIT right->availableGeometryChanged(right->availableGeometry());
    EXPECT_EQ(panel.window().position(), QPoint(1254, 380));
    QCursor::setPos(10, 10);
    Q_EMIT QGuiApplication::primaryScreen()->geometryChanged(QGuiApplication::primaryScreen()->geometry());
    EXPECT_EQ(panel.window().position(), QPoint(342, 548));
}

} // namespace
