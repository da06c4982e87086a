// The pill's moving parts: level smoothing, bar heights and the dots' pulse.
#include "ui/overlay/PillMotion.h"

#include <gtest/gtest.h>

namespace {

TEST(PillMotion, PeakLooksAtTheLastFiveSamplesOnly)
{
    EXPECT_EQ(PillMotion::currentPeak({}), 0.0);
    EXPECT_FLOAT_EQ(PillMotion::currentPeak({0.2f, 0.1f}), 0.2f);
    // The loud first sample is older than the last five.
    EXPECT_FLOAT_EQ(PillMotion::currentPeak({0.9f, 0.1f, 0.3f, 0.2f, 0.1f, 0.05f}), 0.3f);
}

TEST(PillMotion, LevelAttacksFastAndReleasesSlowly)
{
    EXPECT_NEAR(PillMotion::smoothedLevel(0.0, 1.0), 0.95, 1e-12);
    EXPECT_NEAR(PillMotion::smoothedLevel(1.0, 0.0), 0.92, 1e-12);
    // Thirty ticks (one second) of silence after a loud level still leave some.
    double level = 1.0;
    for (int i = 0; i < 30; ++i)
        level = PillMotion::smoothedLevel(level, 0.0);
    EXPECT_GT(level, 0.05);
    EXPECT_LT(level, 0.1);
}

TEST(PillMotion, DrawnLevelClosesTwelvePercentOfTheGapPerFrame)
{
    EXPECT_NEAR(PillMotion::displayStep(0.0, 1.0), 0.12, 1e-12);
    EXPECT_NEAR(PillMotion::displayStep(0.5, 0.5), 0.5, 1e-12);
}

TEST(PillMotion, BarsAreTwoPointsHighWhenSilentAndReachFullHeightWhenLoud)
{
    const double minimum = 2.0 / PillMotion::maxBarHeight;
    double tallestLoud = 0.0;
    double tallestQuiet = 0.0;
    for (int bar = 0; bar < PillMotion::barCount; ++bar) {
        for (double t = 0.0; t < 2.0; t += 0.05) {
            EXPECT_NEAR(PillMotion::barScale(bar, t, 0.0), minimum, 1e-12);
            EXPECT_NEAR(PillMotion::barScale(bar, t, -0.5), minimum, 1e-12);
            tallestLoud = std::max(tallestLoud, PillMotion::barScale(bar, t, 0.25));
            tallestQuiet = std::max(tallestQuiet, PillMotion::barScale(bar, t, 0.01));
            EXPECT_LE(PillMotion::barScale(bar, t, 5.0), 1.0 + 1e-12);
        }
    }
    // 1.7 * 0.25^0.33 > 1: full amplitude already at a quarter level.
    EXPECT_GT(tallestLoud, 0.97);
    EXPECT_LT(tallestQuiet, 0.5);
}

TEST(PillMotion, DotsPulseBetweenTheirBoundsAndTheCrestRunsLeftToRight)
{
    double low = 1.0;
    double high = 0.0;
    for (double t = 0.0; t < 1.2; t += 0.001) {
        low = std::min(low, PillMotion::dotOpacity(0, t));
        high = std::max(high, PillMotion::dotOpacity(0, t));
    }
    EXPECT_NEAR(low, 0.18, 1e-3);
    EXPECT_NEAR(high, 0.73, 1e-3);
    // Period 1.2 s, also for negative times.
    EXPECT_NEAR(PillMotion::dotOpacity(3, 0.37), PillMotion::dotOpacity(3, 0.37 + 1.2), 1e-9);
    EXPECT_NEAR(PillMotion::dotOpacity(3, -0.5), PillMotion::dotOpacity(3, 0.7), 1e-9);
    // Each dot is at its brightest 0.08 s after its left neighbour.
    for (int dot = 1; dot < PillMotion::barCount; ++dot)
        EXPECT_NEAR(PillMotion::dotOpacity(dot, 0.5 + 0.08), PillMotion::dotOpacity(dot - 1, 0.5), 1e-9);
}

} // namespace
