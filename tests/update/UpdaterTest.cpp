// The release feed and the update check against a feed server on 127.0.0.1.
#include "update/ReleaseFeed.h"
#include "update/UpdaterManager.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// One row of the parse table. `name` becomes the test's suffix. `error` is a fragment the parse
// reason must contain, and nullptr means parsing must succeed. `newestAbove1_4` is compared as
// text with the version reported by newerThan(1.4.0).
struct FeedCase {
    const char* name;
    const char* json;
    const char* error; // expected reason; nullptr when the feed is good
    const char* newestAbove1_4; // newerThan(1.4.0); "" for none
};

class FeedParsing : public ::testing::TestWithParam<FeedCase> { };

TEST_P(FeedParsing, ReadsGoodFeedsAndNamesTheFault)
{
    const FeedCase c = GetParam();
    QString error;
    // On failure parse leaves the optional empty and writes the reason into `error`. Only a
    // substring is checked, so the full message may carry more, such as which release failed.
    const auto feed = ReleaseFeed::parse(QByteArray(c.json), &error);
    if (c.error) {
        EXPECT_FALSE(feed.has_value());
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.error))) << error.toStdString();
        return;
    }
    ASSERT_TRUE(feed.has_value()) << error.toStdString();
    // Versions are compared as numbers and entry order does not matter. In the first row 1.10.2
    // wins over 1.5.0, although "1.10" sorts before "1.5" as text. When nothing is newer the
    // result is compared as an empty string.
    const auto newer = feed->newerThan(QVersionNumber(1, 4, 0));
    EXPECT_EQ(newer ? newer->version.toString() : QString(), QString::fromUtf8(c.newestAbove1_4));
}

INSTANTIATE_TEST_SUITE_P(Table, FeedParsing,
    ::testing::Values(FeedCase{"newest_of_unordered",
                          R"json({"releases":[{"version":"1.5.0","url":"https://a.example/1.5"},
                            {"version":"1.10.2","url":"https://a.example/1.10","notes":["x"],"date":"May 1"},
                            {"version":"1.2.0","url":"https://a.example/1.2"}]})json",
                          nullptr, "1.10.2"},
        FeedCase{"only_older", R"json({"releases":[{"version":"1.4.0","url":"https://a.example/"}]})json",
            nullptr, ""},
        FeedCase{"empty_list", R"json({"releases":[]})json", nullptr, ""},
        FeedCase{"loopback_http_link",
            R"json({"releases":[{"version":"2.0","url":"http://127.0.0.1:9/r"}]})json", nullptr, "2.0"},
        FeedCase{"not_json", "<rss></rss>", "not JSON", ""},
        FeedCase{"no_list", R"json({"version":"2.0"})json", "no \"releases\" list", ""},
        FeedCase{"list_not_array", R"json({"releases":{}})json", "no \"releases\" list", ""},
        FeedCase{"version_with_suffix",
            R"json({"releases":[{"version":"2.0-beta","url":"https://a.example/"}]})json",
            "release 1 has no valid \"version\"", ""},
        FeedCase{"version_missing", R"json({"releases":[{"url":"https://a.example/"}]})json",
            "has no valid \"version\"", ""},
        FeedCase{"plain_http_elsewhere",
            R"json({"releases":[{"version":"2.0","url":"http://evil.example/x"}]})json",
            "has no https \"url\"", ""},
        FeedCase{"script_link", R"json({"releases":[{"version":"2.0","url":"javascript:alert(1)"}]})json",
            "has no https \"url\"", ""},
        FeedCase{"note_not_text",
            R"json({"releases":[{"version":"2.0","url":"https://a.example/","notes":[1]}]})json",
            "a note is not text", ""},
        FeedCase{"second_entry_bad",
            R"json({"releases":[{"version":"2.0","url":"https://a.example/"},"oops"]})json",
            "release 2 is not an object", ""}),
    [](const auto& param) { return std::string(param.param.name); });

// Answers every request with one fixed HTTP response, or closes at once.
class FeedServer : public QObject {
public:
    // Text after "HTTP/1.1 " on the status line; tests set it to 404 and similar codes.
    QByteArray status = "200 OK";
    QByteArray body;
    // When set, the request is counted but the socket closes without writing any response.
    bool hangUp = false;
    // Counts requests whose headers were seen, answered or not.
    int requests = 0;

    FeedServer()
    {
        // Listening without a port lets the system pick a free one; url() reads it back.
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can cover several queued connections, so all pending ones
            // are taken.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // A request is answered only once a chunk holding the blank line that ends its
                    // headers arrives; any request body is ignored.
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    ++requests;
                    if (!hangUp) {
                        // Content-Length plus "Connection: close" mark where the body ends, so
                        // each check uses its own connection.
                        socket->write("HTTP/1.1 " + status
                            + "\r\nContent-Type: application/json\r\nContent-Length: "
                            + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    }
                    // disconnectFromHost closes after pending data is written; with hangUp the
                    // client sees the connection end with no reply.
                    socket->disconnectFromHost();
                });
                // Frees each socket once its exchange ends instead of keeping it until the server
                // goes away.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QUrl url() const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/feed.json").arg(m_server.serverPort()));
    }

private:
    QTcpServer m_server;
};

// Drives one check to completion. The spy exists before checkForUpdates, so a checkFinished
// emitted during the call is still counted (count() > 0). Otherwise it waits up to 20 s for the
// signal, then returns the resulting status.
UpdaterManager::Status runCheck(UpdaterManager& updater)
{
    QSignalSpy finished(&updater, &UpdaterManager::checkFinished);
    updater.checkForUpdates();
    EXPECT_TRUE(finished.count() > 0 || finished.wait(20000));
    EXPECT_FALSE(updater.isChecking());
    return updater.status();
}

TEST(UpdaterManager, ReportsANewerVersionWithItsLink)
{
    FeedServer server;
    server.body = R"json({"releases":[{"version":"0.2.0","url":"https://quillvox.example/0.2.0"}]})json";
    // The URL is given as a callable, so the address comes from the server when a check runs; the
    // second argument is the running version.
    UpdaterManager updater([&] { return server.url(); }, QVersionNumber(0, 1, 0));
    EXPECT_EQ(runCheck(updater), UpdaterManager::Status::UpdateAvailable);
    EXPECT_EQ(updater.latestVersion(), QStringLiteral("0.2.0"));
    EXPECT_EQ(updater.releaseUrl(), QUrl(QStringLiteral("https://quillvox.example/0.2.0")));
    EXPECT_EQ(updater.statusText(), QStringLiteral("Quillvox 0.2.0 is available (you have 0.1.0)"));

    // The feed is read afresh on every check: once this version is the newest, no link is left.
    server.body = R"json({"releases":[{"version":"0.1.0","url":"https://quillvox.example/0.1.0"}]})json";
    // The same manager checks again after the feed changes. 0.1.0 is not newer than the running
    // 0.1.0, so the status becomes UpToDate and the earlier link is dropped. Two requests show the
    // feed is fetched afresh rather than cached.
    EXPECT_EQ(runCheck(updater), UpdaterManager::Status::UpToDate);
    EXPECT_EQ(updater.statusText(), QStringLiteral("You're up to date"));
    EXPECT_TRUE(updater.releaseUrl().isEmpty());
    EXPECT_EQ(server.requests, 2);
}

// One server misbehaviour; `hangUp` closes the connection without an answer.
struct FailureCase {
    const char* name;
    QByteArray status;
    QByteArray body;
    bool hangUp;
    const char* statusText; // the start of the text shown
};

class UpdaterFailures : public ::testing::TestWithParam<FailureCase> { };

TEST_P(UpdaterFailures, EveryFaultGivesAClearStatus)
{
    const FailureCase c = GetParam();
    FeedServer server;
    server.status = c.status;
    server.body = c.body;
    server.hangUp = c.hangUp;
    UpdaterManager updater([&] { return server.url(); }, QVersionNumber(0, 1, 0));
    // Every row must end Failed with no update offered. Only the start of the text is compared,
    // since the hang_up reason comes from the network layer.
    EXPECT_EQ(runCheck(updater), UpdaterManager::Status::Failed);
    EXPECT_TRUE(updater.statusText().startsWith(QString::fromUtf8(c.statusText)))
        << updater.statusText().toStdString();
    EXPECT_FALSE(updater.updateAvailable());
}

// The rows cover each fault. A 404 is reported with its code, and a top-level array gets the same
// "no releases list" reason as a missing key. A body 10 bytes past maxFeedBytes is reported as too
// large, not as unreadable JSON.
INSTANTIATE_TEST_SUITE_P(Table, UpdaterFailures,
    ::testing::Values(FailureCase{"not_found", "404 Not Found", "{}", false,
                          "Could not check for updates: the server answered 404"},
        FailureCase{
            "malformed", "200 OK", "{\"releases\": [", false, "The update feed could not be read: not JSON"},
        FailureCase{"wrong_shape", "200 OK", "[1,2,3]", false,
            "The update feed could not be read: no \"releases\" list"},
        FailureCase{"too_large", "200 OK", QByteArray(UpdaterManager::maxFeedBytes + 10, ' '), false,
            "Could not check for updates: the answer was too large"},
        FailureCase{"hang_up", "200 OK", "", true, "Could not check for updates: "}),
    [](const auto& param) { return std::string(param.param.name); });

// Three setups that never reach a good feed: a port nothing listens on fails, an empty address
// gives NotConfigured rather than Failed, and a plain-http address on another host fails with its
// own message.
TEST(UpdaterManager, NoServerNoFeedAndUnsafeFeedEachSaySo)
{
    QTcpServer closed;
    // Listening and then closing yields a port number known to have no listener, so the connection
    // is refused.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QUrl nobody(QStringLiteral("http://127.0.0.1:%1/feed.json").arg(closed.serverPort()));
    closed.close();
    UpdaterManager offline([&] { return nobody; }, QVersionNumber(0, 1, 0));
    EXPECT_EQ(runCheck(offline), UpdaterManager::Status::Failed);
    EXPECT_TRUE(offline.statusText().startsWith(QStringLiteral("Could not check for updates: ")));

    UpdaterManager unset([] { return QUrl(); }, QVersionNumber(0, 1, 0));
    EXPECT_EQ(runCheck(unset), UpdaterManager::Status::NotConfigured);

    UpdaterManager plain(
        [] { return QUrl(QStringLiteral("http://updates.example/feed.json")); }, QVersionNumber(0, 1, 0));
    EXPECT_EQ(runCheck(plain), UpdaterManager::Status::Failed);
    EXPECT_EQ(plain.statusText(), QStringLiteral("The update feed address must start with https://"));
}

TEST(UpdaterManager, ChecksHourlyOnceCreated)
{
    FeedServer server;
    server.body = R"json({"releases":[]})json";
    UpdaterManager updater([&] { return server.url(); }, QVersionNumber(0, 1, 0));
    // The constructor alone arms the automatic check; the interval is in milliseconds, 3600 * 1000
    // = 3,600,000 for one hour.
    EXPECT_TRUE(updater.isAutomaticCheckScheduled());
    EXPECT_EQ(updater.automaticCheckInterval(), 3600 * 1000);
    EXPECT_EQ(server.requests, 0); // nothing before the first hour or a manual check

    // A second manual check while one runs is folded into it.
    QSignalSpy finished(&updater, &UpdaterManager::checkFinished);
    // The second call arrives while the first is still running; one request and one checkFinished
    // show it did not start another check.
    updater.checkForUpdates();
    updater.checkForUpdates();
    ASSERT_TRUE(finished.wait(20000));
    // The 200 ms pause gives a second check, if one had started, time to reach the server or
    // finish, so the counts below would catch it.
    QTest::qWait(200);
    EXPECT_EQ(server.requests, 1);
    EXPECT_EQ(finished.count(), 1);
    // The first argument of the single emission is true for this check against an empty release
    // list.
    EXPECT_TRUE(finished.first().first().toBool());
}

} // namespace
