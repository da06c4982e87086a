#pragma once

#include "ui/settings/AutostartEntry.h"
#include "ui/settings/BrandedKeyRecorder.h"
#include "ui/settings/PTTModifierPicker.h"

#include <QObject>
#include <QTimer>
#include <QVariantList>

class AppState;

// The General page: the two shortcut editors, the microphone with its level test,
// the language, and the behaviour switches ("Launch at login" writes the desktop's
// autostart entry).
class GeneralPageModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(BrandedKeyRecorder* recorder READ recorder CONSTANT)
    Q_PROPERTY(PTTModifierPicker* picker READ picker CONSTANT)
    Q_PROPERTY(QString pushToTalkDescription READ pushToTalkDescription NOTIFY pushToTalkChanged)
    Q_PROPERTY(bool pushToTalkOff READ pushToTalkOff NOTIFY pushToTalkChanged)
    Q_PROPERTY(QVariantList devices READ devices NOTIFY devicesChanged)
    Q_PROPERTY(QString microphoneName READ microphoneName NOTIFY devicesChanged)
    Q_PROPERTY(QVariantList languages READ languages CONSTANT)
    Q_PROPERTY(QString languageName READ languageName NOTIFY languageChanged)
    Q_PROPERTY(bool testing READ testing NOTIFY testChanged)
    Q_PROPERTY(double level READ level NOTIFY testChanged)
    // "green", "greenDim" or "faint": the level bar's colour.
    Q_PROPERTY(QString levelColor READ levelColor NOTIFY testChanged)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin NOTIFY launchAtLoginChanged)
    // Why the autostart entry could not be changed; empty when it could.
    Q_PROPERTY(QString launchAtLoginError READ launchAtLoginError NOTIFY launchAtLoginChanged)

public:
    static constexpr int levelTickMs = 50;

    GeneralPageModel(AppState& state, BrandedKeyRecorder& recorder, PTTModifierPicker& picker,
        AutostartEntry autostart = AutostartEntry(), QObject* parent = nullptr);
    ~GeneralPageModel() override;

    BrandedKeyRecorder* recorder() const { return &m_recorder; }
    PTTModifierPicker* picker() const { return &m_picker; }
    QString pushToTalkDescription() const;
    bool pushToTalkOff() const;
    QVariantList devices() const;
    QString microphoneName() const;
    QVariantList languages() const;
    QString languageName() const;
    bool testing() const { return m_testing; }
    double level() const { return m_level; }
    QString levelColor() const { return levelColorFor(m_level); }
    static QString levelColorFor(double level);
    bool launchAtLogin() const { return m_autostart.isEnabled(); }
    QString launchAtLoginError() const { return m_autostartError; }
    const AutostartEntry& autostart() const { return m_autostart; }

    // The page appeared / went away (a running test stops).
    Q_INVOKABLE void shown();
    Q_INVOKABLE void hidden();
    Q_INVOKABLE void selectDevice(const QString& id);
    Q_INVOKABLE void selectLanguage(const QString& code);
    Q_INVOKABLE void toggleTest();
    Q_INVOKABLE void startTest();
    Q_INVOKABLE void stopTest();
    Q_INVOKABLE void setLaunchAtLogin(bool enabled);

    // One level tick; public for tests.
    void tick();

Q_SIGNALS:
    void pushToTalkChanged();
    void devicesChanged();
    void languageChanged();
    void testChanged();
    void launchAtLoginChanged();

private:
    AppState& m_state;
    BrandedKeyRecorder& m_recorder;
    PTTModifierPicker& m_picker;
    AutostartEntry m_autostart;
    QString m_autostartError;
    QTimer m_ticker;
    bool m_testing = false;
    double m_level = 0.0;
};
