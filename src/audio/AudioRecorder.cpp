/*
 * Records the microphone into a private file, or only listens to it for a level test, while the
 * audio work runs on a dedicated capture thread. The GUI-thread AudioRecorder drives a
 * CaptureWorker through blocking queued calls to start and stop it. It receives the worker's
 * levels, first-buffer timing and interruptions as signals tagged with a session number, and
 * bumping that number on every stop and interruption makes late signals from an old capture drop
 * out. m_capture moves between Idle, Recording, Monitoring and Interrupted, and m_fileInPlace
 * decides whether stopRecording hands back a path. A timer polls the device list during a capture
 * so that a vanished input ends it as an interruption.
 */
#include "audio/AudioRecorder.h"

#include "audio/LevelMeter.h"
#include "audio/SoundServerDefault.h"
#include "core/AppError.h"
#include "core/AppState.h"
#include "core/LogManager.h"
#include "core/PrivateDirectory.h"

#include <QAudioSource>
#include <QDir>
#include <QFile>
#include <QMediaDevices>

namespace {

// This id heads inputDevices(). Selecting it, like selecting nothing, means the current default
// input.
const QString kDefaultId = QStringLiteral("default");
const QString kLogTag = QStringLiteral("Audio");
const QString kErrorDomain = QStringLiteral("QAudioSource");
constexpr int kDeviceCheckMs = 250;

// Elapsed time on the monotonic clock, used for the start-up timings.
qint64 nanosecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
        .count();
}

// 48 kHz reads "48000.0": the rate as a number with at least one digit after the point.
QString rateText(int sampleRate)
{
    return QString::number(sampleRate) + QStringLiteral(".0");
}

// Every start path throws this when no input device can be resolved.
AppError noMicrophone()
{
    return AppError(QStringLiteral("No microphone was found. Connect a microphone and try again."),
        kErrorDomain, QAudio::OpenError);
}

// The device id as text, the form stored in the selected-device setting and shown in the device
// list.
QString idOf(const QAudioDevice& device)
{
    return QString::fromUtf8(device.id());
}

} // namespace

// The worker lives on the capture thread from here on, so the three signal connections deliver to
// this GUI-thread object as queued calls.
AudioRecorder::AudioRecorder(const QString& directory, QObject* parent)
    : QObject(parent)
    , m_directory(directory)
{
    m_captureThread.setObjectName(QStringLiteral("AudioCapture"));
    // Created without a parent so it can be moved to the thread; the destructor deletes it
    // explicitly.
    m_worker = new CaptureWorker;
    m_worker->moveToThread(&m_captureThread);
    connect(m_worker, &CaptureWorker::levelMeasured, this, &AudioRecorder::onLevelMeasured);
    connect(m_worker, &CaptureWorker::firstBufferCaptured, this, &AudioRecorder::onFirstBuffer);
    connect(m_worker, &CaptureWorker::interrupted, this, &AudioRecorder::onCaptureInterrupted);
    // Qt does not announce every vanished input, so the device list is checked while
    // a capture runs; the check reads Qt's cached list and costs next to nothing.
    m_deviceCheck.setInterval(kDeviceCheckMs);
    connect(&m_deviceCheck, &QTimer::timeout, this, &AudioRecorder::checkCaptureDevice);
    m_captureThread.start();
}

AudioRecorder::~AudioRecorder()
{
    // Whatever runs is ended and its file finished, on the thread that owns the source.
    CaptureWorker* worker = m_worker;
    // This must run before quit: once the thread's event loop has stopped, a blocking queued call
    // would never be executed and would wait forever.
    QMetaObject::invokeMethod(
        worker, [worker] { delete worker; }, Qt::BlockingQueuedConnection);
    m_captureThread.quit();
    m_captureThread.wait();
}

// Returns an empty path when neither the given directory nor the private runtime directory is
// available, and every start of a recording refuses that case.
QString AudioRecorder::tempFilePath() const
{
    // What is said must not be readable by other local users, and a file they
    // place must never be taken for the recording.
    const QString directory = m_directory.isEmpty() ? PrivateDirectory::runtime() : m_directory;
    return directory.isEmpty() ? QString() : QDir(directory).filePath(recordingFileName);
}

void AudioRecorder::setAppState(AppState* state)
{
    m_appState = state;
}

// Any running test or earlier recording is ended first, so at most one capture runs at a time.
void AudioRecorder::startRecording()
{
    const auto requestedAt = std::chrono::steady_clock::now();
    if (m_capture == Capture::Monitoring)
        stopMonitoring();
    if (m_capture == Capture::Recording || m_capture == Capture::Interrupted)
        finishRecording();

    // Cleared before anything can throw, so after a failed start stopRecording returns an empty
    // path instead of an older file.
    m_fileInPlace = false;
    const QString path = tempFilePath();
    if (path.isEmpty()) {
        QString why;
        // Called again only to get the reason why no directory was found, for the log and the
        // error.
        PrivateDirectory::runtime(&why);
        appLog(kLogTag, QStringLiteral("No private folder for the recording: ") + why);
        throw AppError(
            QStringLiteral("The recording cannot be stored safely: ") + why, kErrorDomain, QAudio::OpenError);
    }
    // Deletes the stale recording and its partial file, so a leftover from an earlier run can
    // never be returned as this recording.
    removeRecordingFile();
    m_levelUpdateCount = 0;

    const DeviceChoice choice = chooseDevice();
    // An unknown selected id falls back to the default input, which is logged here rather than
    // treated as an error.
    if (!choice.unknownId.isEmpty())
        appLog(kLogTag,
            QStringLiteral("Input device \"%1\" is not available; recording from the system default")
                .arg(choice.unknownId));
    if (choice.chosenById)
        printLine(QStringLiteral("[AudioRecorder] Set input device to ") + idOf(choice.device));
    if (choice.device.isNull())
        throw noMicrophone();

    const QAudioFormat format = captureFormat(choice.device);
    printLine(QStringLiteral("[AudioRecorder] Format: %1Hz, %2ch")
                  .arg(rateText(format.sampleRate()))
                  .arg(format.channelCount()));
    printLine(QStringLiteral("[AudioRecorder] appState ref: ")
        + (m_appState ? QStringLiteral("valid") : QStringLiteral("NIL!")));

    // The session number is raised before the worker starts, so only signals from this capture
    // pass the session checks.
    startCapture({choice.device, format, path, ++m_session, requestedAt});
    // Reached only when startCapture did not throw, so a failed start leaves m_capture as it was
    // before (Idle after the steps above).
    m_capture = Capture::Recording;
    printLine(QStringLiteral("[AudioRecorder] Recording started"));
}

QString AudioRecorder::stopRecording()
{
    if (m_capture == Capture::Recording || m_capture == Capture::Interrupted)
        finishRecording();
    // A path is returned only when the file was finished without a problem.
    return m_fileInPlace ? tempFilePath() : QString();
}

void AudioRecorder::startMonitoring()
{
    // A test never interrupts a recording or another test; it silently does nothing unless idle.
    if (m_capture != Capture::Idle)
        return;
    const auto requestedAt = std::chrono::steady_clock::now();
    // The test listens to the microphone dictation would use.
    const DeviceChoice choice = chooseDevice();
    if (choice.device.isNull())
        throw noMicrophone();
    // The empty path asks the worker for no file.
    startCapture({choice.device, captureFormat(choice.device), QString(), ++m_session, requestedAt});
    m_capture = Capture::Monitoring;
}

void AudioRecorder::stopMonitoring()
{
    if (m_capture != Capture::Monitoring)
        return;
    stopCapture();
    m_capture = Capture::Idle;
    // Clears the level display, since no further levels of this capture will be shown.
    resetLevels();
}

QList<InputDevice> AudioRecorder::inputDevices()
{
    // The default entry comes first, followed by every input Qt currently lists.
    QList<InputDevice> devices{{kDefaultId, QStringLiteral("System Default")}};
    const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
    for (const QAudioDevice& input : inputs)
        devices.append({idOf(input), input.description()});
    return devices;
}

PermissionProbe::MicrophoneStatus AudioRecorder::microphoneStatus()
{
    // Checks access by briefly opening the default input: no device, an error, or a source that
    // stays stopped all count as denied.
    const QAudioDevice device = defaultInput();
    if (device.isNull())
        return PermissionProbe::Denied;
    QAudioSource source(device, captureFormat(device));
    source.start();
    const bool opened = source.error() == QAudio::NoError && source.state() != QAudio::StoppedState;
    source.stop();
    return opened ? PermissionProbe::Authorized : PermissionProbe::Denied;
}

AudioRecorder::DeviceChoice AudioRecorder::chooseDevice() const
{
    // Three outcomes: the selected device by id, the default plus the unmatched id so it can be
    // logged, or the default when nothing specific is selected.
    const QString selected = m_appState ? m_appState->selectedInputDevice() : QString();
    if (!selected.isEmpty() && selected != kDefaultId) {
        const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
        for (const QAudioDevice& input : inputs) {
            if (idOf(input) == selected)
                return {input, true, QString()};
        }
        return {defaultInput(), false, selected};
    }
    return {defaultInput(), false, QString()};
}

QAudioDevice AudioRecorder::defaultInput()
{
    // The server's own answer first: Qt's idea of the default can be out of date.
    const QByteArray current = SoundServerDefault::currentSourceName();
    const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
    for (const QAudioDevice& input : inputs) {
        // Falls back to Qt's default when the server names no source or none of Qt's inputs has
        // that id.
        if (!current.isEmpty() && input.id() == current)
            return input;
    }
    return QMediaDevices::defaultAudioInput();
}

QAudioFormat AudioRecorder::captureFormat(const QAudioDevice& device)
{
    // The device's own rate and channels, as 32-bit float; nothing is converted here.
    QAudioFormat format = device.preferredFormat();
    // Only the sample format is overridden; the device's preferred rate and channel count are
    // kept.
    format.setSampleFormat(QAudioFormat::Float);
    return format;
}

void AudioRecorder::startCapture(const CaptureRequest& request)
{
    // Cleared so timings from an earlier capture are not reported for this one.
    m_startTiming = {};
    QString problem;
    CaptureWorker* worker = m_worker;
    // Blocking, so capturing request and problem by reference is valid while the worker runs start
    // on its thread.
    QMetaObject::invokeMethod(
        worker, [worker, &request, &problem] { problem = worker->start(request); },
        Qt::BlockingQueuedConnection);
    if (!problem.isEmpty()) {
        appLog(kLogTag, QStringLiteral("Capture could not start: ") + problem);
        throw AppError(problem, kErrorDomain, QAudio::OpenError);
    }
    // Measured after the worker reports the capture running, from the moment the user's request
    // was taken.
    m_startTiming.untilRunningNs = nanosecondsSince(request.requestedAt);
    // Remembered so checkCaptureDevice can notice this exact device disappearing.
    m_captureDeviceId = request.device.id();
    m_deviceCheck.start();
}

CaptureSummary AudioRecorder::stopCapture()
{
    CaptureSummary summary;
    CaptureWorker* worker = m_worker;
    // Blocks until the worker has stopped and returned its summary of written frames, failed
    // writes and file problems.
    QMetaObject::invokeMethod(
        worker, [worker, &summary] { summary = worker->stop(); }, Qt::BlockingQueuedConnection);
    m_deviceCheck.stop();
    // Levels of this capture still queued for the GUI thread are dropped on arrival.
    ++m_session;
    return summary;
}

void AudioRecorder::finishRecording()
{
    // An interrupted recording's file was finished (or not) when the input went away.
    const bool interrupted = m_capture == Capture::Interrupted;
    const CaptureSummary summary = stopCapture();
    m_capture = Capture::Idle;
    // Failed writes are only logged; the file can still be handed back if it was finished.
    if (summary.failedWrites > 0)
        appLog(kLogTag,
            QStringLiteral("%1 buffers could not be written to the recording file")
                .arg(summary.failedWrites));
    if (!interrupted)
        m_fileInPlace = summary.fileProblem.isEmpty();
    if (!summary.fileProblem.isEmpty())
        appLog(kLogTag, QStringLiteral("The recording file could not be finished: ") + summary.fileProblem);
    // The count covers only levels that arrived while recording, so it shows how long the display
    // ran.
    printLine(QStringLiteral("[AudioRecorder] Stopped after %1 level updates").arg(m_levelUpdateCount));
    resetLevels();
}

void AudioRecorder::resetLevels()
{
    // Without an AppState there is no display to reset.
    if (m_appState)
        m_appState->setAudioLevels(LevelMeter::silentWindow());
}

void AudioRecorder::removeRecordingFile() const
{
    // A failure (typically: there is no file) changes nothing worth reporting.
    const QString path = tempFilePath();
    QFile::remove(path);
    // The partial file left by the writer is removed too, whether or not it exists.
    QFile::remove(WavFileWriter::partialPath(path));
}

void AudioRecorder::onLevelMeasured(quint64 session, float level)
{
    // Levels from an ended session, or arriving with no AppState, are dropped.
    if (session != m_session || !m_appState)
        return;
    QList<float> window = m_appState->audioLevels();
    // Recording and monitoring push levels into the display in different ways; levels arriving
    // while Interrupted or Idle are ignored.
    if (m_capture == Capture::Recording) {
        LevelMeter::pushRecordingLevel(window, level);
        ++m_levelUpdateCount;
    } else if (m_capture == Capture::Monitoring) {
        LevelMeter::pushMonitoringLevel(window, level);
    } else {
        return;
    }
    m_appState->setAudioLevels(window);
}

void AudioRecorder::onFirstBuffer(quint64 session, qint64 nanosecondsAfterRequest)
{
    // Only the current session's first buffer sets the start latency.
    if (session == m_session)
        m_startTiming.untilFirstBufferNs = nanosecondsAfterRequest;
}

void AudioRecorder::onCaptureInterrupted(
    quint64 session, const QString& reason, const CaptureSummary& summary)
{
    // A late interruption from an already stopped capture is ignored.
    if (session != m_session)
        return;
    // Raised here because the worker ended the capture on its own; stopCapture, which would raise
    // it, is not called on this path.
    ++m_session;
    m_deviceCheck.stop();
    handleInterruption(reason, summary);
}

void AudioRecorder::handleInterruption(const QString& reason, const CaptureSummary& summary)
{
    // Only a recording becomes Interrupted, keeping its file for stopRecording to collect. An
    // interrupted test simply returns to Idle.
    const bool wasRecording = m_capture == Capture::Recording;
    m_capture = wasRecording ? Capture::Interrupted : Capture::Idle;
    resetLevels();
    if (!wasRecording) {
        appLog(kLogTag, QStringLiteral("Microphone test ended: ") + reason);
        return;
    }
    const QString description
        = reason + QStringLiteral(" The recording was ended; the audio captured until then was kept.");
    appLog(kLogTag,
        QStringLiteral("Recording interrupted after %1 frames: %2").arg(summary.framesWritten).arg(reason));
    // The file counts as usable only if the worker finished it without a problem. finishRecording
    // later keeps this verdict.
    m_fileInPlace = summary.fileProblem.isEmpty();
    if (!m_fileInPlace)
        appLog(kLogTag, QStringLiteral("The recording file could not be finished: ") + summary.fileProblem);
    if (m_appState)
        m_appState->setError(description);
    Q_EMIT recordingInterrupted(description);
}

void AudioRecorder::checkCaptureDevice()
{
    // Only a running capture is checked; Interrupted and Idle have nothing left to lose.
    if (m_capture != Capture::Recording && m_capture != Capture::Monitoring)
        return;
    const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
    for (const QAudioDevice& input : inputs) {
        // Ids are compared as raw bytes against the id saved when the capture started.
        if (input.id() == m_captureDeviceId)
            return;
    }
    // The sound server would move the stream to another input; a dictation must not
    // go on silently from a different microphone.
    handleInterruption(QStringLiteral("The microphone was disconnected."), stopCapture());
}
