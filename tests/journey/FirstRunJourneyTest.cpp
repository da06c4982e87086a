// The whole first-run journey with the real program, as a user goes through it:
// onboarding with sign-in in "the browser", permissions, a model from the model
// hub, shortcuts; then dictations into a real window by push-to-talk and by the
// toggle shortcut, Esc cancelling, a restart that keeps the session, and the
// session ended elsewhere bringing the onboarding back.
//
// Runs on the test services: Xvfb with openbox, the PulseAudio test microphone,
// PostgreSQL for the backend stand-in, the D-Bus session with the keyring.
#include "JourneyHarness.h"
#include "SoundServer.h"
#include "StandinProcess.h"
#include "TestHttp.h"
#include "TestHubServer.h"
#include "account/AuthManager.h"
#include "account/SessionStore.h"
#include "account/SupabaseClient.h"
#include "asr/engines/FluidTranscriptionEngine.h"
#include "core/Clock.h"

#include <QDateTime>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using namespace journey;

class FirstRunJourney : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Short-lived access tokens: the program refreshes every few seconds, so a
        // session ended elsewhere reaches it quickly.
        StandinProcess::Options options;
        options.accessTokenLifetimeSeconds = 75;
        s_standin = new StandinProcess(options);
        s_hub = new TestHubServer();
    }
    static void TearDownTestSuite()
    {
        delete s_hub;
        delete s_standin;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_standin->problem().isEmpty()) << s_standin->problem().toStdString();
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs the test X server";
        ASSERT_TRUE(SoundServer::isAvailable()) << "needs the test sound server";
        const QByteArray model = readFile(qEnvironmentVariable("QUILLVOX_JOURNEY_PARAKEET_NEMO"));
        ASSERT_FALSE(model.isEmpty()) << "no generated Parakeet model";
        s_hub->addFile(QStringLiteral("nvidia/parakeet-tdt-0.6b-v3"),
            QStringLiteral("parakeet-tdt-0.6b-v3.nemo"), {model, {}, {}});
        // A first launch: no session from an earlier run in the keyring.
        KeychainSessionStore keyring;
        bool cleared = false;
        keyring.clear([&cleared] { cleared = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return cleared; }, 10000));
        home = std::make_unique<ProgramHome>(
            Backend{s_standin->url().toString(), s_standin->publishableKey()}, s_hub->endpoint(), email);
        ASSERT_TRUE(home->problem().isEmpty()) << home->problem().toStdString();
    }

    // Speech played into the test microphone.
    void speak(const QString& words)
    {
        const QString wav = home->path(QStringLiteral("speech.wav"));
        ASSERT_TRUE(SoundServer::speak(words, wav));
        ASSERT_TRUE(SoundServer::play(wav, SoundServer::testSink()));
    }

    // What the command-line tool makes of the recording the program kept, with
    // the engine's clean-up of the text (the tool prints the recognizer's raw text).
    std::optional<QString> transcribeKeptRecording() const
    {
        const std::optional<QString> raw = run(qEnvironmentVariable("QUILLVOX_JOURNEY_TRANSCRIBE"),
            {QStringLiteral("parakeet"), home->recordingPath()}, home->environment(), 120000);
        if (!raw)
            return std::nullopt;
        return FluidTranscriptionEngine::cleanTranscription(*raw);
    }

    int dictationRows() const
    {
        const std::optional<QString> count = run(QStringLiteral("psql"),
            {s_standin->databaseConnInfo(), QStringLiteral("-tAc"),
                QStringLiteral("select count(*) from public.dictations")});
        return count ? count->toInt() : -1;
    }

    // Ctrl+Alt+D in the stored form: Ctrl (0x100) + Alt (0x800), key code 2.
    static inline const QString toggleShortcut = QStringLiteral("2304 2");

    int totalDictations() const { return home->setting(QStringLiteral("stats.totalDictations")).toInt(); }

    static inline StandinProcess* s_standin = nullptr;
    static inline TestHubServer* s_hub = nullptr;
    const QString email = QStringLiteral("journey.%1@example.com").arg(QDateTime::currentMSecsSinceEpoch());
    std::unique_ptr<ProgramHome> home;
};

TEST_F(FirstRunJourney, FromFirstLaunchToDictationAndBack)
{
    // The window manager keeps Alt+Space (its window menu) for itself, and the
    // program says so at start; this user has chosen Ctrl+Alt+D for dictation.
    home->setSetting(QStringLiteral("shortcuts/dictation"), toggleShortcut);
    std::unique_ptr<Watched> quillvox = home->launch();
    ASSERT_NE(quillvox, nullptr);
    {
        SCOPED_TRACE("first launch: onboarding, sign-in, permissions, model, shortcuts");
        const QString problem = home->completeOnboarding(*quillvox, ProgramHome::ModelStep::Download);
        ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return home->setting(QStringLiteral("onboardingCompletedVersion")).toInt() == 3; }, 10000));
        EXPECT_TRUE(readFile(home->path(QStringLiteral("browser.log"))).contains("pressed Continue"));
        EXPECT_EQ(s_hub->rangeHeaders().size(), 1) << "the model was downloaded once";
        EXPECT_EQ(quillvox->count("Toggle shortcut not active"), 0) << quillvox->output().toStdString();
        // The main application loads the selected model afresh.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return quillvox->count("[FluidEngine] Parakeet ready") >= 2; }, stepTimeoutMs));
    }

    TargetWindow target(home->environment());
    ASSERT_TRUE(target.open());
    {
        SCOPED_TRACE("push-to-talk into the focused window");
        ASSERT_EQ(focusWindow(TargetWindow::title), QString());
        const qsizetype from = quillvox->mark();
        const qsizetype targetMark = target.mark();
        ASSERT_TRUE(xdotool({QStringLiteral("keydown"), QStringLiteral("Control_R")}));
        ASSERT_TRUE(quillvox->waitFor("Start recording", from)) << quillvox->output().toStdString();
        speak(QStringLiteral("Hello from the first run journey."));
        ASSERT_TRUE(xdotool({QStringLiteral("keyup"), QStringLiteral("Control_R")}));
        ASSERT_TRUE(quillvox->waitFor("Result: ", from)) << quillvox->output().toStdString();

        const std::optional<QString> expected = transcribeKeptRecording();
        ASSERT_TRUE(expected.has_value());
        ASSERT_FALSE(expected->isEmpty()) << "the model heard nothing: nothing to compare";
        ASSERT_TRUE(target.waitForChange(targetMark)) << quillvox->output().toStdString();
        EXPECT_TRUE(QTest::qWaitFor([&] { return target.text() == *expected; }, 5000))
            << "pasted: " << target.text().toStdString() << "\nexpected: " << expected->toStdString();
        EXPECT_TRUE(QTest::qWaitFor([&] { return totalDictations() == 1; }, 10000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return dictationRows() == 1; }, 20000));
    }
    {
        SCOPED_TRACE("Esc during a recording cancels and pastes nothing");
        ASSERT_EQ(focusWindow(TargetWindow::title), QString());
        const qsizetype from = quillvox->mark();
        const qsizetype targetMark = target.mark();
        ASSERT_TRUE(xdotool({QStringLiteral("keydown"), QStringLiteral("Control_R")}));
        ASSERT_TRUE(quillvox->waitFor("Start recording", from));
        speak(QStringLiteral("This is cancelled."));
        ASSERT_TRUE(key(QStringLiteral("Escape")));
        ASSERT_TRUE(quillvox->waitFor("cancelRecording mode=recording", from))
            << quillvox->output().toStdString();
        ASSERT_TRUE(xdotool({QStringLiteral("keyup"), QStringLiteral("Control_R")}));
        QTest::qWait(3000);
        EXPECT_FALSE(target.changedSince(targetMark)) << target.text().toStdString();
        EXPECT_EQ(quillvox->count("Result: ", from), 0);
        EXPECT_EQ(totalDictations(), 1);
    }
    {
        SCOPED_TRACE("the toggle shortcut starts and stops a dictation");
        ASSERT_EQ(focusWindow(TargetWindow::title), QString());
        const QString before = target.text();
        const qsizetype from = quillvox->mark();
        const qsizetype targetMark = target.mark();
        ASSERT_TRUE(key(QStringLiteral("ctrl+alt+d")));
        ASSERT_TRUE(quillvox->waitFor("Start recording", from)) << quillvox->output().toStdString();
        speak(QStringLiteral("Toggled dictation works too."));
        ASSERT_TRUE(key(QStringLiteral("ctrl+alt+d")));
        ASSERT_TRUE(quillvox->waitFor("Result: ", from)) << quillvox->output().toStdString();
        const std::optional<QString> expected = transcribeKeptRecording();
        ASSERT_TRUE(expected.has_value());
        ASSERT_TRUE(target.waitForChange(targetMark));
        EXPECT_TRUE(QTest::qWaitFor([&] { return target.text() == before + *expected; }, 5000))
            << "field: " << target.text().toStdString()
            << "\nexpected: " << (before + *expected).toStdString();
        EXPECT_TRUE(QTest::qWaitFor([&] { return totalDictations() == 2; }, 10000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return dictationRows() == 2; }, 20000));
    }
    {
        SCOPED_TRACE("a restart restores the session without onboarding");
        quillvox->stop();
        quillvox = home->launch();
        ASSERT_NE(quillvox, nullptr);
        ASSERT_TRUE(quillvox->waitFor("Loading FluidEngine model: parakeet"))
            << quillvox->output().toStdString();
        ASSERT_TRUE(quillvox->waitFor("[FluidEngine] Parakeet ready"));
        EXPECT_EQ(quillvox->count("Showing onboarding"), 0) << quillvox->output().toStdString();
    }
    {
        SCOPED_TRACE("signing out in the settings window brings the onboarding back");
        const qsizetype from = quillvox->mark();
        // The account button at the foot of the sidebar, then "Sign Out" in its menu.
        ASSERT_EQ(clickInWindow(QStringLiteral("Quillvox"), 840, 580, 40, 554), QString());
        QTest::qWait(500);
        ASSERT_EQ(clickInWindow(QStringLiteral("Quillvox"), 840, 580, 62, 522), QString());
        ASSERT_TRUE(quillvox->waitFor("Signed out — closing everything, showing onboarding", from))
            << quillvox->output().toStdString();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return !home->setting(QStringLiteral("onboardingCompletedVersion")).isValid(); }, 10000));
        // Back in through the onboarding; the model stays loaded.
        const QString problem
            = home->completeOnboarding(*quillvox, ProgramHome::ModelStep::AlreadyActive, from);
        ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    }
    {
        SCOPED_TRACE("the session ended on every device brings the onboarding back");
        // The user signs out everywhere from another device; the program learns
        // it at its next token refresh.
        AuthManager other(new SupabaseClient(BackendConfig{s_standin->url(), s_standin->publishableKey()}),
            new MemorySessionStore, Clock::system());
        QUrl opened;
        other.setUrlOpener([&opened](const QUrl& url) {
            opened = url;
            return true;
        });
        other.signInWithGoogle();
        ASSERT_TRUE(other.handleCallbackUrl(TestHttp::playConsent(opened, email)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return other.isSignedIn(); }, 15000));
        bool signedOut = false;
        const qsizetype from = quillvox->mark();
        other.signOut([&signedOut] { signedOut = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return signedOut; }, 15000));
        ASSERT_TRUE(quillvox->waitFor("Signed out — closing everything, showing onboarding", from, 90000))
            << quillvox->output().toStdString();
        ASSERT_TRUE(quillvox->waitFor("Showing onboarding", from));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return !home->setting(QStringLiteral("onboardingCompletedVersion")).isValid(); }, 10000));
    }
}

} // namespace
