// The log window's model: filter, count, copy, clear, and rows that follow the
// log as it grows past its cap.
#include "ui/log/LogWindow.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class LogWindowTest : public ::testing::Test {
protected:
    // The log is a shared singleton, cleared in SetUp so each test counts only its own entries.
    LogManager& log = LogManager::shared();

    void SetUp() override
    {
        log.clear();
        QCoreApplication::processEvents();
    }
    // New entries reach the window's model through the event loop, so each batch of log calls is
    // followed by this before counting.
    void settle() { QCoreApplication::processEvents(); }
};

// "app" matches the tag "App" and the message "APP launched…" but not "Stats", so 2 of 4 rows
// remain.
TEST_F(LogWindowTest, FilterMatchesTagOrMessageInAnyCaseAndCopiesWhatIsShown)
{
    LogWindow window(log);
    log.log(QStringLiteral("App"), QStringLiteral(" toggleRecording mode=idle"));
    log.log(QStringLiteral("Stats"), QStringLiteral("pushed totals"));
    log.log(QStringLiteral("Onboard"), QStringLiteral("APP launched from onboarding"));
    log.log(QStringLiteral("Settings"), QStringLiteral("mic test"));
    settle();
    ASSERT_EQ(window.count(), 4);

    window.setFilterText(QStringLiteral("app"));
    EXPECT_EQ(window.count(), 2);
    EXPECT_EQ(window.rowCount(), 2);
    // Row 1 under the filter is the third entry overall.
    EXPECT_EQ(window.data(window.index(1), LogWindow::TagRole).toString(), QStringLiteral("Onboard"));

    // Only the shown rows are copied, one per line, as "[time] [Tag] message"; the double space
    // comes from the message's own leading space.
    window.copy();
    const QStringList lines = QGuiApplication::clipboard()->text().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("] [App]  toggleRecording mode=idle")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("] [Onboard] APP launched from onboarding")));
    EXPECT_TRUE(lines[0].startsWith(QLatin1Char('[')));

    // A new entry that matches shows up under the filter; one that does not stays out.
    log.log(QStringLiteral("Paste"), QStringLiteral("no match here"));
    // "apple" matches by its message, raising the count to 3; "no match here" stays out.
    log.log(QStringLiteral("Whisper"), QStringLiteral("apple"));
    settle();
    EXPECT_EQ(window.count(), 3);
}

TEST_F(LogWindowTest, CopyOfNothingIsAnEmptyTextAndClearEmptiesTheList)
{
    LogWindow window(log);
    QGuiApplication::clipboard()->setText(QStringLiteral("previous"));
    // Copying an empty list replaces earlier clipboard text with an empty text.
    window.copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString());

    log.log(QStringLiteral("App"), QStringLiteral("one"));
    settle();
    ASSERT_EQ(window.count(), 1);
    window.clear();
    log.log(QStringLiteral("App"), QStringLiteral("after clear"));
    settle();
    EXPECT_EQ(window.count(), 1);
    EXPECT_EQ(window.data(window.index(0), LogWindow::MessageRole).toString(), QStringLiteral("after clear"));
}

TEST_F(LogWindowTest, RowsAreInsertedAndTrimmedInPlaceAtTheCap)
{
    LogWindow window(log);
    for (int i = 0; i < LogManager::maxEntries; ++i)
        log.log(QStringLiteral("Audio"), QStringLiteral("line %1").arg(i));
    settle();
    ASSERT_EQ(window.count(), LogManager::maxEntries);

    QSignalSpy resets(&window, &QAbstractItemModel::modelReset);
    QSignalSpy removed(&window, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&window, &QAbstractItemModel::rowsInserted);
    log.log(QStringLiteral("Audio"), QStringLiteral("line 500"));
    settle();
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(window.count(), LogManager::maxEntries);
    EXPECT_EQ(window.data(window.index(0), LogWindow::MessageRole).toString(), QStringLiteral("line 1"));
    EXPECT_EQ(window.data(window.index(499), LogWindow::MessageRole).toString(), QStringLiteral("line 500"));
}

TEST_F(LogWindowTest, TagColours)
{
    LogWindow window(log);
    log.log(QStringLiteral("App"), QStringLiteral("a"));
    log.log(QStringLiteral("Stats"), QStringLiteral("b"));
    log.log(QStringLiteral("Onboarding"), QStringLiteral("c"));
    settle();
    // Rows are compared by index, so the entries must stay in logging order.
    const QColor app = window.data(window.index(0), LogWindow::TagColorRole).value<QColor>();
    const QColor stats = window.data(window.index(1), LogWindow::TagColorRole).value<QColor>();
    EXPECT_EQ(app, LogWindow::colorFor(LogTagColor::Blue));
    EXPECT_EQ(stats, LogWindow::colorFor(LogTagColor::Secondary));
    EXPECT_EQ(window.data(window.index(2), LogWindow::TagColorRole).value<QColor>(), stats);
    EXPECT_NE(app, stats);
}

// The window itself: title, size, and the list following the newest entry.
TEST_F(LogWindowTest, WindowShowsEntriesAndFollowsTheNewest)
{
    // Checks title, size and placement of the window, then that the list scrolls to the newest
    // entry.
    LogWindow window(log);
    QQuickWindow& view = window.window();
    EXPECT_EQ(view.title(), QStringLiteral("Quillvox — Logs"));
    EXPECT_EQ(view.size(), LogWindow::windowSize);
    // Bottom-right corner: left edge 620 in from the right, bottom edge 40 up.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(view.position(), QPoint(area.right() + 1 - 620, area.bottom() + 1 - 40 - view.height()));
    window.showWithoutActivating();
    for (int i = 0; i < 200; ++i)
        log.log(QStringLiteral("App"), QStringLiteral("entry %1").arg(i));
    settle();
    auto* list = view.contentItem()->findChild<QQuickItem*>(QStringLiteral("logList"));
    ASSERT_NE(list, nullptr);
    // atYEnd shows the list follows the end; contentY above 100 shows it really moved.
    EXPECT_TRUE(QTest::qWaitFor([&] { return list->property("atYEnd").toBool(); }, 3000));
    EXPECT_GT(list->property("contentY").toDouble(), 100.0);
    // A screenshot is saved only when this variable names a directory.
    const QByteArray shots = qgetenv("QUILLVOX_SCREENSHOT_DIR");
    if (!shots.isEmpty())
        view.grabWindow().save(QString::fromLocal8Bit(shots) + QStringLiteral("/log-window.png"));
}

} // namespace
