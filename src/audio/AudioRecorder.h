#pragma once

#include "audio/CaptureWorker.h"
#include "core/interfaces/PermissionProbe.h"
#include "core/interfaces/Recorder.h"

#include <QAudioDevice>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

class AppState;

// The microphone: records dictations into one temporary WAVE file and feeds the
// level window of AppState, for the pill's wave and the microphone test.
//
// Capture runs on a thread of its own (the capture thread), which appends each
// delivered buffer to the file and measures the levels; everything else, and every
// change to AppState, happens on the GUI thread.
//
// The device: AppState's selectedInputDevice names an input to record from
// directly (the system's default input is never changed); "default", empty or an
// id that names no input means the sound server's default input of the moment.
// When the input goes away during a recording, the file is finished with what was
// captured, recordingInterrupted is emitted and AppState's error says so.
//
// One capture at a time. A recording and the microphone test never run together:
//  - startRecording while the test runs ends the test first: the dictation the
//    user asked for wins over a level bar on a settings page;
//  - startMonitoring while a recording runs does nothing, and stopMonitoring never
//    ends a recording (nor stopRecording a test);
//  - startRecording while a recording runs finishes that one and starts afresh.
// A failed start leaves nothing running and no file behind.
class AudioRecorder : public QObject, public Recorder {
    Q_OBJECT

public:
    static inline const QString recordingFileName = QStringLiteral("quillvox_recording.wav");

    // `directory` holds the recording file; empty means a folder private to the user
    // (see PrivateDirectory::runtime).
    explicit AudioRecorder(const QString& directory = QString(), QObject* parent = nullptr);
    ~AudioRecorder() override;

    void startRecording() override;
    QString stopRecording() override;
    void startMonitoring() override;
    void stopMonitoring() override;
    QList<InputDevice> listInputDevices() const override { return inputDevices(); }
    void setAppState(AppState* state) override;

    // ("default", "System Default"), then every input the sound server offers, by
    // its id and description.
    static QList<InputDevice> inputDevices();
    // Authorized when the default input can be opened, Denied when it cannot (no
    // input at all, or the sound server refuses it).
    static PermissionProbe::MicrophoneStatus microphoneStatus();

    // quillvox_recording.wav in the recorder's directory; empty when no private
    // folder can be had for it.
    QString tempFilePath() const;
    bool isRecording() const { return m_capture == Capture::Recording; }
    bool isMonitoring() const { return m_capture == Capture::Monitoring; }
    // Level values applied during the current (or last) recording.
    qint64 levelUpdateCount() const { return m_levelUpdateCount; }

    // How long the last start took, from the call: until the source ran, and until
    // its first buffer arrived (-1 while it has not).
    struct StartTiming {
        qint64 untilRunningNs = -1;
        qint64 untilFirstBufferNs = -1;
    };
    StartTiming lastStartTiming() const { return m_startTiming; }

Q_SIGNALS:
    // The microphone went away during a recording. The file holds what was captured
    // until then and is complete; stopRecording still returns it.
    void recordingInterrupted(const QString& description);

private:
    enum class Capture { Idle, Recording, Monitoring, Interrupted };

    struct DeviceChoice {
        QAudioDevice device;
        // The selected id named an input, which is the device.
        bool chosenById = false;
        // The selected id that no input matches, if any; the default is used instead.
        QString unknownId;
    };
    DeviceChoice chooseDevice() const;
    // The sound server's current default input; null when there is no input at all.
    static QAudioDevice defaultInput();
    static QAudioFormat captureFormat(const QAudioDevice& device);
    void startCapture(const CaptureRequest& request);
    CaptureSummary stopCapture();
    void finishRecording();
    void resetLevels();
    void removeRecordingFile() const;

    void onLevelMeasured(quint64 session, float level);
    void onFirstBuffer(quint64 session, qint64 nanosecondsAfterRequest);
    void onCaptureInterrupted(quint64 session, const QString& reason, const CaptureSummary& summary);
    void handleInterruption(const QString& reason, const CaptureSummary& summary);
    void checkCaptureDevice();

    QString m_directory;
    // The file at tempFilePath() was written and put in place by the last recording.
    bool m_fileInPlace = false;
    QThread m_captureThread;
    CaptureWorker* m_worker = nullptr; // lives on m_captureThread
    QTimer m_deviceCheck;
    QPointer<AppState> m_appState;
    Capture m_capture = Capture::Idle;
    QByteArray m_captureDeviceId;
    quint64 m_session = 0;
    qint64 m_levelUpdateCount = 0;
    StartTiming m_startTiming;
};
