// The pages' view models over fakes: models download, use and delete; the
// microphone test, names and autostart entry; Home's figures and rows; the
// permission actions; the window frame's theme, account and page jumps.
#include "SettingsFakes.h"
#include "core/AppState.h"
#include "core/LogManager.h"
#include "core/SettingsStore.h"
#include "input/ShortcutRegistry.h"
#include "support/TestAppState.h"
#include "ui/settings/AutostartEntry.h"
#include "ui/settings/BrandedKeyRecorder.h"
#include "ui/settings/EngineModelOperations.h"
#include "ui/settings/GeneralPageModel.h"
#include "ui/settings/HomePageModel.h"
#include "ui/settings/ModelsPageModel.h"
#include "ui/settings/PTTModifierPicker.h"
#include "ui/settings/PrivacyPageModel.h"
#include "ui/settings/SettingsWindowModel.h"
#include "ui/settings/UpdatesPageModel.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

QVariantMap rowOf(const ModelsPageModel& page, const QString& id)
{
    for (const QVariant& row : page.rows()) {
        if (row.toMap().value(QStringLiteral("id")).toString() == id)
            return row.toMap();
    }
    return {};
}

class ModelsPage : public ::testing::Test {
protected:
    TestAppState app;
    ScriptedModels models;
    qint64 now = 0;
    std::unique_ptr<ModelsPageModel> page;

    void SetUp() override
    {
        page = std::make_unique<ModelsPageModel>(*app.state, models, [this] { return now; });
    }
};

TEST_F(ModelsPage, DownloadShowsProgressThenMakesTheModelActive)
{
    app.state->setSelectedModel(QStringLiteral("parakeet"));
    page->refresh();
    EXPECT_EQ(rowOf(*page, "qwen3").value("isInstalled").toBool(), false);

    page->downloadModel(QStringLiteral("qwen3"));
    models.progress(0.1);
    EXPECT_TRUE(rowOf(*page, "qwen3").value("rate").toString().isEmpty()) << "one sample tells no rate";
    now = 2000;
    models.progress(0.3);
    // 0.2 of Qwen3-ASR's ~1.9 GB in two seconds.
    EXPECT_EQ(rowOf(*page, "qwen3").value("rate").toString(), QStringLiteral("190.0 MB/s"));
    now = 6000;
    models.progress(0.3005);
    now = 7000;
    models.progress(0.301);
    // Only the last three seconds count: a stall shows as a slow rate.
    EXPECT_EQ(page->rateText(), QStringLiteral("950 KB/s"));
    models.progress(0.999);
    QVariantMap row = rowOf(*page, "qwen3");
    EXPECT_TRUE(row.value("isDownloading").toBool());
    EXPECT_EQ(row.value("percent").toInt(), 99);
    EXPECT_FALSE(rowOf(*page, "parakeet").value("canStartAction").toBool());
    EXPECT_EQ(page->statusText(), QStringLiteral("Downloading qwen3… 99%"));
    EXPECT_EQ(page->statusKind(), QStringLiteral("downloading"));
    EXPECT_FALSE(page->showReload());

    // One download at a time: a second press and a "Use" are ignored.
    page->downloadModel(QStringLiteral("parakeet"));
    page->selectModel(QStringLiteral("parakeet"));
    EXPECT_EQ(models.downloads, QStringList{QStringLiteral("qwen3")});
    EXPECT_TRUE(models.loads.isEmpty());

    models.finish();
    row = rowOf(*page, "qwen3");
    EXPECT_FALSE(row.value("isDownloading").toBool());
    EXPECT_TRUE(row.value("isActive").toBool());
    EXPECT_EQ(app.state->selectedModel(), QStringLiteral("qwen3"));
    EXPECT_TRUE(app.state->isModelLoaded());
    EXPECT_EQ(page->statusText(), QStringLiteral("Ready — qwen3"));
    EXPECT_TRUE(page->showReload());
    EXPECT_DOUBLE_EQ(app.state->downloadProgress(), 0.0);
}

TEST_F(ModelsPage, AFailedDownloadSaysWhyAndCanBeStartedAgain)
{
    app.state->setSelectedModel(QStringLiteral("parakeet"));
    page->downloadModel(QStringLiteral("parakeet"));
    models.progress(0.3);
    models.finish(AppError(QStringLiteral("Connection reset by the model hub")));
    const QVariantMap row = rowOf(*page, "parakeet");
    EXPECT_FALSE(row.value("isInstalled").toBool());
    EXPECT_FALSE(row.value("isDownloading").toBool());
    EXPECT_TRUE(row.value("canStartAction").toBool());
    EXPECT_EQ(row.value("failure").toString(), QStringLiteral("Connection reset by the model hub"));
    EXPECT_EQ(app.state->error(), QStringLiteral("Connection reset by the model hub"));
    EXPECT_DOUBLE_EQ(app.state->downloadProgress(), 0.3);
    EXPECT_EQ(page->statusText(), QStringLiteral("No model loaded"));

    page->downloadModel(QStringLiteral("parakeet"));
    EXPECT_TRUE(rowOf(*page, "parakeet").value("failure").toString().isEmpty());
    models.finish();
    EXPECT_TRUE(rowOf(*page, "parakeet").value("isActive").toBool());
}

TEST_F(ModelsPage, WithoutTheEngineADownloadChangesNothingButSaysWhy)
{
    models.runnable = false;
    app.state->setIsModelLoaded(true);
    page->downloadModel(QStringLiteral("parakeet"));
    EXPECT_TRUE(models.downloads.isEmpty());
    EXPECT_TRUE(app.state->downloadingModelId().isEmpty());
    EXPECT_FALSE(app.state->isModelLoaded());
    EXPECT_FALSE(rowOf(*page, "parakeet").value("failure").toString().isEmpty());
    EXPECT_EQ(rowOf(*page, "parakeet").value("isInstalled").toBool(), false);
}

TEST_F(ModelsPage, DeleteAsksFirstAndNeverTakesTheActiveModel)
{
    models.installed = {QStringLiteral("parakeet"), QStringLiteral("qwen3")};
    app.state->setSelectedModel(QStringLiteral("parakeet"));
    page->refresh();

    page->requestDelete(QStringLiteral("parakeet"));
    EXPECT_TRUE(page->pendingDeleteId().isEmpty()) << "the active model cannot be deleted";

    page->requestDelete(QStringLiteral("qwen3"));
    EXPECT_EQ(page->pendingDeleteName(), QStringLiteral("Qwen3-ASR"));
    page->cancelDelete();
    EXPECT_TRUE(models.removed.isEmpty());

    models.removeFailure = QStringLiteral("Could not remove every file in /x");
    page->requestDelete(QStringLiteral("qwen3"));
    page->confirmDelete();
    EXPECT_EQ(app.state->error(), QStringLiteral("Could not remove every file in /x"));
    EXPECT_TRUE(rowOf(*page, "qwen3").value("isInstalled").toBool());

    models.removeFailure.reset();
    page->requestDelete(QStringLiteral("qwen3"));
    page->confirmDelete();
    EXPECT_EQ(models.removed, QSet<QString>{QStringLiteral("qwen3")});
    EXPECT_FALSE(rowOf(*page, "qwen3").value("isInstalled").toBool());
    EXPECT_TRUE(page->pendingDeleteId().isEmpty());
}

TEST_F(ModelsPage, UseLoadsAndAWhisperSelectionMarksNoRow)
{
    models.installed = {QStringLiteral("parakeet"), QStringLiteral("qwen3")};
    app.state->setSelectedModel(QStringLiteral("base.en"));
    page->refresh();
    EXPECT_FALSE(rowOf(*page, "parakeet").value("isSelected").toBool());
    EXPECT_FALSE(rowOf(*page, "qwen3").value("isActive").toBool());
    page->reloadCurrent();
    EXPECT_EQ(page->statusText(), QStringLiteral("Ready — base.en"));

    page->selectModel(QStringLiteral("qwen3"));
    EXPECT_EQ(models.loads, (QStringList{QStringLiteral("base.en"), QStringLiteral("qwen3")}));
    EXPECT_TRUE(rowOf(*page, "qwen3").value("isActive").toBool());
    EXPECT_EQ(page->statusText(), QStringLiteral("Ready — qwen3"));
}

// Deleting goes through the engines' folders and never outside them.
TEST(EngineModelOperations, RemovesOnlyTheModelsOwnFolder)
{
    TestAppState app;
    QTemporaryDir root;
    const QString whisper = root.filePath(QStringLiteral("whisper"));
    const QString parakeet = root.filePath(QStringLiteral("parakeet"));
    ASSERT_TRUE(QDir().mkpath(whisper + QStringLiteral("/openai_whisper-base.en")));
    ASSERT_TRUE(QDir().mkpath(parakeet));
    QFile keep(root.filePath(QStringLiteral("keep.txt")));
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.close();
    EngineModelOperations operations(*app.state, [] { return true; }, {whisper, parakeet});

    QString error;
    EXPECT_FALSE(operations.remove(QStringLiteral(".."), &error));
    EXPECT_FALSE(operations.remove(QStringLiteral("../keep.txt"), &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Not a model name")));
    EXPECT_FALSE(operations.remove(QStringLiteral("qwen3"), &error));
    EXPECT_TRUE(QFile::exists(keep.fileName()));

    EXPECT_TRUE(operations.remove(QStringLiteral("base.en"), &error));
    EXPECT_FALSE(QDir(whisper + QStringLiteral("/openai_whisper-base.en")).exists());
    EXPECT_TRUE(operations.remove(QStringLiteral("parakeet"), &error));
    EXPECT_FALSE(QDir(parakeet).exists());
    EXPECT_TRUE(QDir(whisper).exists());
    EXPECT_TRUE(QFile::exists(keep.fileName()));

    EXPECT_FALSE(EngineModelOperations(*app.state, [] { return false; }, {whisper, parakeet})
                     .canRun(QStringLiteral("qwen3")));
    EXPECT_TRUE(EngineModelOperations(*app.state, [] { return false; }, {whisper, parakeet})
                    .canRun(QStringLiteral("base.en")));
}

// A state over the given recorder and permissions, on `settings`.
std::unique_ptr<AppState> stateWith(
    SettingsStore& settings, std::unique_ptr<Recorder> recorder, PermissionProbe& probe)
{
    AppStateParts parts;
    parts.recorder = std::move(recorder);
    parts.engine = std::make_unique<FakeWhisperEngine>();
    parts.makeFluidEngine = [] { return std::make_unique<FakeFluidEngine>(); };
    parts.permissions = &probe;
    return std::make_unique<AppState>(settings, std::move(parts));
}

class GeneralPage : public ::testing::Test {
protected:
    TestAppState app;
    RecordingKeyGrab grabs;
    ShortcutRegistry registry{*app.settings, grabs};
    BrandedKeyRecorder recorder{ShortcutRegistry::dictation, registry, app.state.get()};
    PTTModifierPicker picker{*app.state, registry};
    QTemporaryDir autostartDir;
    GeneralPageModel page{*app.state, recorder, picker,
        AutostartEntry(autostartDir.path(), QStringLiteral("/usr/bin/quillvox"))};
};

TEST(GeneralPageMicrophone, TestFollowsLevelsStopsWhenHiddenAndSwitchesDevice)
{
    TestAppState app;
    auto ownRecorder = std::make_unique<TwoMicRecorder>();
    TwoMicRecorder& mic = *ownRecorder;
    std::unique_ptr<AppState> owned = stateWith(*app.settings, std::move(ownRecorder), app.permissions);
    AppState& state = *owned;
    RecordingKeyGrab grabs;
    ShortcutRegistry registry(*app.settings, grabs);
    BrandedKeyRecorder recorder(ShortcutRegistry::dictation, registry, &state);
    PTTModifierPicker picker(state, registry);
    QTemporaryDir dir;
    GeneralPageModel page(state, recorder, picker, AutostartEntry(dir.path(), QStringLiteral("/bin/q")));

    page.shown();
    EXPECT_EQ(page.devices().size(), 2);
    EXPECT_EQ(page.microphoneName(), QStringLiteral("System Default"));
    page.selectDevice(QStringLiteral("usb-mic"));
    EXPECT_EQ(state.selectedInputDevice(), QStringLiteral("usb-mic"));
    EXPECT_EQ(page.microphoneName(), QStringLiteral("USB Microphone"));
    state.setSelectedInputDevice(QStringLiteral("unplugged"));
    EXPECT_EQ(page.microphoneName(), QStringLiteral("System default"));

    page.toggleTest();
    EXPECT_TRUE(page.testing());
    state.setAudioLevels({0.1f, 0.61f});
    page.tick();
    EXPECT_NEAR(page.level(), 0.61, 1e-6);
    EXPECT_EQ(page.levelColor(), QStringLiteral("green"));

    // Switching the microphone during a test restarts it on the new device.
    page.selectDevice(QStringLiteral("default"));
    EXPECT_EQ(mic.monitorStarts, 2);
    EXPECT_EQ(mic.monitorStops, 1);
    EXPECT_TRUE(page.testing());

    page.hidden();
    EXPECT_FALSE(page.testing());
    EXPECT_EQ(mic.monitorStops, 2);
    EXPECT_DOUBLE_EQ(page.level(), 0.0);

    mic.monitorFailure = QStringLiteral("No input device");
    page.startTest();
    EXPECT_FALSE(page.testing());
    QCoreApplication::processEvents();
    const auto entries = LogManager::shared().entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().message, QStringLiteral("Mic test failed: No input device"));
}

TEST_F(GeneralPage, NamesAndLevelColours)
{
    app.state->setSelectedLanguage(QStringLiteral("xx"));
    EXPECT_EQ(page.languageName(), QStringLiteral("Auto-detect"));
    EXPECT_EQ(app.state->selectedLanguage(), QStringLiteral("xx"));
    page.selectLanguage(QStringLiteral("fi"));
    EXPECT_EQ(page.languageName(), QStringLiteral("Finnish"));
    EXPECT_EQ(page.languages().size(), 31);

    EXPECT_EQ(page.pushToTalkDescription(), QStringLiteral("Hold a key to record, release to stop"));
    app.state->setPttModifier(QStringLiteral("none"));
    EXPECT_EQ(page.pushToTalkDescription(), QStringLiteral("Not set"));

    for (const auto& [level, colour] : QList<QPair<double, QString>>{{0.61, "green"}, {0.6, "greenDim"},
             {0.45, "greenDim"}, {0.3, "faint"}, {0.1, "faint"}, {0.0, "faint"}})
        EXPECT_EQ(GeneralPageModel::levelColorFor(level), colour) << level;
}

TEST_F(GeneralPage, LaunchAtLoginWritesAndRemovesTheAutostartEntry)
{
    const QString path = autostartDir.filePath(QStringLiteral("quillvox.desktop"));
    EXPECT_FALSE(page.launchAtLogin());
    page.setLaunchAtLogin(true);
    EXPECT_TRUE(page.launchAtLogin());
    QSettings entry(path, QSettings::IniFormat);
    EXPECT_EQ(entry.value(QStringLiteral("Desktop Entry/Type")).toString(), QStringLiteral("Application"));
    EXPECT_EQ(
        entry.value(QStringLiteral("Desktop Entry/Exec")).toString(), QStringLiteral("/usr/bin/quillvox"));
    EXPECT_EQ(entry.value(QStringLiteral("Desktop Entry/Name")).toString(), QStringLiteral("Quillvox"));

    page.setLaunchAtLogin(false);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(page.launchAtLogin());
    EXPECT_TRUE(page.launchAtLoginError().isEmpty());
}

TEST(AutostartEntry, ExecLineQuotesWhatTheShellWouldReadOtherwise)
{
    const QList<QPair<QString, QString>> cases{{"/usr/bin/quillvox", "/usr/bin/quillvox"},
        {"/opt/Quill vox/quillvox", "\"/opt/Quill vox/quillvox\""},
        {"/tmp/a\"b$HOME`x`", "\"/tmp/a\\\\\"b\\\\$HOME\\\\`x\\\\`\""},
        {"/tmp/back\\slash", "\"/tmp/back\\\\\\\\slash\""}, {"/tmp/100%", "/tmp/100%%"}};
    for (const auto& [path, argument] : cases)
        EXPECT_EQ(AutostartEntry::execArgument(path), argument) << path.toStdString();
}

TEST(AutostartEntry, RefusesALineBreakAndReportsAFolderItCannotWrite)
{
    QTemporaryDir dir;
    QString error;
    AutostartEntry broken(dir.path(), QStringLiteral("/bin/q\nX-Evil=1"));
    EXPECT_FALSE(broken.setEnabled(true, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFile::exists(broken.filePath()));

    QFile blocker(dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    AutostartEntry unwritable(dir.filePath(QStringLiteral("file/autostart")), QStringLiteral("/bin/q"));
    EXPECT_FALSE(unwritable.setEnabled(true, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Could not create"))) << error.toStdString();

    // A desktop that switched our entry off (Hidden=true) counts as off.
    AutostartEntry hidden(dir.path(), QStringLiteral("/bin/q"));
    ASSERT_TRUE(hidden.setEnabled(true));
    QFile file(hidden.filePath());
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("Hidden=true\n");
    file.close();
    EXPECT_FALSE(hidden.isEnabled());
}

// The entry as the desktop reads it: `desktop-file-validate` where installed.
TEST(AutostartEntry, PassesTheDesktopFileValidator)
{
    if (QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty())
        GTEST_SKIP() << "desktop-file-validate is not installed";
    QTemporaryDir dir;
    AutostartEntry entry(dir.path(), QStringLiteral("/opt/Quill vox/quillvox"));
    ASSERT_TRUE(entry.setEnabled(true));
    QProcess validate;
    validate.start(QStringLiteral("desktop-file-validate"), {entry.filePath()});
    ASSERT_TRUE(validate.waitForFinished());
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();
}

class HomePage : public ::testing::Test {
protected:
    TestAppState app;
    RecordingKeyGrab grabs;
    ShortcutRegistry registry{*app.settings, grabs};
    FakeSettingsAccount account;
    FakeClock clock;
    HomePageModel page{*app.state, *app.settings, registry, account, clock};
};

TEST_F(HomePage, GreetingNamesTheUserAndShowsTheKeys)
{
    // Day 66 of 2025 at noon: 78 is even, so the shortcut variant.
    clock.moment = QDateTime(QDate(2025, 3, 7), QTime(12, 0));
    EXPECT_FALSE(page.showPushToTalkVariant());
    EXPECT_EQ(page.firstName(), QStringLiteral("friend"));
    EXPECT_EQ(page.phrase(), QStringLiteral("we're all ears. Use"));
    EXPECT_EQ(page.shortcutChips(), (QStringList{"Alt", "Space"}));

    clock.moment = QDateTime(QDate(2025, 3, 7), QTime(11, 59));
    EXPECT_TRUE(page.showPushToTalkVariant());
    EXPECT_EQ(page.pushToTalkKey(), QStringLiteral("Right Ctrl"));
    app.state->setPttModifier(QStringLiteral("none"));
    EXPECT_FALSE(page.showPushToTalkVariant()) << "no push-to-talk key: always the shortcut";

    registry.setShortcut(ShortcutRegistry::dictation, Shortcut{0x100 | 0x200, 2});
    EXPECT_EQ(page.shortcutChips(), (QStringList{"Shift", "Ctrl", "D"}));
    registry.setShortcut(ShortcutRegistry::dictation, std::nullopt);
    EXPECT_TRUE(page.shortcutChips().isEmpty());

    account.set({QStringLiteral("  Ada  Lovelace"), std::nullopt, QString(), QString()});
    EXPECT_EQ(page.firstName(), QStringLiteral("Ada"));
}

TEST_F(HomePage, CardsFromTheLocalStatistics)
{
    app.settings->setInteger(SettingsStore::Keys::wordsToday, 42);
    app.settings->setInteger(SettingsStore::Keys::streakDays, 3);
    app.settings->setInteger(SettingsStore::Keys::totalDictations, 12);
    app.settings->setInteger(SettingsStore::Keys::totalWords, 100);
    app.settings->setReal(SettingsStore::Keys::totalDurationSeconds, 90.0);
    QStringList shown;
    for (const QVariant& card : page.cards()) {
        const QVariantMap map = card.toMap();
        shown << map.value("value").toString() + "|" + map.value("unit").toString() + "|"
                + map.value("label").toString();
    }
    EXPECT_EQ(shown, (QStringList{"42||words today", "67|wpm|avg speed", "3|d|streak", "12||total"}));
    app.settings->setReal(SettingsStore::Keys::totalDurationSeconds, 0.0);
    EXPECT_EQ(page.cards().at(1).toMap().value("value").toString(), QStringLiteral("—"));
}

TEST_F(HomePage, RecentRowsAndTheEmptyText)
{
    EXPECT_TRUE(page.recentRows().isEmpty());
    EXPECT_EQ(page.emptyText(), QStringLiteral("No dictations yet — press Alt + Space to get started."));
    app.settings->setInteger(SettingsStore::Keys::totalDictations, 3);
    EXPECT_EQ(page.emptyText(),
        QStringLiteral("Previous dictations were before cloud sync. New ones will appear here."));

    clock.moment = QDateTime::fromString(QStringLiteral("2026-04-12T12:00:00Z"), Qt::ISODate);
    for (int i = 0; i < 7; ++i)
        account.recent << RecentDictation{
            QStringLiteral("2026-04-12T11:%1:00Z").arg(50 - i, 2, 10, QLatin1Char('0')), {}};
    app.state->setLastTranscription(QStringLiteral("hello world"));
    const QVariantList rows = page.recentRows();
    ASSERT_EQ(rows.size(), 6);
    EXPECT_EQ(rows.first().toMap().value("time").toString(), QStringLiteral("Just now"));
    EXPECT_EQ(rows.first().toMap().value("text").toString(), QStringLiteral("hello world"));
    EXPECT_EQ(rows.at(1).toMap().value("time").toString(), QStringLiteral("10 min ago"));
    EXPECT_EQ(rows.last().toMap().value("time").toString(), QStringLiteral("14 min ago"));
    EXPECT_TRUE(rows.last().toMap().value("text").toString().isEmpty());
    EXPECT_TRUE(page.emptyText().isEmpty());
}

class ProbeWithRequest : public FakePermissions {
public:
    int requests = 0;
    void requestMicrophoneAccess(std::function<void()> answered) override
    {
        ++requests;
        microphone = Authorized;
        answered();
    }
};

TEST(PrivacyPage, GrantActionsFollowTheMicrophoneStatus)
{
    TestAppState app;
    ProbeWithRequest probe;
    int soundSettingsOpened = 0;
    bool soundSettingsInstalled = true;
    int resets = 0;
    PrivacyPageModel::Actions actions;
    actions.openSoundSettings = [&] {
        ++soundSettingsOpened;
        return soundSettingsInstalled;
    };
    actions.resetAndRelaunch = [&] { ++resets; };
    std::unique_ptr<AppState> state = stateWith(*app.settings, std::make_unique<FakeRecorder>(), probe);
    PrivacyPageModel page(*state, probe, actions);

    probe.microphone = PermissionProbe::Denied;
    page.grantMicrophone();
    EXPECT_EQ(soundSettingsOpened, 1);
    EXPECT_EQ(probe.requests, 0) << "denied: no prompt, the settings open";
    soundSettingsInstalled = false;
    page.grantMicrophone();
    EXPECT_TRUE(page.helpText().startsWith(QStringLiteral("No sound settings program is installed")));

    probe.microphone = PermissionProbe::NotDetermined;
    page.grantMicrophone();
    EXPECT_EQ(probe.requests, 1);
    EXPECT_EQ(soundSettingsOpened, 2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return page.microphoneGranted(); }, 2000))
        << "allowed: the row turns granted";

    page.grantInputControl();
    EXPECT_TRUE(page.helpText().contains(QStringLiteral("X11")));
    page.reset();
    EXPECT_EQ(resets, 1);
}

TEST(PrivacyPage, RefreshesEverySecondWhileShown)
{
    TestAppState app;
    app.permissions.inputControl = false;
    app.permissions.microphone = PermissionProbe::Denied;
    PrivacyPageModel page(*app.state, app.permissions, {[] { return true; }, [] {}});
    page.shown();
    EXPECT_FALSE(page.inputControlGranted());
    EXPECT_FALSE(page.microphoneGranted());
    app.permissions.inputControl = true;
    app.permissions.microphone = PermissionProbe::Authorized;
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return page.inputControlGranted() && page.microphoneGranted(); }, 2500));
    page.hidden();
    EXPECT_FALSE(page.isRefreshing());
}

TEST(SettingsWindow, ThemeAccountErrorAndPrivacyJump)
{
    TestAppState app;
    FakeSettingsAccount account;
    SettingsWindowModel shell(*app.state, *app.settings, account);
    for (const auto& [stored, dark] :
        QList<QPair<QString, bool>>{{"dark", true}, {"Dark", false}, {"light", false}, {"sepia", false}}) {
        app.settings->setString(SettingsStore::Keys::settingsTheme, stored);
        EXPECT_EQ(shell.isDark(), dark) << stored.toStdString();
    }
    EXPECT_EQ(shell.themeToggleTooltip(), QStringLiteral("Switch to dark mode"));
    shell.toggleTheme();
    EXPECT_EQ(app.settings->string(SettingsStore::Keys::settingsTheme), QStringLiteral("dark"));
    EXPECT_EQ(shell.theme().accent, QColor(0xDA, 0x77, 0x56));
    EXPECT_EQ(shell.themeToggleTooltip(), QStringLiteral("Switch to light mode"));
    shell.toggleTheme();
    EXPECT_EQ(app.settings->string(SettingsStore::Keys::settingsTheme), QStringLiteral("light"));

    EXPECT_EQ(shell.accountDisplayName(), QStringLiteral("Quillvox User"));
    account.set({std::nullopt, std::nullopt, QStringLiteral("ada@example.org"), QString()});
    EXPECT_EQ(shell.accountDisplayName(), QStringLiteral("ada"));
    EXPECT_EQ(shell.accountEmailShort(), QStringLiteral("ada@example.org"));
    shell.setShowAccountMenu(true);
    shell.signOut();
    EXPECT_EQ(account.signOuts, 1);
    EXPECT_FALSE(shell.showAccountMenu());

    shell.selectPage(QStringLiteral("Models"));
    shell.selectPage(QStringLiteral("Nonsense"));
    EXPECT_EQ(shell.selectedPage(), QStringLiteral("Models"));
    app.state->setOpenSettingsToPrivacy(true);
    EXPECT_EQ(shell.selectedPage(), QStringLiteral("Privacy & Data"));
    EXPECT_FALSE(app.state->openSettingsToPrivacy());

    app.state->setError(QStringLiteral("Model still loading..."));
    EXPECT_EQ(shell.error(), QStringLiteral("Model still loading..."));
    shell.dismissError();
    EXPECT_TRUE(shell.error().isEmpty());
}

TEST(UpdatesPage, VersionCardAndHistory)
{
    UpdatesPageModel page(QStringLiteral("0.1.0"), QString());
    EXPECT_EQ(page.versionLine(), QStringLiteral("Quillvox v0.1.0"));
    EXPECT_EQ(page.buildLine(), QStringLiteral("Build ? · You're up to date"));
    const QVariantList history = page.changelog();
    ASSERT_EQ(history.size(), 4);
    QStringList versions;
    QList<int> noteCounts;
    for (const QVariant& entry : history) {
        versions << entry.toMap().value("version").toString();
        noteCounts << static_cast<int>(entry.toMap().value("notes").toStringList().size());
    }
    EXPECT_EQ(versions, (QStringList{"1.4.0", "1.3.0", "1.2.0", "1.0.0"}));
    EXPECT_EQ(noteCounts, (QList<int>{6, 5, 7, 5}));
    EXPECT_TRUE(
        history.first().toMap().value("notes").toStringList().first().contains(QStringLiteral(" — ")));
}

} // namespace
