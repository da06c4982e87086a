// The pill window on a real X server with two screens: where it sits, that
// clicks outside the pill reach the window underneath (sent with XTest), that it
// never takes focus, Esc in our windows, and the pill's states read back from
// screenshots.
#include "PixelProbe.h"
#include "core/SettingsStore.h"
#include "support/TestAppState.h"
#include "ui/overlay/OverlayGeometry.h"
#include "ui/overlay/OverlayPanel.h"
#include "ui/popup/PasteFailedPopupModel.h"

#include <QCursor>
#include <QDir>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRasterWindow>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A plain window that counts the clicks and keys it receives.
class Underneath : public QRasterWindow {
public:
    // Mouse presses delivered to this window. A count that goes up after a click on the overlay's
    // frame shows the click passed through the overlay to the window below.
    int presses = 0;
    // Key presses delivered to this window. Tests compare it against what was typed to see whether
    // a key was swallowed before reaching the window.
    int keys = 0;

protected:
    // Every press counts, whatever the button or position. The event goes no further than this
    // override.
    void mousePressEvent(QMouseEvent*) override { ++presses; }
    void keyPressEvent(QKeyEvent*) override { ++keys; }
    // Draws nothing. Only the window's exposure and the input it receives matter here.
    void paintEvent(QPaintEvent*) override { }
};

// Runs xdotool and waits for it to finish. It returns true only for exit code 0, so a missing
// xdotool and a failed command both give false.
bool xdotool(const QStringList& arguments)
{
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

// Moves the real pointer and presses button 1 through the X server, so the click goes through the
// server's own routing (window shape, override-redirect) rather than Qt's local delivery. A failed
// ASSERT here returns from clickAt only, and the calling test carries on to its own checks.
void clickAt(const QPoint& global)
{
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(global.x()),
        QString::number(global.y())}));
    // Lets the pointer's arrival be handled before the button goes down, so hover state (the pill
    // expands under the pointer) is settled when the click lands.
    QTest::qWait(150);
    ASSERT_TRUE(xdotool({QStringLiteral("click"), QStringLiteral("1")}));
}

// The window's position as the X server has it.
QPoint serverPosition(const QWindow& window)
{
    // Asks the server rather than QWindow::position(), which holds Qt's own idea of where the
    // window is and can differ until the server has applied the move.
    QProcess query;
    query.start(QStringLiteral("xdotool"),
        {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), QString::number(window.winId())});
    // If xdotool does not run or finish, there is nothing to read and the result stays (-1, -1).
    query.waitForFinished();
    // (-1, -1) never matches an on-screen expectation, so a failed query simply keeps a qWaitFor
    // poll going.
    QPoint position(-1, -1);
    // --shell output has one KEY=value per line. "X=342" gives mid(2) = "342", so x = 342. Every
    // other key is ignored.
    for (const QByteArray& line : query.readAllStandardOutput().split('\n')) {
        if (line.startsWith("X="))
            position.setX(line.mid(2).toInt());
        if (line.startsWith("Y="))
            position.setY(line.mid(2).toInt());
    }
    return position;
}

// Each test builds a fresh app state and panel. The two hooks only count, so a test reads cancels
// and settings taps straight off the fixture.
class OverlayTest : public ::testing::Test {
protected:
    TestAppState app;
    std::unique_ptr<OverlayPanel> panel;
    // Raised by the cancel hook; settingsTaps below is raised by the settings hook.
    int cancels = 0;
    int settingsTaps = 0;

    void SetUp() override
    {
        // Input is sent with xdotool and XTest, which needs a real X server. Under any other
        // platform the fixture stops before a panel exists.
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "runs on its own Xvfb";
        // Parks the pointer 5 px inside the first screen's top-left corner before the panel is
        // built, so placement picks that screen and the pointer is away from the pill when it
        // appears.
        QCursor::setPos(QGuiApplication::screens().first()->geometry().topLeft() + QPoint(5, 5));
        panel = std::make_unique<OverlayPanel>(*app.state, *app.settings);
        // The first hook is the settings tap and the second is cancel. Swapping them would swap
        // the counters.
        panel->setHooks([this] { ++settingsTaps; }, [this] { ++cancels; });
    }

    // Screenshots, XTest clicks and server queries all need the window mapped, so every test shows
    // the panel through this.
    void showPanel()
    {
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel->window()));
    }

    // Looks up an item by objectName anywhere under the content item. It returns nullptr when none
    // matches, and most callers use the result unchecked.
    QQuickItem* item(const char* name)
    {
        return panel->window().contentItem()->findChild<QQuickItem*>(QString::fromLatin1(name));
    }

    // Waits until the pill's size has stayed the same for a while (the springs settled).
    QSizeF settledPillSize()
    {
        QQuickItem* pill = item("pill");
        QSizeF last(-1, -1);
        int stable = 0;
        const bool settled = QTest::qWaitFor(
            [&] {
                const QSizeF now = pill->size();
                // Any change resets the run, so only 10 samples in a row of the same size count as
                // settled.
                stable = (now == last) ? stable + 1 : 0;
                last = now;
                return stable >= 10;
            },
            5000);
        // On timeout the failure is recorded, but the last sampled size is still returned for the
        // test to use.
        EXPECT_TRUE(settled);
        return last;
    }

    QImage screenshot(const QString& name)
    {
        // Gives the scene time to render its latest frame before the grab.
        QTest::qWait(100);
        const QImage image = panel->window().grabWindow();
        const QByteArray dir = qgetenv("QUILLVOX_SCREENSHOT_DIR");
        // The PNG is written only when the directory variable is set. The image is returned either
        // way.
        if (!dir.isEmpty())
            image.save(QDir(QString::fromLocal8Bit(dir)).filePath(name + QStringLiteral(".png")));
        return image;
    }

    // The indicator's rectangle in the window and the pixel row through its middle.
    std::pair<QRectF, int> indicatorRow()
    {
        QQuickItem* indicator = item("indicator");
        // Maps the indicator's own rectangle into window coordinates, which are also the
        // screenshot's pixel coordinates.
        const QRectF rect = indicator->mapRectToScene(QRectF(0, 0, indicator->width(), indicator->height()));
        // Picks the pixel row that holds the centre. For top 150 and height 9, the centre is
        // 154.5, and qRound(154.0) gives row 154, which spans 154 to 155.
        return {rect, qRound(rect.center().y() - 0.5)};
    }

    QPoint pillCentre()
    {
        QQuickItem* pill = item("pill");
        // Window position plus the pill's centre in scene coordinates gives a global point fit for
        // QCursor and xdotool.
        return panel->window().position()
            + pill->mapToScene(QPointF(pill->width() / 2, pill->height() / 2)).toPoint();
    }
};

// Where the X server really puts the window (the two-screen placement is
// covered by shell_overlay_screens_tests).
TEST_F(OverlayTest, XServerPlacesTheWindowAtTheBottomCentre)
{
    showPanel();
    // 1024 x 768: the 340 x 200 window centred, 20 above the bottom.
    const QPoint expected(342, 548);
    // 342 = (1024 - 340) / 2 and 548 = 768 - 200 - 20.
    EXPECT_EQ(panel->window().position(), expected);
    // The server may apply the move after Qt reports it, so its position is polled.
    EXPECT_TRUE(QTest::qWaitFor([&] { return serverPosition(panel->window()) == expected; }, 3000));
    EXPECT_EQ(panel->window().size(), OverlayGeometry::panelSize);
    // Not managed by a window manager: on every workspace, above the others, never focused by it.
    QProcess info;
    info.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(panel->window().winId())});
    ASSERT_TRUE(info.waitForFinished());
    // Override-redirect is what keeps a window manager from placing, framing or focusing the
    // window.
    EXPECT_TRUE(info.readAllStandardOutput().contains("Override Redirect State: yes"));
}

TEST_F(OverlayTest, ClicksOutsideThePillReachTheWindowUnderneath)
{
    Underneath below;
    // Covers the whole first screen, so any click passing through the overlay lands here.
    below.setGeometry(QGuiApplication::screens().first()->geometry());
    below.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&below));
    showPanel();
    const QRect frame(panel->window().position(), panel->window().size());
    const QRect pillArea = OverlayGeometry::pillArea(frame);

    // A point inside the overlay's frame, far from the pill at the bottom centre.
    clickAt(frame.topLeft() + QPoint(30, 30)); // inside the window, far from the pill
    EXPECT_TRUE(QTest::qWaitFor([&] { return below.presses == 1; }, 3000));
    // 15 px left of the pill area, on the pill's centre row.
    clickAt(QPoint(pillArea.left() - 15, pillArea.center().y())); // beside the pill area
    EXPECT_TRUE(QTest::qWaitFor([&] { return below.presses == 2; }, 3000));

    // On the pill: the click stays with the pill, which expands under the pointer.
    clickAt(pillCentre());
    // The collapsed pill is 46 wide, so a width above 100 means the click expanded it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return item("pill")->width() > 100; }, 3000));
    // Extra time for a late press to reach the window below, had the overlay let it through.
    QTest::qWait(300);
    EXPECT_EQ(below.presses, 2);
    // The expanded pill's centre is still inside the pill area computed from the frame.
    EXPECT_TRUE(pillArea.contains(pillCentre()));
}

TEST_F(OverlayTest, NeverTakesKeyboardFocus)
{
    Underneath front;
    front.setGeometry(QRect(100, 100, 300, 200));
    front.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&front));
    // The front window must be active first, so that a focus steal by the panel would show up as a
    // change.
    front.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&front));
    showPanel();
    EXPECT_TRUE(panel->window().flags().testFlag(Qt::WindowDoesNotAcceptFocus));

    clickAt(pillCentre());
    QTest::qWait(300);
    EXPECT_EQ(QGuiApplication::focusWindow(), &front);
    // The return value is not checked here; the wait below fails if the key never arrived.
    xdotool({QStringLiteral("key"), QStringLiteral("a")});
    EXPECT_TRUE(QTest::qWaitFor([&] { return front.keys == 1; }, 3000));
}

TEST_F(OverlayTest, EscInOurOwnWindowsCancelsAndGoesNoFurther)
{
    // Shown many times, it still reacts once per Esc.
    showPanel();
    panel->show();
    panel->show();
    Underneath window;
    window.setGeometry(QRect(100, 100, 200, 100));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // QTest::keyClick delivers through Qt's own event path, not the X server.
    QTest::keyClick(&window, Qt::Key_A);
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return cancels == 1; }, 2000));
    // 'A' reached the window but Esc did not: keys stays 1, and the three show calls gave one
    // cancel, not three.
    EXPECT_EQ(window.keys, 1);

    // A popup menu keeps its Esc (so it closes) and cancels nothing.
    Underneath menu;
    // A Qt::Popup window keeps Esc for itself: its keys count reaches 1 and cancels stays at 1.
    menu.setFlags(Qt::Popup);
    menu.setGeometry(QRect(400, 100, 100, 100));
    menu.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    QTest::keyClick(&menu, Qt::Key_Escape);
    QTest::qWait(200);
    EXPECT_EQ(menu.keys, 1);
    EXPECT_EQ(cancels, 1);
    menu.hide();

    // The path used for Esc pressed in other programs. The wait allows the hook to run later on
    // the event loop.
    panel->escPressedElsewhere();
    EXPECT_TRUE(QTest::qWaitFor([&] { return cancels == 2; }, 2000));
}

TEST_F(OverlayTest, CollapsedPillIsA46By8CapsuleAndNothingElse)
{
    showPanel();
    settledPillSize();
    const QImage shot = screenshot(QStringLiteral("pill-idle-collapsed"));
    const QRect drawn = PixelProbe::drawnBounds(shot);
    // 147 = (340 - 46) / 2 and 192 = 200 - 8, so the capsule sits on the window's bottom edge.
    EXPECT_EQ(drawn, QRect(147, 192, 46, 8));
    // The window's shape is the capsule alone.
    EXPECT_EQ(panel->shape().boundingRect(), QRect(147, 192, 46, 8));
}

TEST_F(OverlayTest, HoveredIdlePillShowsLogoTwelveDotsAndGear)
{
    showPanel();
    QCursor::setPos(pillCentre());
    EXPECT_TRUE(QTest::qWaitFor([&] { return item("pill")->width() > 100; }, 3000));
    const QSizeF size = settledPillSize();
    // 32 + 22 + 57 + 22 + 12 = 145, within 1 px.
    EXPECT_NEAR(size.width(), 2 * 16 + 22 + 57 + 22 + 2 * 6, 1.0);
    EXPECT_NEAR(size.height(), 44, 0.5);
    const QImage shot = screenshot(QStringLiteral("pill-idle-hovered"));

    const auto [dots, row] = indicatorRow();
    // Expects 12 marks along the middle row between the indicator's edges, bright meaning
    // brightness above 60.
    EXPECT_EQ(PixelProbe::runsInRow(shot, row, qFloor(dots.left()), qCeil(dots.right()),
                  [](QRgb p) { return PixelProbe::brightness(p) > 60; }),
        12);
    // The logo's orange sits left of the dots, nowhere else.
    const auto orange = [](QRgb p) { return qRed(p) > 120 && qRed(p) > qBlue(p) + 50; };
    int orangeLeft = 0;
    int orangeRight = 0;
    // A band 21 rows tall around the indicator row. The left scan covers 30 px before the dots;
    // the right scan runs from the dots to 30 px past them.
    for (int y = row - 10; y <= row + 10; ++y) {
        for (int x = qFloor(dots.left()) - 30; x < qFloor(dots.left()); ++x)
            orangeLeft += orange(shot.pixel(x, y));
        for (int x = qFloor(dots.left()); x < qCeil(dots.right()) + 30; ++x)
            orangeRight += orange(shot.pixel(x, y));
    }
    EXPECT_GT(orangeLeft, 20);
    EXPECT_EQ(orangeRight, 0);
}

TEST_F(OverlayTest, RecordingPillShowsTwelveBarsAndNoChrome)
{
    showPanel();
    app.state->setAudioLevels(QList<float>(20, 0.6f));
    app.state->setMode(AppState::Mode::Recording);
    EXPECT_TRUE(QTest::qWaitFor([&] { return item("pill")->width() > 60; }, 3000));
    const QSizeF size = settledPillSize();
    // 32 + 24 + 19.8 + 12 = 87.8, within 1 px.
    EXPECT_NEAR(size.width(), 2 * 16 + 12 * 2 + 11 * 1.8 + 2 * 6, 1.0);
    QTest::qWait(500); // the level has risen
    const QImage shot = screenshot(QStringLiteral("pill-recording"));
    const auto [wave, row] = indicatorRow();
    // Starts one pixel left of the wave's rectangle and counts with a brighter cut-off of 110.
    EXPECT_EQ(PixelProbe::runsInRow(shot, row, qFloor(wave.left()) - 1, qCeil(wave.right()),
                  [](QRgb p) { return PixelProbe::brightness(p) > 110; }),
        12);
    // No logo while the pointer is away.
    const QRectF pill = item("pill")->mapRectToScene(QRectF(0, 0, size.width(), size.height()));
    // Scans the pill's row inset 2 px from both edges for any red-dominant pixel.
    EXPECT_EQ(PixelProbe::runsInRow(shot, row, qCeil(pill.left()) + 2, qFloor(pill.right()) - 2,
                  [](QRgb p) { return qRed(p) > qBlue(p) + 50; }),
        0);
    // Some bars stand taller than the 2-point minimum: the wave moves with the level.
    int tallColumns = 0;
    // Samples 6 rows above the middle; a bar of only the minimum height centred on the row does
    // not reach that far.
    for (int x = qFloor(wave.left()); x <= qCeil(wave.right()); ++x)
        tallColumns += PixelProbe::brightness(shot.pixel(x, row - 6)) > 110;
    EXPECT_GT(tallColumns, 0);
}

TEST_F(OverlayTest, TranscribingPillShowsTwelvePulsingDots)
{
    showPanel();
    app.state->setMode(AppState::Mode::Transcribing);
    EXPECT_TRUE(QTest::qWaitFor([&] { return item("pill")->width() > 60; }, 3000));
    settledPillSize();
    const QImage shot = screenshot(QStringLiteral("pill-transcribing"));
    const auto [dots, row] = indicatorRow();
    // A lower brightness cut-off of 45 than the idle dots' 60.
    EXPECT_EQ(PixelProbe::runsInRow(shot, row, qFloor(dots.left()), qCeil(dots.right()),
                  [](QRgb p) { return PixelProbe::brightness(p) > 45; }),
        12);
}

TEST_F(OverlayTest, PopupSitsTenPointsAbovePillAndTakesClicks)
{
    // Without input control the popup shows the fix-permissions button checked below.
    app.permissions.inputControl = false;
    showPanel();
    app.state->setShowCopiedNotice(true);
    QQuickItem* popup = item("pasteFailedPopup");
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return popup->opacity() > 0.999; }, 3000));
    settledPillSize();
    QTest::qWait(600);
    const QImage shot = screenshot(QStringLiteral("popup-input-control-required"));

    const QRect pill = item("pill")->mapRectToScene(QRectF(QPointF(0, 0), item("pill")->size())).toRect();
    const int column = pill.center().x();
    const int gapTop
        = PixelProbe::firstMarkedAbove(shot, column, pill.top() - 1, [](QRgb p) { return qAlpha(p) > 24; });
    ASSERT_GE(gapTop, 0);
    // Pill top 150: the scan starts at 149 and finds the popup at 139, so 149 - 139 = 10 empty
    // rows.
    EXPECT_EQ(pill.top() - 1 - gapTop, 10);
    // The popup is part of the window's shape, so its buttons can be used.
    const QRectF popupRect = popup->mapRectToScene(QRectF(QPointF(0, 0), popup->size()));
    // Points inside the shape keep their clicks, so the popup's buttons are reachable instead of
    // passing clicks through.
    EXPECT_TRUE(panel->shape().contains(popupRect.center().toPoint()));

    QQuickItem* fix = item("fixPermissions");
    ASSERT_NE(fix, nullptr);
    EXPECT_TRUE(fix->isVisible());
    clickAt(
        panel->window().position() + fix->mapToScene(QPointF(fix->width() / 2, fix->height() / 2)).toPoint());
    EXPECT_TRUE(QTest::qWaitFor([&] { return settingsTaps == 1; }, 3000));
    // Tapping fix both runs the settings hook and flags settings to open on privacy.
    EXPECT_TRUE(app.state->openSettingsToPrivacy());

    QQuickItem* close = item("popupClose");
    clickAt(panel->window().position()
        + close->mapToScene(QPointF(close->width() / 2, close->height() / 2)).toPoint());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !app.state->showCopiedNotice(); }, 3000));
}

// The popup follows the stored theme: its background is the theme's window colour.
TEST_F(OverlayTest, PopupTakesTheStoredThemeColours)
{
    // The theme is stored before showing, so the popup starts dark.
    app.settings->setString(SettingsStore::Keys::settingsTheme, QStringLiteral("dark"));
    showPanel();
    app.state->setShowCopiedNotice(true);
    QQuickItem* popup = item("pasteFailedPopup");
    EXPECT_TRUE(QTest::qWaitFor([&] { return popup->opacity() > 0.999; }, 3000));
    QTest::qWait(500);
    const QImage shot = screenshot(QStringLiteral("popup-dark-theme"));
    const QRectF box = popup->mapRectToScene(QRectF(QPointF(0, 0), popup->size()));
    // A point of plain background: left margin, below the header.
    const QRgb background = shot.pixel(qRound(box.left()) + 6, qRound(box.top()) + 40);
    EXPECT_LT(PixelProbe::brightness(background), 40);
    EXPECT_GT(qAlpha(background), 200);

    app.settings->setString(SettingsStore::Keys::settingsTheme, QStringLiteral("light"));
    // Polls fresh grabs until that point turns bright, with no re-show in between.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return PixelProbe::brightness(
                       panel->window().grabWindow().pixel(qRound(box.left()) + 6, qRound(box.top()) + 40))
                > 200;
        },
        3000));
}

TEST_F(OverlayTest, CopiedVariantAndGearTooltipScreenshots)
{
    app.permissions.inputControl = true;
    showPanel();
    app.state->setShowCopiedNotice(true);
    QTest::qWait(800);
    screenshot(QStringLiteral("popup-copied-to-clipboard"));
    // With input control granted, the title is the copied notice and the fix button is hidden.
    EXPECT_EQ(item("popupTitle")->property("text").toString(), QStringLiteral("Copied to clipboard"));
    EXPECT_FALSE(item("fixPermissions")->isVisible());
    // Clears the popup so it does not take part in the shape and bounds checks on the tooltip.
    app.state->setShowCopiedNotice(false);

    QCursor::setPos(pillCentre());
    EXPECT_TRUE(QTest::qWaitFor([&] { return item("pill")->width() > 100; }, 3000));
    settledPillSize();
    QQuickItem* gear = item("gearButton");
    QCursor::setPos(panel->window().position()
        + gear->mapToScene(QPointF(gear->width() / 2, gear->height() / 2)).toPoint());
    // Time for the tooltip to appear under the hovered gear.
    QTest::qWait(500);
    const QImage shot = screenshot(QStringLiteral("pill-gear-tooltip"));
    // The tooltip is drawn above the pill and belongs to the window's shape.
    const QRect pill = item("pill")->mapRectToScene(QRectF(QPointF(0, 0), item("pill")->size())).toRect();
    // The shape is more than 10 px taller than the pill, and drawing starts more than 10 px above
    // it: the tooltip is both drawn and clickable.
    EXPECT_GT(panel->shape().boundingRect().height(), pill.height() + 10);
    EXPECT_LT(PixelProbe::drawnBounds(shot).top(), pill.top() - 10);
}

// The program's current error is what the pill's tooltip says while there is one.
TEST_F(OverlayTest, CentreTooltipShowsTheCurrentError)
{
    showPanel();
    app.state->setError(QStringLiteral("Model still loading..."));
    QCursor::setPos(pillCentre());
    EXPECT_TRUE(QTest::qWaitFor([&] { return item("pill")->width() > 100; }, 3000));
    settledPillSize();
    QQuickItem* indicator = item("indicator");
    // Hovering the indicator, rather than the gear, brings up the dictate tooltip.
    QCursor::setPos(panel->window().position()
        + indicator->mapToScene(QPointF(indicator->width() / 2, indicator->height() / 2)).toPoint());
    QQuickItem* tip = item("dictateTooltip");
    ASSERT_TRUE(tip);
    EXPECT_TRUE(QTest::qWaitFor([&] { return tip->opacity() > 0.9; }, 3000));
    QQuickItem* label = tip->findChild<QQuickItem*>(QStringLiteral("tooltipLabel"));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->property("text").toString(), QStringLiteral("Model still loading..."));
    app.state->clearError();
    // Read at once after clearError, with no wait on the event loop, and falls back to "Dictate".
    EXPECT_EQ(label->property("text").toString(), QStringLiteral("Dictate"));
}

} // namespace
