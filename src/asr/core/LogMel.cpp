#include "LogMel.h"

#include "Kernels.h"
#include "Threads.h"

#include <algorithm>
#include <cmath>
#include <fftw3.h>
#include <memory>
#include <mutex>
#include <numbers>
#include <stdexcept>

namespace asr {

namespace {

// FFTW's planner is not thread-safe; executing a plan is.
std::mutex& plannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

struct FftwFree {
    void operator()(void* pointer) const { fftwf_free(pointer); }
};
template <typename T> using FftwBuffer = std::unique_ptr<T[], FftwFree>;

struct RealFft {
    explicit RealFft(int size)
        : input(static_cast<float*>(fftwf_malloc(sizeof(float) * std::size_t(size))))
        , output(static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * std::size_t(size / 2 + 1))))
    {
        std::lock_guard lock(plannerMutex());
        plan = fftwf_plan_dft_r2c_1d(size, input.get(), output.get(), FFTW_ESTIMATE);
        if (plan == nullptr)
            throw std::runtime_error("FFT plan could not be made");
    }
    ~RealFft()
    {
        std::lock_guard lock(plannerMutex());
        fftwf_destroy_plan(plan);
    }
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    FftwBuffer<float> input;
    FftwBuffer<fftwf_complex> output;
    fftwf_plan plan = nullptr;
};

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
    const int frames = int(signal.length() / settings.hop);
    Matrix power(frames, bins);
    if (frames == 0)
        return Matrix(0, settings.mels);

    std::vector<float> window(std::size_t(settings.windowSize));
    for (int i = 0; i < settings.windowSize; ++i)
        window[std::size_t(i)]
            = 0.5f - 0.5f * float(std::cos(2.0 * std::numbers::pi * double(i) / double(settings.windowSize)));

    parallelFor(std::size_t(frames), 256, [&](std::size_t begin, std::size_t end) {
        RealFft fft(settings.windowSize);
        for (std::size_t f = begin; f < end; ++f) {
            const long start = long(f) * settings.hop;
            for (int i = 0; i < settings.windowSize; ++i)
                fft.input[std::size_t(i)] = signal.at(start + i) * window[std::size_t(i)];
            fftwf_execute_dft_r2c(fft.plan, fft.input.get(), fft.output.get());
            float* row = power.row(int(f));
            for (int b = 0; b < bins; ++b)
                row[b] = fft.output[b][0] * fft.output[b][0] + fft.output[b][1] * fft.output[b][1];
        }
    });

    Matrix mel(frames, settings.mels);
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
