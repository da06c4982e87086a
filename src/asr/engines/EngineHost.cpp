/*
 * Implements the shared engine plumbing. run hands work to the thread pool and posts its outcome
 * back to this object's thread with a queued call. downloadStop and stopDownloads share one stop
 * source under a mutex, and the model pointer and the transcription each have their own lock. The
 * destructor requests a stop before waiting on the pool, so downloads blocked in fetchFile end
 * instead of holding the pool open.
 */
#include "asr/engines/EngineHost.h"

#include "asr/core/AudioInput.h"
#include "asr/engines/EngineFailures.h"
#include "core/LogManager.h"

#include <QRegularExpression>
#include <optional>

EngineHost::EngineHost(QObject* parent)
    : QObject(parent)
{
}

EngineHost::~EngineHost()
{
    stopDownloads();
    m_workers.waitForDone();
}

EngineHost::AudioLoader EngineHost::orDefault(AudioLoader loader)
{
    if (loader)
        return loader;
    return [](const std::string& path) { return asr::loadAudio16kMono(path); };
}

EngineHost::LineSink EngineHost::orDefault(LineSink sink)
{
    if (sink)
        return sink;
    return [](const QString& line) { printLine(line); };
}

void EngineHost::run(std::function<void()> work, EngineCompletion done, std::function<void()> finally)
{
    m_workers.start([this, work = std::move(work), done = std::move(done), finally = std::move(finally)] {
        // The exception is converted on the worker and kept as a value, so it can be copied into
        // the lambda that runs on the GUI thread.
        std::optional<AppError> failure;
        try {
            work();
        } catch (...) {
            failure = engineFailure(std::current_exception());
        }
        // finally runs before done, so cleanup such as finishing a progress animation happens
        // before the caller sees the outcome.
        post([done, finally, failure] {
            if (finally)
                finally();
            if (done)
                done(failure);
        });
    });
}

void EngineHost::post(std::function<void()> call)
{
    // A queued call runs on this object's thread from its event loop, even when posted from that
    // same thread.
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

std::stop_token EngineHost::downloadStop()
{
    const std::lock_guard lock(m_stopMutex);
    // A stop_source cannot be reset once stopped, so a new one replaces it. Tokens handed out
    // earlier stay stopped, and later downloads start uncancelled.
    if (m_stop.stop_requested())
        m_stop = std::stop_source();
    return m_stop.get_token();
}

void EngineHost::stopDownloads()
{
    const std::lock_guard lock(m_stopMutex);
    m_stop.request_stop();
}

void EngineHost::setModel(ModelPtr model)
{
    const std::lock_guard lock(m_modelMutex);
    m_model = std::move(model);
}

EngineHost::ModelPtr EngineHost::model() const
{
    const std::lock_guard lock(m_modelMutex);
    // The caller gets its own shared_ptr, so the recognizer stays alive even if setModel replaces
    // it meanwhile.
    return m_model;
}

asr::TranscribeResult EngineHost::transcribe(const asr::Recognizer& model, const AudioLoader& loadAudio,
    const QString& audioPath, const asr::TranscribeOptions& options)
{
    try {
        const std::vector<float> samples = loadAudio(localEnginePath(audioPath));
        // An empty recording returns before taking the lock, so it never waits behind another
        // transcription.
        if (samples.empty())
            return {};
        // Only the recognizer call is serialised; loading and resampling the audio can overlap
        // with another transcription.
        const std::lock_guard lock(m_transcribeMutex);
        return model.transcribe(samples, options);
    } catch (...) {
        // engineFailure returns an AppError unchanged, so only other exception types are converted
        // here.
        throw engineFailure(std::current_exception());
    }
}

QString cleanTranscription(const QString& text)
{
    static const QRegularExpression bracketed(QStringLiteral("\\[[^\\]]*\\]"));
    static const QRegularExpression parenthesised(QStringLiteral("\\([^)]*\\)"));
    static const QRegularExpression spaces(
        QStringLiteral("\\s{2,}"), QRegularExpression::UseUnicodePropertiesOption);
    // Example: "hello [MUSIC] (laughs) world" becomes "hello   world" after both removals, and the
    // folding then gives "hello world". Nested brackets end at the first closer, so "[a [b] c]"
    // leaves " c]".
    QString cleaned = text;
    cleaned.remove(bracketed);
    cleaned.remove(parenthesised);
    cleaned.replace(spaces, QStringLiteral(" "));
    return cleaned;
}
