#pragma once
// What the engine benchmarks measure besides their own stages: wall and CPU time,
// peak resident memory and this machine's sgemm rate in the same run.

#include "asr/core/Kernels.h"

#include <chrono>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU seconds of all threads so far: on a shared machine wall time alone misleads.
inline double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline double peakResidentMb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// sgemm GFLOP/s on a 512 x 1024 by 1024 x 4096 product, repeated for a second.
inline double sgemmGflops()
{
    const int m = 512, n = 4096, k = 1024;
    std::vector<float> a(std::size_t(m) * k, 0.5f), b(std::size_t(n) * k, 0.25f), c(std::size_t(m) * n);
    asr::matmulTransposed(a.data(), k, b.data(), k, c.data(), n, m, n, k);
    const auto start = Clock::now();
    int runs = 0;
    while (secondsSince(start) < 1.0) {
        asr::matmulTransposed(a.data(), k, b.data(), k, c.data(), n, m, n, k);
        ++runs;
    }
    return 2.0 * m * n * k * runs / secondsSince(start) / 1e9;
}

} // namespace bench
