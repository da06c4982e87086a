/*
 * Manages the XDG autostart .desktop file. setEnabled either writes it atomically through
 * QSaveFile, using entryText, or deletes it. entryText's Exec line comes from execArgument, and
 * isEnabled reads the file back.
 */
#include "ui/settings/AutostartEntry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

// Empty arguments fall back to the GenericConfigLocation autostart folder and to this program's
// own path.
AutostartEntry::AutostartEntry(QString folder, QString executable)
    : m_folder(folder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                + QStringLiteral("/autostart")
                                : std::move(folder))
    , m_executable(executable.isEmpty() ? QCoreApplication::applicationFilePath() : std::move(executable))
{
}

QString AutostartEntry::filePath() const
{
    return QDir(m_folder).filePath(fileName);
}

bool AutostartEntry::isEnabled() const
{
    QFile file(filePath());
    // A missing or unreadable file counts as disabled.
    if (!file.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // Any line equal to Hidden=true after trimming disables the entry, wherever it appears.
        if (line.trimmed() == "Hidden=true")
            return false;
    }
    return true;
}

bool AutostartEntry::setEnabled(bool enabled, QString* error)
{
    auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (!enabled) {
        // An entry that is already absent counts as successfully disabled.
        if (QFile::exists(filePath()) && !QFile::remove(filePath()))
            return fail(QStringLiteral("Could not remove ") + filePath());
        return true;
    }
    // A line break in the path would end the Exec line and start a new key.
    if (m_executable.contains(QLatin1Char('\n')) || m_executable.contains(QLatin1Char('\r')))
        return fail(QStringLiteral("The program's path cannot be written into an autostart entry"));
    if (!QDir().mkpath(m_folder))
        return fail(QStringLiteral("Could not create ") + m_folder);
    QSaveFile file(filePath());
    if (!file.open(QIODevice::WriteOnly))
        return fail(
            QStringLiteral("Could not write ") + filePath() + QStringLiteral(": ") + file.errorString());
    file.write(entryText(m_executable).toUtf8());
    // commit replaces the target only now, so a failed write leaves any earlier entry in place.
    if (!file.commit())
        return fail(
            QStringLiteral("Could not write ") + filePath() + QStringLiteral(": ") + file.errorString());
    return true;
}

QString AutostartEntry::execArgument(const QString& path)
{
    // Exec quoting: inside double quotes, ", `, $ and \ take a backslash; then the
    // value's own escaping doubles every backslash. A literal % is written %%.
    static const QString reserved = QStringLiteral(" \t\"'\\><~|&;$*?#()`");
    // A single reserved character makes the whole path quoted; /usr/bin/quillvox passes through
    // unchanged.
    bool needsQuotes = false;
    for (const QChar c : path)
        needsQuotes = needsQuotes || reserved.contains(c);
    QString argument;
    for (const QChar c : path) {
        if (needsQuotes
            && (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$')
                || c == QLatin1Char('\\')))
            argument += QLatin1Char('\\');
        argument += c;
    }
    // For example, with /a b/$x, quoting escapes $ to give /a b/\$x, doubling gives /a b/\\$x, and
    // the result is "/a b/\\$x".
    argument.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    // A path with % but no reserved character stays unquoted: /opt/50% becomes /opt/50%%.
    argument.replace(QLatin1String("%"), QLatin1String("%%"));
    return needsQuotes ? QLatin1Char('"') + argument + QLatin1Char('"') : argument;
}

QString AutostartEntry::entryText(const QString& executable)
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Quillvox\n"
                          "Comment=Push-to-talk dictation\n"
                          "Exec=%1\n"
                          "Icon=quillvox\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(execArgument(executable));
}
