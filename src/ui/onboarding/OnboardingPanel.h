#pragma once

#include "ui/ShellWindows.h"

#include <QObject>
#include <memory>

class OnboardingModel;
class QQuickView;
class QuickWindowHost;

// The onboarding window: 440 × 540, above other windows, centred on the mouse's
// screen when shown. Its content is the onboarding view over its flow `model`;
// `auth` is the sign-in object the view binds to (isLoading, lastError, the two
// providers).
class OnboardingPanel : public OnboardingWindow {
public:
    OnboardingPanel(std::unique_ptr<OnboardingModel> model, QObject* auth);
    ~OnboardingPanel() override;

    void show() override;
    void hide() override;
    bool isVisible() const override;
    QQuickView& window();
    OnboardingModel& model() { return *m_model; }

    static constexpr int width = 440;
    static constexpr int height = 540;

private:
    std::unique_ptr<OnboardingModel> m_model;
    std::unique_ptr<QuickWindowHost> m_host;
};
