// The first-run flow: its steps and footer rules, the permission poll, the model
// rows and their downloads, completion; and the real window walked through with
// the keyboard, photographed step by step in both palettes.
#include "account/AuthManager.h"
#include "account/SessionStore.h"
#include "account/SupabaseClient.h"
#include "core/Clock.h"
#include "core/LogManager.h"
#include "core/SettingsStore.h"
#include "core/Shortcut.h"
#include "support/TestAppState.h"
#include "ui/onboarding/OnboardingModel.h"
#include "ui/onboarding/OnboardingPanel.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Runs pending events so queued entries are included, then keeps the messages with this tag in
// logging order.
QStringList logged(const QString& tag)
{
    QCoreApplication::processEvents();
    QStringList messages;
    for (const LogEntry& entry : LogManager::shared().entries())
        if (entry.tag == tag)
            messages << entry.message;
    return messages;
}

// SetUp builds the fluid engine up front and holds its loads, marks both models as not downloaded
// and no model as loaded, so every download waits for finishHeldDownload.
class OnboardingFlow : public ::testing::Test {
protected:
    TestAppState app;
    bool signedIn = false;
    int soundSettingsOpened = 0;
    int relaunches = 0;
    std::unique_ptr<OnboardingModel> model;

    void SetUp() override
    {
        LogManager::shared().clear();
        app.state->fluidEngine();
        app.fluid->holdLoads = true;
        app.fluid->parakeetDownloaded = false;
        app.fluid->qwen3Downloaded = false;
        app.state->setIsModelLoaded(false);
    }

    // isSignedIn reads the fixture flag each time it is asked, so a test changes signedIn and then
    // tells the model; each call replaces model, destroying the one an earlier reference points
    // to.
    OnboardingModel& make()
    {
        OnboardingModel::Actions actions;
        actions.isSignedIn = [this] { return signedIn; };
        actions.fluidEngineSupported = [] { return true; };
        actions.openSoundSettings = [this] {
            ++soundSettingsOpened;
            return true;
        };
        actions.inputControlHelp = [] { return QStringLiteral("No XTest on this display."); };
        actions.resetAndRelaunch = [this] { ++relaunches; };
        actions.dictationShortcut
            = [] { return ShortcutText::linuxText(ShortcutText::displayText(Shortcut::defaultDictation())); };
        model = std::make_unique<OnboardingModel>(
            *app.state, *app.settings, app.permissions, std::move(actions));
        // The model starts its work from appeared, so make calls it before any test step.
        model->appeared();
        return *model;
    }

    // The callback is moved out and cleared before it runs, so heldLoad is non-null afterwards
    // only if that completion started another load.
    void finishHeldDownload(const std::optional<AppError>& failure = std::nullopt)
    {
        ASSERT_TRUE(app.fluid->heldLoad);
        auto done = std::move(app.fluid->heldLoad);
        app.fluid->heldLoad = nullptr;
        done(failure);
    }

    // A linear search by "id"; an unknown id gives an empty map, whose values read as false or 0.
    QVariantMap row(const QString& id)
    {
        for (const QVariant& entry : model->modelRows())
            if (entry.toMap().value("id") == id)
                return entry.toMap();
        return {};
    }
};

// Steps run from 0 for sign-in to 3 for shortcuts; go clamps 7 to 3 and −3 to 0, and the step
// reached is stored in the settings.
TEST_F(OnboardingFlow, StepsBackAndSignIn)
{
    // Signed out: the flow starts at sign-in and waits there; signing in moves on.
    OnboardingModel& flow = make();
    EXPECT_EQ(flow.step(), 0);
    EXPECT_FALSE(flow.canGoBack());
    flow.continueForward(); // no forward button on the sign-in step
    EXPECT_EQ(flow.step(), 0);
    signedIn = true;
    flow.signInStateChanged();
    EXPECT_EQ(flow.step(), 1);
    EXPECT_EQ(app.settings->integer(SettingsStore::Keys::onboardingStep), 1);
    // Signed in, the sign-in step is never offered again.
    EXPECT_FALSE(flow.canGoBack());
    flow.back();
    EXPECT_EQ(flow.step(), 1);
    flow.go(7);
    EXPECT_EQ(flow.step(), 3);
    flow.back();
    EXPECT_EQ(flow.step(), 2);
    flow.go(-3); // clamped to the steps there are; only "Back" keeps to the lowest allowed
    EXPECT_EQ(flow.step(), 0);

    // A window opened for a signed-in user goes straight to the permissions.
    signedIn = true;
    // With no stored step, a new model picks its start from the sign-in state.
    app.settings->remove(SettingsStore::Keys::onboardingStep);
    EXPECT_EQ(make().step(), 1);
    // Signed out, "Back" from the permissions returns to sign-in.
    signedIn = false;
    app.settings->setInteger(SettingsStore::Keys::onboardingStep, 1);
    OnboardingModel& signedOut = make();
    EXPECT_TRUE(signedOut.canGoBack());
    signedOut.back();
    EXPECT_EQ(signedOut.step(), 0);
}

// Grants are read only by a timer every permissionPollMs, so a change is invisible a quarter
// interval later and seen within three intervals; Continue needs both.
TEST_F(OnboardingFlow, PermissionsContinueWaitsForBothGrantsSeenByThePoll)
{
    signedIn = true;
    app.permissions.microphone = PermissionProbe::Denied;
    app.permissions.inputControl = false;
    OnboardingModel& flow = make();
    ASSERT_EQ(flow.step(), 1);
    EXPECT_FALSE(flow.canContinue());
    flow.continueForward();
    EXPECT_EQ(flow.step(), 1);

    app.permissions.microphone = PermissionProbe::Authorized;
    QTest::qWait(OnboardingModel::permissionPollMs / 4);
    EXPECT_FALSE(flow.micGranted()) << "read only by the poll";
    ASSERT_TRUE(QTest::qWaitFor([&] { return flow.micGranted(); }, 3 * OnboardingModel::permissionPollMs));
    EXPECT_FALSE(flow.canContinue());
    app.permissions.inputControl = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return flow.canContinue(); }, 3 * OnboardingModel::permissionPollMs));
    flow.continueForward();
    EXPECT_EQ(flow.step(), 2);
}

// Denied microphone access shows an error, opens the sound settings and logs the status; the
// input-control action only fetches the help text.
TEST_F(OnboardingFlow, PermissionActionsSayWhatToDo)
{
    signedIn = true;
    app.permissions.microphone = PermissionProbe::Denied;
    app.permissions.inputControl = false;
    OnboardingModel& flow = make();
    flow.microphoneAction();
    EXPECT_TRUE(flow.micError().startsWith(QStringLiteral("Quillvox needs microphone access.")));
    EXPECT_EQ(soundSettingsOpened, 1);
    EXPECT_TRUE(
        logged(QStringLiteral("Onboard"))
            .contains(QStringLiteral("Mic status: 2 (0=notDetermined,1=restricted,2=denied,3=authorized)")));
    flow.dismissMicError();
    EXPECT_TRUE(flow.micError().isEmpty());

    flow.accessibilityAction();
    EXPECT_EQ(flow.inputControlHelp(), QStringLiteral("No XTest on this display."));

    // The reset re-reads both and relaunches only while one is still missing.
    flow.resetPermissions();
    EXPECT_EQ(relaunches, 1);
    app.permissions.microphone = PermissionProbe::Authorized;
    app.permissions.inputControl = true;
    flow.resetPermissions();
    EXPECT_EQ(relaunches, 1);
    EXPECT_TRUE(flow.canContinue());
}

// "qwen3" is selected but "parakeet" finishes downloading first, so it becomes the selected and
// loaded model; Continue waits while any download runs.
TEST_F(OnboardingFlow, FirstDownloadedModelBecomesActiveAndContinueWaitsForDownloads)
{
    signedIn = true;
    app.state->setSelectedModel(QStringLiteral("qwen3"));
    OnboardingModel& flow = make();
    flow.go(2);
    flow.checkExistingModels();
    EXPECT_FALSE(row("parakeet").value("isDownloaded").toBool());
    EXPECT_FALSE(flow.canContinue());

    flow.downloadModel(QStringLiteral("parakeet"));
    // Only one load is held after this, so the second call started nothing.
    flow.downloadModel(QStringLiteral("parakeet")); // ignored while running
    EXPECT_TRUE(row("parakeet").value("isDownloading").toBool());
    app.fluid->heldProgress(0.25);
    EXPECT_DOUBLE_EQ(row("parakeet").value("progress").toDouble(), 0.25);
    finishHeldDownload();
    EXPECT_EQ(app.state->selectedModel(), QStringLiteral("parakeet"));
    EXPECT_TRUE(app.state->isModelLoaded());
    EXPECT_EQ(app.state->loadedModelName(), QStringLiteral("parakeet"));
    EXPECT_TRUE(row("parakeet").value("isActive").toBool());
    EXPECT_EQ(flow.activeModelName(), QStringLiteral("Parakeet"));
    EXPECT_TRUE(flow.canContinue());

    // A second download keeps the first active, and Continue waits for it.
    flow.downloadModel(QStringLiteral("qwen3"));
    EXPECT_FALSE(flow.canContinue());
    // The failed download leaves "parakeet" loaded, sets the state's error and logs it under
    // "Onboarding".
    finishHeldDownload(
        AppError(QStringLiteral("Qwen3-ASR is not available in this version of Quillvox yet.")));
    EXPECT_EQ(
        app.state->error(), QStringLiteral("Qwen3-ASR is not available in this version of Quillvox yet."));
    EXPECT_FALSE(row("qwen3").value("isDownloading").toBool());
    EXPECT_FALSE(row("qwen3").value("isDownloaded").toBool());
    EXPECT_EQ(app.state->loadedModelName(), QStringLiteral("parakeet"));
    EXPECT_TRUE(flow.canContinue());
    EXPECT_TRUE(
        logged(QStringLiteral("Onboarding"))
            .contains(QStringLiteral(
                "Download error for qwen3: Qwen3-ASR is not available in this version of Quillvox yet.")));

    // Models already on disk are found; "Use" selects and loads one.
    app.fluid->qwen3Downloaded = true;
    flow.checkExistingModels();
    EXPECT_TRUE(row("qwen3").value("isDownloaded").toBool());
    flow.useModel(QStringLiteral("qwen3"));
    EXPECT_EQ(app.state->selectedModel(), QStringLiteral("qwen3"));
    // Continue needs the selected model to be the loaded one, and this load is still held.
    EXPECT_FALSE(flow.canContinue()) << "the selected model is not the loaded one yet";
    finishHeldDownload();
    EXPECT_EQ(app.state->loadedModelName(), QStringLiteral("qwen3"));
    EXPECT_TRUE(flow.canContinue());
}

// getStarted does nothing before step 3; there it stores version 3, removes the stored step and
// emits completed once.
TEST_F(OnboardingFlow, GetStartedStoresTheCompletedVersionAndForgetsTheStep)
{
    signedIn = true;
    OnboardingModel& flow = make();
    QSignalSpy completed(&flow, &OnboardingModel::completed);
    flow.getStarted(); // only from the last step
    EXPECT_EQ(completed.count(), 0);
    flow.go(3);
    flow.getStarted();
    EXPECT_EQ(completed.count(), 1);
    EXPECT_EQ(app.settings->integer(SettingsStore::Keys::onboardingCompletedVersion), 3);
    EXPECT_FALSE(app.settings->contains(SettingsStore::Keys::onboardingStep));
}

// The window itself, on the test's own X server: each step's main button has the
// keyboard focus, so Return walks the whole flow.
class OnboardingWindowTest : public OnboardingFlow {
protected:
    // A sign-in object with nothing under way (its backend is never asked).
    AuthManager auth{new SupabaseClient(BackendConfig{
                         QUrl(QStringLiteral("http://127.0.0.1:9")), QStringLiteral("sb_publishable_test")}),
        new MemorySessionStore, Clock::system()};
    // Owns the model once open moves it in, which leaves the fixture's model null.
    std::unique_ptr<OnboardingPanel> panel;

    // The window must be exposed within 5 s; a failure is recorded and the panel is still
    // returned.
    OnboardingPanel& open()
    {
        make();
        panel = std::make_unique<OnboardingPanel>(std::move(model), &auth);
        panel->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&panel->window(), 5000));
        return *panel;
    }

    // True only when the QML root loaded with no errors.
    bool loaded() const
    {
        return panel && panel->window().rootObject() && panel->window().errors().isEmpty();
    }

    // Items made by repeaters are visual children only: search the item tree.
    static QQuickItem* findItem(QQuickItem* parent, const QString& name)
    {
        for (QQuickItem* child : parent->childItems()) {
            if (child->objectName() == name)
                return child;
            if (QQuickItem* found = findItem(child, name))
                return found;
        }
        return nullptr;
    }

    // Searches from the root every time, so items made after a step change are found.
    QQuickItem* item(const char* name)
    {
        return findItem(panel->window().rootObject(), QString::fromLatin1(name));
    }

    // Events are processed after the key so the step change can be checked at once.
    void pressReturn()
    {
        QTest::keyClick(&panel->window(), Qt::Key_Return);
        QCoreApplication::processEvents();
    }

    // Grabs the window every time, failing on an empty image; the file is saved only when the
    // variable names a directory.
    void screenshot(const QString& name)
    {
        QTest::qWait(700); // entrance animations
        const QByteArray dir = qgetenv("QUILLVOX_SCREENSHOT_DIR");
        const QImage image = panel->window().grabWindow();
        EXPECT_FALSE(image.isNull());
        if (!dir.isEmpty())
            image.save(QDir(QString::fromLocal8Bit(dir)).filePath(name + QStringLiteral(".png")));
    }
};

// Each palette gets a fresh panel starting from sign-in with no stored step and no model loaded,
// and the panel is destroyed at the end of the pass.
TEST_F(OnboardingWindowTest, ReturnWalksEveryStepInBothPalettes)
{
    for (const char* theme : {"light", "dark"}) {
        SCOPED_TRACE(theme);
        app.settings->setString(SettingsStore::Keys::settingsTheme, QString::fromLatin1(theme));
        app.settings->remove(SettingsStore::Keys::onboardingStep);
        app.state->setIsModelLoaded(false);
        signedIn = false;
        OnboardingPanel& window = open();
        ASSERT_TRUE(loaded()) << "the view did not load";
        OnboardingModel& flow = window.model();
        ASSERT_EQ(flow.step(), 0);
        EXPECT_TRUE(item("signInStep")->isVisible());
        EXPECT_TRUE(item("signInGoogle")->hasActiveFocus());
        screenshot(QStringLiteral("onboarding-1-sign-in-%1").arg(theme));

        signedIn = true;
        flow.signInStateChanged();
        ASSERT_EQ(flow.step(), 1);
        EXPECT_TRUE(item("permissionsStep")->isVisible());
        EXPECT_FALSE(item("backButton")->isVisible());
        screenshot(QStringLiteral("onboarding-2-permissions-%1").arg(theme));
        pressReturn();
        ASSERT_EQ(flow.step(), 2);

        EXPECT_FALSE(item("modelsContinue")->property("enabledState").toBool());
        pressReturn(); // the Parakeet row's "Download" has the focus
        ASSERT_TRUE(flow.isDownloading(QStringLiteral("parakeet")));
        // 0.42 is shown as "42%" in the row's percent label.
        app.fluid->heldProgress(0.42);
        QCoreApplication::processEvents();
        QQuickItem* percent = item("downloadPercent");
        ASSERT_NE(percent, nullptr);
        EXPECT_EQ(percent->property("text").toString(), QStringLiteral("42%"));
        screenshot(QStringLiteral("onboarding-3-models-downloading-%1").arg(theme));
        finishHeldDownload();
        // Finishing the download enables the models step's Continue and names the active model.
        EXPECT_TRUE(item("modelsContinue")->property("enabledState").toBool());
        EXPECT_EQ(item("activeModel")->property("text").toString(), QStringLiteral("Active: Parakeet"));
        screenshot(QStringLiteral("onboarding-3-models-active-%1").arg(theme));
        pressReturn();
        ASSERT_EQ(flow.step(), 3);

        screenshot(QStringLiteral("onboarding-4-shortcuts-%1").arg(theme));
        QSignalSpy completed(&flow, &OnboardingModel::completed);
        pressReturn();
        // Return on the last step completes the flow once.
        EXPECT_EQ(completed.count(), 1);
        panel.reset();
    }
}

} // namespace
