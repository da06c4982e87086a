/*
 * These tests check AppState through TestAppState, which builds a state on fake permissions and a
 * fake whisper store and counts fluid engine creations. Its rebuild() makes a new state as a
 * relaunch would, which is how the tests tell persisted settings from per-session ones. Other
 * tests cover the defaults, how model names map to engine types, how push-to-talk modifier names
 * map to masks, signals on every setter call, lazy engine creation and the list of installed
 * models.
 */
#include "support/TestAppState.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

TEST(AppState, FirstLaunchDefaults)
{
    TestAppState t;
    AppState& s = *t.state;
    EXPECT_EQ(s.mode(), AppState::Mode::Idle);
    EXPECT_EQ(s.selectedModel(), "parakeet");
    EXPECT_EQ(s.pttModifier(), "fn");
    // This is the mask for the default "fn" modifier, the same value that PushToTalkMask expects
    // for "fn".
    EXPECT_EQ(s.pttNSModifier(), 0x800000u);
    EXPECT_EQ(s.selectedLanguage(), "auto");
    EXPECT_EQ(s.selectedInputDevice(), "default");
    // Ninety zero levels, before any audio arrives.
    EXPECT_EQ(s.audioLevels(), QList<float>(90, 0.0F));
    EXPECT_EQ(s.shortcutModifiers(), 2048u);
    EXPECT_EQ(s.shortcutKeyCode(), 49u);
    EXPECT_TRUE(s.error().isNull());
    EXPECT_TRUE(s.downloadingModelId().isNull());
    EXPECT_FALSE(s.isModelLoaded());
    EXPECT_FALSE(s.hasFluidEngine());
    EXPECT_EQ(t.fluidCreations, 0);
}

TEST(AppState, PermissionsAreQueriedAtCreation)
{
    TestAppState t;
    EXPECT_TRUE(t.state->isAccessibilityEnabled());
    EXPECT_TRUE(t.state->isMicrophoneEnabled());

    // Permissions are read when the state is created, so changing the fakes only takes effect
    // after rebuild().
    t.permissions.inputControl = false;
    t.permissions.microphone = PermissionProbe::Denied;
    t.rebuild();
    EXPECT_FALSE(t.state->isAccessibilityEnabled());
    EXPECT_FALSE(t.state->isMicrophoneEnabled());

    t.permissions.microphone = PermissionProbe::Authorized;
    t.state->requestMicrophoneAccess();
    EXPECT_FALSE(t.state->isMicrophoneEnabled()); // the answer is posted, not applied inline
    // qWaitFor keeps the event loop running until the posted answer is applied.
    EXPECT_TRUE(QTest::qWaitFor([&] { return t.state->isMicrophoneEnabled(); }));
}

TEST(AppState, SelectedModelPersistsButLanguageAndDeviceDoNot)
{
    TestAppState t;
    t.state->setSelectedModel(QStringLiteral("qwen3"));
    t.state->setSelectedLanguage(QStringLiteral("de"));
    t.state->setSelectedInputDevice(QStringLiteral("alsa_input.usb"));
    // After the relaunch only the model comes back; language and input device return to their
    // defaults.
    t.rebuild();
    EXPECT_EQ(t.state->selectedModel(), "qwen3");
    EXPECT_EQ(t.state->selectedLanguage(), "auto");
    EXPECT_EQ(t.state->selectedInputDevice(), "default");
}

TEST(AppState, EngineTypeFollowsTheSelectedModel)
{
    // Every name other than parakeet and qwen3, including an unknown name and the empty string,
    // falls back to whisper.
    const std::vector<std::pair<QString, QString>> cases{
        {"parakeet", "fluid"},
        {"qwen3", "fluid"},
        {"openai_whisper-base", "whisper"},
        {"base.en", "whisper"},
        {"something-unknown", "whisper"},
        {"", "whisper"},
    };
    TestAppState t;
    QSignalSpy spy(t.state.get(), &AppState::selectedModelChanged);
    for (const auto& [model, engine] : cases) {
        t.state->setSelectedModel(model);
        EXPECT_EQ(t.state->engineType(), engine) << model.toStdString();
    }
    EXPECT_EQ(spy.count(), static_cast<int>(cases.size()));
}

TEST(AppState, PushToTalkMask)
{
    // Unknown names, including "command" and the empty string, get the same mask as "option", and
    // "none" gives 0.
    const std::vector<std::pair<QString, quint32>> cases{
        {"option", 0x80000},
        {"control", 0x40000},
        {"fn", 0x800000},
        {"none", 0},
        {"command", 0x80000},
        {"", 0x80000},
    };
    TestAppState t;
    QSignalSpy spy(t.state.get(), &AppState::pttModifierChanged);
    for (const auto& [value, mask] : cases) {
        t.state->setPttModifier(value);
        EXPECT_EQ(t.state->pttModifier(), value);
        EXPECT_EQ(t.state->pttNSModifier(), mask) << value.toStdString();
    }
    EXPECT_EQ(spy.count(), static_cast<int>(cases.size()));
    t.rebuild();
    // The empty string is stored as given rather than replaced by a default, so it is what the
    // rebuilt state reads back.
    EXPECT_EQ(t.state->pttModifier(), ""); // the last value written survives a relaunch
}

// Setters emit even when the value does not change: two identical setMode calls give two signals,
// and setting audioLevels to its current list still gives one.
TEST(AppState, EveryAssignmentNotifiesEvenWhenEqual)
{
    TestAppState t;
    AppState& s = *t.state;
    QSignalSpy mode(&s, &AppState::modeChanged);
    QSignalSpy error(&s, &AppState::errorChanged);
    QSignalSpy levels(&s, &AppState::audioLevelsChanged);
    QSignalSpy notice(&s, &AppState::showCopiedNoticeChanged);
    s.setMode(AppState::Mode::Idle);
    s.setMode(AppState::Mode::Idle);
    s.clearError();
    s.clearError();
    s.setAudioLevels(s.audioLevels());
    s.setShowCopiedNotice(false);
    EXPECT_EQ(mode.count(), 2);
    EXPECT_EQ(error.count(), 2);
    EXPECT_EQ(levels.count(), 1);
    EXPECT_EQ(notice.count(), 1);
}

// fluidEngine() creates the engine on the first call and returns the same object afterwards, so
// both the creation count and the signal stay at 1.
TEST(AppState, FluidEngineIsCreatedOnceOnFirstUse)
{
    TestAppState t;
    QSignalSpy created(t.state.get(), &AppState::fluidEngineCreated);
    FluidEngine& first = t.state->fluidEngine();
    FluidEngine& second = t.state->fluidEngine();
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(t.fluidCreations, 1);
    EXPECT_EQ(created.count(), 1);
    EXPECT_TRUE(t.state->hasFluidEngine());
}

TEST(AppState, RefreshInstalledModelsTakesTheStoreNames)
{
    TestAppState t;
    // The entries are given out of order and expected back sorted, with only the first field of
    // each used as the id.
    t.whisper->installed = {{"small", "466 MB", "/m/small"}, {"base", "142 MB", "/m/base"}};
    t.state->refreshInstalledModels();
    EXPECT_EQ(t.state->installedModelIds(), QStringList({"base", "small"}));
    t.whisper->installed.clear();
    t.state->refreshInstalledModels();
    // An empty store empties the list instead of leaving the previous ids.
    EXPECT_TRUE(t.state->installedModelIds().isEmpty());
}

TEST(AppState, ModeNames)
{
    EXPECT_EQ(AppState::modeName(AppState::Mode::Idle), "idle");
    EXPECT_EQ(AppState::modeName(AppState::Mode::Recording), "recording");
    EXPECT_EQ(AppState::modeName(AppState::Mode::Transcribing), "transcribing");
}
