#pragma once
// Shared pieces of the account tests: a movable clock, a manager wired to a
// stand-in with the test playing the browser, and small waiting helpers.

#include "StandinProcess.h"
#include "TestHttp.h"
#include "account/AuthManager.h"
#include "account/SessionStore.h"
#include "account/SupabaseClient.h"
#include "core/Clock.h"
#include "core/LogManager.h"

#include <QCoreApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>
#include <gtest/gtest.h>
#include <memory>

// The wall clock moved by a number of seconds the test sets.
class SteppingClock : public Clock {
public:
    qint64 offsetSeconds = 0;
    QDateTime now() const override { return QDateTime::currentDateTimeUtc().addSecs(offsetSeconds); }
};

// Runs an asynchronous call that takes a `done` callback and waits for it.
template <class Start> bool awaitDone(Start start, int timeoutMs = 15000)
{
    bool done = false;
    start([&done] { done = true; });
    return QTest::qWaitFor([&done] { return done; }, timeoutMs);
}

// Runs one client call and waits for its answer.
inline BackendResult callBackend(const std::function<void(SupabaseClient::Callback)>& start)
{
    BackendResult result;
    EXPECT_TRUE(awaitDone([&](auto done) {
        start([&result, done](const BackendResult& r) {
            result = r;
            done();
        });
    }));
    return result;
}

// Messages of the in-memory log with this tag, once pending appends are in.
inline QStringList logMessages(const QString& tag)
{
    QCoreApplication::processEvents();
    QStringList messages;
    for (const LogEntry& entry : LogManager::shared().entries())
        if (entry.tag == tag)
            messages.append(entry.message);
    return messages;
}

inline void clearLog()
{
    LogManager::shared().clear();
    QCoreApplication::processEvents();
}

// A loopback server that answers every request with one fixed HTTP response and
// counts the connections it got.
class CannedHttpServer : public QObject {
public:
    explicit CannedHttpServer(QByteArray response)
        : m_response(std::move(response))
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                ++connections;
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // Answer once the request head is in; bodies here are small.
                    m_buffer += socket->readAll();
                    if (!m_buffer.contains("\r\n\r\n"))
                        return;
                    m_buffer.clear();
                    socket->write(m_response);
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort())); }

    int connections = 0;

private:
    QTcpServer m_server;
    QByteArray m_response;
    QByteArray m_buffer;
};

// Forwards connections to a server. While `down`, connections are closed at
// once; with `loseNextRefreshAnswer`, the answer to the next refresh is cut off
// after the server has acted on the request (the client never hears of it).
class RelayProxy : public QObject {
public:
    explicit RelayProxy(const QUrl& target)
        : m_targetPort(static_cast<quint16>(target.port()))
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* client = m_server.nextPendingConnection())
                relay(client);
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort())); }

    // Down also ends the connections already relayed, as a lost network would.
    void setDown(bool down)
    {
        m_down = down;
        if (!down)
            return;
        for (const QPointer<QTcpSocket>& client : std::as_const(m_clients))
            if (client)
                client->abort();
        m_clients.clear();
    }

    bool loseNextRefreshAnswer = false;
    int lostAnswers = 0;

private:
    void relay(QTcpSocket* client)
    {
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        if (m_down) {
            client->abort();
            client->deleteLater();
            return;
        }
        m_clients.append(client);
        auto* upstream = new QTcpSocket(client);
        upstream->connectToHost(QHostAddress::LocalHost, m_targetPort);
        auto loseAnswer = std::make_shared<bool>(false);
        connect(client, &QTcpSocket::readyRead, upstream, [this, client, upstream, loseAnswer] {
            const QByteArray data = client->readAll();
            if (loseNextRefreshAnswer && data.contains("grant_type=refresh_token")) {
                loseNextRefreshAnswer = false;
                *loseAnswer = true;
            }
            upstream->write(data);
        });
        connect(upstream, &QTcpSocket::readyRead, client, [this, client, upstream, loseAnswer] {
            const QByteArray data = upstream->readAll();
            if (*loseAnswer) {
                // The head and a bit of the body first: on a connection closed before
                // the answer began the HTTP stack itself would send the request again.
                ++lostAnswers;
                client->write(data.left(data.indexOf("\r\n\r\n") + 10));
                client->flush();
                client->abort();
                return;
            }
            client->write(data);
        });
        connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
    }

    QTcpServer m_server;
    quint16 m_targetPort;
    bool m_down = false;
    QList<QPointer<QTcpSocket>> m_clients;
};

// Suites over one stand-in server; managers talk to it and the test plays the browser.
class StandinSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_server = new StandinProcess(); }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_server->problem().isEmpty()) << s_server->problem().toStdString();
        clearLog();
    }

    static BackendConfig configFor(const QUrl& url) { return {url, s_server->publishableKey()}; }

    // A manager on `url` (the suite's server by default) that records the pages it opens.
    std::unique_ptr<AuthManager> makeAuth(SessionStore* store = nullptr, const QUrl& url = {})
    {
        auto* client = new SupabaseClient(configFor(url.isEmpty() ? s_server->url() : url));
        auto auth = std::make_unique<AuthManager>(client, store ? store : new MemorySessionStore, clock);
        auth->setUrlOpener([this](const QUrl& page) {
            openedPages.append(page);
            return true;
        });
        return auth;
    }

    // The callback the consent page sends for the attempt `auth` just opened.
    QUrl consentCallback(const QString& email, bool cancel = false)
    {
        return openedPages.isEmpty() ? QUrl() : TestHttp::playConsent(openedPages.last(), email, cancel);
    }

    // A whole sign-in through the consent page.
    void signIn(AuthManager& auth, const QString& email, const QString& provider = QStringLiteral("google"))
    {
        auth.signInWithOAuth(provider);
        const QUrl callback = consentCallback(email);
        ASSERT_TRUE(callback.isValid());
        ASSERT_TRUE(auth.handleCallbackUrl(callback));
        ASSERT_TRUE(QTest::qWaitFor([&auth] { return !auth.isLoading(); }, 15000));
        ASSERT_TRUE(auth.isSignedIn()) << auth.lastError().toStdString();
    }

    // An e-mail of its own for each test, so that tests share no account.
    static QString uniqueEmail(const char* name)
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        QString local = QStringLiteral("%1.%2.%3")
                            .arg(QLatin1String(info->name()), QLatin1String(name))
                            .arg(QDateTime::currentMSecsSinceEpoch());
        local.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9.]")), QStringLiteral("-"));
        return local.toLower() + QStringLiteral("@example.com");
    }

    static inline StandinProcess* s_server = nullptr;
    SteppingClock clock;
    QList<QUrl> openedPages;
};
