#pragma once

#include "ui/ShellWindows.h"
#include "ui/settings/AutostartEntry.h"

#include <QObject>
#include <memory>

class AppState;
class BrandedKeyRecorder;
class Clock;
class GeneralPageModel;
class HomePageModel;
class ModelOperations;
class ModelsPageModel;
class PermissionProbe;
class PrivacyPageModel;
class PTTModifierPicker;
class QQuickView;
class QuickWindowHost;
class SettingsAccount;
class SettingsStore;
class SettingsWindowModel;
class ShortcutRegistry;
class UpdaterManager;
class UpdatesPageModel;
enum class SettingsPage;

// The program's main window: sidebar, five pages and the account menu. A normal
// window of the desktop (taskbar entry, Alt+Tab) of fixed size; it comes back
// where the user last left it. Shown from the tray, a second launch and the pill.
class SettingsPanel : public QObject, public SettingsWindow {
    Q_OBJECT

public:
    // Not owned; all outlive the panel.
    struct Parts {
        AppState* state = nullptr;
        SettingsStore* settings = nullptr;
        ShortcutRegistry* registry = nullptr;
        SettingsAccount* account = nullptr;
        PermissionProbe* permissions = nullptr;
        ModelOperations* models = nullptr;
        // Null: the program's shared updater, on the first check.
        UpdaterManager* updater = nullptr;
        const Clock* clock = nullptr; // null: the system clock
        AutostartEntry autostart;
        QString version;
        QString build;
        // Runs after the push-to-talk key changed.
        ShortcutChanged onShortcutChanged;
    };

    static inline const QString positionKey = QStringLiteral("settingsWindow/position");
    static constexpr int windowWidth = 840;
    static constexpr int windowHeight = 580;

    explicit SettingsPanel(Parts parts, QObject* parent = nullptr);
    ~SettingsPanel() override;

    // Shows the window (where it was last, else centred on the mouse's screen),
    // raised and activated. Never hides it.
    void toggle() override;
    void hide() override;
    bool isVisible() const override;
    // Shows the window on one page.
    void showPage(SettingsPage page);

    QQuickView& window();
    SettingsWindowModel& shell() { return *m_shell; }
    HomePageModel& home() { return *m_home; }
    GeneralPageModel& general() { return *m_general; }
    ModelsPageModel& models() { return *m_models; }
    PrivacyPageModel& privacy() { return *m_privacy; }
    UpdatesPageModel& updates() { return *m_updates; }
    BrandedKeyRecorder& recorder() { return *m_recorder; }
    PTTModifierPicker& picker() { return *m_picker; }

private:
    void pageChanged();
    void visibilityChanged(bool visible);
    void placeWindow();

    Parts m_parts;
    std::unique_ptr<SettingsWindowModel> m_shell;
    std::unique_ptr<BrandedKeyRecorder> m_recorder;
    std::unique_ptr<PTTModifierPicker> m_picker;
    std::unique_ptr<HomePageModel> m_home;
    std::unique_ptr<GeneralPageModel> m_general;
    std::unique_ptr<ModelsPageModel> m_models;
    std::unique_ptr<PrivacyPageModel> m_privacy;
    std::unique_ptr<UpdatesPageModel> m_updates;
    std::unique_ptr<QuickWindowHost> m_host;
    bool m_pageActive = false;
};
