/*
 * Creates and checks private folders with POSIX calls. The check uses lstat, so a symbolic link
 * fails as "not a folder" instead of being followed. It then requires the effective user as owner
 * and no group or other permission bits. ensure accepts an existing entry only if it passes that
 * check, and runtime tries XDG_RUNTIME_DIR before a per-user folder in the temporary directory.
 */
#include "core/PrivateDirectory.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateDirectory {

namespace {

QString checkOwnedAndClosed(const QByteArray& path)
{
    struct stat info { };
    if (::lstat(path.constData(), &info) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("it is not a folder");
    if (info.st_uid != ::geteuid())
        return QStringLiteral("it belongs to another user");
    if ((info.st_mode & 0077) != 0)
        return QStringLiteral("other users can enter it");
    return {};
}

} // namespace

QString ensure(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return QStringLiteral("%1 cannot be created: %2")
            .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    const QString problem = checkOwnedAndClosed(native);
    return problem.isEmpty() ? QString() : QStringLiteral("%1 is not private: %2").arg(path, problem);
}

QString runtime(QString* problem)
{
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtimeDir) && checkOwnedAndClosed(QFile::encodeName(runtimeDir)).isEmpty())
        return QDir::cleanPath(runtimeDir);
    // For uid 1000 and a temporary folder of /tmp this is /tmp/quillvox-1000.
    QString fallback = QDir(QDir::tempPath()).filePath(QStringLiteral("quillvox-%1").arg(::geteuid()));
    const QString why = ensure(fallback);
    if (why.isEmpty())
        return fallback;
    if (problem)
        *problem = why;
    return {};
}

} // namespace PrivateDirectory
