// Prints how fast a model file comes in through the downloader on this machine:
// loopback transfer with the hub redirect, SHA-256 and the rename into place, next
// to the rate of SHA-256 alone. Usage: model-download-bench [megabytes, default 300]
#include "TestHubServer.h"
#include "asr/download/HubDownloader.h"
#include "asr/download/Sha256.h"
#include "asr/models/ModelStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>
#include <cstdio>

namespace {

// Decimal megabytes (1e6 bytes) per second: for example, 300,000,000 bytes in 1,500,000,000 ns
// gives 300 / 1.5 = 200.
double megabytesPerSecond(qint64 bytes, qint64 nanoseconds)
{
    return static_cast<double>(bytes) / 1e6 / (static_cast<double>(nanoseconds) / 1e9);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // A first argument that does not parse as a number reads as 0 and lands in the usage branch
    // below.
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 300;
    if (megabytes <= 0) {
        std::fprintf(stderr, "usage: model-download-bench [megabytes]\n");
        return 2;
    }
    // The buffer size is a whole number of millions of bytes, so it is always a multiple of 4, and
    // the quint32 fill covers every byte. The fixed seed 3 makes the file, and so its digest, the
    // same on every run.
    QByteArray content(megabytes * 1'000'000, Qt::Uninitialized);
    QRandomGenerator(3).fillRange(reinterpret_cast<quint32*>(content.data()), content.size() / 4);

    // Hashing the same bytes in memory alone gives the baseline rate that the downloader's rate is
    // set against.
    QElapsedTimer timer;
    timer.start();
    download::Sha256 hash;
    hash.add(content);
    const QByteArray digest = hash.hexDigest();
    const qint64 hashNs = timer.nsecsElapsed();

    TestHubServer server;
    server.addFile(QStringLiteral("bench/models"), QStringLiteral("ggml-bench.bin"), {content, {}, {}});
    QTemporaryDir store;
    download::DownloadRequest request;
    request.url = QUrl(server.endpoint() + QStringLiteral("/bench/models/resolve/main/ggml-bench.bin"));
    request.destinationPath = ModelStore::modelFilePath(store.path(), QStringLiteral("bench"));
    request.partPath = ModelStore::partialDownloadPath(store.path(), QStringLiteral("bench"));

    int progressCalls = 0;
    // Written from the worker thread's progress callback and read on this thread after the run
    // ends. It stays 0 if no report ever reaches 1.0; the "after the last byte" line then shows
    // the whole download time.
    std::atomic<qint64> allBytesNs{0};
    timer.restart();
    QFuture<QString> run = QtConcurrent::run([&]() -> QString {
        try {
            download::fetchFile(request, [&](double fraction) {
                ++progressCalls;
                if (fraction >= 1.0)
                    allBytesNs = timer.nsecsElapsed();
            });
            return {};
        } catch (const std::exception& error) {
            return QString::fromStdString(error.what());
        }
    });
    // The download runs on a pool thread while this thread keeps handling its events, including
    // those of objects created here such as the server. The 10 ms slices bound how late the finish
    // is noticed.
    while (!run.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const qint64 downloadNs = timer.nsecsElapsed();
    // An empty string is success; any exception from fetchFile comes back as its message.
    if (!run.result().isEmpty()) {
        std::fprintf(stderr, "download failed: %s\n", qPrintable(run.result()));
        return 1;
    }

    std::printf("file                      %lld MB (SHA-256 %s...)\n", static_cast<long long>(megabytes),
        digest.left(12).constData());
    std::printf("SHA-256 alone             %.0f MB/s\n", megabytesPerSecond(content.size(), hashNs));
    std::printf("download, verify, rename  %.0f MB/s (%.2f s, %d progress reports)\n",
        megabytesPerSecond(content.size(), downloadNs), static_cast<double>(downloadNs) / 1e9, progressCalls);
    std::printf("  of which after the last byte (sync, rename)  %.2f s\n",
        static_cast<double>(downloadNs - allBytesNs) / 1e9);
    std::printf("store folder size         %s\n",
        qPrintable(ModelStore::formatBytes(ModelStore::folderSize(store.path()))));
    return 0;
}
