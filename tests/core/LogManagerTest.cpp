/*
 * Tests the shared LogManager, which takes appLog calls from any thread as posted events, applies
 * them on the GUI thread into a list capped at the newest 500 entries and emits entriesChanged for
 * each one. Static helpers are tested alongside it: line formatting, case-insensitive filtering,
 * copy text and tag colours, plus the debug log file that is emptied on first use. Because the
 * manager is one shared instance, tests that count entries clear it first and drain posted events
 * before reading, otherwise entries from an earlier test would still be waiting in the queue.
 */
#include "core/LogManager.h"

#include "core/DebugLogFile.h"

#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// Runs the GUI thread's queue until every post made so far has been applied.
void drainPosts()
{
    // Delivers the posts queued for this thread first, then lets the event loop run once for
    // anything those deliveries queued in turn.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

void resetLog()
{
    // The clear is only applied once posted events run, so resetLog drains before returning and
    // the next test starts from an empty list.
    LogManager::shared().clear();
    drainPosts();
}

LogEntry entry(const QString& tag, const QString& message)
{
    return {QUuid::createUuid(), QDateTime(QDate(2025, 1, 2), QTime(14, 3, 7, 41)), tag, message};
}

} // namespace

TEST(LogManager, KeepsTheLast500Entries)
{
    resetLog();
    // 501 entries push out the oldest, "0", leaving "1" through "500" in logging order.
    for (int i = 0; i < 501; ++i)
        appLog(QStringLiteral("App"), QString::number(i));
    EXPECT_TRUE(LogManager::shared().entries().isEmpty()); // posted, not yet applied
    drainPosts();
    const auto& entries = LogManager::shared().entries();
    ASSERT_EQ(entries.size(), 500);
    EXPECT_EQ(entries.first().message, "1");
    EXPECT_EQ(entries.last().message, "500");
}

TEST(LogManager, ClearThenLogLeavesOnlyTheNewEntry)
{
    appLog(QStringLiteral("App"), QStringLiteral("old"));
    // The "old" post is still waiting in the queue here, yet after draining only entries logged
    // after the clear remain.
    LogManager::shared().clear();
    appLog(QStringLiteral("App"), QStringLiteral("new"));
    drainPosts();
    ASSERT_EQ(LogManager::shared().entries().size(), 1);
    EXPECT_EQ(LogManager::shared().entries().first().message, "new");
}

TEST(LogManager, EntriesFromOtherThreadsArriveOnTheGuiThread)
{
    resetLog();
    QSignalSpy changed(&LogManager::shared(), &LogManager::entriesChanged);
    // The worker finishes before wait returns, but its entries arrive only when the GUI thread's
    // event loop runs, which is what qWaitFor gives it.
    QThread* worker = QThread::create([] {
        for (int i = 0; i < 20; ++i)
            appLog(QStringLiteral("Worker"), QString::number(i));
    });
    worker->start();
    worker->wait();
    delete worker;
    EXPECT_TRUE(QTest::qWaitFor([] { return LogManager::shared().entries().size() == 20; }));
    EXPECT_EQ(LogManager::shared().entries().at(19).message, "19");
    // One entriesChanged per entry, not one per batch of posts.
    EXPECT_EQ(changed.count(), 20);
    // The manager stays on the application's thread, whichever thread logs to it.
    EXPECT_EQ(LogManager::shared().thread(), QCoreApplication::instance()->thread());
}

TEST(LogManager, LineFormat)
{
    // Time is hours, minutes and seconds with milliseconds padded to three digits (41 becomes
    // 041), then the tag in brackets and the message.
    EXPECT_EQ(LogManager::formatLine(entry(QStringLiteral("App"), QStringLiteral("=== APP LAUNCH ==="))),
        "[14:03:07.041] [App] === APP LAUNCH ===");
}

TEST(LogManager, FilterMatchesTagOrMessageIgnoringCase)
{
    const QList<LogEntry> entries{
        entry(QStringLiteral("App"), QStringLiteral("started")),
        entry(QStringLiteral("Stats"), QStringLiteral("APP pushed")),
        entry(QStringLiteral("Stats"), QStringLiteral("pulled")),
    };
    // "app" matches tag "App" and message "APP pushed" but not "pulled", and the result keeps the
    // input order; an empty filter returns all entries.
    const auto filtered = LogManager::filtered(entries, QStringLiteral("app"));
    ASSERT_EQ(filtered.size(), 2);
    EXPECT_EQ(filtered[0].message, "started");
    EXPECT_EQ(filtered[1].message, "APP pushed");
    EXPECT_EQ(LogManager::filtered(entries, QString()).size(), 3);
    EXPECT_TRUE(LogManager::filtered(entries, QStringLiteral("zzz")).isEmpty());
}

TEST(LogManager, CopyTextJoinsLinesWithoutTrailingNewline)
{
    // With no entries the result is empty; otherwise lines are joined with "\n" and nothing
    // follows the last one.
    EXPECT_EQ(LogManager::copyText({}), QString());
    const QList<LogEntry> entries{entry(QStringLiteral("App"), QStringLiteral("a")),
        entry(QStringLiteral("Paste"), QStringLiteral("b"))};
    EXPECT_EQ(LogManager::copyText(entries), "[14:03:07.041] [App] a\n[14:03:07.041] [Paste] b");
}

TEST(LogManager, TagColours)
{
    // Lookup is exact and case-sensitive: "app", "Onboarding" and tags missing from the table all
    // get Secondary, as "Stats" does.
    const std::vector<std::pair<QString, LogTagColor>> cases{
        {"App", LogTagColor::Blue},
        {"Audio", LogTagColor::Green},
        {"Whisper", LogTagColor::Orange},
        {"Hotkey", LogTagColor::Purple},
        {"Paste", LogTagColor::Pink},
        {"Meeting", LogTagColor::Red},
        {"Onboard", LogTagColor::Cyan},
        {"Settings", LogTagColor::Yellow},
        {"Stats", LogTagColor::Secondary},
        {"Onboarding", LogTagColor::Secondary},
        {"app", LogTagColor::Secondary},
    };
    for (const auto& [tag, color] : cases)
        EXPECT_EQ(LogManager::tagColor(tag), color) << tag.toStdString();
}

TEST(DebugLogFile, EmptiedOnceAtFirstUse)
{
    const QString expected = QStandardPaths::writableLocation(QStandardPaths::TempLocation)
        + QStringLiteral("/quillvox-debug.log");
    {
        // Leaves content from an earlier run in the file, so the test can see whether the first
        // path() call empties it.
        QFile file(expected);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("left over from an earlier run\n");
    }
    // The first call returns the fixed path in the temporary location and truncates the file to
    // zero bytes.
    const QString path = DebugLogFile::path();
    EXPECT_EQ(path, expected);
    EXPECT_EQ(QFileInfo(path).size(), 0);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("written during this run\n");
    }
    // Later calls return the same path without truncating again, so lines written during this run
    // survive.
    EXPECT_EQ(DebugLogFile::path(), expected);
    EXPECT_GT(QFileInfo(path).size(), 0); // not emptied a second time
}
