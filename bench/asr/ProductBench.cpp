// Matrix-product rates at the engines' shapes: the exact f32 sgemm path against
// the bf16 and int8 packed products on every kernel this processor has, with the
// relative error of each (‖y − y_exact‖ / ‖y_exact‖ on random data).
//
// usage: product-bench [--threads N]

#include "asr/core/ComputePrecision.h"
#include "asr/core/Kernels.h"
#include "asr/core/PackedWeights.h"
#include "asr/core/Threads.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One benchmark shape: x is n by cols, the weights are rows by cols, and the output is n by rows.
struct Case {
    const char* name;
    int n, rows, cols;
};

// An n of 1 gives one input vector per product, as in the two decoder-step cases.
const Case kCases[] = {
    {"parakeet feed-forward up, 10 s", 126, 4096, 1024},
    {"parakeet feed-forward down, 10 s", 126, 1024, 4096},
    {"parakeet attention projection, 10 s", 126, 1024, 1024},
    {"whisper base encoder mlp, 30 s", 1500, 2048, 512},
    {"whisper base decoder step mlp", 1, 2048, 512},
    {"whisper base vocabulary projection", 1, 51865, 512},
};

// The best rate over runs for about 0.4 s: other work on the machine only slows runs down.
double bestGflops(const Case& c, const std::function<void()>& product)
{
    // The first call is left untimed so that one-time start-up costs stay out of every measured
    // run.
    product();
    double best = 0.0;
    const auto start = Clock::now();
    while (std::chrono::duration<double>(Clock::now() - start).count() < 0.4) {
        const auto runStart = Clock::now();
        product();
        const double seconds = std::chrono::duration<double>(Clock::now() - runStart).count();
        // A product is 2·n·rows·cols operations: for the first case 2·126·4096·1024 ≈ 1.06e9, so a
        // 10 ms run scores about 106 GFLOP/s.
        best = std::max(best, 2.0 * c.n * c.rows * double(c.cols) / seconds / 1e9);
    }
    return best;
}

double relativeError(const std::vector<float>& y, const std::vector<float>& exact)
{
    double difference = 0.0, norm = 0.0;
    for (std::size_t i = 0; i < y.size(); ++i) {
        difference += (double(y[i]) - exact[i]) * (double(y[i]) - exact[i]);
        norm += double(exact[i]) * exact[i];
    }
    // Both sums run over every element: y = (1, 2) against exact = (1, 1) gives sqrt(1 / 2) ≈
    // 0.71.
    return std::sqrt(difference / norm);
}

const char* kernelName(asr::PackedKernel kernel)
{
    // Any kernel not named here prints as portable.
    return kernel == asr::PackedKernel::Amx   ? "amx"
        : kernel == asr::PackedKernel::Avx512 ? "avx512"
        : kernel == asr::PackedKernel::Avx2   ? "avx2"
                                              : "portable";
}

} // namespace

int main(int argc, char* argv[])
{
    // Arguments are read in pairs from the first; other flags and a trailing unpaired argument are
    // ignored.
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "--threads") == 0)
            asr::setThreadCount(std::atoi(argv[i + 1]));
    const asr::ProductUnits& units = asr::productUnits();
    std::printf("threads: %d; units: avx2-fma %d, avx512-bf16 %d, avx512-vnni %d, avx-vnni %d, amx-bf16 %d, "
                "amx-int8 %d\n",
        asr::threadCount(), units.avx2Fma, units.avx512Bf16, units.avx512Vnni, units.avxVnni, units.amxBf16,
        units.amxInt8);
    // A fixed seed gives the same inputs on every run; the weights are drawn with standard
    // deviation 0.05.
    std::mt19937 random(1);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (const Case& c : kCases) {
        std::vector<float> x(std::size_t(c.n) * c.cols), w(std::size_t(c.rows) * c.cols);
        for (float& v : x)
            v = normal(random);
        for (float& v : w)
            v = normal(random) * 0.05f;
        std::vector<float> exact(std::size_t(c.n) * c.rows), y(exact.size());
        // The timed sgemm runs also fill exact, the reference that every packed product is
        // compared against.
        const double sgemm = bestGflops(c, [&] {
            asr::matmulTransposed(
                x.data(), c.cols, w.data(), c.cols, exact.data(), c.rows, c.n, c.rows, c.cols);
        });
        std::printf("\n%s [%d x %d] x [%d x %d]^T\n  exact f32 sgemm: %7.1f GFLOP/s\n", c.name, c.n, c.cols,
            c.rows, c.cols, sgemm);
        for (asr::PackedFormat format : {asr::PackedFormat::Bf16, asr::PackedFormat::Int8}) {
            // The weights are packed once per format, and every kernel tried with that format
            // shares the packing.
            const asr::PackedWeights packed
                = asr::PackedWeights::packFloats(format, w.data(), c.rows, c.cols);
            for (asr::PackedKernel kernel : {asr::PackedKernel::Amx, asr::PackedKernel::Avx512,
                     asr::PackedKernel::Avx2, asr::PackedKernel::Portable}) {
                // Kernels the processor cannot run for this format are skipped, so the printed
                // list varies by machine.
                if (!asr::packedKernelAvailable(kernel, format))
                    continue;
                const double rate = bestGflops(c, [&] {
                    // Each kernel overwrites all of y, so the error printed belongs to that kernel
                    // alone.
                    asr::multiplyTransposedOn(kernel, x.data(), c.cols, c.n, packed, y.data(), c.rows);
                });
                // The ratio is taken against this case's sgemm rate: 200 against 100 GFLOP/s
                // prints 2.00x.
                std::printf("  %s %-8s: %7.1f GFLOP/s = %5.2fx sgemm, relative error %.1e\n",
                    format == asr::PackedFormat::Bf16 ? "bf16" : "int8", kernelName(kernel), rate,
                    rate / sgemm, relativeError(y, exact));
            }
        }
    }
    return 0;
}
