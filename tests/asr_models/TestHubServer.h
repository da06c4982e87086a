#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <optional>

class QTcpSocket;

// A model hub on 127.0.0.1 for download tests. GET /<repo>/resolve/main/<file>
// answers 302 to /cdn/<file> with X-Linked-Etag / X-Linked-Size, like the real
// hub; /cdn/<file> serves the bytes with Range support. Knobs make the next
// transfers misbehave. Lives on the GUI thread; the downloader runs on a worker.
class TestHubServer : public QObject {
    Q_OBJECT

public:
    struct File {
        QByteArray content;
        // What the hub announces; by default the content's own SHA-256 and size.
        std::optional<QByteArray> announcedSha256;
        std::optional<qint64> announcedSize;
    };

    TestHubServer();

    QString endpoint() const;
    void addFile(const QString& repository, const QString& fileName, File file);

    // Send only this many body bytes of the next content answer, then close.
    std::optional<qint64> cutAfterBytes;
    // Send this many body bytes of content answers, then go silent.
    std::optional<qint64> stallAfterBytes;
    // Answer every content request with the whole file (status 200), ignoring Range.
    bool ignoreRange = false;
    // Send content answers without Content-Length: the body ends when the connection closes.
    bool omitContentLength = false;

    // Answer every content request that has a Range with 416 "bytes */<this>".
    std::optional<qint64> rangeNotSatisfiableTotal;
    // Pad content answers' headers with this many bytes of extra header lines.
    qint64 headerPaddingBytes = 0;

    // Range headers of the content requests seen so far ("" when none).
    QList<QByteArray> rangeHeaders() const;

private:
    void serve(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const QByteArray& path, const QByteArray& range);
    void sendContent(QTcpSocket* socket, const File& file, const QByteArray& range);

    QTcpServer m_server;
    QMap<QString, File> m_hubFiles; // "/<repo>/resolve/main/<file>"
    QMap<QString, File> m_cdnFiles; // "/cdn/<file>"
    mutable QMutex m_mutex;
    QList<QByteArray> m_rangeHeaders;
};
