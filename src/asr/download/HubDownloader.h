#pragma once

#include <QString>
#include <QUrl>
#include <functional>
#include <stop_token>

namespace download {

struct DownloadRequest {
    QUrl url;
    // Where the finished, verified file goes. An existing file there is replaced.
    QString destinationPath;
    // Where bytes collect until the file is complete and verified; a partial file
    // left by an earlier attempt is resumed with a Range request.
    QString partPath;
    // A transfer that receives nothing for this long fails as a network error.
    int stallTimeoutMs = 30'000;
    // A file whose size nobody announced (no hub size, no Content-Length) is cut
    // off beyond this: without it a server could fill the disk.
    qint64 maxUnannouncedBytes = qint64{64} << 20;
};

// Fraction 0…1 of the file on disk, never decreasing; called on the downloading thread.
using DownloadProgress = std::function<void(double)>;

// Downloads one file, blocking the calling thread, which must not be the GUI thread
// (it runs its own event loop). Redirects are followed (never from https to http);
// the size and SHA-256 the hub reports for large files (X-Linked-Size,
// X-Linked-Etag on the first answer) or the transfer's own length are checked before
// the file is renamed into place. A partial file counts as complete after a 416 only
// when the hub's size or checksum can confirm it; answers with oversized headers
// are refused. Throws DownloadError. After a network failure the
// partial file stays for a later resume; after a size or checksum mismatch or a
// cancellation it is removed.
void fetchFile(const DownloadRequest& request, const DownloadProgress& progress, std::stop_token stop = {});

} // namespace download
