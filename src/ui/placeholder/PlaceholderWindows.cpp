/*
 * Shows a fixed-size QML window through a QuickWindowHost, handing it the text and an actions
 * object in a property map. The onboarding window pairs such a window with an OnboardingStandIn,
 * whose Actions callbacks do the actual signing in and finishing.
 */
#include "ui/placeholder/PlaceholderWindows.h"

#include "ui/QuickWindowHost.h"

PlaceholderWindow::PlaceholderWindow(const QString& title, const QString& text, QSize size, QObject* actions)
    : m_host(std::make_unique<QuickWindowHost>(QStringLiteral("placeholder/PlaceholderView.qml"),
        QVariantMap{
            {QStringLiteral("text"), text}, {QStringLiteral("actions"), QVariant::fromValue(actions)}}))
{
    QQuickView& view = m_host->window();
    view.setTitle(title);
    view.setFlags(Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint | Qt::WindowTitleHint);
    view.resize(size);
    // Equal minimum and maximum sizes keep the window from being resized.
    view.setMinimumSize(size);
    view.setMaximumSize(size);
}

PlaceholderWindow::~PlaceholderWindow() = default;

void PlaceholderWindow::present()
{
    QQuickView& view = m_host->window();
    centerOnMouseScreen(view);
    view.show();
    view.raise();
    view.requestActivate();
}

void PlaceholderWindow::hide()
{
    m_host->window().hide();
}

bool PlaceholderWindow::isVisible() const
{
    return m_host->window().isVisible();
}

QQuickWindow& PlaceholderWindow::window()
{
    return m_host->window();
}

OnboardingStandIn::OnboardingStandIn(Actions actions, QObject* parent)
    : QObject(parent)
    , m_actions(std::move(actions))
{
}

bool OnboardingStandIn::signedIn() const
{
    // An unset isSignedIn callback counts as signed out, which also keeps finish from running.
    return m_actions.isSignedIn && m_actions.isSignedIn();
}

void OnboardingStandIn::signIn(const QString& provider)
{
    if (m_actions.signIn)
        m_actions.signIn(provider);
}

void OnboardingStandIn::finish()
{
    if (signedIn() && m_actions.finish)
        m_actions.finish();
}

PlaceholderOnboardingWindow::PlaceholderOnboardingWindow(OnboardingStandIn::Actions actions)
    : m_standIn(std::move(actions))
    , m_window(QStringLiteral("Welcome to Quillvox"), QStringLiteral("Welcome to Quillvox"), QSize(440, 540),
          &m_standIn)
{
}
