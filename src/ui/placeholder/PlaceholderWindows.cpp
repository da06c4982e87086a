#include "ui/placeholder/PlaceholderWindows.h"

#include "ui/QuickWindowHost.h"

PlaceholderWindow::PlaceholderWindow(const QString& title, const QString& text, QSize size)
    : m_host(std::make_unique<QuickWindowHost>(
        QStringLiteral("placeholder/PlaceholderView.qml"), QVariantMap{{QStringLiteral("text"), text}}))
{
    QQuickView& view = m_host->window();
    view.setTitle(title);
    view.setFlags(Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint | Qt::WindowTitleHint);
    view.resize(size);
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

PlaceholderSettingsWindow::PlaceholderSettingsWindow()
    : m_window(QStringLiteral("Quillvox Settings"), QStringLiteral("Settings"), QSize(840, 580))
{
}
