#pragma once
// An AppState over fakes and a settings file of its own, for tests.

#include "core/AppState.h"
#include "core/SettingsStore.h"
#include "support/FakeParts.h"

#include <QTemporaryDir>
#include <memory>

struct TestAppState {
    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> settings = std::make_unique<SettingsStore>(settingsPath());
    FakePermissions permissions;
    FakeRecorder* recorder = nullptr;
    FakeWhisperEngine* whisper = nullptr;
    FakeFluidEngine* fluid = nullptr; // set once the state creates it
    int fluidCreations = 0;
    std::unique_ptr<AppState> state;

    TestAppState() { rebuild(); }

    QString settingsPath() const { return dir.filePath(QStringLiteral("settings.ini")); }

    // A fresh state over the same settings file, as after a relaunch.
    void rebuild()
    {
        state.reset();
        settings = std::make_unique<SettingsStore>(settingsPath());
        auto rec = std::make_unique<FakeRecorder>();
        auto eng = std::make_unique<FakeWhisperEngine>();
        recorder = rec.get();
        whisper = eng.get();
        fluid = nullptr;
        AppStateParts parts;
        parts.recorder = std::move(rec);
        parts.engine = std::move(eng);
        parts.makeFluidEngine = [this] {
            ++fluidCreations;
            auto engine = std::make_unique<FakeFluidEngine>();
            fluid = engine.get();
            return engine;
        };
        parts.permissions = &permissions;
        state = std::make_unique<AppState>(*settings, std::move(parts));
    }
};
