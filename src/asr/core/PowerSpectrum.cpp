/*
 * Wraps one FFTW real-to-complex plan with its own buffers. Planning and destroying are serialized
 * by a process-wide mutex. compute executes the plan on input() and writes size / 2 + 1 squared
 * magnitudes.
 */
#include "asr/core/PowerSpectrum.h"

#include <mutex>
#include <stdexcept>

namespace asr {
namespace {

std::mutex& plannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

PowerSpectrum::PowerSpectrum(int size)
    : size_(size)
    , input_(fftwf_alloc_real(std::size_t(size)))
    , output_(fftwf_alloc_complex(std::size_t(size) / 2 + 1))
{
    const std::lock_guard lock(plannerMutex());
    plan_ = fftwf_plan_dft_r2c_1d(size, input_, output_, FFTW_ESTIMATE);
    // The destructor never runs when the constructor throws, so the buffers are freed here.
    if (plan_ == nullptr) {
        fftwf_free(input_);
        fftwf_free(output_);
        throw std::runtime_error("FFT plan could not be made");
    }
}

PowerSpectrum::~PowerSpectrum()
{
    const std::lock_guard lock(plannerMutex());
    fftwf_destroy_plan(plan_);
    fftwf_free(input_);
    fftwf_free(output_);
}

void PowerSpectrum::compute(float* power)
{
    fftwf_execute(plan_);
    // Example: size 512 gives bins 0 … 256, which is 257 values.
    for (int i = 0; i <= size_ / 2; ++i)
        power[i] = output_[i][0] * output_[i][0] + output_[i][1] * output_[i][1];
}

} // namespace asr
