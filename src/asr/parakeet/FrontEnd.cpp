// The front end: preemphasis, centred STFT (symmetric Hann of 400 inside an FFT
// of 512, zero padding), power spectrum, mel filterbank, natural log, and
// per-band normalisation over the valid frames.
#include "asr/core/Kernels.h"
#include "asr/core/PowerSpectrum.h"
#include "asr/core/Threads.h"
#include "asr/parakeet/ParakeetModel.h"

#include <cmath>

namespace parakeet {
namespace {

// Preemphasis: y[i] = x[i] − 0.97 · x[i − 1], with the first sample left as it is.
constexpr float kPreemphasis = 0.97f;
// Added before the log, so a silent band gives log(2^-24) ≈ −16.6 instead of −infinity.
constexpr float kLogGuard = 5.9604644775390625e-8f; // 2^-24
// Added to the standard deviation, so a constant band scales to zero instead of dividing by zero.
constexpr float kStdEpsilon = 1e-5f;

} // namespace

asr::Matrix ParakeetModel::features(std::span<const float> samples) const
{
    const ParakeetConfig& c = config_;
    const int bins = c.fftSize / 2 + 1;
    const long count = long(samples.size());
    // Only whole hops count. With hop 100, both 1000 and 1050 samples give 10 frames.
    const int valid = int(count / c.hop);
    // Centred frames: frame f covers emphasised samples [f * hop - fft/2, f * hop + fft/2).
    std::vector<float> emphasised(samples.size());
    for (long i = 0; i < count; ++i)
        emphasised[std::size_t(i)]
            = i == 0 ? samples[0] : samples[std::size_t(i)] - kPreemphasis * samples[std::size_t(i - 1)];
    std::vector<float> window(std::size_t(c.fftSize), 0.0f);
    // Centres the analysis window in the FFT frame: a 400-sample window in a 512-point FFT starts
    // at 56.
    const int windowStart = (c.fftSize - c.window) / 2;
    std::copy(window_, window_ + c.window, window.begin() + windowStart);

    asr::Matrix power(valid, bins);
    // Each worker builds its own PowerSpectrum, because its input buffer is overwritten for every
    // frame.
    asr::parallelFor(std::size_t(valid), 16, [&](std::size_t begin, std::size_t end) {
        asr::PowerSpectrum fft(c.fftSize);
        for (std::size_t f = begin; f < end; ++f) {
            // Frame 0 starts fftSize/2 before the first sample. Positions outside the signal read
            // as zero.
            const long first = long(f) * c.hop - c.fftSize / 2;
            for (int i = 0; i < c.fftSize; ++i) {
                const long at = first + i;
                fft.input()[i]
                    = at >= 0 && at < count ? emphasised[std::size_t(at)] * window[std::size_t(i)] : 0.0f;
            }
            fft.compute(power.row(int(f)));
        }
    });

    asr::Matrix mel(valid, c.mels);
    // mel[f][m] = Σ power[f][b] · filter[m][b], the power spectrum multiplied by the transposed
    // filterbank.
    asr::matmulTransposed(power.data(), bins, melFilters_, bins, mel.data(), c.mels, valid, c.mels, bins);
    for (float& v : mel.values)
        v = std::log(v + kLogGuard);
    for (int band = 0; band < c.mels; ++band) {
        double sum = 0;
        for (int f = 0; f < valid; ++f)
            sum += mel.row(f)[band];
        const double mean = sum / valid;
        double squares = 0;
        for (int f = 0; f < valid; ++f)
            squares += (mel.row(f)[band] - mean) * (mel.row(f)[band] - mean);
        // Sample standard deviation with n − 1. The max keeps a single frame from dividing by
        // zero.
        const double scale = 1.0 / (std::sqrt(squares / std::max(1, valid - 1)) + kStdEpsilon);
        for (int f = 0; f < valid; ++f)
            mel.row(f)[band] = float((mel.row(f)[band] - mean) * scale);
    }
    return mel;
}

} // namespace parakeet
