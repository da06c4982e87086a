#pragma once

#include "ui/settings/SettingsText.h"
#include "ui/theme/SettingsTheme.h"

#include <QObject>
#include <QStringList>

class AppState;
class SettingsAccount;
class SettingsStore;

// The settings window's frame: the theme, the page shown, the account button and
// its menu, and the current error of the program. Shared by every page.
class SettingsWindowModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(ThemeColors theme READ theme NOTIFY themeChanged)
    Q_PROPERTY(bool isDark READ isDark NOTIFY themeChanged)
    Q_PROPERTY(QString themeToggleTooltip READ themeToggleTooltip NOTIFY themeChanged)
    Q_PROPERTY(QStringList pages READ pages CONSTANT)
    Q_PROPERTY(QString selectedPage READ selectedPage NOTIFY selectedPageChanged)
    Q_PROPERTY(
        bool showAccountMenu READ showAccountMenu WRITE setShowAccountMenu NOTIFY showAccountMenuChanged)
    Q_PROPERTY(QString accountDisplayName READ accountDisplayName NOTIFY accountChanged)
    Q_PROPERTY(QString accountEmailShort READ accountEmailShort NOTIFY accountChanged)
    // The program's current error for the user; empty when none.
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(QString logoPath READ logoPath CONSTANT)

public:
    SettingsWindowModel(
        AppState& state, SettingsStore& settings, SettingsAccount& account, QObject* parent = nullptr);

    ThemeColors theme() const { return SettingsTheme::colors(themeKind()); }
    SettingsTheme::Kind themeKind() const;
    bool isDark() const { return themeKind() == SettingsTheme::Kind::Dark; }
    QString themeToggleTooltip() const;
    QStringList pages() const;
    QString selectedPage() const { return SettingsPages::label(m_page); }
    SettingsPage page() const { return m_page; }
    bool showAccountMenu() const { return m_showAccountMenu; }
    void setShowAccountMenu(bool show);
    QString accountDisplayName() const;
    QString accountEmailShort() const;
    QString error() const;
    QString logoPath() const;

    // Unknown labels are ignored.
    Q_INVOKABLE void selectPage(const QString& label);
    void selectPage(SettingsPage page);
    Q_INVOKABLE void toggleTheme();
    Q_INVOKABLE void signOut();
    Q_INVOKABLE void dismissError();

    // The window is being shown: honour a pending jump to the Privacy page.
    void windowShown();

Q_SIGNALS:
    void themeChanged();
    void selectedPageChanged();
    void showAccountMenuChanged();
    void accountChanged();
    void errorChanged();

private:
    void jumpToPrivacyIfAsked();

    AppState& m_state;
    SettingsStore& m_settings;
    SettingsAccount& m_account;
    SettingsPage m_page = SettingsPage::Home;
    bool m_showAccountMenu = false;
};
