// The debug console: rereads of the file, the empty text, clear, copy, toggle.
#include "ui/console/DebugConsole.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// Append mode creates the file if it is missing; an ASSERT failure returns from this helper only.
void append(const QString& path, const QByteArray& text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(text);
}

// A missing QML item yields a marker text, so the comparison fails with a readable value instead
// of a null dereference.
QString shownText(DebugConsole& console)
{
    auto* text = console.window().contentItem()->findChild<QQuickItem*>(QStringLiteral("consoleText"));
    return text ? text->property("text").toString() : QStringLiteral("<no text item>");
}

// With no file yet the placeholder is shown; appended text appears within 3 s while the console is
// shown, with no explicit reread.
TEST(DebugConsole, PicksUpAppendedTextWhileShown)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("quillvox-debug.log"));
    DebugConsole console(path);
    console.show();
    EXPECT_EQ(shownText(console), QStringLiteral("No logs yet..."));

    append(path, "first line\n");
    EXPECT_TRUE(QTest::qWaitFor([&] { return console.logText() == QStringLiteral("first line\n"); }, 3000));
    append(path, "second line\n");
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return console.logText().endsWith(QStringLiteral("second line\n")); }, 3000));
    EXPECT_EQ(shownText(console), QStringLiteral("first line\nsecond line\n"));
}

// Returns null when the item named "consoleScroll" is not found.
QQuickItem* flickable(DebugConsole& console)
{
    auto* scroll = console.window().contentItem()->findChild<QQuickItem*>(QStringLiteral("consoleScroll"));
    return scroll ? scroll->property("contentItem").value<QQuickItem*>() : nullptr;
}

// Zero when scrolled to the bottom: contentHeight 4000, height 600 and contentY 3400 give 4000 −
// 600 − 3400 = 0.
double distanceFromEnd(QQuickItem* view)
{
    return view->property("contentHeight").toDouble() - view->height()
        - view->property("contentY").toDouble();
}

TEST(DebugConsole, FollowsTheEndOnlyWhileAutoScrollIsOn)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log"));
    QByteArray many;
    for (int i = 0; i < 200; ++i)
        many += "line " + QByteArray::number(i) + "\n";
    append(path, many);
    DebugConsole console(path);
    console.show();
    QQuickItem* view = flickable(console);
    ASSERT_NE(view, nullptr);
    // Allows 2 px of slack when checking that the view sits at the end.
    EXPECT_TRUE(QTest::qWaitFor([&] { return std::abs(distanceFromEnd(view)) < 2.0; }, 3000));

    console.setAutoScroll(false);
    view->setProperty("contentY", 0.0);
    append(path, many);
    EXPECT_TRUE(QTest::qWaitFor([&] { return console.logText().size() > many.size(); }, 3000));
    // Extra time for a pending scroll to happen, so the check that contentY stays at 0 means
    // something.
    QTest::qWait(300);
    EXPECT_EQ(view->property("contentY").toDouble(), 0.0);

    console.setAutoScroll(true);
    append(path, "last line\n");
    EXPECT_TRUE(QTest::qWaitFor([&] { return std::abs(distanceFromEnd(view)) < 2.0; }, 3000));
}

// Both a removed file and appended text the console does not accept leave the last good text in
// place.
TEST(DebugConsole, UnreadableFileKeepsTheLastText)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log"));
    append(path, "kept\n");
    DebugConsole console(path);
    console.readLog();
    QFile::remove(path);
    console.readLog();
    EXPECT_EQ(console.logText(), QStringLiteral("kept\n"));
    append(path, "bad \xff\xfe utf-8");
    console.readLog();
    EXPECT_EQ(console.logText(), QStringLiteral("kept\n"));
}

// Copy puts the text on the clipboard; clear empties both the memory text and the file, and later
// appends show again.
TEST(DebugConsole, ClearEmptiesFileAndViewAndLaterTextIsShown)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log"));
    append(path, "old\n");
    DebugConsole console(path);
    console.readLog();
    console.copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("old\n"));

    console.clear();
    EXPECT_EQ(console.logText(), QString());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray());
    append(path, "new\n");
    console.readLog();
    EXPECT_EQ(console.logText(), QStringLiteral("new\n"));
}

// Hiding and showing keeps the same window object with its title and minimum size.
TEST(DebugConsole, WindowIsTheSameAfterHideAndShow)
{
    QTemporaryDir dir;
    DebugConsole console(dir.filePath(QStringLiteral("log")));
    console.show();
    QQuickWindow* first = &console.window();
    EXPECT_TRUE(console.isVisible());
    EXPECT_EQ(first->title(), QStringLiteral("Quillvox — Debug Console"));
    EXPECT_EQ(first->minimumSize(), DebugConsole::minimumSize);
    console.hide();
    EXPECT_FALSE(console.isVisible());
    console.show();
    EXPECT_TRUE(console.isVisible());
    EXPECT_EQ(&console.window(), first);
}

} // namespace
