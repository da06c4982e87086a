/*
 * Turns audio into a log-mel matrix: frames are read through reflection padding, windowed and
 * turned into power spectra in parallel, multiplied by the filter bank in one product, then
 * log-compressed against the global maximum.
 */
#include "asr/core/LogMel.h"

#include "asr/core/Kernels.h"
#include "asr/core/PowerSpectrum.h"
#include "asr/core/Threads.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace asr {

namespace {

// Sample i of the signal padded by reflection on the left and right by `pad`
// and followed by `trailingZeros` zeros (before the right reflection).
struct PaddedSignal {
    std::span<const float> samples;
    std::size_t trailingZeros;
    long pad;

    long length() const { return long(samples.size() + trailingZeros); }
    float raw(long i) const { return i < long(samples.size()) ? samples[std::size_t(i)] : 0.0f; }
    float at(long i) const
    {
        // Reflection without repeating the edge sample: with pad 200, i = 0 reads position 200,
        // and for length L position L reads L − 2; the clamp catches reflections past the far end
        // when the signal is shorter than the pad.
        long position = i - pad;
        if (position < 0)
            position = -position;
        if (position >= length())
            position = 2 * (length() - 1) - position;
        return raw(std::clamp(position, 0L, length() - 1));
    }
};

} // namespace

Matrix logMelSpectrogram(
    std::span<const float> samples, std::size_t trailingZeros, const LogMelSettings& settings)
{
    const int bins = settings.windowSize / 2 + 1;
    if (settings.filters.size() != std::size_t(settings.mels) * std::size_t(bins))
        throw std::invalid_argument("mel filter bank has the wrong size");
    const PaddedSignal signal{samples, trailingZeros, settings.windowSize / 2};
    // Frames start every hop across the unpadded length, so 480000 samples at hop 160 give 3000
    // frames; no frame starts at the very end.
    const int frames = int(signal.length() / settings.hop);
    Matrix power(frames, bins);
    if (frames == 0)
        return Matrix(0, settings.mels);

    std::vector<float> window(std::size_t(settings.windowSize));
    // Dividing by windowSize, not windowSize − 1, makes the window periodic.
    for (int i = 0; i < settings.windowSize; ++i)
        window[std::size_t(i)]
            = 0.5f - 0.5f * float(std::cos(2.0 * std::numbers::pi * double(i) / double(settings.windowSize)));

    // Each worker builds its own PowerSpectrum because its input buffer is rewritten for every
    // frame; workers write disjoint rows of power.
    parallelFor(std::size_t(frames), 256, [&](std::size_t begin, std::size_t end) {
        PowerSpectrum fft(settings.windowSize);
        for (std::size_t f = begin; f < end; ++f) {
            const long start = long(f) * settings.hop;
            for (int i = 0; i < settings.windowSize; ++i)
                fft.input()[i] = signal.at(start + i) * window[std::size_t(i)];
            fft.compute(power.row(int(f)));
        }
    });

    Matrix mel(frames, settings.mels);
    // [frames, bins] times the transposed [mels, bins] filters gives [frames, mels].
    matmulTransposed(power.data(), bins, settings.filters.data(), bins, mel.data(), settings.mels, frames,
        settings.mels, bins);
    float maximum = -std::numeric_limits<float>::infinity();
    for (float& value : mel.values) {
        value = std::log10(std::max(value, 1e-10f));
        maximum = std::max(maximum, value);
    }
    for (float& value : mel.values)
        value = (std::max(value, maximum - 8.0f) + 4.0f) / 4.0f;
    return mel;
}

} // namespace asr
