/*
 * Turns captured frames into levels (scaled root mean square of channel 0) and keeps the level
 * window at AppState::levelWindowSize values.
 */
#include "audio/LevelMeter.h"

#include "core/AppState.h"

#include <algorithm>
#include <cmath>

namespace LevelMeter {

float levelOf(const float* interleaved, qsizetype frames, int channels)
{
    LevelBlock block;
    block.add(interleaved, frames, channels);
    return block.level();
}

void LevelBlock::add(const float* interleaved, qsizetype frames, int channels)
{
    for (qsizetype frame = 0; frame < frames; ++frame) {
        // Only the first sample of each interleaved frame, channel 0, is read.
        const double sample = interleaved[frame * channels];
        m_sumOfSquares += sample * sample;
    }
    m_frames += frames;
}

float LevelBlock::level() const
{
    // With no frames the sum is divided by 1, so the level comes out 0.
    const double n = m_frames > 0 ? double(m_frames) : 1.0;
    const double rms = std::sqrt(m_sumOfSquares / n);
    // Example: an RMS of 0.05 gives 0.4; any RMS of 0.125 or more clips to 1.
    return float(std::min(rms * 8.0, 1.0));
}

QList<float> silentWindow()
{
    return QList<float>(AppState::levelWindowSize, 0.0F);
}

void pushRecordingLevel(QList<float>& window, float level)
{
    // An empty window gains one value instead of staying empty.
    if (!window.isEmpty())
        window.removeFirst();
    window.append(level);
}

void pushMonitoringLevel(QList<float>& window, float level)
{
    window.append(level);
    // A short window grows until it is full; a longer one is cut from the front.
    if (window.size() > AppState::levelWindowSize)
        window.remove(0, window.size() - AppState::levelWindowSize);
}

} // namespace LevelMeter
