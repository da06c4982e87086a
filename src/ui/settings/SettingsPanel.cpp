/*
 * Builds and owns every settings page model plus the QML window that shows them, all fed from the
 * borrowed Parts. The constructor creates the models in dependency order, hands them to the QML
 * view under fixed names and pins the window's size. Visibility and page selection meet in
 * pageChanged(): only the page on screen gets shown() or refresh(), and the General and Privacy
 * models are told hidden() whenever they leave the screen. The window's position is saved each
 * time it hides and restored on the next show if it still overlaps a screen.
 */
#include "ui/settings/SettingsPanel.h"

#include "core/Clock.h"
#include "core/SettingsStore.h"
#include "input/ShortcutRegistry.h"
#include "ui/QuickWindowHost.h"
#include "ui/settings/BrandedKeyRecorder.h"
#include "ui/settings/GeneralPageModel.h"
#include "ui/settings/HomePageModel.h"
#include "ui/settings/ModelsPageModel.h"
#include "ui/settings/PTTModifierPicker.h"
#include "ui/settings/PrivacyPageModel.h"
#include "ui/settings/SettingsWindowModel.h"
#include "ui/settings/UpdatesPageModel.h"

#include <QGuiApplication>
#include <QQuickView>
#include <QScreen>

SettingsPanel::SettingsPanel(Parts parts, QObject* parent)
    : QObject(parent)
    , m_parts(std::move(parts))
{
    AppState& state = *m_parts.state;
    // Parts.clock is optional and the system clock stands in when it is null; the other Parts
    // pointers used here are dereferenced without checks, so they must be set.
    const Clock& clock = m_parts.clock ? *m_parts.clock : Clock::system();
    m_shell = std::make_unique<SettingsWindowModel>(state, *m_parts.settings, *m_parts.account);
    m_recorder = std::make_unique<BrandedKeyRecorder>(ShortcutRegistry::dictation, *m_parts.registry, &state);
    m_picker = std::make_unique<PTTModifierPicker>(state, *m_parts.registry);
    m_home = std::make_unique<HomePageModel>(
        state, *m_parts.settings, *m_parts.registry, *m_parts.account, clock);
    // The recorder and picker must already exist, because the General model takes references to
    // them.
    m_general = std::make_unique<GeneralPageModel>(state, *m_recorder, *m_picker, m_parts.autostart);
    m_models = std::make_unique<ModelsPageModel>(state, *m_parts.models);
    m_privacy = std::make_unique<PrivacyPageModel>(state, *m_parts.permissions);
    m_updates = std::make_unique<UpdatesPageModel>(m_parts.version, m_parts.build, m_parts.updater);

    // The picker's change is forwarded only when a callback was supplied; with an empty callback
    // it is dropped.
    connect(m_picker.get(), &PTTModifierPicker::changed, this, [this](quint32 modifiers, quint32 keyCode) {
        if (m_parts.onShortcutChanged)
            m_parts.onShortcutChanged(modifiers, keyCode);
    });
    connect(m_shell.get(), &SettingsWindowModel::selectedPageChanged, this, &SettingsPanel::pageChanged);

    // The host is built last so every model it exposes already exists; the map keys are the names
    // the QML refers to.
    m_host = std::make_unique<QuickWindowHost>(QStringLiteral("settings/SettingsView.qml"),
        QVariantMap{{QStringLiteral("shell"), QVariant::fromValue<QObject*>(m_shell.get())},
            {QStringLiteral("home"), QVariant::fromValue<QObject*>(m_home.get())},
            {QStringLiteral("general"), QVariant::fromValue<QObject*>(m_general.get())},
            {QStringLiteral("models"), QVariant::fromValue<QObject*>(m_models.get())},
            {QStringLiteral("privacy"), QVariant::fromValue<QObject*>(m_privacy.get())},
            {QStringLiteral("updates"), QVariant::fromValue<QObject*>(m_updates.get())}});
    QQuickView& view = m_host->window();
    view.setTitle(QStringLiteral("Quillvox"));
    view.setFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // Equal minimum and maximum sizes pin the window at 840×580, so the user can't resize it.
    const QSize size(windowWidth, windowHeight);
    view.resize(size);
    view.setMinimumSize(size);
    view.setMaximumSize(size);
    connect(&view, &QWindow::visibleChanged, this, &SettingsPanel::visibilityChanged);
}

// The disconnect keeps any visibility signal raised while the host is destroyed from reaching
// visibilityChanged, which would write the position and call page models.
SettingsPanel::~SettingsPanel()
{
    // The window goes first: its QML still refers to the page models.
    disconnect(&m_host->window(), nullptr, this, nullptr);
    m_host.reset();
}

QQuickView& SettingsPanel::window()
{
    return m_host->window();
}

void SettingsPanel::toggle()
{
    QQuickView& view = window();
    // Placement happens only when the window is hidden, so showing an already visible window never
    // moves it.
    if (!view.isVisible())
        placeWindow();
    // Called before show() so a pending jump to Privacy selects that page before the window
    // appears.
    m_shell->windowShown();
    view.show();
    view.raise();
    view.requestActivate();
}

void SettingsPanel::showPage(SettingsPage page)
{
    // The page is selected first; if a Privacy jump is pending, windowShown() inside toggle()
    // replaces this choice.
    m_shell->selectPage(page);
    toggle();
}

void SettingsPanel::hide()
{
    window().hide();
}

bool SettingsPanel::isVisible() const
{
    return m_host->window().isVisible();
}

void SettingsPanel::placeWindow()
{
    QQuickView& view = window();
    const QPoint stored = m_parts.settings->value(positionKey).toPoint();
    // The stored point is used only when a window-sized rectangle placed there overlaps some
    // screen's available area. For example, a position saved on a monitor that is no longer
    // connected falls back to centring on the mouse's screen.
    if (m_parts.settings->contains(positionKey)) {
        const QRect frame(stored, view.size());
        for (QScreen* screen : QGuiApplication::screens()) {
            if (screen->availableGeometry().intersects(frame)) {
                view.setPosition(stored);
                return;
            }
        }
    }
    centerOnMouseScreen(view);
}

void SettingsPanel::visibilityChanged(bool visible)
{
    // The position is saved on every hide, before the duplicate check, so the latest spot is
    // always kept.
    if (!visible)
        m_parts.settings->setValue(positionKey, window().position());
    // m_pageActive follows the last visibility seen, so a repeated signal with the same value
    // doesn't run shown() or hidden() again.
    if (visible == m_pageActive)
        return;
    m_pageActive = visible;
    if (visible) {
        pageChanged();
        return;
    }
    m_general->hidden();
    m_privacy->hidden();
}

void SettingsPanel::pageChanged()
{
    const SettingsPage page = m_shell->page();
    // Pages that are not selected are stopped even while the window is hidden, so switching pages
    // never leaves their refresh running.
    if (page != SettingsPage::General)
        m_general->hidden();
    if (page != SettingsPage::Privacy)
        m_privacy->hidden();
    // With the window hidden nothing is started; visibilityChanged calls this again once the
    // window shows.
    if (!m_pageActive)
        return;
    switch (page) {
    case SettingsPage::General:
        m_general->shown();
        break;
    case SettingsPage::Models:
        m_models->refresh();
        break;
    case SettingsPage::Privacy:
        m_privacy->shown();
        break;
    case SettingsPage::Home:
        m_home->refresh();
        break;
    case SettingsPage::Updates:
        // The Updates page has nothing to refresh when it is entered.
        break;
    }
}
