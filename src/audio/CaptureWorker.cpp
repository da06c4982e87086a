/*
 * Runs one audio capture at a time on the worker's thread. start ends any earlier capture, opens
 * the WAVE writer when a file path is given, and starts a QAudioSource that writes into a
 * CaptureSink, which passes each delivered buffer to consume. consume rebuilds whole float frames,
 * counts them, appends them to the file and emits one level per full level block, each signal
 * tagged with the request's session. A capture ends through stop or when the source stops by
 * itself with an error. Both paths go through finishCapture, which tears down the source and sink,
 * finishes the file and returns the summary.
 */
#include "audio/CaptureWorker.h"

#include "audio/LevelMeter.h"

#include <QAudioSource>
#include <QIODevice>
#include <cstring>

// The device the source writes into (Qt's "pull" mode): every write is one
// delivered buffer, handed straight to the worker on the capture thread.
class CaptureSink : public QIODevice {
public:
    explicit CaptureSink(CaptureWorker& worker)
        : m_worker(worker)
    {
    }

protected:
    // The sink is opened write-only, so a read is answered as an error.
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 bytes) override
    {
        m_worker.consume(data, bytes);
        // Reporting every byte as taken keeps the source going; a partial frame is held back
        // inside consume.
        return bytes;
    }

private:
    CaptureWorker& m_worker;
};

namespace {

// How much audio the sound server gathers before handing it over: short enough for
// a lively level wave and a quick first buffer.
constexpr qint64 kDeliveryMicroseconds = 20'000;

// An error is mapped to user text; NoError gives an empty string, which start replaces with the
// OpenError text.
QString describe(QAudio::Error error)
{
    switch (error) {
    case QAudio::OpenError:
        return QStringLiteral("The microphone could not be opened. It may be in use, disconnected, or "
                              "blocked by the sound server.");
    case QAudio::IOError:
        return QStringLiteral("The sound server stopped delivering audio from the microphone.");
    case QAudio::UnderrunError:
    case QAudio::FatalError:
        return QStringLiteral("The microphone stopped unexpectedly.");
    case QAudio::NoError:
        break;
    }
    return {};
}

} // namespace

CaptureWorker::CaptureWorker(QObject* parent)
    : QObject(parent)
{
    // Registration lets CaptureSummary travel through the queued interrupted signal to the
    // recorder's thread.
    qRegisterMetaType<CaptureSummary>();
}

CaptureWorker::~CaptureWorker()
{
    // A running capture is finished before the worker goes; with no source, stop just returns an
    // empty summary.
    stop();
}

QString CaptureWorker::start(const CaptureRequest& request)
{
    // Per-capture state is reset so that leftovers from an earlier capture never mix into this
    // one.
    stop();
    m_request = request;
    m_summary = {};
    m_pendingBytes.clear();
    m_levelBlock.clear();
    m_firstBufferSeen = false;

    // An empty path means levels only: the writer stays closed, so consume and finishCapture skip
    // the file.
    if (!request.filePath.isEmpty()) {
        const QString problem
            = m_writer.create(request.filePath, request.format.sampleRate(), request.format.channelCount());
        if (!problem.isEmpty())
            return QStringLiteral("The recording file %1 could not be created: %2")
                .arg(request.filePath, problem);
    }

    m_sink = std::make_unique<CaptureSink>(*this);
    // Unbuffered makes each write of the source reach writeData at once, one call per delivery.
    m_sink->open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    m_source = std::make_unique<QAudioSource>(request.device, request.format);
    // Without a size the sound server may batch seconds of audio per delivery.
    m_source->setBufferSize(request.format.bytesForDuration(kDeliveryMicroseconds));
    m_source->start(m_sink.get());
    const QAudio::Error error = m_source->error();
    // A start can leave the source stopped without setting an error code; that case counts as a
    // failure too.
    if (error != QAudio::NoError || m_source->state() == QAudio::StoppedState) {
        m_source.reset();
        m_sink.reset();
        m_writer.abandon();
        const QString reason = describe(error);
        return reason.isEmpty() ? describe(QAudio::OpenError) : reason;
    }
    // Connected only after a successful start, so a failed start's StoppedState is never taken for
    // an interruption.
    connect(m_source.get(), &QAudioSource::stateChanged, this, &CaptureWorker::onSourceStateChanged);
    return {};
}

CaptureSummary CaptureWorker::stop()
{
    if (!m_source)
        return {};
    return finishCapture();
}

void CaptureWorker::consume(const char* data, qint64 bytes)
{
    // Bytes may stop in the middle of a frame; the rest waits for the next buffer.
    m_pendingBytes.append(data, bytes);
    const int channels = m_request.format.channelCount();
    const qint64 frameBytes = qint64(sizeof(float)) * channels;
    // Example: stereo float gives 8-byte frames; 20 pending bytes make 2 frames, copying 16 bytes
    // and keeping 4 for the next delivery.
    const qint64 frames = m_pendingBytes.size() / frameBytes;
    if (frames == 0)
        return;
    m_samples.resize(std::size_t(frames * channels));
    std::memcpy(m_samples.data(), m_pendingBytes.constData(), std::size_t(frames * frameBytes));
    m_pendingBytes.remove(0, frames * frameBytes);

    if (!m_firstBufferSeen) {
        m_firstBufferSeen = true;
        const auto elapsed = std::chrono::steady_clock::now() - m_request.requestedAt;
        Q_EMIT firstBufferCaptured(
            m_request.session, std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
    }
    m_summary.framesCaptured += frames;
    // A failed write is counted in the summary, but capture and level measuring carry on.
    if (m_writer.isOpen() && !m_writer.write(m_samples.data(), frames))
        ++m_summary.failedWrites;
    m_levelBlock.add(m_samples.data(), frames, channels);
    // add takes the whole delivery, so a block can pass 1024 frames before its level is emitted.
    if (m_levelBlock.isFull()) {
        Q_EMIT levelMeasured(m_request.session, m_levelBlock.level());
        m_levelBlock.clear();
    }
}

void CaptureWorker::onSourceStateChanged(QAudio::State state)
{
    // Only a stop that carries an error is handled; ordinary stops are ignored.
    if (!m_source || state != QAudio::StoppedState || m_source->error() == QAudio::NoError)
        return;
    const QString reason = describe(m_source->error());
    const quint64 session = m_request.session;
    const CaptureSummary summary = finishCapture();
    Q_EMIT interrupted(session, reason, summary);
}

CaptureSummary CaptureWorker::finishCapture()
{
    // Disconnect first: stopping the source announces StoppedState, which is not a failure here.
    m_source->disconnect(this);
    m_source->stop();
    m_source.reset();
    m_sink.reset();
    m_pendingBytes.clear();
    // The running summary is copied before it is cleared. framesWritten and fileProblem are filled
    // only when a file was open.
    CaptureSummary summary = m_summary;
    if (m_writer.isOpen()) {
        summary.framesWritten = m_writer.framesWritten();
        summary.fileProblem = m_writer.finish();
    }
    m_summary = {};
    return summary;
}
