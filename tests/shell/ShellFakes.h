/*
 * Test doubles for the services and windows the app delegate drives. Each one counts calls and
 * sets plain public fields instead of acting. Each one keeps the callbacks the delegate hands it,
 * so a test can later fire a tray click, a shortcut or a cancel by calling the stored function
 * directly. All fields are public, so tests set inputs and read results without accessors.
 */
#pragma once
// Fakes of the shell's services and windows that record what the delegate asked.

#include "app/AppDelegate.h"
#include "support/FakeParts.h"

#include <memory>
#include <vector>

class FakeAccount : public AccountService {
public:
    bool signedIn = false;
    int restores = 0;
    int pulls = 0;
    std::function<void()> signOutHandler;
    std::vector<QUrl> urls;

    bool isSignedIn() const override { return signedIn; }
    // Runs while a restore is under way, before it answers.
    std::function<void()> duringRestore;
    // Answers synchronously: done runs before restoreSession returns, after restores is counted
    // and duringRestore has run.
    void restoreSession(std::function<void()> done) override
    {
        ++restores;
        if (duringRestore)
            duringRestore();
        done();
    }
    void pullRemoteData() override { ++pulls; }
    void setSignOutHandler(std::function<void()> handler) override { signOutHandler = std::move(handler); }
    void handleCallbackUrl(const QUrl& url) override { urls.push_back(url); }
};

class FakeShortcuts : public ShortcutBinder {
public:
    std::function<void()> dictation;
    std::function<void()> pttDown;
    std::function<void()> pttUp;
    std::optional<quint32> pttMask;
    int pttRegistrations = 0;
    int pttUnregistrations = 0;

    void bindDictation(std::function<void()> onKeyUp) override { dictation = std::move(onKeyUp); }
    void registerPushToTalk(quint32 mask, std::function<void()> onDown, std::function<void()> onUp) override
    {
        ++pttRegistrations;
        pttMask = mask;
        pttDown = std::move(onDown);
        pttUp = std::move(onUp);
    }
    // Clears the mask and both callbacks, so a test can tell an unregistered push-to-talk from a
    // registered one.
    void unregisterPushToTalk() override
    {
        ++pttUnregistrations;
        pttMask.reset();
        pttDown = nullptr;
        pttUp = nullptr;
    }
};

class FakeTray : public TrayControl {
public:
    bool available = true;
    bool installed = false;
    bool recordingIcon = false;
    std::function<void()> leftClick;
    std::function<void()> checkForUpdates;
    std::function<void()> quit;

    bool isAvailable() const override { return available; }
    void install(std::function<void()> onLeftClick, std::function<void()> onCheckForUpdates,
        std::function<void()> onQuit) override
    {
        installed = true;
        leftClick = std::move(onLeftClick);
        checkForUpdates = std::move(onCheckForUpdates);
        quit = std::move(onQuit);
    }
    void showRecordingIcon() override { recordingIcon = true; }
    void restoreMenuBarIcon() override { recordingIcon = false; }
    // Appends every call in order, so a test can read the whole sequence of status messages and
    // problem flags.
    void showModelStatus(const QString& message, bool problem) override
    {
        modelStatus.emplace_back(message, problem);
    }
    std::vector<std::pair<QString, bool>> modelStatus;
};

class FakeOverlayWindow : public OverlayWindow {
public:
    bool visible = false;
    int shows = 0;
    int recenters = 0;
    std::function<void()> onSettings;
    std::function<void()> onCancel;

    void show() override
    {
        ++shows;
        visible = true;
    }
    // Only counts the call and leaves visibility unchanged.
    void recenter() override { ++recenters; }
    void hide() override { visible = false; }
    bool isVisible() const override { return visible; }
    void setHooks(std::function<void()> settings, std::function<void()> cancel) override
    {
        onSettings = std::move(settings);
        onCancel = std::move(cancel);
    }
};

class FakeSettingsWindow : public SettingsWindow {
public:
    bool visible = false;
    int toggles = 0;
    // Counts the call and leaves the window visible every time, never hidden.
    void toggle() override
    {
        ++toggles;
        visible = true;
    }
    void hide() override { visible = false; }
    bool isVisible() const override { return visible; }
};

class FakeOnboardingWindow : public OnboardingWindow {
public:
    bool visible = false;
    int shows = 0;
    std::function<void()> complete;
    void show() override
    {
        ++shows;
        visible = true;
    }
    void hide() override { visible = false; }
    bool isVisible() const override { return visible; }
};

class FakeLogWindow : public LogWindowControl {
public:
    // Points at a flag the test owns. The flag must outlive this fake, which sets it when the
    // window is shown.
    bool* shown;
    explicit FakeLogWindow(bool* flag)
        : shown(flag)
    {
    }
    void showWithoutActivating() override { *shown = true; }
};
