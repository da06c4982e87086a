/*
 * Serves the test hub over raw loopback sockets. Each connection's bytes are collected until the
 * header block ends, then the request line and Range header are parsed once. The path picks a hub
 * redirect, a content answer or a 404. Content answers honour only open-ended byte ranges and
 * apply the public knobs. The Range headers of content requests are kept under a mutex so they can
 * be read from another thread while the server runs.
 */
#include "TestHubServer.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTcpSocket>

TestHubServer::TestHubServer()
{
    // Listening without a port takes any free one, and endpoint() reads it back.
    m_server.listen(QHostAddress::LocalHost);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            // readyRead can fire several times for one request, so serve() buffers until the
            // header block is complete.
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

QString TestHubServer::endpoint() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
}

void TestHubServer::addFile(const QString& repository, const QString& fileName, File file)
{
    // The /cdn/ key uses only the file name, so a later file with the same name replaces the
    // content entry.
    m_hubFiles.insert(QStringLiteral("/%1/resolve/main/%2").arg(repository, fileName), file);
    m_cdnFiles.insert(QStringLiteral("/cdn/%1").arg(fileName), file);
}

QList<QByteArray> TestHubServer::rangeHeaders() const
{
    const QMutexLocker lock(&m_mutex);
    return m_rangeHeaders;
}

void TestHubServer::serve(QTcpSocket* socket)
{
    QByteArray request = socket->property("request").toByteArray() + socket->readAll();
    socket->setProperty("request", request);
    // The answered flag gives each connection exactly one reply, whatever arrives after its
    // headers.
    if (!request.contains("\r\n\r\n") || socket->property("answered").toBool())
        return;
    socket->setProperty("answered", true);
    // Lines are split on '\n' and trimmed, which drops the '\r' of each CRLF.
    const QList<QByteArray> lines = request.left(request.indexOf("\r\n\r\n")).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    QByteArray range;
    for (const QByteArray& line : lines.mid(1)) {
        const int colon = line.indexOf(':');
        // Header names match case-insensitively, and a later Range line replaces an earlier one.
        if (colon > 0 && line.left(colon).trimmed().toLower() == "range")
            range = line.mid(colon + 1).trimmed();
    }
    // A request line without a path yields an empty path, which matches no file and gets 404.
    answer(socket, requestLine.value(1), range);
}

void TestHubServer::answer(QTcpSocket* socket, const QByteArray& path, const QByteArray& range)
{
    const QString key = QString::fromLatin1(path);
    if (m_hubFiles.contains(key)) {
        const File& file = m_hubFiles[key];
        const QByteArray sha = file.announcedSha256.value_or(
            QCryptographicHash::hash(file.content, QCryptographicHash::Sha256).toHex());
        const qint64 size = file.announcedSize.value_or(file.content.size());
        // The redirect target is built from the last path segment, which is the file name.
        const QByteArray location = endpoint().toLatin1() + "/cdn/" + path.mid(path.lastIndexOf('/') + 1);
        socket->write("HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nX-Linked-Etag: \"" + sha
            + "\"\r\nX-Linked-Size: " + QByteArray::number(size)
            + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    if (m_cdnFiles.contains(key)) {
        {
            const QMutexLocker lock(&m_mutex);
            // Only content requests are recorded, with an empty entry when no Range was sent.
            m_rangeHeaders.append(range);
        }
        sendContent(socket, m_cdnFiles[key], range);
        return;
    }
    socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    socket->disconnectFromHost();
}

void TestHubServer::sendContent(QTcpSocket* socket, const File& file, const QByteArray& range)
{
    const qint64 size = file.content.size();
    qint64 first = 0;
    // Only the open-ended form bytes=N- is honoured. Any other Range, or any Range while
    // ignoreRange is set, is served from byte 0 as a full 200.
    static const QRegularExpression rangePattern(QStringLiteral("^bytes=(\\d+)-$"));
    const QRegularExpressionMatch match = rangePattern.match(QString::fromLatin1(range));
    if (match.hasMatch() && !ignoreRange)
        first = match.captured(1).toLongLong();
    if ((first >= size && first > 0) || (rangeNotSatisfiableTotal && !range.isEmpty())) {
        socket->write("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */"
            + QByteArray::number(rangeNotSatisfiableTotal.value_or(size))
            + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    QByteArray head = first > 0
        ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + QByteArray::number(first) + '-'
            + QByteArray::number(size - 1) + '/' + QByteArray::number(size) + "\r\n"
        : QByteArray("HTTP/1.1 200 OK\r\n");
    if (!omitContentLength)
        head += "Content-Length: " + QByteArray::number(size - first) + "\r\n";
    // Each padding line is 11 + 1010 + 2 = 1023 bytes while the counter steps by 1024, so 8 MiB of
    // padding comes to 8,192 lines.
    for (qint64 padded = 0; padded < headerPaddingBytes; padded += 1024)
        head += "X-Padding: " + QByteArray(1010, 'p') + "\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head);
    QByteArray body = file.content.mid(first);
    // A stall applies to every content answer and leaves the socket open, while the cut below is
    // used up by the first answer.
    if (stallAfterBytes) {
        socket->write(body.left(*stallAfterBytes));
        return; // keep the connection open and silent
    }
    if (cutAfterBytes) {
        body = body.left(*cutAfterBytes);
        cutAfterBytes.reset();
    }
    socket->write(body);
    socket->disconnectFromHost();
}
