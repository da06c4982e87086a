// The front end: preemphasis, centred STFT (symmetric Hann of 400 inside an FFT
// of 512, zero padding), power spectrum, mel filterbank, natural log, and
// per-band normalisation over the valid frames.
#include "Kernels.h"
#include "ParakeetModel.h"
#include "Threads.h"

#include <cmath>
#include <fftw3.h>
#include <mutex>

namespace parakeet {
namespace {

constexpr float kPreemphasis = 0.97f;
constexpr float kLogGuard = 5.9604644775390625e-8f; // 2^-24
constexpr float kStdEpsilon = 1e-5f;

std::mutex& plannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

// One FFT plan with its buffers, per worker.
class Fft {
public:
    explicit Fft(int size)
        : size_(size)
        , input_(fftwf_alloc_real(std::size_t(size)))
        , output_(fftwf_alloc_complex(std::size_t(size / 2 + 1)))
    {
        std::lock_guard lock(plannerMutex());
        plan_ = fftwf_plan_dft_r2c_1d(size, input_, output_, FFTW_ESTIMATE);
    }
    ~Fft()
    {
        std::lock_guard lock(plannerMutex());
        fftwf_destroy_plan(plan_);
        fftwf_free(input_);
        fftwf_free(output_);
    }
    Fft(const Fft&) = delete;
    Fft& operator=(const Fft&) = delete;

    float* input() { return input_; }
    // Power spectrum of input() into `power` [size / 2 + 1].
    void power(float* power)
    {
        fftwf_execute(plan_);
        for (int i = 0; i <= size_ / 2; ++i)
            power[i] = output_[i][0] * output_[i][0] + output_[i][1] * output_[i][1];
    }

private:
    int size_;
    float* input_;
    fftwf_complex* output_;
    fftwf_plan plan_ = nullptr;
};

} // namespace

asr::Matrix ParakeetModel::features(std::span<const float> samples) const
{
    const ParakeetConfig& c = config_;
    const int bins = c.fftSize / 2 + 1;
    const long count = long(samples.size());
    const int valid = int(count / c.hop);
    // Centred frames: frame f covers emphasised samples [f * hop - fft/2, f * hop + fft/2).
    std::vector<float> emphasised(samples.size());
    for (long i = 0; i < count; ++i)
        emphasised[std::size_t(i)]
            = i == 0 ? samples[0] : samples[std::size_t(i)] - kPreemphasis * samples[std::size_t(i - 1)];
    std::vector<float> window(std::size_t(c.fftSize), 0.0f);
    const int windowStart = (c.fftSize - c.window) / 2;
    std::copy(window_, window_ + c.window, window.begin() + windowStart);

    asr::Matrix power(valid, bins);
    asr::parallelFor(std::size_t(valid), 16, [&](std::size_t begin, std::size_t end) {
        Fft fft(c.fftSize);
        for (std::size_t f = begin; f < end; ++f) {
            const long first = long(f) * c.hop - c.fftSize / 2;
            for (int i = 0; i < c.fftSize; ++i) {
                const long at = first + i;
                fft.input()[i]
                    = at >= 0 && at < count ? emphasised[std::size_t(at)] * window[std::size_t(i)] : 0.0f;
            }
            fft.power(power.row(int(f)));
        }
    });

    asr::Matrix mel(valid, c.mels);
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
        const double scale = 1.0 / (std::sqrt(squares / std::max(1, valid - 1)) + kStdEpsilon);
        for (int f = 0; f < valid; ++f)
            mel.row(f)[band] = float((mel.row(f)[band] - mean) * scale);
    }
    return mel;
}

} // namespace parakeet
