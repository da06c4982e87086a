/*
 * Computes the debug log path once per run, in a function-local static. That first call also
 * empties the file by committing an empty QSaveFile.
 */
#include "core/DebugLogFile.h"

#include <QDir>
#include <QSaveFile>
#include <QStandardPaths>

namespace DebugLogFile {

QString path()
{
    static const QString location = [] {
        QString file = QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation))
                                 .filePath(QStringLiteral("quillvox-debug.log"));
        QSaveFile empty(file);
        if (empty.open(QIODevice::WriteOnly))
            empty.commit();
        return file;
    }();
    return location;
}

} // namespace DebugLogFile
