/*
 * Exercises the downloader against a local test hub. Each fixture test points a request at the
 * hub's resolve path, which redirects to a content path carrying the expected size and SHA-256.
 * The test then checks the returned error kind, the files left in a temporary store, the progress
 * values and the Range headers the server saw. Server knobs are set before a fetch to cause each
 * failure: cutting, stalling, ignoring Range, dropping Content-Length, padding headers or forcing
 * 416. A second fetch in the same test reuses the part file the first one left. The file ends with
 * checks of the incremental SHA-256 and of hub URL building and endpoint selection.
 */
#include "DownloadTestSupport.h"
#include "TestHubServer.h"
#include "asr/download/HubLocation.h"
#include "asr/download/Sha256.h"
#include "core/SettingsStore.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using download::DownloadError;
using Kind = download::DownloadError::Kind;

namespace {

const QString repository = QStringLiteral("owner/models");
const QString fileName = QStringLiteral("ggml-test.bin");
// 400,000 bytes is large enough that cuts at 100,000 and 150,000 and a stall at 20,000 all land
// inside the body.
constexpr qsizetype fileSize = 400'000;

class HubDownloaderTest : public ::testing::Test {
protected:
    // Each test gets a fresh temporary store and server. The file is registered under both the hub
    // path and the /cdn/ path, and the request goes to the hub path, so the redirect is followed
    // first.
    void SetUp() override
    {
        ASSERT_TRUE(store.isValid());
        content = patternBytes(fileSize);
        server.addFile(repository, fileName, {content, {}, {}});
        request.url = QUrl(server.endpoint() + "/" + repository + "/resolve/main/" + fileName);
        // The destination sits in a model folder and the part file in .downloads, both inside the
        // store, so filesBelow(store.path()) sees every leftover.
        request.destinationPath = store.filePath("openai_whisper-test/" + fileName);
        request.partPath = store.filePath(".downloads/" + fileName + ".part");
    }

    QTemporaryDir store;
    TestHubServer server;
    QByteArray content;
    download::DownloadRequest request;
};

TEST_F(HubDownloaderTest, FollowsTheHubRedirectAndPlacesTheVerifiedFile)
{
    ProgressLog progress;
    // std::nullopt means the fetch succeeded.
    EXPECT_EQ(fetchOnWorker(request, progress.callback()), std::nullopt);

    EXPECT_EQ(readAll(request.destinationPath), content);
    EXPECT_EQ(filesBelow(store.path()), QStringList{"openai_whisper-test/" + fileName});
    const QList<double> values = progress.values();
    ASSERT_GE(values.size(), 2);
    EXPECT_EQ(values.first(), 0.0);
    EXPECT_TRUE(isMonotone(values));
    EXPECT_EQ(values.last(), 1.0);
    // Only content requests are recorded, so a single empty entry means one full transfer after
    // the redirect, with no Range.
    EXPECT_EQ(server.rangeHeaders(), QList<QByteArray>{""});
}

TEST_F(HubDownloaderTest, AnInterruptedTransferKeepsItsPartAndResumesWithRange)
{
    // The first content answer announces 400,000 bytes in Content-Length but sends only 150,000
    // and closes. cutAfterBytes then clears itself, so the retry below gets the rest.
    server.cutAfterBytes = 150'000;
    QString message;
    EXPECT_EQ(fetchOnWorker(request, {}, {}, &message), Kind::Network);
    EXPECT_TRUE(message.contains("resume")) << message.toStdString();
    EXPECT_FALSE(QFile::exists(request.destinationPath));
    // The short transfer leaves its bytes in the part file and creates no destination file.
    EXPECT_EQ(QFileInfo(request.partPath).size(), 150'000);

    ProgressLog progress;
    EXPECT_EQ(fetchOnWorker(request, progress.callback()), std::nullopt);
    EXPECT_EQ(readAll(request.destinationPath), content);
    EXPECT_FALSE(QFile::exists(request.partPath));
    // The retry asks for bytes=150000-, and the server answers 206 with Content-Range bytes
    // 150000-399999/400000.
    EXPECT_EQ(server.rangeHeaders(), (QList<QByteArray>{"", "bytes=150000-"}));
    const QList<double> values = progress.values();
    ASSERT_FALSE(values.isEmpty());
    EXPECT_TRUE(isMonotone(values));
    // Progress starts at or above 150,000 / 400,000 = 0.375.
    EXPECT_GE(values.first(), 150'000.0 / fileSize); // resumed, not restarted
    EXPECT_EQ(values.last(), 1.0);
}

TEST_F(HubDownloaderTest, AServerThatIgnoresRangeRestartsTheFileFromTheBeginning)
{
    server.cutAfterBytes = 100'000;
    EXPECT_EQ(fetchOnWorker(request, {}), Kind::Network);
    // From here on the server answers 200 with the whole file despite Range. If that body were
    // appended to the 100,000-byte part, the result would be 500,000 bytes and fail the equality
    // check.
    server.ignoreRange = true;
    ProgressLog progress;
    EXPECT_EQ(fetchOnWorker(request, progress.callback()), std::nullopt);
    EXPECT_EQ(readAll(request.destinationPath), content);
    EXPECT_TRUE(isMonotone(progress.values()));
}

TEST_F(HubDownloaderTest, ACompletePartIsVerifiedWithoutDownloadingAgain)
{
    QDir().mkpath(QFileInfo(request.partPath).absolutePath());
    QFile part(request.partPath);
    ASSERT_TRUE(part.open(QIODevice::WriteOnly));
    part.write(content);
    part.close();

    EXPECT_EQ(fetchOnWorker(request, {}), std::nullopt);
    EXPECT_EQ(readAll(request.destinationPath), content);
    EXPECT_EQ(server.rangeHeaders(), QList<QByteArray>{"bytes=400000-"}); // answered 416
}

// Files that must never become a model: nothing is left in the store afterwards.
TEST_F(HubDownloaderTest, AFileThatFailsVerificationIsRefusedAndRemoved)
{
    // Each case gives what the hub announces, an optional leftover part and whether Content-Length
    // is dropped.
    struct Case {
        const char* name;
        TestHubServer::File served;
        QByteArray stalePart; // left by an earlier attempt
        bool omitContentLength = false;
    };
    const QByteArray otherHash = QCryptographicHash::hash("other", QCryptographicHash::Sha256).toHex();
    // The cases are: a checksum that is not the content's; an X-Linked-Size 10 bytes larger than
    // the body; a 50,000-byte part from another file, onto which a resume appends this file's
    // tail; and a body 1,000 bytes longer than X-Linked-Size with no Content-Length to stop it.
    const QList<Case> cases = {
        {"wrong checksum", {content, otherHash, {}}, {}},
        {"announced size differs", {content, {}, fileSize + 10}, {}},
        {"stale part of another file", {content, {}, {}}, patternBytes(50'000, 99)},
        {"more bytes than announced, no length", {content, {}, fileSize - 1'000}, {}, true},
    };
    // Each case builds its own store and server, so one case's leftovers cannot affect the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir caseStore;
        TestHubServer caseServer;
        caseServer.addFile(repository, fileName, c.served);
        caseServer.omitContentLength = c.omitContentLength;
        download::DownloadRequest caseRequest = request;
        caseRequest.url = QUrl(caseServer.endpoint() + "/" + repository + "/resolve/main/" + fileName);
        caseRequest.destinationPath = caseStore.filePath("openai_whisper-test/" + fileName);
        caseRequest.partPath = caseStore.filePath(".downloads/" + fileName + ".part");
        if (!c.stalePart.isEmpty()) {
            QDir().mkpath(caseStore.filePath(".downloads"));
            QFile part(caseRequest.partPath);
            ASSERT_TRUE(part.open(QIODevice::WriteOnly));
            part.write(c.stalePart);
        }

        // Every case must end as an integrity failure, leaving no part, no model file and not even
        // the model folder.
        EXPECT_EQ(fetchOnWorker(caseRequest, {}), Kind::Integrity);
        EXPECT_EQ(filesBelow(caseStore.path()), QStringList{});
        EXPECT_FALSE(QDir(caseStore.filePath("openai_whisper-test")).exists());
    }
}

TEST_F(HubDownloaderTest, ServerAndNetworkFailuresAreReportedPlainly)
{
    download::DownloadRequest missing = request;
    missing.url = QUrl(server.endpoint() + "/" + repository + "/resolve/main/ggml-none.bin");
    QString message;
    // The path is in neither of the server's maps, so it answers 404, and the downloader must
    // report a server error that names the status.
    EXPECT_EQ(fetchOnWorker(missing, {}, {}, &message), Kind::Server);
    EXPECT_TRUE(message.contains("404")) << message.toStdString();

    download::DownloadRequest refused = request;
    {
        // The listener binds a free loopback port and closes it when this block ends, so the URL
        // points at a port that refuses connections.
        QTcpServer closed;
        closed.listen(QHostAddress::LocalHost);
        refused.url
            = QUrl(QStringLiteral("http://127.0.0.1:%1/x/y/resolve/main/f.bin").arg(closed.serverPort()));
    }
    EXPECT_EQ(fetchOnWorker(refused, {}), Kind::Network);
    EXPECT_FALSE(QFile::exists(request.destinationPath));
}

TEST_F(HubDownloaderTest, ASilentServerFailsAsStalledAndCancellingRemovesThePart)
{
    // Content answers send 20,000 body bytes and then keep the connection open without sending
    // more. Unlike the cut, this knob stays set for the second fetch.
    server.stallAfterBytes = 20'000;
    // A 1.5 s stall limit turns the silence into a network error instead of an endless wait.
    request.stallTimeoutMs = 1'500;
    QString message;
    EXPECT_EQ(fetchOnWorker(request, {}, {}, &message), Kind::Network);
    EXPECT_TRUE(message.contains("stalled")) << message.toStdString();
    EXPECT_EQ(QFileInfo(request.partPath).size(), 20'000);

    // The long stall limit makes sure the second fetch ends through cancellation, not through the
    // stall timeout.
    request.stallTimeoutMs = 30'000;
    std::stop_source stop;
    ProgressLog progress;
    // The stop is requested 300 ms in, while the transfer sits stalled at 20,000 bytes. The cancel
    // must also remove the part.
    QTimer::singleShot(300, [&] { stop.request_stop(); });
    EXPECT_EQ(fetchOnWorker(request, progress.callback(), stop.get_token()), Kind::Cancelled);
    EXPECT_EQ(filesBelow(store.path()), QStringList{});
}

// Answers from a server that promised nothing (no hub size, no checksum) cannot
// make a partial or oversized file count as a model, and an answer whose headers
// never end fails as the server's fault, not as a stall.
TEST_F(HubDownloaderTest, AServerThatPromisedNothingCannotPassOffABadFile)
{
    // Going straight to the content path skips the redirect, so the downloader has only the
    // response itself to judge completeness by.
    request.url = QUrl(server.endpoint() + "/cdn/" + fileName); // no X-Linked-Size or -Etag

    // A 416 that calls a 10-byte part complete: the file is fetched whole instead.
    QDir().mkpath(QFileInfo(request.partPath).absolutePath());
    QFile part(request.partPath);
    ASSERT_TRUE(part.open(QIODevice::WriteOnly));
    part.write(content.left(10));
    part.close();
    server.rangeNotSatisfiableTotal = 10;
    EXPECT_EQ(fetchOnWorker(request, {}), std::nullopt);
    EXPECT_EQ(readAll(request.destinationPath), content);
    // Resetting the knob and removing the file lets the next step start from an empty store.
    server.rangeNotSatisfiableTotal.reset();
    QFile::remove(request.destinationPath);

    // No announced size at all: the transfer stops at the request's limit.
    server.omitContentLength = true;
    // With no Content-Length and no hub size, the 400,000-byte body passes the 100,000-byte limit.
    // That must end as an integrity error mentioning size and leave nothing in the store.
    request.maxUnannouncedBytes = fileSize / 4;
    QString message;
    EXPECT_EQ(fetchOnWorker(request, {}, {}, &message), Kind::Integrity);
    EXPECT_TRUE(message.contains("size")) << message.toStdString();
    EXPECT_EQ(filesBelow(store.path()), QStringList{});
    server.omitContentLength = false;

    // 8 << 20 is 8,388,608 bytes of padding, sent as about 8,192 header lines. The 60 s stall
    // limit keeps this from ending as a stall, so the only passing outcome is refusing the
    // oversized headers as a server error.
    server.headerPaddingBytes = 8 << 20;
    request.stallTimeoutMs = 60'000;
    EXPECT_EQ(fetchOnWorker(request, {}, {}, &message), Kind::Server);
    EXPECT_TRUE(message.contains("header")) << message.toStdString();
    EXPECT_FALSE(QFile::exists(request.destinationPath));
}

// The digest must not depend on how the input is split. Fixed reference digests are checked before
// any input and after adding 'a' then 'bc'. Then reset() is called, and a 100,000-byte input split
// at 33,333 (not a multiple of the 64-byte block size) must match a one-shot hash.
TEST(Sha256Test, MatchesTheStandardDigestInPiecesAndAfterReset)
{
    download::Sha256 hash;
    EXPECT_EQ(hash.hexDigest(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    hash.add("a");
    hash.add("bc");
    EXPECT_EQ(hash.hexDigest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const QByteArray bytes = patternBytes(100'000);
    hash.reset();
    hash.add(bytes.left(33'333));
    hash.add(bytes.mid(33'333));
    EXPECT_EQ(hash.hexDigest(), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

TEST(HubLocationTest, BuildsResolveUrlsAndRefusesUnsafeParts)
{
    struct Case {
        QString endpoint;
        QString repository;
        QString file;
        // An empty expected URL marks a case that must be refused with a non-empty error message.
        QString expected; // empty = refused
    };
    // Accepted: a trailing slash on the endpoint adds no double slash, and plain http is allowed
    // for 127.0.0.1. Refused: plain http to another host, non-http schemes, text that is not a
    // URL, a repository that is not exactly two plain parts, and a file name with '..', a slash or
    // a leading dot.
    const QList<Case> cases = {
        {"https://huggingface.co", "ggerganov/whisper.cpp", "ggml-base.en.bin",
            "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-base.en.bin"},
        {"https://mirror.example/hub/", "a/b", "ggml-tiny.bin",
            "https://mirror.example/hub/a/b/resolve/main/ggml-tiny.bin"},
        {"http://127.0.0.1:8080", "a/b", "f.bin", "http://127.0.0.1:8080/a/b/resolve/main/f.bin"},
        {"http://mirror.example", "a/b", "f.bin", ""}, // plain http off this machine
        {"ftp://127.0.0.1", "a/b", "f.bin", ""},
        {"not a url", "a/b", "f.bin", ""},
        {"https://huggingface.co", "a/b/c", "f.bin", ""},
        {"https://huggingface.co", "../b", "f.bin", ""},
        {"https://huggingface.co", "a/b", "../f.bin", ""},
        {"https://huggingface.co", "a/b", "sub/f.bin", ""},
        {"https://huggingface.co", "a/b", ".hidden", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.endpoint + " " + c.repository + " " + c.file).toStdString());
        const download::HubLocation location{c.endpoint, c.repository};
        QString error;
        const std::optional<QUrl> url = location.fileUrl(c.file, &error);
        if (c.expected.isEmpty()) {
            EXPECT_FALSE(url.has_value());
            EXPECT_FALSE(error.isEmpty());
        } else {
            ASSERT_TRUE(url.has_value()) << error.toStdString();
            EXPECT_EQ(url->toString(), c.expected);
        }
    }
}

TEST(HubLocationTest, TheEnvironmentOverridesTheEndpointSetting)
{
    QTemporaryDir dir;
    SettingsStore settings(dir.filePath("settings.ini"));
    // The variable is unset first so that a value in the environment running the tests cannot
    // change the defaults.
    qunsetenv(download::HubLocation::endpointEnvironment);
    EXPECT_EQ(download::HubLocation::whisperFromSettings(settings).endpoint, "https://huggingface.co");
    EXPECT_EQ(download::HubLocation::whisperFromSettings(settings).repository, "ggerganov/whisper.cpp");

    // Stored settings replace both defaults.
    settings.setString(download::HubLocation::endpointKey, "https://mirror.example");
    settings.setString(download::HubLocation::whisperRepositoryKey, "me/whisper");
    EXPECT_EQ(download::HubLocation::whisperFromSettings(settings).endpoint, "https://mirror.example");
    EXPECT_EQ(download::HubLocation::whisperFromSettings(settings).repository, "me/whisper");

    // The environment variable wins over the stored endpoint. It is unset again so that later
    // tests see only the settings.
    qputenv(download::HubLocation::endpointEnvironment, "http://127.0.0.1:1234");
    EXPECT_EQ(download::HubLocation::whisperFromSettings(settings).endpoint, "http://127.0.0.1:1234");
    qunsetenv(download::HubLocation::endpointEnvironment);
}

} // namespace
