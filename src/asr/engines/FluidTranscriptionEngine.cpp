/*
 * Runs the Parakeet and Qwen3 recognizers. loadModel downloads and prepares a model's files on an
 * EngineHost worker, reports smoothed progress through a ProgressAnimator on the GUI thread, and
 * installs the loaded recognizer for transcribe. Parakeet arrives as one archive that is converted
 * into a cache file; the cache is kept and the archive deleted. Qwen3 arrives as a fixed list of
 * release files kept as they are. m_prepareMutex serialises the file preparation so two loads
 * never fill the same folder at once, while loading into memory runs outside it.
 */
#include "asr/engines/FluidTranscriptionEngine.h"

#include "asr/core/AudioInput.h"
#include "asr/core/CpuFeatures.h"
#include "asr/core/Errors.h"
#include "asr/download/HubDownloader.h"
#include "asr/engines/EngineFailures.h"
#include "asr/engines/PrecisionSetting.h"
#include "asr/engines/ProgressAnimator.h"
#include "asr/parakeet/ParakeetModel.h"
#include "asr/qwen3/Qwen3Recognizer.h"
#include "asr/registry/ModelRegistry.h"
#include "asr/registry/RecognizerLoader.h"
#include "core/LogManager.h"
#include "core/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>

namespace {

const asr::ModelEntry& parakeetEntry()
{
    // The entry is built on first call, so the static members below can use it during their own
    // initialisation.
    static const asr::ModelEntry entry = asr::modelEntry("parakeet");
    return entry;
}

AppError engineError(const char* text)
{
    return AppError(QString::fromUtf8(text), AppError::quillvoxDomain, AppError::NotLoaded);
}

// Fills each unset option with a default, so the rest of the class never checks for empty values.
// The hub and precision defaults are functions called at each load, so a changed setting applies
// to the next load without rebuilding the engine.
FluidTranscriptionEngine::Options withDefaults(FluidTranscriptionEngine::Options options)
{
    if (options.parakeetFolder.isEmpty())
        options.parakeetFolder = FluidTranscriptionEngine::parakeetCacheFolder();
    if (options.qwen3Folder.isEmpty())
        options.qwen3Folder = FluidTranscriptionEngine::qwen3CacheFolder();
    if (!options.hubLocation)
        options.hubLocation = [] {
            download::HubLocation hub = download::HubLocation::whisperFromSettings(SettingsStore());
            // The endpoint comes from the Whisper settings, but the repository is always replaced
            // by Parakeet's.
            hub.repository = FluidTranscriptionEngine::parakeetRepository;
            return hub;
        };
    options.loadAudio = EngineHost::orDefault(std::move(options.loadAudio));
    options.printLine = EngineHost::orDefault(std::move(options.printLine));
    if (!options.computePrecision)
        options.computePrecision = [] { return computePrecisionSetting(SettingsStore()); };
    return options;
}

} // namespace

const QString FluidTranscriptionEngine::parakeetRepository
    = QString::fromStdString(parakeetEntry().repository);
// The first listed file is taken as the archive; at() throws std::out_of_range if the entry lists
// none.
const QString FluidTranscriptionEngine::parakeetArchiveName
    = QString::fromStdString(parakeetEntry().files.at(0));
const QString FluidTranscriptionEngine::parakeetCacheName
    = QString::fromStdString(parakeetEntry().loadedFile);
const QString FluidTranscriptionEngine::qwen3Repository
    = QString::fromStdString(asr::modelEntry("qwen3").repository);

FluidTranscriptionEngine::FluidTranscriptionEngine(QObject* parent)
    : FluidTranscriptionEngine(Options{}, parent)
{
}

FluidTranscriptionEngine::FluidTranscriptionEngine(Options options, QObject* parent)
    : QObject(parent)
    , m_options(withDefaults(std::move(options)))
{
}

FluidTranscriptionEngine::~FluidTranscriptionEngine() = default;

bool FluidTranscriptionEngine::isSupported()
{
    return asr::cpuHasAvx2FmaF16c();
}

QString FluidTranscriptionEngine::parakeetCacheFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
        + QStringLiteral("/Quillvox/") + QString::fromStdString(parakeetEntry().folder);
}

QString FluidTranscriptionEngine::qwen3CacheFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
        + QStringLiteral("/Quillvox/") + QString::fromStdString(asr::modelEntry("qwen3").folder);
}

QString FluidTranscriptionEngine::parakeetCachePath() const
{
    return m_options.parakeetFolder + QLatin1Char('/') + parakeetCacheName;
}

bool FluidTranscriptionEngine::isLoaded() const
{
    return m_host.isLoaded();
}

bool FluidTranscriptionEngine::isDownloaded(ModelType model) const
{
    // Parakeet counts as downloaded only once the converted cache exists; the archive alone does
    // not count.
    if (model == ModelType::Parakeet)
        return QFileInfo(parakeetCachePath()).isFile();
    // Every release file must be present. A leftover ".part" file has a different name, so it does
    // not count.
    for (const char* file : qwen3::kReleaseFiles) {
        if (!QFileInfo(m_options.qwen3Folder + QLatin1Char('/') + QLatin1String(file)).isFile())
            return false;
    }
    return true;
}

EngineHost::ModelPtr FluidTranscriptionEngine::prepareParakeet(const download::HubLocation& hub,
    const std::function<void(double)>& animate, const std::function<void(double)>& fixedPoint,
    std::stop_token stop)
{
    const QString cache = parakeetCachePath();
    // A second load started meanwhile waits here and then finds the cache made.
    std::unique_lock prepare(m_prepareMutex);
    // The check comes after taking the lock, so a second load sees the cache the first one made
    // and skips both download and conversion.
    if (!QFileInfo(cache).isFile()) {
        // mkpath also succeeds when the folder already exists.
        if (!QDir().mkpath(m_options.parakeetFolder))
            throw AppError(
                QStringLiteral("Could not create the model folder %1.").arg(m_options.parakeetFolder));
        const QString archive = m_options.parakeetFolder + QLatin1Char('/') + parakeetArchiveName;
        // An archive left by an earlier attempt is converted without downloading it again.
        if (!QFileInfo(archive).isFile()) {
            QString why;
            const std::optional<QUrl> url = hub.fileUrl(parakeetArchiveName, &why);
            if (!url)
                throw AppError(why);
            // The download and the conversion both drive the same smoothed bar through animate. No
            // stall or size limits are given here, so the request defaults apply.
            download::fetchFile({*url, archive, archive + QStringLiteral(".part")}, animate, std::move(stop));
        }
        try {
            parakeet::convertNemoToCache(localEnginePath(archive), localEnginePath(cache), animate);
        } catch (const asr::ModelError&) {
            QFile::remove(archive); // unusable: the next load downloads it afresh
            throw;
        }
        // The archive is deleted only after a successful conversion. On any failure other than
        // ModelError it stays, for the next load to reuse.
        QFile::remove(archive); // the cache holds everything the engine needs
    }
    // Releasing the lock before the load into memory lets another load prepare its files while
    // this one reads the cache.
    prepare.unlock();
    fixedPoint(0.95);
    m_options.printLine(QStringLiteral("[FluidEngine] Loading Parakeet into memory..."));
    return asr::loadRecognizer(asr::ModelFamily::Parakeet, localEnginePath(cache));
}

EngineHost::ModelPtr FluidTranscriptionEngine::prepareQwen3(const download::HubLocation& hub,
    const std::function<void(double)>& animate, const std::function<void(double)>& fixedPoint,
    const std::stop_token& stop)
{
    const QString folder = m_options.qwen3Folder;
    // The lock covers every download in the loop, so a concurrent Qwen3 load waits and then finds
    // the files present.
    std::unique_lock prepare(m_prepareMutex);
    if (!QDir().mkpath(folder))
        throw AppError(QStringLiteral("Could not create the model folder %1.").arg(folder));
    download::HubLocation qwenHub = hub;
    qwenHub.repository = qwen3Repository;
    // The weights are nearly all of the bytes: they get 0.9 of the bar, the small files share the rest.
    const int fileCount = int(std::size(qwen3::kReleaseFiles));
    double done = 0.0;
    for (const char* name : qwen3::kReleaseFiles) {
        const QString file = QString::fromLatin1(name);
        // Example: with five release files, the weights get 0.9 and each of the other four gets
        // 0.1 / 4 = 0.025, so the shares add up to 1.
        const double share = file == QLatin1String("model.safetensors") ? 0.9 : 0.1 / double(fileCount - 1);
        const QString path = folder + QLatin1Char('/') + file;
        if (!QFileInfo(path).isFile()) {
            QString why;
            const std::optional<QUrl> url = qwenHub.fileUrl(file, &why);
            if (!url)
                throw AppError(why);
            download::fetchFile(
                {*url, path, path + QStringLiteral(".part")},
                [&](double fraction) { animate(done + share * fraction); }, stop);
        }
        // A file already on disk advances the bar by its full share at once.
        done += share;
        animate(done);
    }
    prepare.unlock();
    fixedPoint(0.9);
    m_options.printLine(QStringLiteral("[FluidEngine] Loading Qwen3-ASR into memory..."));
    try {
        return asr::loadRecognizer(asr::ModelFamily::Qwen3, localEnginePath(folder));
    } catch (const asr::ModelError&) {
        // Unusable files: the next load downloads the release afresh rather than failing forever.
        const std::lock_guard again(m_prepareMutex);
        for (const char* name : qwen3::kReleaseFiles)
            QFile::remove(folder + QLatin1Char('/') + QLatin1String(name));
        throw;
    }
}

void FluidTranscriptionEngine::loadModel(ModelType model, EngineProgress progress, EngineCompletion done)
{
    // The precision is applied on the calling thread before the worker starts, so it is in force
    // when the model loads.
    asr::setComputePrecision(m_options.computePrecision());
    // Each load has its own smoothed value; the animator outlives the load until its animation stops.
    QPointer<ProgressAnimator> animator = new ProgressAnimator(std::move(progress), this);
    // Every progress update is posted to the GUI thread and dropped if the animator is gone by the
    // time it runs.
    const auto onGui = [this, animator](std::function<void(ProgressAnimator&)> call) {
        m_host.post([animator, call = std::move(call)] {
            if (animator)
                call(*animator);
        });
    };
    const auto animate
        = [onGui](double fraction) { onGui([fraction](ProgressAnimator& a) { a.animateTo(fraction); }); };
    const auto fixedPoint
        = [onGui](double value) { onGui([value](ProgressAnimator& a) { a.reportFixed(value); }); };
    const download::HubLocation hub = m_options.hubLocation();
    // The token is taken before the work starts. A stop requested earlier does not cancel this
    // load, but stopDownloads called after this point does.
    const std::stop_token stop = m_host.downloadStop();

    m_host.run(
        [=, this] {
            if (model == ModelType::Qwen3) {
                m_options.printLine(QStringLiteral("[FluidEngine] Downloading + loading Qwen3-ASR..."));
                EngineHost::ModelPtr loaded = prepareQwen3(hub, animate, fixedPoint, stop);
                // The full bar is posted before run posts the completion, which happens only after
                // this work returns.
                onGui([](ProgressAnimator& a) { a.report(1.0); });
                m_host.setModel(std::move(loaded));
                m_options.printLine(QStringLiteral("[FluidEngine] Qwen3-ASR ready"));
                return;
            }
            m_options.printLine(QStringLiteral("[FluidEngine] Downloading + loading Parakeet..."));
            EngineHost::ModelPtr loaded = prepareParakeet(hub, animate, fixedPoint, stop);
            onGui([](ProgressAnimator& a) { a.report(1.0); });
            m_host.setModel(std::move(loaded));
            m_options.printLine(QStringLiteral("[FluidEngine] Parakeet ready"));
        },
        std::move(done),
        [animator] {
            if (animator)
                animator->finish();
        });
}

QString FluidTranscriptionEngine::transcribe(const QString& audioPath, const std::optional<QString>& language)
{
    // A shared copy keeps the model alive if a concurrent load replaces it during this
    // transcription.
    const EngineHost::ModelPtr model = m_host.model();
    if (!model)
        throw engineError("No model loaded");
    asr::TranscribeOptions options;
    // Without a language, options.language keeps its default.
    if (language)
        options.language = language->toStdString();
    const asr::TranscribeResult result = m_host.transcribe(*model, m_options.loadAudio, audioPath, options);
    return cleanTranscription(QString::fromStdString(result.text));
}
