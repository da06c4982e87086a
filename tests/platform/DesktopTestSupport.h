#pragma once

#include <QStringList>
#include <gtest/gtest.h>

// Helpers for tests that run against the real X server of the test services.
namespace DesktopTest {

// Fails with a clear message when there is no X display to test against.
::testing::AssertionResult hasX11Display();

// Plays the test user's keyboard through xdotool (XTest, from another X client),
// e.g. {"keydown", "Alt_L", "keyup", "Alt_L"}; returns once the server has them.
::testing::AssertionResult userKeys(const QStringList& xdotoolArguments);

// Lets the event loop run for `ms` (for "nothing happens" checks; an event that
// arrives later than that would make such a check pass, never fail wrongly).
void settle(int ms = 400);

} // namespace DesktopTest
