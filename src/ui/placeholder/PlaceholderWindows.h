#pragma once

#include "ui/ShellWindows.h"

#include <QObject>
#include <QSize>
#include <QString>
#include <memory>

class QQuickWindow;
class QuickWindowHost;

// A titled window with one line of text in the place of a window whose content
// is still to come; it answers the same operations as the real one will.
class PlaceholderWindow {
public:
    PlaceholderWindow(const QString& title, const QString& text, QSize size);
    ~PlaceholderWindow();

    // Centred on the mouse's screen, raised and activated.
    void present();
    void hide();
    bool isVisible() const;
    QQuickWindow& window();

private:
    std::unique_ptr<QuickWindowHost> m_host;
};

class PlaceholderSettingsWindow : public SettingsWindow {
public:
    PlaceholderSettingsWindow();
    void toggle() override { m_window.present(); }
    void hide() override { m_window.hide(); }
    bool isVisible() const override { return m_window.isVisible(); }

private:
    PlaceholderWindow m_window;
};
