#include "asr/engines/FluidTranscriptionEngine.h"

#include "asr/core/AudioInput.h"
#include "asr/core/Errors.h"
#include "asr/download/HubDownloader.h"
#include "asr/engines/EngineFailures.h"
#include "asr/engines/PrecisionSetting.h"
#include "asr/engines/ProgressAnimator.h"
#include "asr/engines/TranscriptionEngine.h"
#include "asr/parakeet/ParakeetModel.h"
#include "core/CpuFeatures.h"
#include "core/LogManager.h"
#include "core/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>

namespace {

AppError engineError(const char* text)
{
    return AppError(QString::fromUtf8(text), AppError::quillvoxDomain, AppError::NotLoaded);
}

FluidTranscriptionEngine::Options withDefaults(FluidTranscriptionEngine::Options options)
{
    if (options.parakeetFolder.isEmpty())
        options.parakeetFolder = FluidTranscriptionEngine::parakeetCacheFolder();
    if (!options.hubLocation)
        options.hubLocation = [] {
            download::HubLocation hub = download::HubLocation::whisperFromSettings(SettingsStore());
            hub.repository = FluidTranscriptionEngine::parakeetRepository;
            return hub;
        };
    if (!options.loadAudio)
        options.loadAudio = [](const std::string& path) { return asr::loadAudio16kMono(path); };
    if (!options.printLine)
        options.printLine = [](const QString& line) { printLine(line); };
    if (!options.computePrecision)
        options.computePrecision = [] { return computePrecisionSetting(SettingsStore()); };
    return options;
}

} // namespace

FluidTranscriptionEngine::FluidTranscriptionEngine(QObject* parent)
    : FluidTranscriptionEngine(Options{}, parent)
{
}

FluidTranscriptionEngine::FluidTranscriptionEngine(Options options, QObject* parent)
    : QObject(parent)
    , m_options(withDefaults(std::move(options)))
{
}

FluidTranscriptionEngine::~FluidTranscriptionEngine()
{
    m_stop.request_stop();
    m_workers.waitForDone();
}

bool FluidTranscriptionEngine::isSupported()
{
    return CpuFeatures::fluidEngineSupported();
}

QString FluidTranscriptionEngine::parakeetCacheFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
        + QStringLiteral("/Quillvox/parakeet-tdt-0.6b-v3");
}

QString FluidTranscriptionEngine::parakeetCachePath() const
{
    return m_options.parakeetFolder + QLatin1Char('/') + parakeetCacheName;
}

bool FluidTranscriptionEngine::isLoaded() const
{
    const std::lock_guard lock(m_mutex);
    return m_loadedModel.has_value();
}

bool FluidTranscriptionEngine::isDownloaded(ModelType model) const
{
    return model == ModelType::Parakeet && QFileInfo(parakeetCachePath()).isFile();
}

FluidTranscriptionEngine::ParakeetPtr FluidTranscriptionEngine::prepareParakeet(
    const download::HubLocation& hub, const std::function<void(double)>& animate,
    const std::function<void(double)>& fixedPoint, std::stop_token stop)
{
    const QString cache = parakeetCachePath();
    // A second load started meanwhile waits here and then finds the cache made.
    std::unique_lock prepare(m_prepareMutex);
    if (!QFileInfo(cache).isFile()) {
        if (!QDir().mkpath(m_options.parakeetFolder))
            throw AppError(
                QStringLiteral("Could not create the model folder %1.").arg(m_options.parakeetFolder));
        const QString archive = m_options.parakeetFolder + QLatin1Char('/') + parakeetArchiveName;
        if (!QFileInfo(archive).isFile()) {
            QString why;
            const std::optional<QUrl> url = hub.fileUrl(parakeetArchiveName, &why);
            if (!url)
                throw AppError(why);
            download::fetchFile({*url, archive, archive + QStringLiteral(".part")}, animate, stop);
        }
        try {
            parakeet::convertNemoToCache(localEnginePath(archive), localEnginePath(cache), animate);
        } catch (const asr::ModelError&) {
            QFile::remove(archive); // unusable: the next load downloads it afresh
            throw;
        }
        QFile::remove(archive); // the cache holds everything the engine needs
    }
    prepare.unlock();
    fixedPoint(0.95);
    m_options.printLine(QStringLiteral("[FluidEngine] Loading Parakeet into memory..."));
    return parakeet::ParakeetModel::load(localEnginePath(cache));
}

void FluidTranscriptionEngine::loadModel(ModelType model, EngineProgress progress, EngineCompletion done)
{
    asr::setComputePrecision(m_options.computePrecision());
    // Each load has its own smoothed value; the animator outlives the load until its animation stops.
    QPointer<ProgressAnimator> animator = new ProgressAnimator(std::move(progress), this);
    const auto onGui = [this, animator](std::function<void(ProgressAnimator&)> call) {
        post([animator, call = std::move(call)] {
            if (animator)
                call(*animator);
        });
    };
    const auto animate
        = [onGui](double fraction) { onGui([fraction](ProgressAnimator& a) { a.animateTo(fraction); }); };
    const auto fixedPoint
        = [onGui](double value) { onGui([value](ProgressAnimator& a) { a.reportFixed(value); }); };
    const download::HubLocation hub = m_options.hubLocation();
    const std::stop_token stop = m_stop.get_token();

    m_workers.start([=, this] {
        std::optional<AppError> failure;
        try {
            if (model == ModelType::Qwen3) {
                m_options.printLine(QStringLiteral("[FluidEngine] Downloading + loading Qwen3-ASR..."));
                throw AppError(QStringLiteral("Qwen3-ASR is not available in this version of Quillvox yet."));
            }
            m_options.printLine(QStringLiteral("[FluidEngine] Downloading + loading Parakeet..."));
            ParakeetPtr loaded = prepareParakeet(hub, animate, fixedPoint, stop);
            onGui([](ProgressAnimator& a) { a.report(1.0); });
            {
                const std::lock_guard lock(m_mutex);
                m_parakeet = std::move(loaded);
                m_loadedModel = ModelType::Parakeet;
            }
            m_options.printLine(QStringLiteral("[FluidEngine] Parakeet ready"));
        } catch (...) {
            failure = engineFailure(std::current_exception());
        }
        post([animator, done, failure] {
            if (animator)
                animator->finish();
            if (done)
                done(failure);
        });
    });
}

QString FluidTranscriptionEngine::transcribe(const QString& audioPath, const std::optional<QString>&)
{
    ParakeetPtr model;
    {
        const std::lock_guard lock(m_mutex);
        if (!m_loadedModel)
            throw engineError("No model loaded");
        if (*m_loadedModel == ModelType::Qwen3)
            throw engineError("Qwen3-ASR not loaded");
        model = m_parakeet;
    }
    if (!model)
        throw engineError("Parakeet not loaded");
    try {
        const std::vector<float> samples = m_options.loadAudio(localEnginePath(audioPath));
        const std::lock_guard lock(m_transcribeMutex);
        return cleanTranscription(QString::fromStdString(model->transcribe(samples)));
    } catch (...) {
        throw engineFailure(std::current_exception());
    }
}

QString FluidTranscriptionEngine::cleanTranscription(const QString& text)
{
    return TranscriptionEngine::cleanTranscription(text).trimmed();
}

void FluidTranscriptionEngine::post(std::function<void()> call)
{
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}
