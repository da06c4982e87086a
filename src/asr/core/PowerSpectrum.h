#pragma once
// A real-input FFT of one size with its own buffers, giving the power spectrum:
// both engines' front ends frame the signal and ask this for |X_k|².

#include <fftw3.h>

namespace asr {

// One per worker: executing is thread-safe, making and destroying plans is
// serialised inside (FFTW's planner is not thread-safe).
class PowerSpectrum {
public:
    explicit PowerSpectrum(int size);
    ~PowerSpectrum();
    PowerSpectrum(const PowerSpectrum&) = delete;
    PowerSpectrum& operator=(const PowerSpectrum&) = delete;

    int size() const { return size_; }
    // The `size` samples to transform.
    float* input() { return input_; }
    // |X_k|² of input() for k = 0 … size / 2 into `power`.
    void compute(float* power);

private:
    int size_;
    float* input_;
    fftwf_complex* output_;
    fftwf_plan plan_ = nullptr;
};

} // namespace asr
