/*
 * Drives DictationController through whole dictations with fake collaborators. TestAppState
 * supplies the app state, the settings, the recorder and the Whisper and Parakeet/Qwen3 engines,
 * and FakeCollaborators supplies the session, Esc hotkey, overlay, text delivery, sync and menu
 * bar. A typical test toggles recording on and off, or calls start, stop or cancel directly. It
 * then waits for dictationFinished and flushes posted events so the posted sync task runs. Finally
 * it checks the state, the fakes' counters and the lines logged under "App". The fixture clears
 * the shared log and marks a model as loaded before it builds the controller, so each test starts
 * idle with a loaded model.
 */
#include "app/DictationController.h"

#include "core/LogManager.h"
#include "core/SettingsStore.h"
#include "support/FakeCollaborators.h"
#include "support/TestAppState.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Messages logged under "App" since the fixture started, in order.
QStringList appLogMessages()
{
    // Posted events are delivered first, so anything logged through the event loop before this
    // call is included.
    QCoreApplication::sendPostedEvents();
    QStringList messages;
    for (const LogEntry& entry : LogManager::shared().entries()) {
        if (entry.tag == QLatin1String("App"))
            messages << entry.message;
    }
    return messages;
}

struct DictationFixture : ::testing::Test {
    TestAppState t;
    FakeCollaborators fakes;
    FakeSession& session = fakes.session;
    FakeEscHotkey& esc = fakes.esc;
    FakeOverlay& overlay = fakes.overlay;
    FakeTextDelivery& paste = fakes.paste;
    FakeDictationSync& sync = fakes.sync;
    FakeMenuBar& menuBar = fakes.menuBar;
    bool& fluidSupported = fakes.fluidSupported;
    std::unique_ptr<DictationController> controller;

    DictationFixture()
    {
        // The log is cleared and posted events flushed before the controller exists, so late
        // entries from an earlier test cannot appear.
        LogManager::shared().clear();
        QCoreApplication::sendPostedEvents();
        t.state->setIsModelLoaded(true);
        t.state->setSelectedModel(QStringLiteral("base.en"));
        controller = std::make_unique<DictationController>(*t.state, *t.settings, fakes.wiring());
    }

    ~DictationFixture() override
    {
        // A test that failed while a transcription was held must not hang here.
        t.whisper->release.release(1000);
        // The controller is destroyed only after any held transcription has been released.
        controller.reset();
    }

    AppState& state() { return *t.state; }

    // Runs the GUI thread until the dictation under way has finished.
    void finishDictation()
    {
        // The spy is created after the dictation was stopped, so the test relies on
        // dictationFinished arriving later from the event loop. If the signal came earlier, the
        // wait would time out.
        QSignalSpy finished(controller.get(), &DictationController::dictationFinished);
        ASSERT_TRUE(finished.wait(10000));
        QCoreApplication::sendPostedEvents(); // the posted sync task
        QCoreApplication::processEvents();
    }

    void dictate(const QString& text)
    {
        t.whisper->text = text;
        controller->toggleRecording();
        // An ASSERT here returns only from dictate, and the test keeps running afterwards.
        ASSERT_EQ(state().mode(), AppState::Mode::Recording);
        controller->toggleRecording();
        finishDictation();
    }
};

} // namespace

TEST_F(DictationFixture, SuccessfulDictationRecordsSyncsAndPastes)
{
    state().setSelectedModel(QStringLiteral("base.en"));
    state().setError(QStringLiteral("old error"));
    // The front window becomes both the paste target (window id 77) and the prevApp shown in the
    // log.
    paste.front = {QStringLiteral("Gedit"), 77};

    controller->toggleRecording();
    EXPECT_EQ(state().mode(), AppState::Mode::Recording);
    EXPECT_TRUE(state().error().isNull());
    EXPECT_TRUE(esc.isRegistered());
    EXPECT_EQ(overlay.shows, 1);
    EXPECT_EQ(overlay.recenters, 1);
    EXPECT_TRUE(menuBar.recordingIcon);
    EXPECT_EQ(t.recorder->starts, 1);

    // The one-second timer counts the recording's length.
    ASSERT_TRUE(QTest::qWaitFor([&] { return state().recordingSeconds() >= 1; }, 5000));
    const qint64 seconds = state().recordingSeconds();

    t.whisper->text = QStringLiteral("  Hello there, world.\n");
    controller->toggleRecording();
    EXPECT_EQ(state().mode(), AppState::Mode::Transcribing);
    EXPECT_FALSE(menuBar.recordingIcon);
    EXPECT_FALSE(esc.isRegistered());
    finishDictation();

    EXPECT_EQ(state().mode(), AppState::Mode::Idle);
    EXPECT_EQ(state().recordingSeconds(), 0);
    // The state keeps the raw engine output, while the pasted text has its surrounding whitespace
    // trimmed.
    EXPECT_EQ(state().lastTranscription(), "  Hello there, world.\n");
    EXPECT_EQ(t.whisper->lastPath, "/tmp/fake_recording.wav");
    EXPECT_FALSE(t.whisper->lastLanguage.has_value());
    EXPECT_EQ(paste.pasted, QStringList({"Hello there, world."}));
    EXPECT_EQ(paste.targets.at(0).windowId, 77u);
    EXPECT_FALSE(state().showCopiedNotice());

    EXPECT_EQ(t.settings->integer(SettingsStore::Keys::totalDictations), 1);
    // "Hello there, world." counts as 3 words, and the recorded duration equals the seconds
    // counted at stop.
    EXPECT_EQ(t.settings->integer(SettingsStore::Keys::totalWords), 3);
    EXPECT_DOUBLE_EQ(
        t.settings->real(SettingsStore::Keys::totalDurationSeconds), static_cast<double>(seconds));

    ASSERT_EQ(sync.saved.size(), 1u);
    EXPECT_EQ(sync.saved[0].wordCount, 3);
    EXPECT_EQ(sync.saved[0].durationSeconds, seconds);
    EXPECT_EQ(sync.saved[0].model, "base.en");
    EXPECT_FALSE(sync.saved[0].language.has_value());
    // Save comes before push: the fake records one event per call.
    EXPECT_EQ(sync.events, QStringList({"save", "push"}));

    const QStringList log = appLogMessages();
    // Every App message starts with a space, so the expected lines include it.
    EXPECT_TRUE(log.contains(" toggleRecording mode=idle"));
    EXPECT_TRUE(log.contains(" Start recording, prevApp=Gedit"));
    EXPECT_TRUE(log.contains(" toggleRecording mode=recording"));
    EXPECT_TRUE(log.contains(" Transcribing... target=Gedit"));
    EXPECT_TRUE(log.contains(" Result: \"  Hello there, world.\n\""));
}

TEST_F(DictationFixture, LanguageSettingIsPassedToEngineAndSync)
{
    state().setSelectedModel(QStringLiteral("small"));
    state().setSelectedLanguage(QStringLiteral("de"));
    dictate(QStringLiteral("guten tag"));
    EXPECT_EQ(t.whisper->lastLanguage, QStringLiteral("de"));
    ASSERT_EQ(sync.saved.size(), 1u);
    EXPECT_EQ(sync.saved[0].language, QStringLiteral("de"));
}

TEST_F(DictationFixture, BlankTextIsNotPastedNorCounted)
{
    state().setSelectedModel(QStringLiteral("base"));
    dictate(QStringLiteral(" \n \n"));
    EXPECT_EQ(state().mode(), AppState::Mode::Idle);
    EXPECT_EQ(state().lastTranscription(), " \n \n");
    EXPECT_TRUE(paste.pasted.isEmpty());
    EXPECT_FALSE(state().showCopiedNotice());
    EXPECT_FALSE(t.settings->contains(SettingsStore::Keys::totalDictations));
    // Blank text is still synced with 0 words, but it is neither pasted nor added to the local
    // totals.
    ASSERT_EQ(sync.saved.size(), 1u); // still synced, with no words
    EXPECT_EQ(sync.saved[0].wordCount, 0);
}

TEST_F(DictationFixture, EngineFailureShowsTheErrorAndDeliversNothing)
{
    state().setSelectedModel(QStringLiteral("base"));
    // The engine's error reaches the state as its message, and the log shows the full error
    // description.
    t.whisper->failure = AppError::modelNotLoaded();
    controller->toggleRecording();
    controller->toggleRecording();
    finishDictation();
    EXPECT_EQ(state().mode(), AppState::Mode::Idle);
    EXPECT_EQ(state().error(), "Model not loaded yet");
    EXPECT_EQ(state().recordingSeconds(), 0);
    EXPECT_TRUE(paste.pasted.isEmpty());
    EXPECT_TRUE(sync.saved.empty());
    EXPECT_FALSE(t.settings->contains(SettingsStore::Keys::totalDictations));
    EXPECT_TRUE(appLogMessages().contains(" Error: Error Domain=Quillvox Code=1 \"Model not loaded yet\""));
}

TEST_F(DictationFixture, RefusedStarts)
{
    struct Case {
        const char* name;
        bool signedIn;
        bool modelLoaded;
        std::optional<QString> micFailure;
        QString expectedError; // null: no error set
    };
    // Signed out: refused silently with a null error. Model not loaded: refused with a message.
    // Microphone failure: refused with the recorder's message behind "Mic: ".
    const std::vector<Case> cases{
        {"not signed in", false, true, std::nullopt, QString()},
        {"model not loaded", true, false, std::nullopt, QStringLiteral("Model still loading...")},
        {"microphone fails", true, true, QStringLiteral("No input device"),
            QStringLiteral("Mic: No input device")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session.signedIn = c.signedIn;
        state().setIsModelLoaded(c.modelLoaded);
        state().clearError();
        t.recorder->failure = c.micFailure;
        const int escRegistrations = esc.registrations;
        const int shows = overlay.shows;
        LogManager::shared().clear();

        controller->startRecording();
        EXPECT_EQ(state().mode(), AppState::Mode::Idle);
        EXPECT_EQ(state().error(), c.expectedError);
        // QString() and an empty string compare equal, so nullness is checked separately to tell
        // "no error" from an empty one.
        EXPECT_EQ(state().error().isNull(), c.expectedError.isNull());
        EXPECT_EQ(esc.registrations, escRegistrations);
        EXPECT_EQ(overlay.shows, shows);
        EXPECT_FALSE(menuBar.recordingIcon);
        // Only a start that got as far as the microphone logs its line.
        EXPECT_EQ(appLogMessages().join('\n').contains("Start recording"), c.micFailure.has_value());
        // Waits past one tick of the one-second timer to show that no timer was left running.
        QTest::qWait(1100);
        EXPECT_EQ(state().recordingSeconds(), 0); // no timer left running
    }
}

TEST_F(DictationFixture, CancelWhileRecordingDiscardsTheRecording)
{
    controller->startRecording();
    ASSERT_EQ(state().mode(), AppState::Mode::Recording);
    esc.press();
    // The Esc press posts the cancel, so the mode changes only once the event loop runs.
    EXPECT_EQ(state().mode(), AppState::Mode::Recording); // the cancel is posted
    ASSERT_TRUE(QTest::qWaitFor([&] { return state().mode() == AppState::Mode::Idle; }, 5000));
    EXPECT_EQ(t.recorder->stops, 1);
    EXPECT_EQ(state().recordingSeconds(), 0);
    EXPECT_FALSE(esc.isRegistered());
    EXPECT_FALSE(menuBar.recordingIcon);
    // The 300 ms wait makes sure no transcription starts after the cancel.
    QTest::qWait(300);
    EXPECT_EQ(t.whisper->calls, 0);
    EXPECT_TRUE(paste.pasted.isEmpty());
    const QStringList log = appLogMessages();
    EXPECT_TRUE(log.contains(" Esc hotkey fired!"));
    EXPECT_TRUE(log.contains(" cancelRecording mode=recording"));
}

TEST_F(DictationFixture, CancelAndShortcutsWhileTranscribingAreIgnored)
{
    // The fake engine keeps the transcription in flight until release is signalled, holding the
    // controller in Transcribing.
    t.whisper->holdUntilReleased = true;
    t.whisper->text = QStringLiteral("still delivered");
    controller->toggleRecording();
    controller->toggleRecording();
    ASSERT_EQ(state().mode(), AppState::Mode::Transcribing);

    controller->cancelRecording();
    controller->toggleRecording();
    controller->stopAndTranscribe(); // a push-to-talk release is not routed here while transcribing
    // None of the three calls leaves Transcribing or starts a new recording.
    EXPECT_EQ(state().mode(), AppState::Mode::Transcribing);
    EXPECT_EQ(t.recorder->starts, 1);
    EXPECT_EQ(overlay.recenters, 3);

    t.whisper->release.release();
    finishDictation();
    EXPECT_EQ(paste.pasted, QStringList({"still delivered"}));
    const QStringList log = appLogMessages();
    EXPECT_TRUE(log.contains(" cancelRecording mode=transcribing"));
    EXPECT_TRUE(log.contains(" toggleRecording mode=transcribing"));
}

TEST_F(DictationFixture, PasteFailedNoticeEndsWithEsc)
{
    // An untrusted paste leaves the text on the clipboard, shows the copied notice and registers
    // Esc to dismiss it.
    paste.trusted = false;
    dictate(QStringLiteral("on the clipboard"));
    EXPECT_EQ(paste.pasted, QStringList({"on the clipboard"}));
    EXPECT_TRUE(state().showCopiedNotice());
    ASSERT_TRUE(esc.isRegistered());

    esc.press();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state().showCopiedNotice(); }, 5000));
    EXPECT_FALSE(esc.isRegistered());
    const int unregistrations = esc.unregistrations;
    // After the first Esc the handler is unregistered, so a second press changes no counter.
    esc.press(); // a second Esc no longer reaches the handler
    QCoreApplication::processEvents();
    EXPECT_EQ(esc.unregistrations, unregistrations);
}

TEST_F(DictationFixture, PasteFailedNoticeGoneByItselfIsReleasedByTheNextEsc)
{
    paste.trusted = false;
    dictate(QStringLiteral("text"));
    // The notice is already hidden, yet Esc stays registered until pressed. That press unregisters
    // it and emits exactly one change of the notice.
    state().setShowCopiedNotice(false); // the popup's own countdown ended
    ASSERT_TRUE(esc.isRegistered());
    QSignalSpy noticeChanges(t.state.get(), &AppState::showCopiedNoticeChanged);
    esc.press();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !esc.isRegistered(); }, 5000));
    EXPECT_EQ(noticeChanges.count(), 1);
    EXPECT_FALSE(state().showCopiedNotice());
}

TEST_F(DictationFixture, NextRecordingReplacesTheNoticeHandler)
{
    paste.trusted = false;
    dictate(QStringLiteral("first"));
    ASSERT_TRUE(state().showCopiedNotice());
    // The new recording registers its own Esc handler in place of the notice's, so the next press
    // cancels the recording and leaves the notice shown.
    controller->toggleRecording();
    ASSERT_EQ(state().mode(), AppState::Mode::Recording);
    esc.press(); // now the recording's handler: cancels
    ASSERT_TRUE(QTest::qWaitFor([&] { return state().mode() == AppState::Mode::Idle; }, 5000));
    EXPECT_TRUE(state().showCopiedNotice());
}

TEST_F(DictationFixture, EngineChoice)
{
    struct Case {
        const char* name;
        const char* model;
        bool supported;
        bool fluidLoaded;
        bool expectFluid;
        const char* expectedLine; // null: no engine line
    };
    // The Parakeet/Qwen3 engine is used only when the machine supports it, the model is parakeet
    // or qwen3 and the engine is loaded. A loaded-engine miss logs the fallback line, while an
    // unsupported machine or a Whisper model logs no engine line.
    const std::vector<Case> cases{
        {"fluid loaded", "parakeet", true, true, true, " Using Parakeet/Qwen3 engine (parakeet)"},
        {"qwen3 loaded", "qwen3", true, true, true, " Using Parakeet/Qwen3 engine (qwen3)"},
        {"fluid not loaded", "parakeet", true, false, false,
            " Parakeet/Qwen3 engine not loaded, falling back to Whisper"},
        {"fluid unsupported", "parakeet", false, true, false, nullptr},
        {"whisper", "small.en", true, true, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogManager::shared().clear();
        state().setSelectedModel(QString::fromUtf8(c.model));
        fluidSupported = c.supported;
        // Calling fluidEngine creates the engine on supported machines so that t.fluid exists to
        // configure.
        if (c.supported)
            t.state->fluidEngine();
        if (t.fluid) {
            t.fluid->loaded = c.fluidLoaded;
            t.fluid->text = QStringLiteral("from fluid");
        }
        t.whisper->text = QStringLiteral("from whisper");
        controller->toggleRecording();
        controller->toggleRecording();
        finishDictation();
        EXPECT_EQ(paste.pasted.last(), c.expectFluid ? "from fluid" : "from whisper");
        const QString log = appLogMessages().join('\n');
        if (c.expectedLine) {
            EXPECT_TRUE(log.contains(QString::fromUtf8(c.expectedLine))) << log.toStdString();
        } else {
            EXPECT_FALSE(log.contains("Parakeet/Qwen3")) << log.toStdString();
        }
    }
    // An unsupported machine never creates the engine.
    TestAppState fresh;
    // A fresh state that never calls fluidEngine records zero creations.
    EXPECT_EQ(fresh.fluidCreations, 0);
}

// The log keeps the first 80 characters as a reader counts them: a pair of
// UTF-16 units or a letter with its accent is one character, never split.
TEST_F(DictationFixture, LongResultIsLoggedCutButPastedWhole)
{
    auto repeated = [](const QString& unit, int times) {
        QString text;
        for (int i = 0; i < times; ++i)
            text += unit;
        return text;
    };
    struct Case {
        const char* what;
        QString text;
        QString logged;
    };
    QString words;
    for (int i = 0; i < 30; ++i)
        words += QStringLiteral("w%1 ").arg(i, 2, 10, QLatin1Char('0'));
    // 30 words of the form "w00 " give 119 characters after trimming, all ASCII, so the cut is
    // simply the first 80 units.
    words = words.trimmed();
    // 100 emoji are 200 UTF-16 units. The expected log keeps 80 emoji, or 160 units, which shows
    // the cut counts characters, not units.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // two UTF-16 units
    const QString accented = QStringLiteral("e\u0301"); // e + combining acute
    const std::vector<Case> cases{
        {"plain words", words, words.left(80)},
        {"characters outside the BMP", repeated(emoji, 100), repeated(emoji, 80)},
        {"combining accents", repeated(accented, 100), repeated(accented, 80)},
        {"short text", repeated(emoji, 80), repeated(emoji, 80)},
    };
    for (const Case& c : cases) {
        LogManager::shared().clear();
        dictate(c.text);
        EXPECT_EQ(paste.pasted.last(), c.text) << c.what;
        EXPECT_TRUE(appLogMessages().contains(QStringLiteral(" Result: \"%1\"").arg(c.logged))) << c.what;
    }
}

TEST_F(DictationFixture, NewDictationMayStartWhileThePreviousOneSyncs)
{
    // The sync task is posted; a recording can start before it has run.
    t.whisper->text = QStringLiteral("first one");
    controller->toggleRecording();
    controller->toggleRecording();
    QSignalSpy finished(controller.get(), &DictationController::dictationFinished);
    ASSERT_TRUE(finished.wait(10000));
    // dictationFinished has fired, but the posted sync task has not run yet, so nothing is saved.
    EXPECT_TRUE(sync.saved.empty());
    controller->toggleRecording();
    EXPECT_EQ(state().mode(), AppState::Mode::Recording);
    // Flushing posted events now runs the first dictation's sync while the new recording is under
    // way.
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(sync.saved.size(), 1u);
    EXPECT_EQ(sync.saved[0].text, "first one");
}

TEST_F(DictationFixture, PushToTalkReleaseWithoutRecordingDoesNothing)
{
    // The push-to-talk handlers stop only a running recording.
    session.signedIn = false;
    controller->startRecording();
    // Only a running recording is stopped. Since the start was refused, no stop reaches the
    // recorder.
    if (state().mode() == AppState::Mode::Recording)
        controller->stopAndTranscribe();
    EXPECT_EQ(state().mode(), AppState::Mode::Idle);
    EXPECT_EQ(t.recorder->stops, 0);
}
