// The stand-in under abuse and faults: hostile connections, a lost refresh answer,
// a database that goes away, floods and oversized answers.
#include "StandinHttpSuite.h"
#include "backend/standin/Database.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QUrlQuery>
#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Opens a TCP connection to the loopback address on url's port and returns the descriptor, or -1
// if connect fails. The caller closes it.
int connectTo(const QUrl& url)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(url.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends `request` on a fresh connection and returns what comes back until the
// server closes or `waitMs` pass without a byte.
QByteArray rawExchange(const QUrl& url, const QByteArray& request, int waitMs = 5000)
{
    const int fd = connectTo(url);
    if (fd < 0)
        return {};
    // MSG_NOSIGNAL stops a server that closes early from raising SIGPIPE in the test process. A
    // failed send just stops the sending.
    for (qsizetype sent = 0; sent < request.size();) {
        const ssize_t n
            = send(fd, request.constData() + sent, static_cast<size_t>(request.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            break; // the server may refuse before reading everything
        sent += n;
    }
    QByteArray answer;
    pollfd wait{fd, POLLIN, 0};
    char buffer[4096];
    // Reads until the server closes (recv returns 0), an error occurs, or waitMs pass without
    // data, and returns whatever arrived by then.
    while (poll(&wait, 1, waitMs) == 1) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        answer.append(buffer, n);
    }
    close(fd);
    return answer;
}

class StandinHardeningTest : public StandinHttpSuite {
protected:
    // Every request carries the publishable key as apikey. A bearer token is added only when one
    // is given.
    static TestHttp::Headers keyed(const StandinProcess& server, const QString& bearer = {})
    {
        TestHttp::Headers headers{{"apikey", server.publishableKey().toUtf8()}};
        if (!bearer.isEmpty())
            headers.append({"Authorization", "Bearer " + bearer.toUtf8()});
        return headers;
    }

    // The server defaults to the shared one. Tests with their own server pass it, so the token
    // goes to the server that issued it.
    static HttpExchange refresh(const QString& refreshToken, const StandinProcess& server = *s_server)
    {
        return TestHttp::request("POST", at("/auth/v1/token?grant_type=refresh_token", server),
            keyed(server) + TestHttp::Headers{{"X-Supabase-Api-Version", "2024-01-01"}},
            QJsonDocument(QJsonObject{{"refresh_token", refreshToken}}).toJson());
    }

    static DbRows query(const StandinProcess& server, const QString& sql, const QStringList& params = {})
    {
        // Opens a new connection straight to the server's database on each call, so the query sees
        // rows directly, not through the HTTP API.
        Database db(server.databaseConnInfo());
        return db.exec(sql, params);
    }
};

// Connections that trickle their headers or sit idle must not take every
// worker: a normal request is still answered meanwhile.
TEST_F(StandinHardeningTest, SlowAndIdleConnectionsDoNotStallOthers)
{
    // done lets the main thread stop the trickling thread. It is checked every 100 ms, so join
    // waits at most about that long.
    std::atomic<bool> done = false;
    std::vector<int> sockets;
    // The test opens 24 connections. Even-indexed ones receive one byte of a request head per
    // second and odd ones receive nothing. The head never ends with a blank line, so none of them
    // completes a request.
    for (int i = 0; i < 24; ++i)
        sockets.push_back(connectTo(s_server->url()));
    // Half trickle a request head one byte a second; half say nothing at all.
    std::thread trickle([&] {
        const QByteArray head
            = "GET /rest/v1/profiles HTTP/1.1\r\nHost: x\r\nX-Slow: " + QByteArray(100, 'a');
        for (qsizetype i = 0; i < head.size() && !done; ++i) {
            for (size_t s = 0; s < sockets.size(); s += 2)
                send(sockets[s], head.constData() + i, 1, MSG_NOSIGNAL);
            for (int tick = 0; tick < 10 && !done; ++tick)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    // The 1.5 s wait gives every slow connection time to be in place before the normal request is
    // sent.
    QTest::qWait(1500);
    const HttpExchange meanwhile = TestHttp::request("GET", authorizeUrl(*s_server, Jwt::randomToken(64)));
    // done is set only after the answer has arrived, so the slow connections stayed open for the
    // whole normal request.
    done = true;
    trickle.join();
    for (const int fd : sockets)
        close(fd);
    EXPECT_EQ(meanwhile.status, 200);
}

TEST_F(StandinHardeningTest, OversizedRequestHeadsAreRefused)
{
    QByteArray manyLines = "GET /rest/v1/profiles?select=* HTTP/1.1\r\nHost: x\r\n";
    // Two kinds of oversized head are sent: 2000 short header lines, and 40 headers of about 4000
    // bytes each, around 160 kB in all.
    for (int i = 0; i < 2000; ++i)
        manyLines += "X-Filler-" + QByteArray::number(i) + ": y\r\n";
    manyLines += "\r\n";
    QByteArray bigHead = "GET /rest/v1/profiles?select=* HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < 40; ++i)
        bigHead += "X-Big-" + QByteArray::number(i) + ": " + QByteArray(4000, 'z') + "\r\n";
    bigHead += "\r\n";
    for (const QByteArray& request : {manyLines, bigHead}) {
        const QByteArray answer = rawExchange(s_server->url(), request);
        // 431 is Request Header Fields Too Large. On failure, the first 200 bytes of the answer
        // are printed.
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 431")) << answer.left(200).toStdString();
    }
    // A normal request on a fresh connection is still served.
    EXPECT_EQ(TestHttp::request("GET", authorizeUrl(*s_server, Jwt::randomToken(64))).status, 200);
}

// A refresh answer lost on the way: the client sends the same token again and,
// within the reuse interval, gets the very pair the first answer carried. An
// older token used again still ends the session.
TEST_F(StandinHardeningTest, TheLastRefreshTokenMayBeReusedBriefly)
{
    const QJsonObject session = signIn(*s_server, QStringLiteral("reuse@example.com"));
    const QString original = session.value("refresh_token").toString();
    ASSERT_FALSE(original.isEmpty());

    // The second refresh with the same token stands for a client retrying after the first answer
    // was lost. Both must succeed and carry the same tokens.
    const HttpExchange first = refresh(original);
    const HttpExchange again = refresh(original);
    ASSERT_EQ(first.status, 200) << first.body.toStdString();
    ASSERT_EQ(again.status, 200) << again.body.toStdString();
    const QString renewed = jsonOf(first).value("refresh_token").toString();
    EXPECT_NE(renewed, original);
    EXPECT_EQ(jsonOf(again).value("refresh_token").toString(), renewed);
    EXPECT_EQ(jsonOf(again).value("access_token").toString(), jsonOf(first).value("access_token").toString());

    const HttpExchange next = refresh(renewed);
    ASSERT_EQ(next.status, 200);
    // `original` is now two rotations old: reuse detection ends the session.
    const HttpExchange stale = refresh(original);
    EXPECT_EQ(stale.status, 400);
    EXPECT_EQ(jsonOf(stale).value("code").toString(), QStringLiteral("refresh_token_already_used"));
    // After the reuse is detected, even the newest token from `next` is refused, so the whole
    // session ended, not just the one token.
    EXPECT_EQ(refresh(jsonOf(next).value("refresh_token").toString()).status, 400);
}

// The database connection dropped (as after a PostgreSQL restart): the next
// request reconnects and succeeds; while the database refuses connections the
// answer is a 503 that says so.
TEST_F(StandinHardeningTest, ALostDatabaseConnectionIsReopened)
{
    // The test uses a server of its own, so terminating and blocking its database connections
    // cannot affect the shared s_server.
    StandinProcess server;
    ASSERT_TRUE(server.problem().isEmpty()) << server.problem().toStdString();
    const QJsonObject session = signIn(server, QStringLiteral("dbloss@example.com"));
    const QString access = session.value("access_token").toString();
    // The database name is the text after the last dbname= in the connection string.
    const QString database = server.databaseConnInfo().section(QStringLiteral("dbname="), -1).trimmed();
    Database admin(StandinProcess::clusterConnInfo());
    auto dropConnections = [&] {
        // Ends every session on that database except the admin's own, which the pg_backend_pid()
        // condition excludes.
        admin.exec(QStringLiteral("select pg_terminate_backend(pid) from pg_stat_activity "
                                  "where datname = $1 and pid <> pg_backend_pid()"),
            {database});
    };

    // Both a REST read and an auth refresh are tried after a drop, showing that each path opens
    // its connection again.
    dropConnections();
    const HttpExchange read
        = TestHttp::request("GET", at("/rest/v1/profiles?select=*", server), keyed(server, access));
    EXPECT_EQ(read.status, 200) << read.body.toStdString();
    dropConnections();
    const HttpExchange renewed = refresh(session.value("refresh_token").toString(), server);
    EXPECT_EQ(renewed.status, 200) << renewed.body.toStdString();

    // With allow_connections false, any reconnect fails, so both requests below meet a database
    // that refuses them.
    admin.exec(QStringLiteral("alter database ") + admin.quoteIdentifier(database)
        + QStringLiteral(" with allow_connections false"));
    dropConnections();
    const HttpExchange down
        = TestHttp::request("GET", at("/rest/v1/profiles?select=*", server), keyed(server, access));
    const HttpExchange downAuth = refresh(jsonOf(renewed).value("refresh_token").toString(), server);
    // Connections are allowed again right after the two requests and before any checks, so the
    // final request can reconnect and show recovery with a 200.
    admin.exec(QStringLiteral("alter database ") + admin.quoteIdentifier(database)
        + QStringLiteral(" with allow_connections true"));
    for (const HttpExchange& answer : {down, downAuth}) {
        EXPECT_EQ(answer.status, 503) << answer.body.toStdString();
        EXPECT_FALSE(jsonOf(answer).value("message").toString().isEmpty()) << answer.body.toStdString();
        // code is read through toVariant, so either a number or a string counts as present.
        EXPECT_FALSE(jsonOf(answer).value("code").toVariant().toString().isEmpty())
            << answer.body.toStdString();
    }
    EXPECT_EQ(
        TestHttp::request("GET", at("/rest/v1/profiles?select=*", server), keyed(server, access)).status,
        200);
}

// Tokens are read as strict base64url: anything after the signature is a forgery.
TEST_F(StandinHardeningTest, ATokenWithJunkAfterItsSignatureIsRefused)
{
    const QString token
        = signIn(*s_server, QStringLiteral("junk@example.com")).value("access_token").toString();
    ASSERT_EQ(TestHttp::request("GET", at("/auth/v1/user"), keyed(*s_server, token)).status, 200);
    // The suffixes add padding, a space, percent signs and other characters outside the base64url
    // alphabet. The untouched token was accepted just above, so each 401 is due only to the
    // suffix.
    for (const QString& junk : {QStringLiteral("!!"), QStringLiteral("=="), QStringLiteral("%%x"),
             QStringLiteral(" AAAA"), QStringLiteral("$")}) {
        const HttpExchange forged
            = TestHttp::request("GET", at("/auth/v1/user"), keyed(*s_server, token + junk));
        EXPECT_EQ(forged.status, 401) << junk.toStdString();
        const HttpExchange rest
            = TestHttp::request("GET", at("/rest/v1/profiles?select=*"), keyed(*s_server, token + junk));
        EXPECT_EQ(rest.status, 401) << junk.toStdString();
    }
}

// Sign-in flows that were never finished are dropped once they expire, and a
// flood of consent posts is cut off before it makes hundreds of accounts.
TEST_F(StandinHardeningTest, ExpiredFlowsArePurgedAndConsentFloodsLimited)
{
    StandinProcess quick(StandinProcess::Options{3600, 1});
    ASSERT_TRUE(quick.problem().isEmpty()) << quick.problem().toStdString();
    for (int i = 0; i < 3; ++i)
        TestHttp::playConsent(
            authorizeUrl(quick, Jwt::randomToken(64)), QStringLiteral("abandoned@example.com"));
    // After this wait the three abandoned flows must be gone, leaving only the flow started
    // afterwards in auth.flow_state.
    QTest::qWait(2200);
    TestHttp::playConsent(authorizeUrl(quick, Jwt::randomToken(64)), QStringLiteral("later@example.com"));
    EXPECT_EQ(
        query(quick, QStringLiteral("select count(*) from auth.flow_state")).text(0, 0), QStringLiteral("1"));

    const QByteArray challenge = Jwt::pkceChallenge(Jwt::randomToken(64));
    int limited = 0;
    // The test sends 150 consent posts, each for a new email with the same challenge. Each answer
    // must be either a 429 or a 3xx redirect. At least one 429, together with fewer than 150 flood
    // users, shows the limit stopped accounts from being made.
    for (int i = 0; i < 150; ++i) {
        // The redirect URL is percent-encoded inside the form, and the @ of each email is written
        // as %40.
        const QByteArray form = "provider=google&redirect_to=quillvox%3A%2F%2Fauth-callback&code_challenge="
            + challenge + "&code_challenge_method=s256&action=continue&email=flood" + QByteArray::number(i)
            + "%40example.com";
        const HttpExchange posted = TestHttp::request("POST", at("/auth/v1/authorize/consent", quick),
            {{"Content-Type", "application/x-www-form-urlencoded"}}, form);
        if (posted.status == 429)
            ++limited;
        else
            EXPECT_EQ(posted.status / 100, 3) << posted.body.toStdString();
    }
    EXPECT_GT(limited, 0);
    EXPECT_LT(query(quick, QStringLiteral("select count(*) from auth.users where email like 'flood%'"))
                  .text(0, 0)
                  .toInt(),
        150);
}

// Listings are capped as hosted deployments cap them, and no column takes an
// unbounded value.
TEST_F(StandinHardeningTest, ListingsAndColumnValuesAreCapped)
{
    const QJsonObject session = signIn(*s_server, QStringLiteral("many@example.com"));
    const QString access = session.value("access_token").toString();
    const QString userId = session.value("user").toObject().value("id").toString();
    // 1200 dictations are inserted directly in the database, more than the 1000 rows a listing may
    // return.
    query(*s_server,
        QStringLiteral("insert into public.dictations (user_id, word_count, duration_seconds) "
                       "select $1::uuid, n, 1 from generate_series(1, 1200) n"),
        {userId});
    // Both an explicit limit of 100000 and no limit at all must come back with exactly 1000 rows.
    for (const QString& listing : {QStringLiteral("/rest/v1/dictations?select=*&limit=100000"),
             QStringLiteral("/rest/v1/dictations?select=*")}) {
        const HttpExchange rows = TestHttp::request("GET", at(listing), keyed(*s_server, access));
        EXPECT_EQ(rows.status, 200);
        EXPECT_EQ(QJsonDocument::fromJson(rows.body).array().size(), 1000) << listing.toStdString();
    }

    // A 200000-character model value must be refused with a 400 rather than stored.
    const QJsonObject huge{{"user_id", userId}, {"word_count", 1}, {"duration_seconds", 1},
        {"model", QString(200000, QLatin1Char('m'))}};
    const HttpExchange refused = TestHttp::request("POST", at("/rest/v1/dictations"),
        keyed(*s_server, access) + TestHttp::Headers{{"Content-Type", "application/json"}},
        QJsonDocument(huge).toJson());
    EXPECT_EQ(refused.status, 400) << refused.body.toStdString();
}

} // namespace
