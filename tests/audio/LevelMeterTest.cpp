/*
 * Checks LevelMeter's level math and buffering. levelOf turns channel 0 of an interleaved float
 * buffer into min(1, 8 × RMS). LevelBlock gathers pieces into one block before measuring it. The
 * window helpers keep the level history at AppState::levelWindowSize entries. Small generators
 * build the test buffers so each expected value can be worked out by hand.
 */
#include "audio/LevelMeter.h"

#include "core/AppState.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <vector>

namespace {

// One table row. The frame count is derived as interleaved.size() / channels, so the vector length
// must be a whole multiple of channels.
struct LevelCase {
    const char* name;
    std::vector<float> interleaved;
    int channels;
    float expected;
};

std::vector<float> constant(int frames, float value)
{
    return std::vector<float>(std::size_t(frames), value);
}

// The period is 64 samples, so 1024 frames hold exactly 16 cycles and the RMS is amplitude/√2 with
// no partial-cycle error. For amplitude 0.1 that is 0.0707, and times 8 about 0.566.
std::vector<float> sine(int frames, float amplitude)
{
    std::vector<float> samples;
    for (int i = 0; i < frames; ++i)
        samples.push_back(amplitude * float(std::sin(2.0 * std::numbers::pi * i / 64.0)));
    return samples;
}

// Left channel quiet, right channel loud: only the left one counts.
std::vector<float> stereo(int frames, float left, float right)
{
    std::vector<float> samples;
    for (int i = 0; i < frames; ++i) {
        samples.push_back(left);
        samples.push_back(right);
    }
    return samples;
}

} // namespace

TEST(LevelMeter, LevelIsChannelZeroRmsTimesEightClippedAtOne)
{
    // A constant buffer has an RMS equal to its magnitude, so 0.05 × 8 = 0.4 and 0.125 × 8 = 1.
    // The stereo rows read only the left value (0.02 × 8 = 0.16) and ignore the 0.9 right channel.
    const std::vector<LevelCase> cases{
        {"zero frames give 0, not a division by zero", {}, 1, 0.0F},
        {"silence", constant(1024, 0.0F), 1, 0.0F},
        {"rms 0.05 gives 0.4", constant(1024, 0.05F), 1, 0.4F},
        {"negative samples count like positive ones", constant(1024, -0.05F), 1, 0.4F},
        {"rms 0.125 reaches exactly 1", constant(1024, 0.125F), 1, 1.0F},
        {"full scale is clipped to 1", constant(1024, 1.0F), 1, 1.0F},
        {"sine of amplitude 0.1 has rms 0.1/sqrt2", sine(1024, 0.1F), 1, float(8 * 0.1 / std::sqrt(2.0))},
        {"only channel 0 of a stereo buffer", stereo(512, 0.0F, 0.9F), 2, 0.0F},
        {"channel 0 of a stereo buffer", stereo(512, 0.02F, 0.9F), 2, 0.16F},
        {"a single frame", constant(1, 0.1F), 1, 0.8F},
    };
    for (const LevelCase& c : cases) {
        // The empty case gives 0 / 1 = 0 frames, which is what exercises the no-division-by-zero
        // path.
        const qsizetype frames = qsizetype(c.interleaved.size()) / c.channels;
        EXPECT_NEAR(LevelMeter::levelOf(c.interleaved.data(), frames, c.channels), c.expected, 1e-5)
            << c.name;
    }
}

TEST(LevelMeter, BlockGatheredFromPiecesMatchesTheWholeBlock)
{
    // Half quiet, half at 0.1: rms sqrt(0.005), whatever the pieces the server hands out.
    std::vector<float> whole = constant(512, 0.0F);
    const std::vector<float> loud = constant(512, 0.1F);
    whole.insert(whole.end(), loud.begin(), loud.end());
    // The mean square is (512 × 0 + 512 × 0.01) / 1024 = 0.005, so the level is 8 × 0.0707 ≈
    // 0.566, under the clip.
    const float expected = float(8.0 * std::sqrt(0.005));
    ASSERT_NEAR(LevelMeter::levelOf(whole.data(), 1024, 1), expected, 1e-5);

    LevelMeter::LevelBlock block;
    qsizetype offset = 0;
    // The pieces add up to 100 + 700 + 223 = 1023 frames, one short of a full block, so isFull
    // stays false. The single frame added below makes 1024 and fills it.
    for (const qsizetype piece : {qsizetype(100), qsizetype(700), qsizetype(223)}) {
        block.add(whole.data() + offset, piece, 1);
        offset += piece;
        EXPECT_FALSE(block.isFull()) << "after " << offset << " frames";
    }
    block.add(whole.data() + offset, 1, 1);
    EXPECT_TRUE(block.isFull());
    EXPECT_NEAR(block.level(), expected, 1e-5);
    // After clear the block reports no frames and a level of exactly 0, so it can be reused for
    // the next block.
    block.clear();
    EXPECT_EQ(block.frames(), 0);
    EXPECT_EQ(block.level(), 0.0F);
}

TEST(LevelMeter, RecordingKeepsTheWindowLengthAndDropsTheOldest)
{
    QList<float> window = LevelMeter::silentWindow();
    ASSERT_EQ(window.size(), AppState::levelWindowSize);
    // Each push drops the oldest entry, so after 100 pushes the window holds the last
    // levelWindowSize values. first() == 0.11 then holds only for a window of 90 entries.
    for (int i = 1; i <= 100; ++i)
        LevelMeter::pushRecordingLevel(window, float(i) / 100.0F);
    ASSERT_EQ(window.size(), AppState::levelWindowSize);
    EXPECT_FLOAT_EQ(window.first(), 0.11F); // values 0.01 ... 0.10 have left
    EXPECT_FLOAT_EQ(window.last(), 1.0F);
}

TEST(LevelMeter, MonitoringAppendsThenCutsBackToTheWindowSize)
{
    // A window shorter than the limit just grows by one entry. A window five entries too long is
    // cut back to exactly the limit, with the new value last.
    QList<float> shortWindow{0.5F};
    LevelMeter::pushMonitoringLevel(shortWindow, 0.25F);
    EXPECT_EQ(shortWindow, (QList<float>{0.5F, 0.25F}));

    QList<float> longWindow(AppState::levelWindowSize + 5, 0.1F);
    LevelMeter::pushMonitoringLevel(longWindow, 0.7F);
    ASSERT_EQ(longWindow.size(), AppState::levelWindowSize);
    EXPECT_FLOAT_EQ(longWindow.last(), 0.7F);
}
