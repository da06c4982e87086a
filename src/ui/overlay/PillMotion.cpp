/*
 * Computes the recording wave and the transcribing dots as pure functions. currentPeak feeds
 * smoothedLevel at 30 Hz, and displayStep eases the drawn level each frame. barScale and
 * dotOpacity turn a bar or dot index and the time into a height or an opacity.
 */
#include "ui/overlay/PillMotion.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace PillMotion {

double currentPeak(const QList<float>& levels)
{
    if (levels.isEmpty())
        return 0.0;
    const auto recent = levels.mid(std::max<qsizetype>(0, levels.size() - 5));
    return *std::max_element(recent.cbegin(), recent.cend());
}

double smoothedLevel(double audioLevel, double peak)
{
    if (peak > audioLevel)
        return 0.95 * peak + 0.05 * audioLevel;
    return 0.08 * peak + 0.92 * audioLevel;
}

double displayStep(double displayLevel, double audioLevel)
{
    return displayLevel + (audioLevel - displayLevel) * 0.12;
}

double barScale(int index, double seconds, double level)
{
    const double minimum = 2.0 / maxBarHeight;
    // Amplitude reaches its cap of 1 from a level of about 0.2 (1.7 · 0.2^0.33 ≈ 1), so quiet
    // input is lifted strongly.
    const double amplitude = std::min(1.7 * std::pow(std::max(level, 0.0), 0.33), 1.0);
    const double x = (static_cast<double>(index) / (barCount - 1)) * 4.0 * std::numbers::pi - 3.6 * seconds;
    const double s1 = (std::sin(x) + 1.0) * 0.5;
    const double s2 = (std::sin(1.7 * x + 1.0) + 1.0) * 0.5;
    const double shape = 0.75 * s1 + 0.25 * s2;
    // This reduces to minimum + amplitude · shape · (1 − minimum): level 0 gives 2/22 ≈ 0.09, and
    // full amplitude with shape 1 gives 1.0.
    return minimum + amplitude * ((minimum + shape * (1.0 - minimum)) - minimum);
}

double dotOpacity(int index, double seconds)
{
    constexpr double period = 1.2;
    // The outer fmod keeps p in [0, 1.2) for negative times; dot barCount−1 has no offset and dot
    // 0 is 0.88 s ahead.
    const double p = std::fmod(std::fmod(seconds + (barCount - 1 - index) * 0.08, period) + period, period);
    return 0.18 + 0.55 * std::sin(std::numbers::pi * p / period);
}

} // namespace PillMotion
