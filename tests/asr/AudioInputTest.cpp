// Any audio libsndfile reads becomes 16 kHz mono floats; files that are not
// audio are refused with a clear error.

#include "asr/core/AudioInput.h"

#include "AsrTestSupport.h"
#include "asr/core/Errors.h"

#include <cmath>
#include <numbers>
#include <sndfile.h>

namespace {

// Writes `seconds` of a sine (frequency, amplitude per channel) in the given format.
std::string writeSine(const std::string& name, int rate, int format, const std::vector<double>& amplitudes,
    double seconds, double frequency = 440.0)
{
    // Files go to gtest's temporary directory. The format argument, not the name's extension,
    // picks the container and sample type.
    const std::string path = testing::TempDir() + "/" + name;
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = int(amplitudes.size());
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    // Frames are truncated: 2 seconds at 22050 Hz give 44100 frames, and 0 seconds gives a file
    // with no frames.
    const auto frames = std::size_t(seconds * rate);
    std::vector<float> interleaved(frames * amplitudes.size());
    // Every channel carries the same sine scaled by its own amplitude, interleaved frame by frame
    // as sf_writef_float expects.
    for (std::size_t f = 0; f < frames; ++f)
        for (std::size_t c = 0; c < amplitudes.size(); ++c)
            interleaved[f * amplitudes.size() + c] = float(
                amplitudes[c] * std::sin(2.0 * std::numbers::pi * frequency * double(f) / double(rate)));
    sf_writef_float(file, interleaved.data(), sf_count_t(frames));
    sf_close(file);
    return path;
}

// RMS of the samples with `skip` dropped at each end. Requires samples.size() > 2 * skip. For
// example, 32000 samples with skip 400 average 31200 squares.
double rms(const std::vector<float>& samples, std::size_t skip)
{
    double sum = 0.0;
    for (std::size_t i = skip; i < samples.size() - skip; ++i)
        sum += double(samples[i]) * double(samples[i]);
    return std::sqrt(sum / double(samples.size() - 2 * skip));
}

// Zero crossings per second: a sine's frequency survives resampling.
double crossingsPerSecond(const std::vector<float>& samples)
{
    int crossings = 0;
    for (std::size_t i = 1; i < samples.size(); ++i)
        crossings += (samples[i - 1] < 0.0f) != (samples[i] < 0.0f);
    // The sample count is divided by 16000 to get seconds. A 440 Hz sine crosses zero twice per
    // cycle, so the expected value is about 880.
    return crossings / (double(samples.size()) / 16000.0);
}

} // namespace

TEST(AudioInput, ConvertsAnyRateChannelCountAndSampleType)
{
    struct Case {
        const char* name;
        int rate;
        int format;
        std::vector<double> amplitudes;
        double expectedRms;
    };
    // The expected RMS values imply that channels are averaged into mono. {0.8, 0.0} gives a 0.4
    // sine with RMS 0.4/√2, and {0.5, -0.5} cancels to silence.
    const std::vector<Case> cases = {
        {"mono-16k-pcm16.wav", 16000, SF_FORMAT_WAV | SF_FORMAT_PCM_16, {0.5}, 0.5 / std::sqrt(2.0)},
        {"stereo-44k-float.wav", 44100, SF_FORMAT_WAV | SF_FORMAT_FLOAT, {0.5, 0.5}, 0.5 / std::sqrt(2.0)},
        {"stereo-48k-pcm24.wav", 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_24, {0.8, 0.0}, 0.4 / std::sqrt(2.0)},
        {"mono-8k-u8.wav", 8000, SF_FORMAT_WAV | SF_FORMAT_PCM_U8, {0.5}, 0.5 / std::sqrt(2.0)},
        {"six-channels-22k-pcm32.wav", 22050, SF_FORMAT_WAV | SF_FORMAT_PCM_32,
            {0.6, 0.6, 0.6, 0.6, 0.6, 0.6}, 0.6 / std::sqrt(2.0)},
        {"opposite-channels-cancel.wav", 16000, SF_FORMAT_WAV | SF_FORMAT_FLOAT, {0.5, -0.5}, 0.0},
        {"mono-32k.flac", 32000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, {0.5}, 0.5 / std::sqrt(2.0)},
    };
    for (const Case& c : cases) {
        const std::vector<float> samples
            = asr::loadAudio16kMono(writeSine(c.name, c.rate, c.format, c.amplitudes, 2.0));
        // Two seconds become 32000 samples at 16 kHz whatever the source rate. The tolerance of 2
        // allows for rounding in the length after resampling.
        EXPECT_NEAR(double(samples.size()), 32000.0, 2.0) << c.name;
        EXPECT_NEAR(rms(samples, 400), c.expectedRms, 0.01) << c.name;
        // Silence has no meaningful zero crossings, so the frequency is only checked when a signal
        // is expected.
        if (c.expectedRms > 0.0) {
            EXPECT_NEAR(crossingsPerSecond(samples), 880.0, 4.0) << c.name;
        }
    }
}

TEST(AudioInput, ReadsTheSpeechFixtureUnchanged)
{
    const std::vector<float> samples = asr::loadAudio16kMono(asrtest::fixture("jfk.wav"));
    // 176000 samples is 11 seconds at 16 kHz.
    EXPECT_EQ(samples.size(), 176000u);
    const auto peak = std::max_element(
        samples.begin(), samples.end(), [](float a, float b) { return std::abs(a) < std::abs(b); });
    // The peak must show real speech without going past full scale.
    EXPECT_GT(std::abs(*peak), 0.1f);
    EXPECT_LE(std::abs(*peak), 1.0f);
}

TEST(AudioInput, EmptyAudioGivesNoSamples)
{
    // A file with zero frames must give an empty vector, not an error.
    EXPECT_TRUE(
        asr::loadAudio16kMono(writeSine("empty.wav", 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16, {0.5}, 0.0))
            .empty());
}

TEST(AudioInput, RefusesFilesThatAreNotAudio)
{
    const std::string text = testing::TempDir() + "/notes.wav";
    asrtest::writeBytes(text, {'R', 'I', 'F', 'F', 'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'});
    const std::string truncated = testing::TempDir() + "/truncated.wav";
    std::vector<std::uint8_t> wav = asrtest::readBytes(asrtest::fixture("jfk.wav"));
    wav.resize(30);
    asrtest::writeBytes(truncated, wav);
    // A header that claims 10 samples per second: resampling would make 1600 times as many.
    const std::string slow
        = writeSine("ten-hertz.wav", 10, SF_FORMAT_WAV | SF_FORMAT_PCM_16, {0.5}, 100.0, 1.0);
    // Each path must raise AudioError naming that path. The paths are a RIFF-prefixed text file, a
    // 30-byte cut of the fixture, the 10 Hz file, a missing path and a directory.
    for (const std::string& path :
        {text, truncated, slow, std::string("/nonexistent/recording.wav"), testing::TempDir()}) {
        try {
            asr::loadAudio16kMono(path);
            // Reached only when loadAudio16kMono returned instead of throwing.
            ADD_FAILURE() << path << " was read as audio";
        } catch (const asr::AudioError& error) {
            EXPECT_NE(std::string(error.what()).find("cannot read audio file " + path), std::string::npos)
                << error.what();
        }
    }
}
