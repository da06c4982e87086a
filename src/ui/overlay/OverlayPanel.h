#pragma once

#include "ui/ShellWindows.h"

#include <QObject>
#include <QRegion>
#include <QVariantList>
#include <memory>

class AppState;
class KeyPressWatch;
class WorkspaceWatch;
class PasteFailedPopupModel;
class PillAnimator;
class QQuickWindow;
class QuickWindowHost;
class SettingsStore;

// The borderless window that carries the pill at the bottom centre of the screen
// under the mouse. It never takes keyboard focus (the paste target must keep it),
// is shown on every workspace, and takes the mouse only where something is drawn:
// the window's shape is cut down to the pill, the popup and a tooltip, so clicks
// anywhere else reach the window underneath, and without a compositor no black
// box surrounds the pill.
class OverlayPanel : public QObject, public OverlayWindow {
    Q_OBJECT
    Q_PROPERTY(QString modeName READ modeName NOTIFY modeNameChanged)
    Q_PROPERTY(QString dictateKeyText READ dictateKeyText CONSTANT)
    Q_PROPERTY(QString settingsKeyText READ settingsKeyText CONSTANT)
    Q_PROPERTY(QString logoPath READ logoPath CONSTANT)

public:
    OverlayPanel(AppState& state, SettingsStore& settings, QObject* parent = nullptr);
    ~OverlayPanel() override;

    void show() override;
    void recenter() override;
    void hide() override;
    bool isVisible() const override;
    void setHooks(std::function<void()> onSettings, std::function<void()> onCancel) override;
    // The desktop's watch of keys typed into other programs, started on the first
    // show() and stopped with the panel: Esc there cancels like Esc in our windows.
    // Without one only our own windows' Esc cancels. Set before the first show().
    void setKeyPressWatch(KeyPressWatch* watch) { m_keyPressWatch = watch; }
    // The desktop's workspace switches, watched while the panel is shown: the pill
    // then goes to the screen under the mouse. Set before the first show().
    void setWorkspaceWatch(WorkspaceWatch* watch) { m_workspaceWatch = watch; }

    QString modeName() const;
    QString dictateKeyText() const;
    QString settingsKeyText() const;
    QString logoPath() const;

    QQuickWindow& window();
    PillAnimator& animator() { return *m_animator; }
    PasteFailedPopupModel& popup() { return *m_popup; }
    // The part of the window that is drawn and takes the mouse, in window coordinates.
    QRegion shape() const { return m_shape; }

    // From the view: the pill's gear, and the drawn shapes as maps of x, y, width,
    // height and corner radius.
    Q_INVOKABLE void settingsTapped();
    Q_INVOKABLE void setShapes(const QVariantList& shapes);

public Q_SLOTS:
    // Esc pressed in another application (from a desktop key watch, where one exists).
    void escPressedElsewhere();

Q_SIGNALS:
    void modeNameChanged();
    void shapeChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchScreens();
    void watchEscElsewhere();
    void onShowCopiedNoticeChanged();
    void postCancel();

    AppState& m_state;
    std::unique_ptr<PillAnimator> m_animator;
    std::unique_ptr<PasteFailedPopupModel> m_popup;
    std::unique_ptr<QuickWindowHost> m_host;
    std::function<void()> m_onSettings;
    std::function<void()> m_onCancel;
    QRegion m_shape;
    bool m_escFilterInstalled = false;
    KeyPressWatch* m_keyPressWatch = nullptr;
    bool m_escWatchStarted = false;
    bool m_watchingScreens = false;
    WorkspaceWatch* m_workspaceWatch = nullptr;
    bool m_popupShown = false;
};
