// The shortcut recorder and the push-to-talk picker over a real shortcut
// registry: what each key press leads to, and which push-to-talk keys clash.
#include "SettingsFakes.h"
#include "core/AppState.h"
#include "core/SettingsStore.h"
#include "input/ShortcutRegistry.h"
#include "support/TestAppState.h"
#include "ui/settings/BrandedKeyRecorder.h"
#include "ui/settings/PTTModifierPicker.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

constexpr int kCtrl = Qt::ControlModifier;
constexpr int kAlt = Qt::AltModifier;
constexpr int kShift = Qt::ShiftModifier;
constexpr int kSuper = Qt::MetaModifier;

// Fixture with a real ShortcutRegistry over the test settings and a RecordingKeyGrab fake whose
// active and taken sets the tests inspect. app and grabs are declared before registry because
// members are built in declaration order and registry's initializer reads both.
class ShortcutEditors : public ::testing::Test {
protected:
    TestAppState app;
    RecordingKeyGrab grabs;
    ShortcutRegistry registry{*app.settings, grabs};

    void SetUp() override
    {
        // Gives dictation a key-up handler that does nothing; the tests only look at enabled state
        // and grabs, never at the callback.
        registry.onKeyUp(ShortcutRegistry::dictation, [] {});
    }
};

// One key press made while recording, and what the recorder should show afterwards. In refused
// rows stored stays "Alt + Space", the default dictation shortcut, which shows the old value is
// kept.
struct RecordCase {
    const char* name;
    const char* ptt; // stored pttModifier, "" for absent
    int key;
    int modifiers;
    const char* alert; // "" when none
    const char* stored; // display afterwards
    // True only for a key the recorder cannot name; such a press beeps and leaves recording
    // running (checked below).
    bool beeps = false;
};

class RecorderPresses : public ShortcutEditors, public ::testing::WithParamInterface<RecordCase> { };

TEST_P(RecorderPresses, OneKeyPressDecides)
{
    const RecordCase c = GetParam();
    // An empty ptt has a zero first character, so the state keeps its default push-to-talk
    // setting.
    if (*c.ptt)
        app.state->setPttModifier(QString::fromUtf8(c.ptt));
    BrandedKeyRecorder recorder(ShortcutRegistry::dictation, registry, app.state.get());
    QSignalSpy beeps(&recorder, &BrandedKeyRecorder::beepRequested);
    recorder.startRecording();
    // Starting a recording disables dictation and releases its grab, so the pressed combination
    // reaches the recorder instead of triggering dictation.
    EXPECT_FALSE(registry.isEnabled(ShortcutRegistry::dictation));
    EXPECT_TRUE(grabs.active.empty()) << "the stored shortcut is released while recording";

    // While recording, keyPressed returns true for every press, accepted or not; once idle it
    // returns false (see LiveKeysFollowHeldModifiers).
    EXPECT_TRUE(recorder.keyPressed(c.key, c.modifiers));
    EXPECT_EQ(recorder.showAlert(), *c.alert != 0);
    EXPECT_EQ(recorder.alertMessage(), QString::fromUtf8(c.alert));
    EXPECT_EQ(recorder.display(), QString::fromUtf8(c.stored));
    EXPECT_EQ(beeps.count(), c.beeps ? 1 : 0);
    EXPECT_EQ(recorder.isRecording(), c.beeps) << "only an unknown key keeps recording";
    // Every row that doesn't beep ends the recording, whether it stored, cancelled or was refused,
    // and puts back exactly one grab.
    if (!c.beeps) {
        EXPECT_TRUE(registry.isEnabled(ShortcutRegistry::dictation));
        ASSERT_EQ(grabs.active.size(), 1u) << "the shortcut is grabbed again";
    }
}

// Shared by the rows whose key lacks Ctrl, Alt or Super; Shift alone does not count, as the
// Shift+A row shows.
const char* const kNeedsModifier = "Shortcuts need a modifier key (Ctrl, Alt, or Super) plus another key. "
                                   "Function keys (F1-F12) work alone.";

// From the conflict messages, ptt "option" means Alt and "control" means Super, while "fn" is
// Right Ctrl, so Alt+D is allowed with it. Esc alone cancels but Ctrl+Esc is stored, and Shift is
// named before Ctrl. Each row's name becomes its test name.
INSTANTIATE_TEST_SUITE_P(Table, RecorderPresses,
    ::testing::Values(RecordCase{"escape_alone_cancels", "", Qt::Key_Escape, 0, "", "Alt + Space"},
        RecordCase{"shift_a_needs_modifier", "", Qt::Key_A, kShift, kNeedsModifier, "Alt + Space"},
        RecordCase{"plain_letter_needs_modifier", "", Qt::Key_D, 0, kNeedsModifier, "Alt + Space"},
        RecordCase{"f5_alone_is_stored", "", Qt::Key_F5, 0, "", "F5"},
        RecordCase{"ctrl_q_is_reserved", "", Qt::Key_Q, kCtrl, "This shortcut is reserved by the system.",
            "Alt + Space"},
        RecordCase{"super_space_is_reserved", "", Qt::Key_Space, kSuper,
            "This shortcut is reserved by the system.", "Alt + Space"},
        RecordCase{"alt_d_with_alt_ptt_conflicts", "option", Qt::Key_D, kAlt,
            "This conflicts with Push to Talk which uses Alt. Change Push to Talk first.", "Alt + Space"},
        RecordCase{"super_d_with_super_ptt_conflicts", "control", Qt::Key_D, kSuper,
            "This conflicts with Push to Talk which uses Super. Change Push to Talk first.", "Alt + Space"},
        RecordCase{"alt_d_with_right_ctrl_ptt_is_stored", "fn", Qt::Key_D, kAlt, "", "Alt + D"},
        RecordCase{"ctrl_shift_k_is_stored", "", Qt::Key_K, kCtrl | kShift, "", "Shift + Ctrl + K"},
        RecordCase{"escape_with_ctrl_is_a_shortcut", "", Qt::Key_Escape, kCtrl, "", "Ctrl + Esc"},
        RecordCase{"unknown_key_beeps", "", Qt::Key_MediaPlay, kCtrl, "", "Alt + Space", true}),
    [](const auto& param) { return std::string(param.param.name); });

// liveKeys lists the modifiers currently held; pressing a modifier key adds it even when the
// reported flags don't include it yet.
TEST_F(ShortcutEditors, LiveKeysFollowHeldModifiers)
{
    BrandedKeyRecorder recorder(ShortcutRegistry::dictation, registry, app.state.get());
    recorder.startRecording();
    // X11 reports the modifiers held before the key itself went down.
    EXPECT_TRUE(recorder.keyPressed(Qt::Key_Meta, 0));
    EXPECT_EQ(recorder.liveKeys(), QStringLiteral("Super"));
    EXPECT_TRUE(recorder.keyPressed(Qt::Key_Alt, kSuper));
    EXPECT_EQ(recorder.liveKeys(), QStringLiteral("Super + Alt"));
    // The flags still contain Super on release, yet the released key is dropped, leaving only Alt.
    recorder.keyReleased(Qt::Key_Meta, kSuper | kAlt);
    EXPECT_EQ(recorder.liveKeys(), QStringLiteral("Alt"));
    EXPECT_TRUE(recorder.isRecording());
    // Toggling while recording stops it and clears the live keys.
    recorder.toggle();
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_TRUE(recorder.liveKeys().isEmpty());
    EXPECT_FALSE(recorder.keyPressed(Qt::Key_A, kCtrl)) << "idle: keys pass on";
}

TEST_F(ShortcutEditors, ARefusedGrabIsShownBesideTheShortcut)
{
    // Simulates another program already holding Ctrl+J; ModifierFlag::command is the flag matched
    // by a Ctrl press here.
    grabs.taken.insert({Qt::Key_J, ModifierFlag::command});
    BrandedKeyRecorder recorder(ShortcutRegistry::dictation, registry, app.state.get());
    QSignalSpy problems(&recorder, &BrandedKeyRecorder::grabProblemChanged);
    recorder.startRecording();
    recorder.keyPressed(Qt::Key_J, kCtrl);
    // A refused grab doesn't block storing: the shortcut is saved and the problem is reported
    // separately.
    EXPECT_EQ(recorder.display(), QStringLiteral("Ctrl + J"));
    EXPECT_EQ(recorder.grabProblem(), QStringLiteral("Ctrl + J is already used by another program"));
    // Only at least one emission is required, not an exact count.
    EXPECT_GE(problems.count(), 1);

    // Recording a free combination afterwards clears the earlier problem.
    recorder.startRecording();
    recorder.keyPressed(Qt::Key_K, kCtrl);
    EXPECT_TRUE(recorder.grabProblem().isEmpty());
}

TEST_F(ShortcutEditors, LeavingWhileRecordingGivesTheShortcutsBack)
{
    {
        BrandedKeyRecorder recorder(ShortcutRegistry::dictation, registry, app.state.get());
        recorder.startRecording();
        // Recording switches push-to-talk off too, not just the shortcut being edited.
        EXPECT_FALSE(registry.isEnabled(ShortcutRegistry::pushToTalk));
    }
    // Destroying the recorder mid-recording re-enables both shortcuts and restores the single
    // grab.
    EXPECT_TRUE(registry.isEnabled(ShortcutRegistry::dictation));
    EXPECT_TRUE(registry.isEnabled(ShortcutRegistry::pushToTalk));
    EXPECT_EQ(grabs.active.size(), 1u);
}

// One push-to-talk choice. dictation is written raw into settings; before is the stored choice,
// after the expected stored value, alert the refusal text or "" when allowed.
struct PickCase {
    const char* name;
    const char* dictation; // stored "<mods> <key>", "" = default Alt+Space, "-" = cleared
    const char* before;
    const char* choice;
    const char* after;
    const char* alert;
};

class PickerChoices : public ShortcutEditors, public ::testing::WithParamInterface<PickCase> { };

TEST_P(PickerChoices, RefusesWhatDictationUses)
{
    const PickCase c = GetParam();
    // "-" clears dictation through the registry itself; "" leaves the default Alt+Space untouched.
    if (QByteArray(c.dictation) == "-")
        registry.setShortcut(ShortcutRegistry::dictation, std::nullopt);
    else if (*c.dictation)
        app.settings->setString(
            ShortcutRegistry::settingsKey(ShortcutRegistry::dictation), QString::fromUtf8(c.dictation));
    app.state->setPttModifier(QString::fromUtf8(c.before));
    // These two values come back as the arguments of changed, so the signal carries the state's
    // shortcut modifiers and key code, not the registry's dictation shortcut. The row "256 40"
    // stores the same numbers.
    app.state->setShortcutModifiers(0x100);
    app.state->setShortcutKeyCode(40);
    PTTModifierPicker picker(*app.state, registry);
    QSignalSpy changed(&picker, &PTTModifierPicker::changed);
    // A refused choice leaves both the setting and selected() at before, shows the alert and emits
    // nothing.
    picker.set(QString::fromUtf8(c.choice));
    EXPECT_EQ(app.settings->string(SettingsStore::Keys::pttModifier), QString::fromUtf8(c.after));
    EXPECT_EQ(picker.selected(), QString::fromUtf8(c.after));
    EXPECT_EQ(picker.alertMessage(), QString::fromUtf8(c.alert));
    EXPECT_EQ(picker.showAlert(), *c.alert != 0);
    // ASSERT rather than EXPECT so first() is never called on an empty spy.
    ASSERT_EQ(changed.count(), *c.alert ? 0 : 1);
    if (!*c.alert) {
        EXPECT_EQ(changed.first().at(0).toUInt(), 0x100u);
        EXPECT_EQ(changed.first().at(1).toUInt(), 40u);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PickerChoices,
    ::testing::Values(PickCase{"alt_refused_with_alt_space", "", "fn", "option", "fn",
                          "Dictation already uses Alt. Change the dictation shortcut first."},
        PickCase{"none_always_allowed", "", "fn", "none", "none", ""},
        PickCase{"right_ctrl_with_alt_space", "", "option", "fn", "fn", ""},
        PickCase{"alt_with_ctrl_k", "256 40", "fn", "option", "option", ""},
        PickCase{"alt_with_no_dictation_shortcut", "-", "none", "option", "option", ""}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(ShortcutEditors, PickerDisplaysTheStoredKey)
{
    PTTModifierPicker picker(*app.state, registry);
    const QList<QPair<QString, QString>> cases{
        {"option", "Alt"}, {"fn", "Right Ctrl"}, {"none", "Not set"}, {"control", "Alt"}, {"", "Alt"}};
    for (const auto& [stored, shown] : cases) {
        app.state->setPttModifier(stored);
        EXPECT_EQ(picker.currentDisplay(), shown) << stored.toStdString();
    }
    // Removing the key bypasses the state, so reload is needed; an absent key shows Right Ctrl,
    // unlike the empty string above.
    app.settings->remove(SettingsStore::Keys::pttModifier);
    picker.reload();
    EXPECT_EQ(picker.currentDisplay(), QStringLiteral("Right Ctrl"));
}

} // namespace
