#include "app/SingleInstance.h"

#include "core/LogManager.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString kTag = QStringLiteral("App");
constexpr int connectTimeoutMs = 1000;
constexpr int answerTimeoutMs = 3000;
// A request is one short line; anything longer is not ours.
constexpr qint64 maxRequestBytes = 8192;

const QByteArray reopenRequest = QByteArrayLiteral("reopen");
const QByteArray urlRequestPrefix = QByteArrayLiteral("url ");
const QByteArray okAnswer = QByteArrayLiteral("ok\n");

bool isCallbackUrl(const QUrl& url)
{
    return url.isValid() && url.scheme() == QLatin1String("quillvox");
}

// The user id of the process at the other end of a local socket, if the system tells.
std::optional<uid_t> peerUid(qintptr descriptor)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return std::nullopt;
    return credentials.uid;
}

} // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent)
    , m_socketPath(std::move(socketPath))
{
}

SingleInstance::~SingleInstance()
{
    release();
}

QString SingleInstance::defaultSocketPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation))
        .filePath(QStringLiteral("quillvox.sock"));
}

std::optional<QUrl> SingleInstance::callbackUrlIn(const QStringList& arguments)
{
    for (const QString& argument : arguments) {
        const QUrl url(argument, QUrl::StrictMode);
        if (isCallbackUrl(url))
            return url;
    }
    return std::nullopt;
}

SingleInstance::Outcome SingleInstance::start(const QStringList& arguments)
{
    QDir().mkpath(QFileInfo(m_socketPath).absolutePath());
    // Two copies starting at once must not both take the stale-socket path and
    // remove each other's fresh socket: the check and the listen happen under a lock.
    QLockFile lock(m_socketPath + QStringLiteral(".lock"));
    if (!lock.tryLock(5000)) {
        appLog(
            kTag, QStringLiteral(" Single-instance lock not obtained; running without the instance channel"));
        return Outcome::Unavailable;
    }

    const std::optional<QUrl> url = callbackUrlIn(arguments);
    const QByteArray request = url ? urlRequestPrefix + url->toEncoded() : reopenRequest;
    if (const std::optional<bool> answered = handOver(request))
        return *answered ? Outcome::HandedOver : Outcome::Unresponsive;

    // Nobody listens: a socket file still there is left from a run that ended
    // without cleaning up.
    QLocalServer::removeServer(m_socketPath);
    m_server = std::make_unique<QLocalServer>();
    if (!m_server->listen(m_socketPath)) {
        appLog(kTag, QStringLiteral(" Instance channel not available: ") + m_server->errorString());
        m_server.reset();
        return Outcome::Unavailable;
    }
    connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    return Outcome::Primary;
}

// None when nobody listens; true when the running copy confirmed; false when it
// accepted the connection but never answered.
std::optional<bool> SingleInstance::handOver(const QByteArray& request)
{
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(connectTimeoutMs))
        return std::nullopt;
    socket.write(request + '\n');
    if (!socket.waitForBytesWritten(answerTimeoutMs))
        return false;
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(answerTimeoutMs))
            return false;
    }
    return socket.readLine(64) == okAnswer;
}

void SingleInstance::release()
{
    if (!m_server)
        return;
    m_server->close();
    m_server.reset();
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket* peer = m_server->nextPendingConnection()) {
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        const std::optional<uid_t> uid = peerUid(peer->socketDescriptor());
        if (!uid || *uid != getuid()) {
            appLog(kTag, QStringLiteral(" Instance channel: refused a process of another user"));
            peer->abort();
            peer->deleteLater();
            continue;
        }
        // A peer that never finishes its line is dropped.
        QTimer::singleShot(answerTimeoutMs, peer, [peer] { peer->abort(); });
        connect(peer, &QLocalSocket::readyRead, this, [this, peer] { answer(peer); });
        if (peer->canReadLine())
            answer(peer);
    }
}

void SingleInstance::answer(QLocalSocket* peer)
{
    if (!peer->canReadLine()) {
        if (peer->bytesAvailable() > maxRequestBytes)
            peer->abort();
        return;
    }
    const QByteArray line = peer->readLine(maxRequestBytes).trimmed();
    peer->write(okAnswer);
    peer->flush();
    peer->disconnectFromServer();
    if (line == reopenRequest) {
        Q_EMIT reopenRequested();
    } else if (line.startsWith(urlRequestPrefix)) {
        const QUrl url = QUrl::fromEncoded(line.mid(urlRequestPrefix.size()), QUrl::StrictMode);
        // The URL can carry a sign-in code: it is passed on, never logged.
        if (isCallbackUrl(url))
            Q_EMIT urlReceived(url);
    }
}
