#pragma once

#include "app/ShellServices.h"

#include <QIcon>
#include <QObject>
#include <QSystemTrayIcon>
#include <memory>

class QMenu;

// The tray icon: the logo mark normally, a microphone with a plus badge while
// recording. Left click and the context menu call the shell's actions.
class TrayIcon : public QObject, public TrayControl {
    Q_OBJECT

public:
    explicit TrayIcon(QObject* parent = nullptr);
    ~TrayIcon() override;

    bool isAvailable() const override;
    void install(std::function<void()> onLeftClick, std::function<void()> onCheckForUpdates,
        std::function<void()> onQuit) override;
    void showRecordingIcon() override;
    void restoreMenuBarIcon() override;
    void showModelStatus(const QString& message, bool problem) override;

    bool isRecordingIconShown() const { return m_recordingShown; }
    QMenu& menu() { return *m_menu; }
    QSystemTrayIcon& trayIcon() { return m_tray; }

    // The logo mark at tray sizes, drawn in `color`.
    static QIcon makeMenuBarIcon(const QColor& color);
    // The recording symbol at tray sizes.
    static QIcon makeRecordingIcon(const QColor& color);

private:
    QColor inkColor() const;
    QString idleToolTip() const;

    QSystemTrayIcon m_tray;
    std::unique_ptr<QMenu> m_menu;
    std::function<void()> m_onLeftClick;
    bool m_recordingShown = false;
    QString m_modelStatus;
};
