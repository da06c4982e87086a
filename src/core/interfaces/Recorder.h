#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

class AppState;

// One microphone as the recorder lists it; id "default" is the system's default input.
struct InputDevice {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString name MEMBER name)
public:
    QString id;
    QString name;
    friend bool operator==(const InputDevice&, const InputDevice&) = default;
};
Q_DECLARE_METATYPE(InputDevice)

// Microphone capture into the temporary WAV file, with live levels.
// Implemented by AudioRecorder (src/audio). All calls on the GUI thread.
class Recorder {
public:
    virtual ~Recorder() = default;

    // Starts a recording into a fresh temporary WAV file; throws AppError with a
    // user-readable description when capture cannot start.
    virtual void startRecording() = 0;
    // Stops capture and returns the finished file's path (its header complete).
    // Never throws; returns an empty string when the last recording left no file
    // of its own in place, so that nothing else is ever taken for it.
    virtual QString stopRecording() = 0;

    // The microphone test: levels only, no file. startMonitoring may throw AppError.
    virtual void startMonitoring() = 0;
    virtual void stopMonitoring() = 0;

    // "default" ("System Default") first, then every input device.
    virtual QList<InputDevice> listInputDevices() const = 0;

    // The state whose audioLevels and selectedInputDevice the recorder uses.
    virtual void setAppState(AppState* state) = 0;
};
