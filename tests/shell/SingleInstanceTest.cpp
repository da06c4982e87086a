// One running program per user: hand-over of reopen and URLs from a second
// process, recovery of a stale socket, and a live socket never taken over.
#include "app/SingleInstance.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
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

    // A launch as that user would not even talk to our listener; a raw sender does.
    const ProbeResult launch = runProbe(socketPath, {}, asNobody);
    EXPECT_TRUE(launch.output.endsWith(QStringLiteral("Unavailable"))) << launch.output.toStdString();
    QProcess raw;
    raw.start(setpriv,
        {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
            QStringLiteral(SINGLE_INSTANCE_PROBE), QStringLiteral("--send"), socketPath,
            QStringLiteral("reopen")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return raw.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(QString::fromUtf8(raw.readAllStandardOutput()).trimmed(), QStringLiteral("NoAnswer"));
    EXPECT_EQ(reopens.count(), 0);
    EXPECT_TRUE(QFileInfo::exists(socketPath));
}

// A request is taken whole or not at all: a URL cut short at some limit would
// still be acted on as if it were what the sender meant.
TEST_F(SingleInstanceTest, AnOverLongRequestIsRefusedWhole)
{
    SingleInstance first(socketPath);
    ASSERT_EQ(first.start({}), SingleInstance::Outcome::Primary);
    QSignalSpy reopens(&first, &SingleInstance::reopenRequested);
    QSignalSpy urls(&first, &SingleInstance::urlReceived);

    const QString fits = QStringLiteral("quillvox://auth-callback?code=") + QString(4000, QLatin1Char('a'));
    EXPECT_EQ(runProbe(socketPath, {fits}).output, QStringLiteral("HandedOver"));
    ASSERT_EQ(urls.count(), 1);
    EXPECT_EQ(urls.at(0).at(0).toUrl(), QUrl(fits));

    const QString tooLong
        = QStringLiteral("quillvox://auth-callback?code=") + QString(100000, QLatin1Char('b'));
    EXPECT_NE(runProbe(socketPath, {tooLong}).output, QStringLiteral("HandedOver"));
    QTest::qWait(200);
    EXPECT_EQ(urls.count(), 1) << "nothing of the over-long URL was acted on";
    EXPECT_EQ(reopens.count(), 0);
}

// Runs `command` as the user nobody, or returns null when this cannot be done here.
std::unique_ptr<QProcess> startAsNobody(const QStringList& command)
{
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (geteuid() != 0 || setpriv.isEmpty())
        return nullptr;
    auto process = std::make_unique<QProcess>();
    process->start(setpriv,
        QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
            QStringLiteral("--clear-groups")}
            + command);
    if (!process->waitForStarted())
        return nullptr;
    return process;
}

// A launch hands its URL (which may carry a sign-in code) only to a listener of
// its own user.
TEST_F(SingleInstanceTest, AListenerOfAnotherUserGetsNothing)
{
    QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7777));
    auto stranger
        = startAsNobody({QStringLiteral(SINGLE_INSTANCE_PROBE), QStringLiteral("--listen"), socketPath});
    if (!stranger)
        GTEST_SKIP() << "needs root and setpriv to run a process as another user";
    if (!stranger->waitForReadyRead(10000))
        GTEST_SKIP() << "the probe cannot run as another user from this build directory";

    SingleInstance launch(socketPath);
    const auto outcome = launch.start({QStringLiteral("quillvox://auth-callback?code=s3cr3t")});
    EXPECT_EQ(outcome, SingleInstance::Outcome::Unavailable);
    stranger->kill();
    stranger->waitForFinished();
    EXPECT_FALSE(stranger->readAllStandardOutput().contains("s3cr3t"));
    EXPECT_TRUE(QFileInfo::exists(socketPath)) << "their socket is not ours to remove";
}

// Without XDG_RUNTIME_DIR the socket still goes to a folder only this user can
// enter, never to the shared temporary folder; when no such folder can be had
// there is no socket path at all.
TEST(SingleInstanceSocketPath, NeverInAFolderOthersCanEnter)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to leave folders owned by another user";
    QTemporaryDir temp;
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray savedTemp = qgetenv("TMPDIR");
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
    // Folders named as a fallback would name them, made by someone else first.
    for (const QString& name : {QStringLiteral("runtime-root"), QStringLiteral("quillvox-0")}) {
        const QByteArray folder = QFile::encodeName(QDir(temp.path()).filePath(name));
        ASSERT_EQ(mkdir(folder.constData(), 0777), 0);
        ASSERT_EQ(chmod(folder.constData(), 0777), 0);
        ASSERT_EQ(chown(folder.constData(), 65534, 65534), 0);
    }
    const QString strangersFolders = SingleInstance::defaultSocketPath();
    EXPECT_EQ(strangersFolders, QString());

    QDir(QDir(temp.path()).filePath(QStringLiteral("quillvox-0"))).removeRecursively();
    const QString path = SingleInstance::defaultSocketPath();
    ASSERT_TRUE(QFileInfo(path).isAbsolute()) << path.toStdString();
    struct stat info { };
    ASSERT_EQ(lstat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, getuid());
    EXPECT_EQ(info.st_mode & 0077, 0U);
    for (const auto& [name, value] : {std::pair{"XDG_RUNTIME_DIR", savedRuntime}, {"TMPDIR", savedTemp}}) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
}

TEST(SingleInstanceUrl, FirstQuillvoxUrlAmongArguments)
{
    EXPECT_FALSE(SingleInstance::callbackUrlIn({QStringLiteral("-platform"), QStringLiteral("xcb")}));
    EXPECT_EQ(SingleInstance::callbackUrlIn(
                  {QStringLiteral("x"), QStringLiteral("quillvox://a"), QStringLiteral("quillvox://b")}),
        QUrl(QStringLiteral("quillvox://a")));
}

} // namespace
