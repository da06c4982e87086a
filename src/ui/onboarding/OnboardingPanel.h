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
    // The shortcuts step's recorder (BrandedKeyRecorder) and push-to-talk menu
    // (PTTModifierPicker); without them the step shows the shortcuts as they stand.
    struct ShortcutControls {
        std::unique_ptr<QObject> recorder;
        std::unique_ptr<QObject> picker;
    };

    OnboardingPanel(std::unique_ptr<OnboardingModel> model, QObject* auth, ShortcutControls controls = {});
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
    ShortcutControls m_controls;
    std::unique_ptr<QuickWindowHost> m_host;
};
