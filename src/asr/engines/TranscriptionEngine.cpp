/*
 * Implements the Whisper engine on top of EngineHost. Loads and downloads run as jobs on the
 * host's workers, and the completion is handed to the host unchanged. transcribe reads the host's
 * current model and joins its segment text. withDefaults fills the store folder and each unset
 * callback once, at construction, so later code calls them without checking. Both load paths
 * validate the name and create the store folder, then pass the model file to loadFromFile, which
 * installs the recognizer in the host.
 */
#include "asr/engines/TranscriptionEngine.h"

#include "asr/core/AudioInput.h"
#include "asr/download/DownloadError.h"
#include "asr/download/HubDownloader.h"
#include "asr/engines/EngineFailures.h"
#include "asr/engines/PrecisionSetting.h"
#include "asr/models/ModelStore.h"
#include "asr/registry/RecognizerLoader.h"
#include "core/LogManager.h"
#include "core/SettingsStore.h"

#include <QFileInfo>
#include <QStringList>
#include <filesystem>

namespace {

TranscriptionEngine::Options withDefaults(TranscriptionEngine::Options options)
{
    if (options.storeFolder.isEmpty())
        options.storeFolder = ModelStore::modelsBaseURL();
    if (!options.loadModel)
        options.loadModel
            = [](const std::string& path) { return asr::loadRecognizer(asr::ModelFamily::Whisper, path); };
    // orDefault supplies the shared host defaults for the audio reader and the line printer, as
    // Options documents.
    options.loadAudio = EngineHost::orDefault(std::move(options.loadAudio));
    if (!options.hubLocation)
        options.hubLocation = [] { return download::HubLocation::whisperFromSettings(SettingsStore()); };
    options.printLine = EngineHost::orDefault(std::move(options.printLine));
    if (!options.computePrecision)
        options.computePrecision = [] { return computePrecisionSetting(SettingsStore()); };
    return options;
}

} // namespace

TranscriptionEngine::TranscriptionEngine(QObject* parent)
    : TranscriptionEngine(Options{}, parent)
{
}

TranscriptionEngine::TranscriptionEngine(Options options, QObject* parent)
    : QObject(parent)
    , m_options(withDefaults(std::move(options)))
    , m_threads(m_options.threads)
{
}

TranscriptionEngine::~TranscriptionEngine() = default;

bool TranscriptionEngine::isLoaded() const
{
    return m_host.isLoaded();
}

QList<InstalledModel> TranscriptionEngine::installedModels() const
{
    return ModelStore::installedModels(m_options.storeFolder);
}

void TranscriptionEngine::setThreadCount(int threads)
{
    // Negative counts clamp to 0, which Options documents as using all of the machine's cores. The
    // atomic lets a worker running transcribe read the count while the GUI thread sets it.
    m_threads = std::max(0, threads);
}

void TranscriptionEngine::cancelDownload()
{
    m_host.stopDownloads();
}

void TranscriptionEngine::loadModel(const QString& name, EngineCompletion done)
{
    // The precision is set on the calling thread before the job is queued, so the worker loads
    // with the setting current at that moment.
    asr::setComputePrecision(m_options.computePrecision());
    m_host.run(
        [this, name] {
            prepareStore(name);
            const QString path = ModelStore::modelFilePath(m_options.storeFolder, name);
            // loadModel never downloads; a file missing from the store throws inside the job with
            // its path in the message.
            if (!QFileInfo::exists(path))
                throw AppError(
                    QStringLiteral("Model '%1' is not downloaded (%2 is missing).").arg(name, path));
            loadFromFile(path);
            m_options.printLine(QStringLiteral("[Engine] Model '%1' loaded").arg(name));
        },
        std::move(done));
}

void TranscriptionEngine::downloadAndLoad(const QString& name, EngineProgress progress, EngineCompletion done)
{
    // The hub location is read here, on the calling thread, and captured by value, so the worker
    // never calls the option itself.
    const download::HubLocation hub = m_options.hubLocation();
    asr::setComputePrecision(m_options.computePrecision());
    // The stop token is taken when this download starts and is handed to fetchFile inside the job.
    const std::stop_token stop = m_host.downloadStop();
    // Fractions are produced on the worker, so each one is posted back through the host rather
    // than calling progress directly; a null progress drops them.
    auto report = [this, progress](double fraction) {
        if (progress)
            m_host.post([progress, fraction] { progress(fraction); });
    };
    m_host.run(
        [this, name, hub, report, stop] {
            prepareStore(name);
            const QString& store = m_options.storeFolder;
            m_options.printLine(QStringLiteral("[Engine] Downloading model '%1' to %2").arg(name, store));
            const QString destination = ModelStore::modelFilePath(store, name);
            // A file that is already present skips the network entirely and reports full progress
            // at once, so a repeated downloadAndLoad of the same name goes straight to loading.
            if (QFileInfo::exists(destination)) {
                report(1.0);
            } else {
                QString why;
                // fileUrl can refuse and fill in why; that text becomes the thrown error.
                const std::optional<QUrl> url = hub.fileUrl(ModelStore::modelFileName(name), &why);
                if (!url)
                    throw AppError(why);
                // fetchFile receives both the final path and a partial path under the store's
                // .downloads folder, along with the progress reporter and the stop token.
                download::fetchFile(
                    {*url, destination, ModelStore::partialDownloadPath(store, name)}, report, stop);
            }
            m_options.printLine(QStringLiteral("[Engine] Downloaded to %1, loading...")
                                    .arg(ModelStore::modelFolder(store, name)));
            loadFromFile(destination);
            m_options.printLine(QStringLiteral("[Engine] Model '%1' loaded and ready").arg(name));
        },
        std::move(done));
}

QString TranscriptionEngine::transcribe(const QString& audioPath, const std::optional<QString>& language)
{
    const EngineHost::ModelPtr model = m_host.model();
    if (!model)
        throw AppError::modelNotLoaded();
    const asr::TranscribeResult result
        = m_host.transcribe(*model, m_options.loadAudio, audioPath, decodingOptions(language, m_threads));
    QStringList texts;
    for (const asr::Segment& segment : result.segments)
        texts << QString::fromStdString(segment.text);
    // Segments "Hello" and " [music] world" join as "Hello  [music] world". Cleaning removes the
    // bracketed span and folds the spaces, giving "Hello world".
    return cleanTranscription(texts.join(QLatin1Char(' '))).trimmed();
}

asr::TranscribeOptions TranscriptionEngine::decodingOptions(
    const std::optional<QString>& language, int threads)
{
    asr::TranscribeOptions options;
    // A null, empty or blank language leaves options.language unset. Otherwise the trimmed text is
    // used, so " en " becomes "en".
    if (language && !language->trimmed().isEmpty())
        options.language = language->trimmed().toStdString();
    options.threads = threads;
    // Greedy at temperature 0 with fallback in steps of 0.2 on the quality thresholds.
    options.temperatureFallback = true;
    return options;
}

void TranscriptionEngine::prepareStore(const QString& name) const
{
    // The name is checked before any path is built from it, because it becomes part of both folder
    // and file names.
    if (!ModelStore::isValidIdentifier(name))
        throw AppError(QStringLiteral("\"%1\" is not a valid model name.").arg(name));
    std::error_code error;
    // With an error_code this overload does not throw, and a folder that already exists is not an
    // error; only a real failure reaches the AppError below.
    std::filesystem::create_directories(localEnginePath(m_options.storeFolder), error);
    if (error)
        throw AppError(QStringLiteral("Could not create the model folder %1: %2.")
                           .arg(m_options.storeFolder, QString::fromStdString(error.message())));
}

void TranscriptionEngine::loadFromFile(const QString& path)
{
    // A loader that returns null instead of throwing also becomes an AppError, so only a non-null
    // recognizer reaches setModel.
    EngineHost::ModelPtr loaded = m_options.loadModel(localEnginePath(path));
    if (!loaded)
        throw AppError(QStringLiteral("The model %1 could not be loaded.").arg(path));
    m_host.setModel(std::move(loaded));
}
