// The stand-in first-run window: sign-in buttons, and finishing only once
// someone is signed in.
#include "ui/placeholder/PlaceholderWindows.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <gtest/gtest.h>

namespace {

// Looks the button up by object name among the window's content items; a button that cannot be
// found counts as disabled.
bool enabled(PlaceholderOnboardingWindow& window, const char* button)
{
    auto* item = window.window().contentItem()->findChild<QQuickItem*>(QString::fromLatin1(button));
    return item && item->isEnabled();
}

// While signed out, finishing is refused even though the click is passed on. After refreshSignIn
// re-reads isSignedIn, the sign-in button turns off and finishing turns on.
TEST(OnboardingStandIn, FinishesOnlyWhenSignedInAndButtonsFollowTheSignIn)
{
    bool signedIn = false;
    QStringList providers;
    int finishes = 0;
    OnboardingStandIn::Actions actions;
    actions.signIn = [&](const QString& provider) { providers << provider; };
    actions.isSignedIn = [&] { return signedIn; };
    actions.finish = [&] { ++finishes; };
    PlaceholderOnboardingWindow window(std::move(actions));
    window.show();
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(enabled(window, "signInGoogle"));
    EXPECT_FALSE(enabled(window, "finishSetup"));

    // signIn only hands the provider to the action. It does not mark anyone as signed in, so the
    // finish that follows is still refused.
    window.standIn().signIn(QStringLiteral("google"));
    window.standIn().finish();
    EXPECT_EQ(providers, QStringList{QStringLiteral("google")});
    EXPECT_EQ(finishes, 0);

    signedIn = true;
    window.standIn().refreshSignIn();
    EXPECT_FALSE(enabled(window, "signInGoogle"));
    EXPECT_TRUE(enabled(window, "finishSetup"));
    window.standIn().finish();
    EXPECT_EQ(finishes, 1);
}

} // namespace
