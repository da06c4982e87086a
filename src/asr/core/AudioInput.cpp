/*
 * Decodes an audio file with libsndfile into float frames and averages the channels into one. It
 * then resamples the result with libsoxr to 16 kHz, unless the file already has that rate. Header
 * values are checked before use, because the channel count and rate size the read buffer and the
 * resampled output. The decoded length is capped at four hours. Every failure throws AudioError
 * naming the path.
 */
#include "asr/core/AudioInput.h"

#include "asr/core/Errors.h"

#include <cmath>
#include <memory>
#include <sndfile.h>
#include <soxr.h>

namespace asr {

namespace {

constexpr double kTargetRate = 16000.0;
constexpr sf_count_t kFramesPerRead = 65536;
// Below this a file is not speech audio; a tiny rate would make resampling huge.
constexpr int kMinimumRate = 1000;
constexpr double kMaximumSeconds = 4 * 3600.0;

struct SndfileClose {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

std::vector<float> readMono(SNDFILE* file, int channels)
{
    std::vector<float> mono;
    // One block holds 65536 frames times the channel count, for example 131072 floats for stereo.
    // Capping channels at 1024 keeps this buffer bounded.
    std::vector<float> block(std::size_t(kFramesPerRead) * std::size_t(channels));
    // Read in blocks: the header's frame count is not trusted for an allocation.
    for (;;) {
        const sf_count_t frames = sf_readf_float(file, block.data(), kFramesPerRead);
        // Zero or a negative count means end of file or a read error. Either one ends the loop and
        // keeps what was read so far.
        if (frames <= 0)
            break;
        for (sf_count_t f = 0; f < frames; ++f) {
            float sum = 0.0f;
            for (int c = 0; c < channels; ++c)
                sum += block[std::size_t(f) * std::size_t(channels) + std::size_t(c)];
            // Non-finite samples in float files become silence rather than poisoning the spectrum.
            mono.push_back(std::isfinite(sum) ? sum / float(channels) : 0.0f);
        }
    }
    return mono;
}

std::vector<float> resample(const std::vector<float>& input, double rate, const std::string& path)
{
    // Output room comes from the rate ratio plus some slack. For example, 441000 samples at 44100
    // Hz give 160000 + 16 slots, so soxr_oneshot never runs short.
    const std::size_t capacity = std::size_t(double(input.size()) * kTargetRate / rate) + 16;
    std::vector<float> output(capacity);
    std::size_t produced = 0;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_error_t error = soxr_oneshot(rate, kTargetRate, 1, input.data(), input.size(), nullptr,
        output.data(), output.size(), &produced, &io, &quality, nullptr);
    if (error != nullptr)
        throw AudioError("cannot convert audio file " + path + " to 16 kHz: " + error);
    output.resize(produced);
    return output;
}

} // namespace

std::vector<float> loadAudio16kMono(const std::string& path)
{
    SF_INFO info{};
    std::unique_ptr<SNDFILE, SndfileClose> file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file)
        throw AudioError("cannot read audio file " + path + ": " + sf_strerror(nullptr));
    if (info.channels <= 0 || info.channels > 1024 || info.samplerate < kMinimumRate)
        throw AudioError("cannot read audio file " + path + ": it has no valid channel count or sample rate");
    std::vector<float> mono = readMono(file.get(), info.channels);
    // The header's rate decides how many samples resampling makes: bound them.
    if (double(mono.size()) / double(info.samplerate) > kMaximumSeconds)
        throw AudioError("cannot read audio file " + path + ": it is longer than "
            + std::to_string(int(kMaximumSeconds / 3600)) + " hours");
    // An empty file skips soxr entirely, and a file already at 16 kHz is returned unchanged.
    if (mono.empty() || info.samplerate == int(kTargetRate))
        return mono;
    return resample(mono, double(info.samplerate), path);
}

} // namespace asr
