/*
 * Builds the onboarding window around a QML view and keeps it fixed in size and above other
 * windows. The constructor hands the view its flow model, the sign-in object, the two shortcut
 * controls and the logo path, then fixes the size. show() centres the window on the mouse's screen
 * and activates it, while hide() and isVisible() pass straight to the hosted window.
 */
#include "ui/onboarding/OnboardingPanel.h"

#include "ui/QuickWindowHost.h"
#include "ui/onboarding/OnboardingModel.h"
#include "ui/theme/LogoMark.h"

// m_host is declared after m_model and m_controls, so both are already moved in when its map reads
// them through get(); putting m_host first among the members would hand the view empty pointers.
OnboardingPanel::OnboardingPanel(
    std::unique_ptr<OnboardingModel> model, QObject* auth, ShortcutControls controls)
    : m_model(std::move(model))
    , m_controls(std::move(controls))
    , m_host(std::make_unique<QuickWindowHost>(QStringLiteral("onboarding/OnboardingView.qml"),
          QVariantMap{{QStringLiteral("model"), QVariant::fromValue(static_cast<QObject*>(m_model.get()))},
              {QStringLiteral("auth"), QVariant::fromValue(auth)},
              {QStringLiteral("recorder"), QVariant::fromValue(m_controls.recorder.get())},
              {QStringLiteral("picker"), QVariant::fromValue(m_controls.picker.get())},
              {QStringLiteral("logoPath"), LogoMark::svgPathData()}}))
{
    QQuickView& view = m_host->window();
    view.setTitle(QStringLiteral("Welcome to Quillvox"));
    view.setFlags(Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint | Qt::WindowTitleHint);
    // Equal minimum and maximum sizes keep the window from being resized: 440 × 540 always.
    const QSize size(width, height);
    view.resize(size);
    view.setMinimumSize(size);
    view.setMaximumSize(size);
}

OnboardingPanel::~OnboardingPanel() = default;

void OnboardingPanel::show()
{
    QQuickView& view = m_host->window();
    centerOnMouseScreen(view);
    view.show();
    view.raise();
    view.requestActivate();
}

void OnboardingPanel::hide()
{
    m_host->window().hide();
}

bool OnboardingPanel::isVisible() const
{
    return m_host->window().isVisible();
}

QQuickView& OnboardingPanel::window()
{
    return m_host->window();
}
