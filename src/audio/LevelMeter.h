#pragma once

#include <QList>
#include <QtGlobal>

// The loudness values the pill's wave and the microphone test bar draw, and the
// fixed-length window that holds them.
namespace LevelMeter {

// The level of a block of frames: the root mean square of channel 0, times 8,
// clipped at 1. A block of no frames gives 0.
float levelOf(const float* interleaved, qsizetype frames, int channels);

// Gathers the frames of one level block across deliveries: the sound server hands
// out audio in pieces of any size, and one level per 1024 frames (about 47 a
// second at 48 kHz) is what the wave draws.
class LevelBlock {
public:
    static constexpr qsizetype blockFrames = 1024;

    void add(const float* interleaved, qsizetype frames, int channels);
    qsizetype frames() const { return m_frames; }
    bool isFull() const { return m_frames >= blockFrames; }
    float level() const;
    void clear() { *this = LevelBlock(); }

private:
    double m_sumOfSquares = 0.0;
    qsizetype m_frames = 0;
};

// The window as it rests when nothing is captured: windowSize zeros.
QList<float> silentWindow();

// While recording: the oldest value leaves for each new one, so the length stays.
void pushRecordingLevel(QList<float>& window, float level);
// While monitoring: the new value is appended, then the window is cut back to
// windowSize by dropping the oldest values.
void pushMonitoringLevel(QList<float>& window, float level);

} // namespace LevelMeter
