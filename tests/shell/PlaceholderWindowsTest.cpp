// The stand-in settings window until the real one exists.
#include "ui/placeholder/PlaceholderWindows.h"

#include <gtest/gtest.h>

namespace {

TEST(PlaceholderSettings, ToggleAlwaysShows)
{
    PlaceholderSettingsWindow settings;
    settings.toggle();
    settings.toggle();
    EXPECT_TRUE(settings.isVisible());
    settings.hide();
    EXPECT_FALSE(settings.isVisible());
}

} // namespace
