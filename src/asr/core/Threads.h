#pragma once

#include <cstddef>
#include <functional>

namespace asr {

// The number of worker threads the kernels use: the machine's cores unless set.
int threadCount();
// Sets the worker count (0 = the machine's cores) for the kernels and OpenBLAS.
void setThreadCount(int count);

// While alive, OpenBLAS runs on the calling thread only. Products of a few rows
// (a decoder step) finish before helper threads would wake, and OpenBLAS's idle
// helpers spin and yield, taking the cores our own matrix-vector kernels use.
class SerialBlas {
public:
    SerialBlas();
    ~SerialBlas();
    SerialBlas(const SerialBlas&) = delete;
    SerialBlas& operator=(const SerialBlas&) = delete;
};

// Runs body(begin, end) over [0, count) split into contiguous ranges, one per
// worker, on the calling thread plus threadCount() - 1 helpers. Ranges smaller
// than minPerThread are not split off, so small loops run inline.
void parallelFor(std::size_t count, std::size_t minPerThread,
    const std::function<void(std::size_t begin, std::size_t end)>& body);

} // namespace asr
