#pragma once

#include "app/AppDelegate.h"

#include <QObject>
#include <memory>

class AppState;
class SettingsStore;

// The composition root: the one place that names the concrete parts of the
// program and wires them together — the settings store, the state with its
// recorder and engines, the desktop services, the windows and the delegate.
// Parts whose subsystem is not in this build are replaced by stand-ins that say
// so plainly and never pretend to work.
class AppParts : public QObject {
    Q_OBJECT

public:
    explicit AppParts(QObject* parent = nullptr);
    ~AppParts() override;

    AppDelegate& delegate() { return *m_delegate; }
    AppState& state() { return *m_state; }
    AccountService& account() { return *m_account; }
    // What this desktop session cannot do (for example on Wayland), one log line each.
    void logUnavailableFeatures() const;

private:
    struct Services;
    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<Services> m_services;
    AccountService* m_account = nullptr;
    std::unique_ptr<AppState> m_state;
    std::unique_ptr<AppDelegate> m_delegate;
};
