// The tray icon: its two-item menu, which clicks act, and the recording symbol.
#include "app/TrayIcon.h"

#include <QAction>
#include <QMenu>
#include <gtest/gtest.h>

namespace {

TEST(TrayIcon, MenuHoldsCheckForUpdatesAndQuitAndOnlyALeftClickActs)
{
    TrayIcon tray;
    int leftClicks = 0;
    int checks = 0;
    int quits = 0;
    // The three callbacks are passed in this order: left click, check for updates, quit.
    tray.install([&] { ++leftClicks; }, [&] { ++checks; }, [&] { ++quits; });

    QStringList texts;
    // Separators are recorded as "--", so the expected list also fixes where the separator sits.
    for (QAction* action : tray.menu().actions())
        texts << (action->isSeparator() ? QStringLiteral("--") : action->text());
    EXPECT_EQ(texts,
        (QStringList{
            QStringLiteral("Check for Updates..."), QStringLiteral("--"), QStringLiteral("Quit Quillvox")}));
    EXPECT_EQ(tray.trayIcon().contextMenu(), &tray.menu());

    tray.menu().actions().at(0)->trigger();
    // Index 2 is Quit because index 1 is the separator.
    tray.menu().actions().at(2)->trigger();
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(quits, 1);

    // Context and DoubleClick activations must not reach the left-click callback; only Trigger
    // does.
    Q_EMIT tray.trayIcon().activated(QSystemTrayIcon::Context);
    Q_EMIT tray.trayIcon().activated(QSystemTrayIcon::DoubleClick);
    EXPECT_EQ(leftClicks, 0);
    Q_EMIT tray.trayIcon().activated(QSystemTrayIcon::Trigger);
    EXPECT_EQ(leftClicks, 1);
}

// The icon images differ between the two states and the mark really is drawn.
TEST(TrayIcon, RecordingSymbolReplacesTheLogoAndIsRestored)
{
    TrayIcon tray;
    const QImage logo = tray.trayIcon().icon().pixmap(22, 22).toImage();
    int inked = 0;
    // Pixels with alpha above 128 count as drawn; of 484 pixels, the count must fall strictly
    // between 48 and 387, so the logo is neither blank nor a filled square.
    for (int y = 0; y < logo.height(); ++y)
        for (int x = 0; x < logo.width(); ++x)
            inked += qAlpha(logo.pixel(x, y)) > 128;
    EXPECT_GT(inked, 22 * 22 / 10);
    EXPECT_LT(inked, 22 * 22 * 8 / 10);

    tray.showRecordingIcon();
    EXPECT_TRUE(tray.isRecordingIconShown());
    EXPECT_NE(tray.trayIcon().icon().pixmap(22, 22).toImage(), logo);
    tray.restoreMenuBarIcon();
    EXPECT_FALSE(tray.isRecordingIconShown());
    EXPECT_EQ(tray.trayIcon().icon().pixmap(22, 22).toImage(), logo);
}

} // namespace
