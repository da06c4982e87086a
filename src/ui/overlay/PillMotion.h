#pragma once

#include <QList>

// The arithmetic behind the pill's moving parts: the level wave while recording
// and the pulsing dots while transcribing. Plain functions of their inputs.
namespace PillMotion {

constexpr int barCount = 12;
// Full bar height of the wave, in points.
constexpr double maxBarHeight = 22.0;

// The largest of the last five level samples (all of them when fewer); 0 for none.
double currentPeak(const QList<float>& levels);

// One 30 Hz step of the level: fast attack towards a higher peak, slow release.
double smoothedLevel(double audioLevel, double peak);

// One display frame of the drawn level: closes 12 % of the gap to `audioLevel`.
double displayStep(double displayLevel, double audioLevel);

// Vertical scale of bar `index` at time `seconds` for level `level`: a travelling
// sum of two sines across the bars whose height the level sets; never below a
// 2-point bar.
double barScale(int index, double seconds, double level);

// Opacity of transcribing dot `index` at time `seconds`: each dot pulses between
// 0.18 and 0.73 once every 1.2 s, neighbours 0.08 s apart.
double dotOpacity(int index, double seconds);

} // namespace PillMotion
