#include "app/SingleInstance.h"

#include "core/LogManager.h"
#include "core/PrivateDirectory.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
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
    // Never a shared folder: another user's listener there would be handed our URLs.
    const QString folder = PrivateDirectory::runtime();
    return folder.isEmpty() ? QString() : QDir(folder).filePath(QStringLiteral("quillvox.sock"));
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
    if (m_socketPath.isEmpty()) {
        appLog(kTag, QStringLiteral(" No private folder for the instance channel; running without it"));
        return Outcome::Unavailable;
    }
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
    const HandOver handedOver = handOver(request);
    if (handedOver == HandOver::Answered)
        return Outcome::HandedOver;
    if (handedOver == HandOver::Silent)
        return Outcome::Unresponsive;
    if (handedOver == HandOver::ForeignListener) {
        appLog(kTag, QStringLiteral(" Instance channel is held by another user; running without it"));
        return Outcome::Unavailable;
    }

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

SingleInstance::HandOver SingleInstance::handOver(const QByteArray& request)
{
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(connectTimeoutMs))
        return HandOver::NobodyListens;
    // The request can carry a sign-in code: it goes to our own user's process only.
    const std::optional<uid_t> uid = peerUid(socket.socketDescriptor());
    if (!uid || *uid != getuid())
        return HandOver::ForeignListener;
    socket.write(request + '\n');
    if (!socket.waitForBytesWritten(answerTimeoutMs))
        return HandOver::Silent;
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(answerTimeoutMs))
            return HandOver::Silent;
    }
    return socket.readLine(64) == okAnswer ? HandOver::Answered : HandOver::Silent;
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
    // Taken whole or not at all: a request cut at the limit could still look valid.
    const QByteArray raw = peer->readLine(maxRequestBytes + 1);
    if (!raw.endsWith('\n')) {
        appLog(kTag, QStringLiteral(" Instance channel: refused an over-long request"));
        peer->abort();
        return;
    }
    const QByteArray line = raw.trimmed();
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
