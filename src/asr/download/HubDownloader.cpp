/*
 * Downloads one file over HTTP(S) into a partial file, resuming from whatever an earlier attempt
 * left, then checks the result and renames it into place. fetchFile builds a Transfer. Its run
 * locks the partial file, rehashes the bytes already there, and loops through requests in receive.
 * Each attempt asks for a Range starting at the bytes written so far; inspectHeaders then decides
 * from the reply's headers whether to redirect, restart from zero, accept the part as complete or
 * stream the body through append. The size and SHA-256 promised by the first answer's X-Linked
 * headers, or the later Content-Length or Content-Range, bound what append accepts and what verify
 * checks.
 */
#include "asr/download/HubDownloader.h"

#include "asr/download/DownloadError.h"
#include "asr/download/Sha256.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <unistd.h>

namespace download {

namespace {

// Redirects counted since the last restart; the eleventh in a row fails the download.
constexpr int maxRedirects = 10;
// How often the poll timer checks for cancellation and stalls.
constexpr int pollIntervalMs = 50;
// Progress is reported only when it grows by at least a thousandth, so there are at most about a
// thousand callbacks plus the final 1.0.
constexpr double progressStep = 0.001;
// 4 MiB held per reply before reading pauses.
constexpr qint64 readBufferBytes = 4 << 20;
// Far more than any hub or CDN answer carries in its headers.
constexpr qint64 maxHeaderBytes = 64 << 10;

using Kind = DownloadError::Kind;

[[noreturn]] void fail(Kind kind, const QString& message)
{
    // Every failure in this file leaves as a DownloadError carrying a Kind.
    throw DownloadError(kind, message.toStdString());
}

// The SHA-256 inside an ETag value ("…", W/"…"), or empty when it holds none.
QByteArray sha256FromEtag(QByteArray etag)
{
    // For example, W/"ABC…" loses its W/ prefix and quotes, must then be 64 hex digits, and is
    // returned lowercased.
    etag = etag.trimmed();
    if (etag.startsWith("W/"))
        etag = etag.mid(2);
    if (etag.size() >= 2 && etag.startsWith('"') && etag.endsWith('"'))
        etag = etag.mid(1, etag.size() - 2);
    static const QRegularExpression hex64(QStringLiteral("^[0-9a-fA-F]{64}$"));
    return hex64.match(QString::fromLatin1(etag)).hasMatch() ? etag.toLower() : QByteArray();
}

std::optional<qint64> parseSize(const QByteArray& text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    // A negative, non-numeric or missing value gives none.
    return ok && value >= 0 ? std::optional<qint64>(value) : std::nullopt;
}

// "bytes first-last/total" or "bytes */total".
struct ContentRange {
    std::optional<qint64> first;
    std::optional<qint64> total;
};

ContentRange parseContentRange(const QByteArray& header)
{
    // Group 1 is the first byte, or empty for "*"; group 2 is the total or "*". The last byte is
    // not captured.
    static const QRegularExpression pattern(QStringLiteral("^bytes\\s+(?:(\\d+)-\\d+|\\*)/(\\d+|\\*)$"));
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(header.trimmed()));
    ContentRange range;
    if (!match.hasMatch())
        return range;
    if (!match.captured(1).isEmpty())
        range.first = match.captured(1).toLongLong();
    // A "*" total means the size is unknown, so it stays empty.
    if (match.captured(2) != QLatin1String("*"))
        range.total = match.captured(2).toLongLong();
    return range;
}

bool isSuccess(const QNetworkReply& reply)
{
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return status >= 200 && status < 300;
}

QString statusText(const QNetworkReply& reply)
{
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString reason = reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    // For example, "404 (Not Found)"; a reply without a status gives 0.
    return reason.isEmpty() ? QString::number(status) : QStringLiteral("%1 (%2)").arg(status).arg(reason);
}

// One download: the partial file, what the server promised, and the requests.
class Transfer {
public:
    Transfer(const DownloadRequest& request, const DownloadProgress& progress, std::stop_token stop)
        : m_request(request)
        , m_progress(progress)
        , m_stop(std::move(stop))
        , m_fileName(QFileInfo(request.destinationPath).fileName())
        , m_part(request.partPath)
    {
    }

    void run()
    {
        // The folder must exist before the lock file can be created in it.
        QDir().mkpath(QFileInfo(m_request.partPath).absolutePath());
        QLockFile lock(m_request.partPath + QStringLiteral(".lock"));
        // tryLock(0) returns at once, so a second transfer of the same part fails without touching
        // the part.
        if (!lock.tryLock(0))
            fail(Kind::Storage, QStringLiteral("%1 is already being downloaded.").arg(m_fileName));
        openPart();
        receive();
        verify();
        moveIntoPlace();
    }

private:
    enum class Outcome { Received, Redirected, Restart, AlreadyComplete };

    void throwIfCancelled()
    {
        if (m_stop.stop_requested())
            cancel();
    }

    [[noreturn]] void cancel()
    {
        m_part.close();
        QFile::remove(m_request.partPath);
        fail(Kind::Cancelled, QStringLiteral("The download of %1 was cancelled.").arg(m_fileName));
    }

    // Opens the partial file for appending and hashes what an earlier attempt left.
    void openPart()
    {
        // Hashing the old bytes lets the final SHA-256 cover the whole file even though only the
        // rest is downloaded.
        if (m_part.exists()) {
            if (!m_part.open(QIODevice::ReadOnly))
                failStorage(QStringLiteral("read"));
            while (!m_part.atEnd()) {
                throwIfCancelled();
                const QByteArray chunk = m_part.read(1 << 20);
                // A read error mid-file removes the part through failStorage.
                if (chunk.isEmpty() && m_part.error() != QFileDevice::NoError)
                    failStorage(QStringLiteral("read"));
                m_hash.add(chunk);
                m_written += chunk.size();
            }
            m_part.close();
        }
        // Append mode puts new bytes after the resumed ones, and it also creates the file when
        // none exists.
        if (!m_part.open(QIODevice::WriteOnly | QIODevice::Append))
            failStorage(QStringLiteral("write"));
    }

    void restartPart()
    {
        // Truncates while the file stays open for appending; the hash and byte count are reset so
        // they describe the empty part.
        if (!m_part.resize(0))
            failStorage(QStringLiteral("write"));
        m_hash.reset();
        m_written = 0;
    }

    // A storage failure removes the partial file: its last chunk may be half written.
    DownloadError storageError(const QString& action)
    {
        const QString why = m_part.errorString();
        m_part.close();
        QFile::remove(m_request.partPath);
        return DownloadError(Kind::Storage,
            QStringLiteral("Could not %1 %2: %3.").arg(action, m_request.partPath, why).toStdString());
    }

    [[noreturn]] void failStorage(const QString& action) { throw storageError(action); }

    void receive()
    {
        QNetworkAccessManager network;
        // Manual redirects let inspectHeaders read the hub's X-Linked headers on the redirect and
        // refuse scheme downgrades.
        network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        QUrl url = m_request.url;
        int redirects = 0;
        int restarts = 0;
        for (;;) {
            throwIfCancelled();
            const Outcome outcome = attempt(network, url);
            if (outcome == Outcome::Received || outcome == Outcome::AlreadyComplete)
                return;
            if (outcome == Outcome::Redirected && ++redirects > maxRedirects)
                fail(Kind::Server,
                    QStringLiteral("The server redirected the download of %1 too often.").arg(m_fileName));
            // Only one restart is allowed, so a server that keeps ignoring Range cannot loop
            // forever; the part is already truncated when the second restart fails.
            if (outcome == Outcome::Restart) {
                restartPart();
                if (++restarts > 1)
                    fail(Kind::Server,
                        QStringLiteral("The server cannot resume the download of %1.").arg(m_fileName));
                // Starting over goes back to the original URL with a fresh redirect budget; the
                // remembered promises are kept.
                url = m_request.url;
                redirects = 0;
            }
            // m_nextUrl was set by inspectHeaders for this redirect.
            if (outcome == Outcome::Redirected)
                url = m_nextUrl;
        }
    }

    // One request. Reads the headers to decide, then streams the body into the part.
    // Nothing throws inside the event loop: failures are kept and rethrown after it.
    Outcome attempt(QNetworkAccessManager& network, const QUrl& url)
    {
        QNetworkRequest request(url);
        request.setRawHeader("Accept-Encoding", "identity");
        request.setRawHeader("User-Agent", "Quillvox");
        // For example, with 1000 bytes written the request asks for "bytes=1000-".
        if (m_written > 0)
            request.setRawHeader("Range", "bytes=" + QByteArray::number(m_written) + '-');

        // The unique_ptr deletes the reply on every exit, including the throws after the loop.
        const std::unique_ptr<QNetworkReply> reply(network.get(request));
        // Bounded buffering: a slow disk throttles the connection instead of filling memory.
        reply->setReadBufferSize(readBufferBytes);
        std::optional<Outcome> decided;
        std::exception_ptr failure;
        bool accepted = false;
        bool stalled = false;
        QElapsedTimer sinceData;
        sinceData.start();

        // The status becomes known through metaDataChanged, the first readyRead or the final call
        // after the loop; the flags turn every call after the first decision into a no-op.
        auto decide = [&] {
            if (decided || accepted || failure
                || !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
                return;
            try {
                const Outcome outcome = inspectHeaders(*reply, url);
                if (outcome == Outcome::Received) {
                    accepted = true;
                    reportProgress();
                } else {
                    decided = outcome;
                    if (outcome == Outcome::Restart)
                        reply->abort(); // do not wait for a body we will not use
                }
            } catch (...) {
                failure = std::current_exception();
                // Only a 2xx reply is aborted here; any other reply is left to finish.
                if (isSuccess(*reply))
                    reply->abort();
            }
        };
        // Every readyRead restarts the stall clock, but bytes are appended only after the headers
        // have been accepted.
        auto store = [&] {
            decide();
            sinceData.restart();
            if (!accepted || failure)
                return;
            try {
                // A rejected or unwritable chunk aborts the reply; the failure is rethrown after
                // the loop.
                append(reply->readAll());
            } catch (...) {
                failure = std::current_exception();
                reply->abort();
            }
        };
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, decide);
        QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, store);
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer poll;
        // Cancellation aborts the reply, and so does a gap between readyReads longer than
        // stallTimeoutMs, which also marks a stall.
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (m_stop.stop_requested()) {
                reply->abort();
            } else if (sinceData.elapsed() > m_request.stallTimeoutMs) {
                stalled = true;
                reply->abort();
            }
        });
        poll.start(pollIntervalMs);
        // The loop quits only on finished, so it is entered only while the reply is still
        // unfinished.
        if (!reply->isFinished())
            loop.exec();
        poll.stop();
        decide(); // a reply that finished before its headers were looked at

        // Cancellation takes precedence over any other failure and removes the part.
        throwIfCancelled();
        if (failure)
            std::rethrow_exception(failure);
        if (decided)
            return *decided;
        // Bytes that were buffered but not yet taken by a readyRead.
        if (accepted && reply->bytesAvailable() > 0)
            append(reply->readAll()); // what arrived with the end of the transfer
        // A stall before any status arrived means the headers never finished.
        if (stalled && !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            fail(Kind::Network,
                QStringLiteral("The server did not finish the headers of its answer for %1; try again later.")
                    .arg(m_fileName));
        if (stalled)
            fail(Kind::Network,
                QStringLiteral("The download of %1 stalled; try again to resume it.").arg(m_fileName));
        // A network error keeps the part, so the next fetchFile resumes it.
        if (reply->error() != QNetworkReply::NoError)
            fail(Kind::Network,
                QStringLiteral("The download of %1 was interrupted (%2); try again to resume it.")
                    .arg(m_fileName, reply->errorString()));
        // A short body is not caught here; verify compares the total with the promised size.
        return Outcome::Received;
    }

    // Adds received bytes to the part; never more than the announced size, nor
    // more than the request's limit when no size was announced.
    void append(const QByteArray& data)
    {
        // With no announced size, maxUnannouncedBytes is the only bound on the part.
        if (!m_expectedSize && m_written + data.size() > m_request.maxUnannouncedBytes)
            rejectPart(
                QStringLiteral("The server did not announce the size of %1 and sent more than %2 bytes; "
                               "the download was discarded.")
                    .arg(m_fileName)
                    .arg(m_request.maxUnannouncedBytes));
        // For example, with 100 bytes promised and 90 written, a 20-byte chunk reaches 110 and the
        // part is removed.
        if (m_expectedSize && m_written + data.size() > *m_expectedSize)
            rejectPart(
                QStringLiteral("The server sent more than the announced %1 bytes for %2; the download was "
                               "discarded.")
                    .arg(*m_expectedSize)
                    .arg(m_fileName));
        // A short write is a Storage failure and removes the part.
        if (m_part.write(data) != data.size())
            failStorage(QStringLiteral("write"));
        m_hash.add(data);
        m_written += data.size();
        reportProgress();
    }

    // Decides what a reply's status and headers mean for this download.
    Outcome inspectHeaders(const QNetworkReply& reply, const QUrl& url)
    {
        const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Qt drops the headers of an answer whose headers are oversized and passes
        // on the rest; every real server sends some.
        qint64 headerBytes = 0;
        // Approximates the header size: each line is its name and value plus ": " and CRLF, which
        // is 4 bytes.
        for (const auto& [name, value] : reply.rawHeaderPairs())
            headerBytes += name.size() + value.size() + 4;
        if (reply.rawHeaderPairs().isEmpty() || headerBytes > maxHeaderBytes)
            fail(Kind::Server,
                QStringLiteral("The server's answer for %1 came without usable headers (oversized or "
                               "missing); it is not a file download.")
                    .arg(m_fileName));
        // Promises are recorded before any branch, so a redirect's X-Linked headers count.
        rememberPromises(reply);

        if (status >= 300 && status < 400) {
            const QByteArray location = reply.rawHeader("Location");
            // A relative Location resolves against the current URL.
            const QUrl next = url.resolved(QUrl::fromEncoded(location));
            if (location.isEmpty() || !next.isValid())
                fail(Kind::Server,
                    QStringLiteral("The server sent an invalid redirect for %1.").arg(m_fileName));
            const QString scheme = next.scheme().toLower();
            if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
                fail(Kind::Server,
                    QStringLiteral("The server redirected %1 to an unsupported address.").arg(m_fileName));
            // An https to http redirect is refused; http to https is allowed.
            if (url.scheme().toLower() == QLatin1String("https") && scheme != QLatin1String("https"))
                fail(Kind::Server,
                    QStringLiteral("The server redirected %1 from a secure to an insecure address.")
                        .arg(m_fileName));
            m_nextUrl = next;
            return Outcome::Redirected;
        }
        // A 416 answers a resumed request whose range starts at or past the end of the file.
        if (status == 416 && m_written > 0) {
            // Only what the hub promised can confirm a part; the content server's own
            // "bytes */N" would let it pass off any part as the whole file.
            const ContentRange range = parseContentRange(reply.rawHeader("Content-Range"));
            const bool confirmable = m_expectedSize || !m_expectedSha256.isEmpty();
            const std::optional<qint64> total = m_expectedSize ? m_expectedSize : range.total;
            return confirmable && total && *total == m_written ? Outcome::AlreadyComplete : Outcome::Restart;
        }
        if (status == 200) {
            // A full 200 answer to a Range request restarts the part.
            if (m_written > 0)
                return Outcome::Restart; // the server ignored the Range: start over
            // Content-Length becomes the total; takeTotal rejects it when it differs from a
            // promise.
            takeTotal(parseSize(reply.rawHeader("Content-Length")));
            return Outcome::Received;
        }
        if (status == 206) {
            const ContentRange range = parseContentRange(reply.rawHeader("Content-Range"));
            // The server must resume exactly where the part ends; any other start means starting
            // over.
            if (!range.first || *range.first != m_written)
                return Outcome::Restart;
            takeTotal(range.total);
            return Outcome::Received;
        }
        // Any other status, including other 2xx codes, is a Server error and keeps the part.
        fail(Kind::Server,
            QStringLiteral("The server answered %1 for %2.").arg(statusText(reply), m_fileName));
    }

    // The hub reports the real file's size and SHA-256 on its first answer (the
    // redirect to the content server).
    void rememberPromises(const QNetworkReply& reply)
    {
        // Each promise is filled only once, so later answers cannot replace the hub's values.
        if (m_expectedSha256.isEmpty())
            m_expectedSha256 = sha256FromEtag(reply.rawHeader("X-Linked-Etag"));
        if (!m_expectedSize)
            m_expectedSize = parseSize(reply.rawHeader("X-Linked-Size"));
    }

    void takeTotal(std::optional<qint64> total)
    {
        if (!total)
            return;
        // A later total must equal the earlier promise, or the part is discarded.
        if (m_expectedSize && *m_expectedSize != *total)
            rejectPart(QStringLiteral("The server sent %1 bytes for %2 instead of the announced %3.")
                           .arg(*total)
                           .arg(m_fileName)
                           .arg(*m_expectedSize));
        m_expectedSize = total;
    }

    void reportProgress()
    {
        // Without a callback, or with an unknown or zero size, no fraction is reported.
        if (!m_progress || !m_expectedSize || *m_expectedSize <= 0)
            return;
        const double fraction
            = std::min(1.0, static_cast<double>(m_written) / static_cast<double>(*m_expectedSize));
        // For example, with 0.500 last reported, 0.5005 is skipped; a fraction of 1.0 always
        // passes this check.
        if (m_lastProgress && fraction < *m_lastProgress + progressStep && fraction < 1.0)
            return;
        // The same or a smaller fraction is never reported twice.
        if (m_lastProgress && fraction <= *m_lastProgress)
            return;
        m_lastProgress = fraction;
        m_progress(fraction);
    }

    [[noreturn]] void rejectPart(const QString& message)
    {
        m_part.close();
        QFile::remove(m_request.partPath);
        fail(Kind::Integrity, message);
    }

    void verify()
    {
        // A short file is a Network failure and keeps the part for a resume.
        if (m_expectedSize && m_written < *m_expectedSize)
            fail(Kind::Network,
                QStringLiteral("The download of %1 ended early (%2 of %3 bytes); try again to resume it.")
                    .arg(m_fileName)
                    .arg(m_written)
                    .arg(*m_expectedSize));
        // Without a promised SHA-256 the content is not checked.
        if (!m_expectedSha256.isEmpty() && m_hash.hexDigest() != m_expectedSha256)
            rejectPart(QStringLiteral("The downloaded %1 is damaged (its checksum does not match) and was "
                                      "discarded; please try again.")
                           .arg(m_fileName));
        // Ensures a final 1.0 even when the size was never known.
        if (!m_lastProgress || *m_lastProgress < 1.0) {
            m_lastProgress = 1.0;
            if (m_progress)
                m_progress(1.0);
        }
    }

    void moveIntoPlace()
    {
        // Flush and fsync put the bytes on disk before the rename makes them visible.
        if (!m_part.flush() || ::fsync(m_part.handle()) != 0)
            failStorage(QStringLiteral("write"));
        m_part.close();
        const QString destination = m_request.destinationPath;
        if (!QDir().mkpath(QFileInfo(destination).absolutePath()))
            fail(Kind::Storage, QStringLiteral("Could not create the folder for %1.").arg(destination));
        // rename(2) replaces an existing file in one step.
        if (std::rename(
                QFile::encodeName(m_request.partPath).constData(), QFile::encodeName(destination).constData())
            != 0)
            fail(Kind::Storage,
                QStringLiteral("Could not move the downloaded %1 into place.").arg(m_fileName));
    }

    // Both references point into the caller's objects, which fetchFile's single call keeps alive
    // for the whole Transfer.
    const DownloadRequest& m_request;
    const DownloadProgress& m_progress;
    std::stop_token m_stop;
    QString m_fileName;
    QFile m_part;
    Sha256 m_hash;
    // Bytes in the part, including those from an earlier attempt.
    qint64 m_written = 0;
    std::optional<qint64> m_expectedSize;
    QByteArray m_expectedSha256;
    std::optional<double> m_lastProgress;
    QUrl m_nextUrl;
};

} // namespace

// Blocks the calling thread, running local event loops, until the file is in place or a
// DownloadError is thrown.
void fetchFile(const DownloadRequest& request, const DownloadProgress& progress, std::stop_token stop)
{
    Transfer(request, progress, std::move(stop)).run();
}

} // namespace download
