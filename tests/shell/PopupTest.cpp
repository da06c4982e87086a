// The paste-failed popup: its countdown, its two variants and themes, its
// actions, and the permission reset's relaunch.
#include "core/AppState.h"
#include "core/SettingsStore.h"
#include "support/TestAppState.h"
#include "ui/overlay/OverlayPanel.h"
#include "ui/popup/PasteFailedPopupModel.h"
#include "ui/popup/PermissionReset.h"
#include "ui/popup/PopupCountdown.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// One step of a countdown story: at `atMs` the pointer enters, leaves, or a tick
// runs; for ticks, the expected outcome.
struct Step {
    // Enter and Tick use atMs. Leave ignores it, because pointerLeft takes no time.
    enum Kind { Enter, Leave, Tick } kind;
    qint64 atMs;
    double progress = -1; // expected after a tick; -1: expired
};

struct CountdownCase {
    const char* name;
    std::vector<Step> steps;
};

class Countdown : public ::testing::TestWithParam<CountdownCase> { };

// Entering always shows full progress. Each tick checks whether the countdown is still running
// and, if so, its progress.
TEST_P(Countdown, Story)
{
    // In the untouched story the run starts at the 1000 passed here and lasts 8000 ms. At 3000 the
    // progress is 1 - 2000/8000 = 0.75, 8999 leaves 1/8000, and 9000 expires.
    PopupCountdown countdown(1000);
    for (const Step& step : GetParam().steps) {
        if (step.kind == Step::Enter) {
            countdown.pointerEntered(step.atMs);
            EXPECT_EQ(countdown.progress(), 1.0);
        } else if (step.kind == Step::Leave) {
            countdown.pointerLeft();
        } else if (step.progress < 0) {
            EXPECT_EQ(countdown.tick(step.atMs), PopupCountdown::Tick::Expired) << "at " << step.atMs;
        } else {
            EXPECT_EQ(countdown.tick(step.atMs), PopupCountdown::Tick::Running) << "at " << step.atMs;
            EXPECT_NEAR(countdown.progress(), step.progress, 1e-9) << "at " << step.atMs;
        }
    }
}

// In the hover stories, time spent under the pointer counts toward expiry and the earlier progress
// is dropped. Hovering from 4000 to 6000 leaves 6000 ms, so 6001 shows 0.75 - 1/8000 and 12000
// expires. Hovering for 8500 ms exceeds 8000, so the first tick after leaving expires.
INSTANTIATE_TEST_SUITE_P(Table, Countdown,
    ::testing::Values(CountdownCase{"untouched",
                          {{Step::Tick, 1000, 1.0}, {Step::Tick, 3000, 0.75}, {Step::Tick, 8999, 1.0 / 8000},
                              {Step::Tick, 9000, -1}}},
        CountdownCase{"hover_at_3s_leave_at_5s",
            {{Step::Tick, 3000, 0.75}, {Step::Enter, 4000}, {Step::Tick, 5000, 1.0}, {Step::Tick, 6000, 1.0},
                {Step::Leave, 6000}, {Step::Tick, 6001, 0.75 - 1.0 / 8000}, {Step::Tick, 11999, 1.0 / 8000},
                {Step::Tick, 12000, -1}}},
        CountdownCase{"hover_for_eight_seconds_then_leave",
            {{Step::Enter, 2000}, {Step::Tick, 10500, 1.0}, {Step::Leave, 10500}, {Step::Tick, 10533, -1}}}),
    [](const auto& param) { return std::string(param.param.name); });

// The model reads time only through the lambda. Tests move the clock by assigning now before
// calling tick.
class PopupModel : public ::testing::Test {
protected:
    TestAppState app;
    qint64 now = 0;
    PasteFailedPopupModel model{*app.state, *app.settings, [this] { return now; }};
};

TEST_F(PopupModel, DismissesItselfAfterEightSecondsUnlessHovered)
{
    app.state->setShowCopiedNotice(true);
    model.restart();
    EXPECT_TRUE(model.isRunning());
    // The countdown restarted at 0, so 4000 ms is half of 8000. Hovering until 20000 keeps the
    // notice up, and 8000 ms after leaving both the notice and the countdown are gone.
    now = 4000;
    model.tick();
    EXPECT_NEAR(model.progress(), 0.5, 1e-9);
    model.setPointerInside(true);
    now = 20000;
    model.tick();
    EXPECT_TRUE(app.state->showCopiedNotice());
    model.setPointerInside(false);
    now = 28000;
    model.tick();
    EXPECT_FALSE(app.state->showCopiedNotice());
    EXPECT_FALSE(model.isRunning());
}

// A second paste failure while the popup is up keeps its countdown running on:
// the popup has not appeared anew.
TEST(PopupOnPill, SecondFailureWhileUpDoesNotRestartTheCountdown)
{
    TestAppState app;
    OverlayPanel panel(*app.state, *app.settings);
    app.state->setShowCopiedNotice(true);
    ASSERT_TRUE(panel.popup().isRunning());
    // The panel's popup runs on real time. Waiting until its progress falls below 0.97 proves it
    // has moved before the second failure arrives.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.popup().progress() < 0.97; }, 5000));
    const double before = panel.popup().progress();
    app.state->setShowCopiedNotice(true);
    // Not restarting means the progress must not jump back up to 1.0.
    EXPECT_LE(panel.popup().progress(), before);
    EXPECT_TRUE(panel.popup().isRunning());

    // Once it has gone, the next failure shows it afresh.
    panel.popup().dismiss();
    // dismiss clears the notice flag, so the next failure counts as a fresh showing that starts at
    // full progress.
    ASSERT_FALSE(app.state->showCopiedNotice());
    app.state->setShowCopiedNotice(true);
    EXPECT_EQ(panel.popup().progress(), 1.0);
    EXPECT_TRUE(panel.popup().isRunning());
}

TEST_F(PopupModel, VariantFollowsInputControl)
{
    app.permissions.inputControl = false;
    model.restart();
    EXPECT_FALSE(model.trusted());
    EXPECT_EQ(model.title(), QStringLiteral("Input control required"));

    // Granted while the popup is up: the next refresh switches the variant.
    app.permissions.inputControl = true;
    // now stays at 0 throughout, so these ticks give the model chances to re-read the permission
    // without the clock moving.
    for (int i = 0; i < 30; ++i)
        model.tick();
    EXPECT_TRUE(model.trusted());
    EXPECT_EQ(model.title(), QStringLiteral("Copied to clipboard"));
    EXPECT_EQ(model.message(),
        QStringLiteral("Your cursor wasn't in a text field. Press Ctrl+V to paste anywhere."));
}

struct ThemeCase {
    std::optional<QString> stored;
    bool light;
    double shadow;
    double idleFillAlpha;
};

// Each theme case gets its own app state and model from the fixture.
class PopupTheme : public PopupModel, public ::testing::WithParamInterface<ThemeCase> { };

TEST_P(PopupTheme, StoredValueSelectsColours)
{
    const ThemeCase c = GetParam();
    if (c.stored)
        app.settings->setString(SettingsStore::Keys::settingsTheme, *c.stored);
    model.restart();
    EXPECT_EQ(model.theme().isLight, c.light);
    EXPECT_DOUBLE_EQ(model.shadowOpacity(), c.shadow);
    EXPECT_NEAR(model.actionIdleFill().alphaF(), c.idleFillAlpha, 0.005);
    EXPECT_EQ(model.theme().accent, c.light ? QColor(0xC4, 0x65, 0x4A) : QColor(0xDA, 0x77, 0x56));
}

INSTANTIATE_TEST_SUITE_P(Table, PopupTheme,
    ::testing::Values(ThemeCase{std::nullopt, true, 0.18, 0.55},
        ThemeCase{QStringLiteral("light"), true, 0.18, 0.55},
        ThemeCase{QStringLiteral("dark"), false, 0.4, 0.025},
        ThemeCase{QStringLiteral("Dark"), false, 0.4, 0.025}));

TEST_F(PopupModel, CloseDismissesAtOnceAndFixPermissionsOpensPrivacySettings)
{
    int settingsRequests = 0;
    // fixPermissions both sets the state's open-at-privacy flag and emits settingsRequested
    // exactly once.
    QObject::connect(&model, &PasteFailedPopupModel::settingsRequested, [&] { ++settingsRequests; });
    app.state->setShowCopiedNotice(true);
    model.restart();
    model.fixPermissions();
    EXPECT_TRUE(app.state->openSettingsToPrivacy());
    EXPECT_EQ(settingsRequests, 1);
    model.dismiss();
    EXPECT_FALSE(app.state->showCopiedNotice());
}

// later runs its action at once and ignores the delay, so a reset finishes inside the call.
// startDetached records the program and its arguments as one list and reports canStart as the
// outcome.
PermissionReset::Actions immediateActions(std::vector<QStringList>* started, bool canStart, int* quits)
{
    PermissionReset::Actions actions;
    actions.startDetached = [=](const QString& program, const QStringList& arguments) {
        started->push_back(QStringList{program} + arguments);
        return canStart;
    };
    actions.quit = [=] { ++*quits; };
    actions.later = [](int, std::function<void()> action) { action(); };
    // The path holds spaces, a quote and shell syntax, so any splicing into command text would
    // show in the checks below.
    actions.executable = QStringLiteral("/opt/Quill vox/quillvox\"; rm -rf $HOME");
    actions.processId = 4242;
    return actions;
}

TEST(PermissionReset, RechecksInputControlThenRelaunchesAndQuits)
{
    TestAppState app;
    app.permissions.inputControl = true;
    std::vector<QStringList> started;
    int quits = 0;
    PermissionReset::resetInputControlAndRelaunch(*app.state, immediateActions(&started, true, &quits));
    // The reset re-reads the permission, which the fake reports as granted.
    EXPECT_TRUE(app.state->isAccessibilityEnabled());
    ASSERT_EQ(started.size(), 1u);
    // Index 2 holds the shell's command text. The path and the process id follow it as separate
    // arguments at 3 and 4.
    EXPECT_EQ(started[0].at(0), QStringLiteral("/bin/sh"));
    // The path travels as an argument of its own, never inside the command text.
    EXPECT_FALSE(started[0].at(2).contains(QStringLiteral("Quill vox")));
    EXPECT_EQ(started[0].at(3), QStringLiteral("/opt/Quill vox/quillvox\"; rm -rf $HOME"));
    EXPECT_EQ(started[0].at(4), QStringLiteral("4242"));
    EXPECT_EQ(quits, 1);
}

TEST(PermissionReset, KeepsRunningWhenTheRelaunchCannotStart)
{
    TestAppState app;
    std::vector<QStringList> started;
    int quits = 0;
    // The relaunch fails to start, so quit must never be called.
    PermissionReset::resetInputControlAndRelaunch(*app.state, immediateActions(&started, false, &quits));
    EXPECT_EQ(started.size(), 1u);
    EXPECT_EQ(quits, 0);
}

// The relaunch command for real: the new copy starts only after the old process
// has ended.
TEST(PermissionReset, RelaunchWaitsForTheOldProcessToEnd)
{
    // A 30 s sleep stands for the running copy. The program, named with a space, only touches a
    // marker file beside itself, so the marker shows when the relaunch has run.
    TestAppState app;
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("started"));
    const QString program = dir.filePath(QStringLiteral("fake program"));
    {
        QFile script(program);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\ntouch \"$(dirname \"$0\")/started\"\n");
    }
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcess oldCopy;
    oldCopy.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(oldCopy.waitForStarted());

    // The real process-starting action is kept. quit and the delay are replaced so the test
    // process keeps running and nothing waits.
    PermissionReset::Actions actions = PermissionReset::systemActions();
    int quits = 0;
    actions.quit = [&] { ++quits; };
    actions.later = [](int, std::function<void()> action) { action(); };
    actions.executable = program;
    actions.processId = oldCopy.processId();
    PermissionReset::resetInputControlAndRelaunch(*app.state, actions);
    EXPECT_EQ(quits, 1);

    // With the old process still alive after 1500 ms, the relaunch must not have started yet.
    QTest::qWait(1500);
    EXPECT_FALSE(QFile::exists(marker));
    oldCopy.kill();
    oldCopy.waitForFinished();
    // After the old process is killed, the relaunch has up to 10 s to run.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(marker); }, 10000));
}

} // namespace
