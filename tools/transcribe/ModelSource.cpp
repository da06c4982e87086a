/*
 * Turns a model argument into a file ready to load. resolve() prefers an existing file: a Parakeet
 * cache by its magic, a .nemo, gzip or tar archive to convert, and anything else as Whisper. It
 * then handles catalog identifiers, with resolveParakeet and resolveWhisper downloading through
 * fetch when allowed. convertNemo builds a cache from an archive, reusing one at least as new.
 * Every long step registers an interruption plan before it starts and clears it afterwards.
 * listing() renders the catalog as fixed-width columns.
 */
#include "ModelSource.h"

#include "Interruption.h"
#include "ProgressLine.h"
#include "ToolErrors.h"
#include "asr/download/HubDownloader.h"
#include "asr/download/HubLocation.h"
#include "asr/engines/FluidTranscriptionEngine.h"
#include "asr/models/ModelCatalog.h"
#include "asr/models/ModelStore.h"
#include "asr/parakeet/ModelCache.h"
#include "asr/parakeet/ParakeetModel.h"
#include "core/SettingsStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <exception>

namespace {

const QString tool = QStringLiteral("quillvox-transcribe");

// Returns false when the file cannot be opened or the offset cannot be reached. A file too short
// for the magic reads fewer bytes and so never matches.
bool startsWith(const QString& path, const QByteArray& magic, qint64 at = 0)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(at))
        return false;
    return file.read(magic.size()) == magic;
}

bool isNemoArchive(const QString& path)
{
    // Accepts the .nemo extension, the gzip magic at offset 0, or "ustar" at offset 257 where a
    // tar header keeps it.
    return path.endsWith(QLatin1String(".nemo")) || startsWith(path, QByteArray("\x1f\x8b", 2))
        || startsWith(path, QByteArrayLiteral("ustar"), 257);
}

// Starts from the Whisper hub settings and swaps in `repository` when one is given; hub({}) keeps
// the configured repository.
download::HubLocation hub(const QString& repository)
{
    const SettingsStore settings;
    download::HubLocation location = download::HubLocation::whisperFromSettings(settings);
    if (!repository.isEmpty())
        location.repository = repository;
    return location;
}

// Runs the program's downloader on a worker thread (it runs its own event loop
// there) with a progress line; Ctrl+C leaves the partial file for the next run.
void fetch(const download::HubLocation& location, const QString& fileName, const QString& destination,
    const QString& partPath)
{
    QString why;
    const std::optional<QUrl> url = location.fileUrl(fileName, &why);
    // Any reason fileUrl gives for not building the address ends the run as a ToolError.
    if (!url)
        throw ToolError(why.toStdString());
    if (!QDir().mkpath(QFileInfo(destination).absolutePath()))
        throw ToolError(QStringLiteral("cannot create the folder for %1").arg(destination).toStdString());
    ProgressLine line(QStringLiteral("downloading %1").arg(fileName), partPath);
    // Only the lock file is listed for removal; the partial file itself stays so the next run can
    // resume it.
    interruption::prepare(
        QStringLiteral("the partial download stays in %1; run the same command again to resume it")
            .arg(partPath),
        {partPath + QStringLiteral(".lock")});
    std::exception_ptr failure;
    // The lambda captures locals by reference and runs entirely before wait() returns. An
    // exception cannot cross into this thread, so it is stored in `failure` and rethrown after the
    // join.
    QThread* worker = QThread::create([&] {
        try {
            download::fetchFile(
                {*url, destination, partPath}, [&](double fraction) { line.update(fraction); });
        } catch (...) {
            failure = std::current_exception();
        }
    });
    worker->start();
    worker->wait();
    delete worker;
    // Cleared before any rethrow, so an interrupt after the download no longer names its files.
    interruption::clear();
    if (failure) {
        // A std::exception becomes a ToolError with the same text; any other exception passes
        // through unchanged.
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            throw ToolError(error.what());
        }
    }
}

QString installedSize(const QString& path)
{
    return ModelStore::formatBytes(QFileInfo(path).size());
}

} // namespace

ModelFolders ModelFolders::program()
{
    return {ModelStore::modelsBaseURL(), FluidTranscriptionEngine::parakeetCacheFolder()};
}

ModelSource::ModelSource(ModelFolders folders)
    : m_folders(std::move(folders))
{
}

ModelChoice ModelSource::resolve(const QString& argument, bool download) const
{
    const QFileInfo file(argument);
    // A file that exists wins over any identifier. The cache magic is checked before the archive
    // test, so a cache renamed to .nemo is still loaded as a cache. Example: "dl/en.nemo" converts
    // to parakeetFolder/en.qvpk.
    if (file.isFile()) {
        if (startsWith(argument, QByteArray(parakeet::ModelCache::kMagic, 8)))
            return {ModelChoice::Kind::ParakeetCache, argument};
        if (isNemoArchive(argument))
            return convertNemo(argument,
                m_folders.parakeetFolder + QLatin1Char('/') + file.completeBaseName()
                    + QStringLiteral(".qvpk"));
        return {ModelChoice::Kind::Whisper, argument};
    }
    // An argument shaped like a path but with no file behind it is reported as a missing file, not
    // as an unknown identifier.
    if (argument.contains(QLatin1Char('/')) || argument.endsWith(QLatin1String(".bin"))
        || argument.endsWith(QLatin1String(".nemo")))
        throw ToolError(QStringLiteral("no model file at %1").arg(argument).toStdString());
    if (argument == ModelCatalog::parakeetId)
        return resolveParakeet(download);
    if (argument == ModelCatalog::qwen3Id)
        throw ToolError("Qwen3-ASR is not available in this version of Quillvox yet");
    // UsageError maps to exit code 2, ToolError to 1.
    if (!ModelStore::isValidIdentifier(argument))
        throw UsageError(
            QStringLiteral("'%1' is neither a model file nor a model identifier (see --list-models)")
                .arg(argument)
                .toStdString());
    return resolveWhisper(argument, download);
}

ModelChoice ModelSource::resolveParakeet(bool download) const
{
    const QString cache
        = m_folders.parakeetFolder + QLatin1Char('/') + FluidTranscriptionEngine::parakeetCacheName;
    // An existing cache is used as it is, so the archive is needed only when there is no cache.
    if (QFileInfo(cache).isFile())
        return {ModelChoice::Kind::ParakeetCache, cache};
    const QString archive
        = m_folders.parakeetFolder + QLatin1Char('/') + FluidTranscriptionEngine::parakeetArchiveName;
    if (!QFileInfo(archive).isFile()) {
        // The size quoted is the first entry of fluidModels().
        if (!download)
            throw ToolError(
                QStringLiteral("Parakeet is not installed (there is no %1). Run `%2 --download parakeet` "
                               "to fetch it (%3), or give a copied .nemo file as the model.")
                    .arg(cache, tool, ModelCatalog::fluidModels().front().size)
                    .toStdString());
        fetch(hub(FluidTranscriptionEngine::parakeetRepository),
            FluidTranscriptionEngine::parakeetArchiveName, archive, archive + QStringLiteral(".part"));
    }
    // The cache is missing at this point, so convertNemo converts rather than reuses.
    ModelChoice choice = convertNemo(archive, cache);
    // Runs only after a successful conversion; a conversion failure throws first and leaves the
    // archive for the next attempt.
    QFile::remove(archive); // as the program does: the cache holds everything the engine needs
    return choice;
}

ModelChoice ModelSource::resolveWhisper(const QString& id, bool download) const
{
    const QString path = ModelStore::modelFilePath(m_folders.whisperStore, id);
    // An installed file is returned even without --download.
    if (QFileInfo(path).isFile())
        return {ModelChoice::Kind::Whisper, path};
    // The catalog size both tells that the identifier is known and gives the download size quoted
    // in the message.
    const std::optional<qint64> bytes = ModelCatalog::whisperDownloadBytes(id);
    if (!bytes)
        throw UsageError(
            QStringLiteral("unknown model '%1' (see --list-models; or give the path of a ggml file)")
                .arg(id)
                .toStdString());
    if (!download)
        throw ToolError(
            QStringLiteral("the model %1 is not installed (there is no %2). Run `%3 --download %1` to fetch "
                           "it (%4), or copy its %5 there.")
                .arg(id, path, tool, ModelStore::formatBytes(*bytes), ModelStore::modelFileName(id))
                .toStdString());
    fetch(hub({}), ModelStore::modelFileName(id), path,
        ModelStore::partialDownloadPath(m_folders.whisperStore, id));
    return {ModelChoice::Kind::Whisper, path};
}

ModelChoice ModelSource::convertNemo(const QString& nemoPath, const QString& cachePath) const
{
    const QFileInfo cache(cachePath);
    // Reuse needs a cache no older than the archive. With an archive modified at 10:00 and a cache
    // at 10:05 the cache is reused; replacing the archive at 10:10 forces a new conversion.
    if (cache.isFile() && cache.lastModified() >= QFileInfo(nemoPath).lastModified())
        return {ModelChoice::Kind::ParakeetCache, cachePath};
    if (!QDir().mkpath(cache.absolutePath()))
        throw ToolError(
            QStringLiteral("cannot create the folder %1").arg(cache.absolutePath()).toStdString());
    {
        ProgressLine line(
            QStringLiteral("converting %1 into %2").arg(QFileInfo(nemoPath).fileName(), cachePath));
        // The converter's own temporary names, removed if the tool is interrupted.
        const QString staged = cachePath + QStringLiteral(".unverified");
        interruption::prepare(
            QStringLiteral("the model was not converted"), {staged, staged + QStringLiteral(".part")});
        try {
            parakeet::convertNemoToCache(QFile::encodeName(nemoPath).toStdString(),
                QFile::encodeName(cachePath).toStdString(), [&](double fraction) { line.update(fraction); });
        } catch (const std::exception& error) {
            interruption::clear();
            throw ToolError(error.what());
        }
        interruption::clear();
        // Forces 100% even if the converter's last report stopped short. Leaving the block
        // destroys the progress line, which ends its output line before returning.
        line.update(1.0);
    }
    return {ModelChoice::Kind::ParakeetCache, cachePath};
}

QString ModelSource::listing() const
{
    // A negative field width left-aligns: the ID column is padded with spaces to 22 characters.
    QString out = QStringLiteral("%1 %2 %3 %4\n")
                      .arg(QStringLiteral("ID"), -22)
                      .arg(QStringLiteral("NAME"), -28)
                      .arg(QStringLiteral("DOWNLOAD"), -9)
                      .arg(QStringLiteral("STATE"));
    const auto row = [&out](const WhisperModelInfo& model, const QString& state) {
        out += QStringLiteral("%1 %2 %3 %4\n")
                   .arg(model.id, -22)
                   .arg(model.name, -28)
                   .arg(model.size, -9)
                   .arg(state);
    };
    const QString cache
        = m_folders.parakeetFolder + QLatin1Char('/') + FluidTranscriptionEngine::parakeetCacheName;
    // Every fluid model except Qwen3 shows the state of the single Parakeet cache file.
    for (const WhisperModelInfo& model : ModelCatalog::fluidModels()) {
        if (model.id == ModelCatalog::qwen3Id)
            row(model, QStringLiteral("not available in this version"));
        else
            row(model,
                QFileInfo(cache).isFile()
                    ? QStringLiteral("installed, %1 (%2)").arg(installedSize(cache), cache)
                    : QStringLiteral("not installed"));
    }
    QStringList listed;
    for (const WhisperModelInfo& model : ModelCatalog::whisperModels()) {
        const QString path = ModelStore::modelFilePath(m_folders.whisperStore, model.id);
        row(model,
            QFileInfo(path).isFile() ? QStringLiteral("installed, %1 (%2)").arg(installedSize(path), path)
                                     : QStringLiteral("not installed"));
        // Remembered so the loop below skips models the catalog has already listed.
        listed << model.id;
    }
    // Models copied into the store by hand that the catalog does not name.
    for (const InstalledModel& installed : ModelStore::installedModels(m_folders.whisperStore)) {
        const QString path = ModelStore::modelFilePath(m_folders.whisperStore, installed.name);
        if (!listed.contains(installed.name) && QFileInfo(path).isFile())
            row({installed.name, QStringLiteral("(not in the catalog)"), QStringLiteral("-"), {}},
                QStringLiteral("installed, %1 (%2)").arg(installedSize(path), path));
    }
    return out;
}
