#pragma once
// Stand-ins for what the settings window reads beyond AppState: the account, the
// key grabs under the shortcut registry, and the engines' model operations.

#include "asr/models/ModelCatalog.h"
#include "platform/KeyGrab.h"
#include "support/FakeParts.h"
#include "ui/settings/ModelOperations.h"
#include "ui/settings/SettingsAccount.h"

#include <QSet>
#include <map>

class FakeSettingsAccount : public SettingsAccount {
public:
    AccountSnapshot account;
    QList<RecentDictation> recent;
    int signOuts = 0;

    AccountSnapshot snapshot() const override { return account; }
    QList<RecentDictation> recentDictations() const override { return recent; }
    void signOut() override { ++signOuts; }
    void set(const AccountSnapshot& snapshot)
    {
        account = snapshot;
        Q_EMIT changed();
    }
};

// Grabs that succeed unless the combination is marked taken.
class RecordingKeyGrab : public KeyGrab {
public:
    std::map<int, KeyCombo> active;
    QSet<QPair<int, quint32>> taken;
    int nextId = 1;

    GrabResult grab(const KeyCombo& combo, Handler) override
    {
        if (taken.contains({combo.qtKey, combo.modifierFlags}))
            return {0, 10, GrabFailure::AlreadyTaken};
        active[nextId] = combo;
        return {nextId++, 0, GrabFailure::None};
    }
    void ungrab(int grabId) override { active.erase(grabId); }
};

// Model operations whose downloads and loads finish when the test says so.
class ScriptedModels : public ModelOperations {
public:
    QSet<QString> installed;
    QSet<QString> removed;
    bool runnable = true;
    std::optional<QString> removeFailure;
    EngineProgress progress;
    EngineCompletion downloadDone;
    QString downloading;
    QStringList loads;
    QStringList downloads;

    QList<WhisperModelInfo> catalog() const override { return ModelCatalog::fluidModels(); }
    bool canRun(const QString&) const override { return runnable; }
    bool isInstalled(const QString& id) const override { return installed.contains(id); }
    void download(const QString& id, EngineProgress onProgress, EngineCompletion done) override
    {
        downloads << id;
        downloading = id;
        progress = std::move(onProgress);
        downloadDone = std::move(done);
    }
    void load(const QString& id, EngineCompletion done) override
    {
        loads << id;
        done(std::nullopt);
    }
    bool remove(const QString& id, QString* error) override
    {
        if (removeFailure) {
            *error = *removeFailure;
            return false;
        }
        installed.remove(id);
        removed << id;
        return true;
    }
    // Ends the running download, installing the model on success.
    void finish(const std::optional<AppError>& failure = std::nullopt)
    {
        if (!failure)
            installed << downloading;
        auto done = std::move(downloadDone);
        done(failure);
    }
};

// Two microphones, and a count of level tests (which can be made to fail).
class TwoMicRecorder : public FakeRecorder {
public:
    int monitorStarts = 0;
    int monitorStops = 0;
    std::optional<QString> monitorFailure;
    void startMonitoring() override
    {
        if (monitorFailure)
            throw AppError(*monitorFailure);
        ++monitorStarts;
    }
    void stopMonitoring() override { ++monitorStops; }
    QList<InputDevice> listInputDevices() const override
    {
        return {{QStringLiteral("default"), QStringLiteral("System Default")},
            {QStringLiteral("usb-mic"), QStringLiteral("USB Microphone")}};
    }
};
