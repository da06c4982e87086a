#pragma once

#include "ui/ShellWindows.h"

#include <QObject>
#include <QSize>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

class QQuickWindow;
class QuickWindowHost;

// A titled window with one line of text in the place of a window whose content
// is still to come; it answers the same operations as the real one will.
class PlaceholderWindow {
public:
    PlaceholderWindow(const QString& title, const QString& text, QSize size, QObject* actions = nullptr);
    ~PlaceholderWindow();

    // Centred on the mouse's screen, raised and activated.
    void present();
    void hide();
    bool isVisible() const;
    QQuickWindow& window();

private:
    std::unique_ptr<QuickWindowHost> m_host;
};

// What the first-run window can do until the full onboarding exists: sign in,
// and finish once someone is signed in.
class OnboardingStandIn : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY signedInChanged)

public:
    struct Actions {
        std::function<void(const QString& provider)> signIn;
        std::function<bool()> isSignedIn;
        // Marks onboarding complete and enters the main application.
        std::function<void()> finish;
    };

    explicit OnboardingStandIn(Actions actions, QObject* parent = nullptr);

    bool signedIn() const;
    Q_INVOKABLE void signIn(const QString& provider);
    Q_INVOKABLE void finish();

public Q_SLOTS:
    // Called when the sign-in state may have changed.
    void refreshSignIn() { Q_EMIT signedInChanged(); }

Q_SIGNALS:
    void signedInChanged();

private:
    Actions m_actions;
};

class PlaceholderOnboardingWindow : public OnboardingWindow {
public:
    explicit PlaceholderOnboardingWindow(OnboardingStandIn::Actions actions);
    OnboardingStandIn& standIn() { return m_standIn; }
    QQuickWindow& window() { return m_window.window(); }
    void show() override { m_window.present(); }
    void hide() override { m_window.hide(); }
    bool isVisible() const override { return m_window.isVisible(); }

private:
    OnboardingStandIn m_standIn;
    PlaceholderWindow m_window;
};
