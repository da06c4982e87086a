#pragma once

#include "audio/LevelMeter.h"
#include "audio/WavFileWriter.h"

#include <QAudio>
#include <QAudioDevice>
#include <QAudioFormat>
#include <QByteArray>
#include <QObject>
#include <QString>
#include <chrono>
#include <memory>
#include <vector>

class QAudioSource;
class QIODevice;

// What one capture reads and where it goes.
struct CaptureRequest {
    QAudioDevice device;
    // 32-bit float at the device's own rate and channel count.
    QAudioFormat format;
    // The WAVE file to write; empty for levels only (the microphone test).
    QString filePath;
    // Tags every signal of this capture, so that late ones of an ended capture
    // can be told apart.
    quint64 session = 0;
    std::chrono::steady_clock::time_point requestedAt;
};

// How a capture ended.
struct CaptureSummary {
    qint64 framesCaptured = 0;
    qint64 framesWritten = 0;
    // Buffers that could not be appended to the file (disk full, I/O error).
    int failedWrites = 0;
    // Why the file could not be put in place; empty when it was (or there was none).
    QString fileProblem;
};

// Runs one capture at a time on the capture thread: owns the QAudioSource, appends
// every delivered buffer to the file and measures one level per 1024 frames. Every member runs on
// the thread the worker lives on; the signals reach the recorder queued.
class CaptureWorker : public QObject {
    Q_OBJECT

public:
    explicit CaptureWorker(QObject* parent = nullptr);
    ~CaptureWorker() override;

    // Opens the file (when asked for) and starts the source. Returns an empty string
    // on success, else a user-readable reason; a failed start leaves nothing open
    // and no file behind.
    QString start(const CaptureRequest& request);
    // Ends the running capture, if any, and finishes its file.
    CaptureSummary stop();
    bool isCapturing() const { return m_source != nullptr; }

Q_SIGNALS:
    void levelMeasured(quint64 session, float level);
    // The first buffer arrived this long after the capture was requested.
    void firstBufferCaptured(quint64 session, qint64 nanosecondsAfterRequest);
    // The source stopped by itself (device gone, sound server gone); the file has
    // been finished with what was captured.
    void interrupted(quint64 session, const QString& reason, const CaptureSummary& summary);

private:
    friend class CaptureSink;
    // Called by the sink with whatever bytes the source delivered.
    void consume(const char* data, qint64 bytes);
    void onSourceStateChanged(QAudio::State state);
    CaptureSummary finishCapture();

    CaptureRequest m_request;
    std::unique_ptr<QAudioSource> m_source;
    std::unique_ptr<QIODevice> m_sink;
    WavFileWriter m_writer;
    QByteArray m_pendingBytes;
    std::vector<float> m_samples;
    LevelMeter::LevelBlock m_levelBlock;
    CaptureSummary m_summary;
    bool m_firstBufferSeen = false;
};

Q_DECLARE_METATYPE(CaptureSummary)
