/*
 * Computes the model store's paths and listings. Each id maps to a folder named variantPrefix plus
 * the id, holding ggml-<id>.bin. Partial downloads go to one .downloads folder beside the model
 * folders. The listing sums each folder's on-disk usage for display.
 */
#include "asr/models/ModelStore.h"

#include "asr/download/HubLocation.h"

#include <QDir>
#include <QStandardPaths>
#include <filesystem>
#include <sys/stat.h>

namespace ModelStore {

QString modelsBaseURL()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/Quillvox/Models");
}

QList<InstalledModel> installedModels(const QString& storeFolder)
{
    QList<InstalledModel> models;
    const QDir store(storeFolder);
    // Without QDir::Hidden the dot-named .downloads folder is left out of the listing; entries
    // come back sorted by name.
    const QFileInfoList entries = store.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        QString name = entry.fileName();
        // remove drops every occurrence of variantPrefix in the folder name, not only a leading
        // one.
        name.remove(variantPrefix);
        models.append({name, formatBytes(folderSize(entry.filePath())), entry.filePath()});
    }
    return models;
}

qint64 folderSize(const QString& folder)
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::recursive_directory_iterator walk(
        QFile::encodeName(folder).toStdString(), fs::directory_options::skip_permission_denied, error);
    // A folder that is missing or unreadable counts as 0 bytes.
    if (error)
        return 0;
    qint64 total = 0;
    for (const fs::recursive_directory_iterator end; walk != end; walk.increment(error)) {
        // An error partway through the walk ends it and returns the total gathered so far.
        if (error)
            break;
        struct stat info { };
        // lstat does not follow links, so symlinks and other non-regular entries add nothing; only
        // regular files count their allocated blocks.
        if (::lstat(walk->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        // st_blocks counts 512-byte units whatever the file system's block size.
        total += static_cast<qint64>(info.st_blocks) * 512;
    }
    return total;
}

QString formatBytes(qint64 bytes)
{
    const double megabytes = static_cast<double>(bytes) / 1'000'000.0;
    // Decimal units, and GB only above 1000 MB, so exactly 1,000,000,000 bytes shows as "1000 MB".
    if (megabytes > 1000.0)
        return QString::asprintf("%.1f GB", megabytes / 1000.0);
    return QString::asprintf("%.0f MB", megabytes);
}

QString variantName(const QString& id)
{
    return variantPrefix + id;
}

QString modelFileName(const QString& id)
{
    return QStringLiteral("ggml-%1.bin").arg(id);
}

QString modelFolder(const QString& storeFolder, const QString& id)
{
    return storeFolder + QLatin1Char('/') + variantName(id);
}

QString modelFilePath(const QString& storeFolder, const QString& id)
{
    return modelFolder(storeFolder, id) + QLatin1Char('/') + modelFileName(id);
}

QString partialDownloadPath(const QString& storeFolder, const QString& id)
{
    // The partial file sits outside the model folder and is named after the final file plus
    // ".part".
    return storeFolder + QStringLiteral("/.downloads/") + modelFileName(id) + QStringLiteral(".part");
}

bool isValidIdentifier(const QString& id)
{
    return download::isPlainName(id);
}

} // namespace ModelStore
