#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>

class AppState;
class ShortcutRegistry;

// The field that records a named shortcut from the keys the user presses in our
// window. It refuses combinations without a real modifier, those the desktop
// reserves and those that clash with push-to-talk, each with an explanation.
// While recording, the registry's shortcuts are released so the keys reach us.
// Used by the General page and the onboarding.
class BrandedKeyRecorder : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    // The stored shortcut for the user ("Alt + Space"); empty when none.
    Q_PROPERTY(QString display READ display NOTIFY displayChanged)
    // Modifiers held while recording ("Super + Alt"); empty when none.
    Q_PROPERTY(QString liveKeys READ liveKeys NOTIFY liveKeysChanged)
    Q_PROPERTY(bool showAlert READ showAlert NOTIFY alertChanged)
    Q_PROPERTY(QString alertMessage READ alertMessage NOTIFY alertChanged)
    // Why the stored shortcut does not work system-wide; empty when it does.
    Q_PROPERTY(QString grabProblem READ grabProblem NOTIFY grabProblemChanged)

public:
    // `state` may be null: then push-to-talk conflicts are not checked.
    BrandedKeyRecorder(QString name, ShortcutRegistry& registry, AppState* state, QObject* parent = nullptr);
    ~BrandedKeyRecorder() override;

    static inline const QString alertTitle = QStringLiteral("Can't use this shortcut");

    bool isRecording() const { return m_recording; }
    QString display() const { return m_display; }
    QString liveKeys() const { return m_liveKeys; }
    bool showAlert() const { return m_showAlert; }
    QString alertMessage() const { return m_alertMessage; }
    QString grabProblem() const;

    Q_INVOKABLE void toggle();
    Q_INVOKABLE void startRecording();
    Q_INVOKABLE void stopRecording();
    Q_INVOKABLE void refreshDisplay();
    Q_INVOKABLE void dismissAlert();

    // Key events of our window while recording (Qt key and modifiers). Returns
    // whether the event is used up; every key press is, while recording.
    Q_INVOKABLE bool keyPressed(int key, int modifiers);
    Q_INVOKABLE void keyReleased(int key, int modifiers);

Q_SIGNALS:
    void isRecordingChanged();
    void displayChanged();
    void liveKeysChanged();
    void alertChanged();
    void grabProblemChanged();
    // A key that cannot be part of a shortcut was pressed.
    void beepRequested();

private:
    void reject(const QString& message);
    void updateLiveKeys(int key, int modifiers, bool pressed);

    QString m_name;
    ShortcutRegistry& m_registry;
    AppState* m_state;
    bool m_recording = false;
    QString m_display;
    QString m_liveKeys;
    bool m_showAlert = false;
    QString m_alertMessage;
};
