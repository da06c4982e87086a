/*
 * Backs the settings window's frame. The theme is read from the settings store on every call,
 * account text is derived from a fresh snapshot through AccountText, and AppState's error is
 * passed through. The constructor forwards the account and error signals, and acts on AppState's
 * request to open on Privacy. The selected page lives only here, and its change signal is what
 * SettingsPanel follows to start and stop pages.
 */
#include "ui/settings/SettingsWindowModel.h"

#include "core/AppState.h"
#include "core/SettingsStore.h"
#include "ui/settings/SettingsAccount.h"
#include "ui/theme/LogoMark.h"

SettingsWindowModel::SettingsWindowModel(
    AppState& state, SettingsStore& settings, SettingsAccount& account, QObject* parent)
    : QObject(parent)
    , m_state(state)
    , m_settings(settings)
    , m_account(account)
{
    connect(&m_account, &SettingsAccount::changed, this, &SettingsWindowModel::accountChanged);
    connect(&m_state, &AppState::errorChanged, this, &SettingsWindowModel::errorChanged);
    connect(
        &m_state, &AppState::openSettingsToPrivacyChanged, this, &SettingsWindowModel::jumpToPrivacyIfAsked);
}

SettingsTheme::Kind SettingsWindowModel::themeKind() const
{
    // Read from the store on every call; toggleTheme writes the store and then emits themeChanged
    // itself, so the bound properties re-read.
    return SettingsTheme::forSettingsWindow(m_settings.string(SettingsStore::Keys::settingsTheme));
}

QString SettingsWindowModel::themeToggleTooltip() const
{
    return isDark() ? QStringLiteral("Switch to light mode") : QStringLiteral("Switch to dark mode");
}

QStringList SettingsWindowModel::pages() const
{
    QStringList labels;
    for (SettingsPage page : SettingsPages::all())
        labels << SettingsPages::label(page);
    return labels;
}

void SettingsWindowModel::setShowAccountMenu(bool show)
{
    if (show == m_showAccountMenu)
        return;
    m_showAccountMenu = show;
    Q_EMIT showAccountMenuChanged();
}

QString SettingsWindowModel::accountDisplayName() const
{
    return AccountText::displayName(m_account.snapshot());
}

QString SettingsWindowModel::accountEmailShort() const
{
    return AccountText::emailShort(m_account.snapshot());
}

QString SettingsWindowModel::error() const
{
    return m_state.error();
}

void SettingsWindowModel::selectPage(const QString& label)
{
    if (const auto page = SettingsPages::fromLabel(label))
        selectPage(*page);
}

void SettingsWindowModel::selectPage(SettingsPage page)
{
    // Reselecting the current page emits nothing.
    if (page == m_page)
        return;
    m_page = page;
    Q_EMIT selectedPageChanged();
}

void SettingsWindowModel::toggleTheme()
{
    // Writes the opposite of the kind now shown, so whatever stored value resolves to dark becomes
    // "light", and any other becomes "dark".
    m_settings.setString(
        SettingsStore::Keys::settingsTheme, isDark() ? QStringLiteral("light") : QStringLiteral("dark"));
    Q_EMIT themeChanged();
}

void SettingsWindowModel::signOut()
{
    // The menu is closed before the session ends.
    setShowAccountMenu(false);
    m_account.signOut();
}

void SettingsWindowModel::dismissError()
{
    m_state.clearError();
}

void SettingsWindowModel::windowShown()
{
    jumpToPrivacyIfAsked();
}

void SettingsWindowModel::jumpToPrivacyIfAsked()
{
    // Runs both when AppState's flag changes and when the window is shown, so a request made while
    // the window is hidden is still honoured on the next show. Clearing the flag afterwards stops
    // later shows from jumping again, and if clearing it signals again, this check returns at
    // once.
    if (!m_state.openSettingsToPrivacy())
        return;
    selectPage(SettingsPage::Privacy);
    m_state.setOpenSettingsToPrivacy(false);
}

QString SettingsWindowModel::logoPath() const
{
    return LogoMark::svgPathData();
}
