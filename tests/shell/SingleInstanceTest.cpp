// One running program per user: hand-over of reopen and URLs from a second
// process, recovery of a stale socket, and a live socket never taken over.
#include "app/SingleInstance.h"

#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

struct ProbeResult {
    int exitCode = -1;
    QString output;
};

// Runs the probe as a second launch while this process's event loop keeps
// serving the first.
ProbeResult runProbe(const QString& socketPath, const QStringList& arguments, const QString& wrapper = {})
{
    QProcess probe;
    QStringList command = QStringList{QStringLiteral(SINGLE_INSTANCE_PROBE), socketPath} + arguments;
    if (!wrapper.isEmpty())
        command = wrapper.split(QLatin1Char(' ')) + command;
    probe.start(command.takeFirst(), command);
    if (!probe.waitForStarted())
        return {};
    if (!QTest::qWaitFor([&] { return probe.state() == QProcess::NotRunning; }, 20000))
        return {-2, QStringLiteral("probe did not finish")};
    return {probe.exitCode(), QString::fromUtf8(probe.readAllStandardOutput()).trimmed()};
}

// A socket file with nothing behind it, as a crashed run leaves it. With
// `listening`, something holds it but never answers.
int rawSocket(const QString& path, bool listening)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = path.toLocal8Bit();
    std::copy(bytes.begin(), bytes.end(), address.sun_path);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return -1;
    if (listening)
        listen(fd, 4);
    return fd;
}

ino_t inodeOf(const QString& path)
{
    struct stat info { };
    stat(path.toLocal8Bit().constData(), &info);
    return info.st_ino;
}

class SingleInstanceTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString socketPath = dir.filePath(QStringLiteral("quillvox.sock"));
};

TEST_F(SingleInstanceTest, SecondLaunchHandsOverAReopen)
{
    SingleInstance first(socketPath);
    ASSERT_EQ(first.start({}), SingleInstance::Outcome::Primary);
    QSignalSpy reopens(&first, &SingleInstance::reopenRequested);
    QSignalSpy urls(&first, &SingleInstance::urlReceived);

    const ProbeResult second = runProbe(socketPath, {});
    EXPECT_EQ(second.output, QStringLiteral("HandedOver"));
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(reopens.count(), 1);
    EXPECT_EQ(urls.count(), 0);
}

struct UrlCase {
    QStringList arguments;
    std::optional<QString> handedUrl;
};

class UrlHandover : public SingleInstanceTest, public ::testing::WithParamInterface<UrlCase> { };

TEST_P(UrlHandover, OnlyQuillvoxUrlsArePassedOn)
{
    SingleInstance first(socketPath);
    ASSERT_EQ(first.start({}), SingleInstance::Outcome::Primary);
    QSignalSpy reopens(&first, &SingleInstance::reopenRequested);
    QSignalSpy urls(&first, &SingleInstance::urlReceived);

    EXPECT_EQ(runProbe(socketPath, GetParam().arguments).exitCode, 0);
    if (GetParam().handedUrl) {
        ASSERT_EQ(urls.count(), 1);
        EXPECT_EQ(urls.at(0).at(0).toUrl(), QUrl(*GetParam().handedUrl));
        EXPECT_EQ(reopens.count(), 0);
    } else {
        EXPECT_EQ(urls.count(), 0);
        EXPECT_EQ(reopens.count(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, UrlHandover,
    ::testing::Values(UrlCase{{QStringLiteral("quillvox://auth-callback?code=abc123&state=x%20y")},
                          QStringLiteral("quillvox://auth-callback?code=abc123&state=x%20y")},
        UrlCase{{QStringLiteral("--verbose"), QStringLiteral("quillvox://auth-callback#access_token=t")},
            QStringLiteral("quillvox://auth-callback#access_token=t")},
        UrlCase{{QStringLiteral("https://example.com/quillvox://x")}, std::nullopt},
        UrlCase{{QStringLiteral("quillvox")}, std::nullopt}));

TEST_F(SingleInstanceTest, StaleSocketFromACrashedRunIsReplaced)
{
    const int fd = rawSocket(socketPath, false);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_TRUE(QFileInfo::exists(socketPath));

    SingleInstance first(socketPath);
    ASSERT_EQ(first.start({}), SingleInstance::Outcome::Primary);
    QSignalSpy reopens(&first, &SingleInstance::reopenRequested);
    EXPECT_EQ(runProbe(socketPath, {}).output, QStringLiteral("HandedOver"));
    EXPECT_EQ(reopens.count(), 1);
}

TEST_F(SingleInstanceTest, ASocketSomeoneListensOnIsNeverRemoved)
{
    const int fd = rawSocket(socketPath, true);
    ASSERT_GE(fd, 0);
    const auto inode = inodeOf(socketPath);

    const ProbeResult second = runProbe(socketPath, {});
    EXPECT_EQ(second.output, QStringLiteral("Unresponsive"));
    EXPECT_TRUE(QFileInfo::exists(socketPath));
    EXPECT_EQ(inodeOf(socketPath), inode);
    close(fd);
}

TEST_F(SingleInstanceTest, ReleaseRemovesTheSocketSoTheNextLaunchRuns)
{
    SingleInstance first(socketPath);
    ASSERT_EQ(first.start({}), SingleInstance::Outcome::Primary);
    first.release();
    EXPECT_FALSE(QFileInfo::exists(socketPath));
    EXPECT_EQ(runProbe(socketPath, {}).output, QStringLiteral("Primary"));
}

// The socket's directory normally keeps other users out; behind an open
// directory the peer check still refuses them.
TEST_F(SingleInstanceTest, ProcessOfAnotherUserIsRefused)
{
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (geteuid() != 0 || setpriv.isEmpty())
        GTEST_SKIP() << "needs root and setpriv to run a process as another user";
    const QString asNobody = setpriv + QStringLiteral(" --reuid=65534 --regid=65534 --clear-groups");
    // The probe without arguments answers 64; anything else means it cannot run
    // as that user from where the build lives.
    QProcess check;
    check.start(setpriv,
        {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
            QStringLiteral(SINGLE_INSTANCE_PROBE)});
    if (!check.waitForFinished(10000) || check.exitCode() != 64)
        GTEST_SKIP() << "the probe cannot run as another user from this build directory";
    QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7777));
    SingleInstance first(socketPath);
    ASSERT_EQ(first.start({}), SingleInstance::Outcome::Primary);
    QFile::setPermissions(socketPath, QFileDevice::Permissions(0x7777));
    QSignalSpy reopens(&first, &SingleInstance::reopenRequested);

    const ProbeResult stranger = runProbe(socketPath, {}, asNobody);
    EXPECT_EQ(stranger.output, QStringLiteral("Unresponsive"));
    EXPECT_EQ(reopens.count(), 0);
    EXPECT_TRUE(QFileInfo::exists(socketPath));
}

TEST(SingleInstanceUrl, FirstQuillvoxUrlAmongArguments)
{
    EXPECT_FALSE(SingleInstance::callbackUrlIn({QStringLiteral("-platform"), QStringLiteral("xcb")}));
    EXPECT_EQ(SingleInstance::callbackUrlIn(
                  {QStringLiteral("x"), QStringLiteral("quillvox://a"), QStringLiteral("quillvox://b")}),
        QUrl(QStringLiteral("quillvox://a")));
}

} // namespace
