#pragma once

#include <cstddef>
#include <functional>

namespace asr {

// The number of worker threads the kernels use: the machine's cores unless set.
int threadCount();
// Sets the worker count (0 = the machine's cores) for the kernels.
void setThreadCount(int count);

// Runs body(begin, end) over [0, count) split into contiguous ranges, one per
// worker, on the calling thread plus threadCount() - 1 helpers. Ranges smaller
// than minPerThread are not split off, so small loops run inline; so do loops
// started inside another parallelFor.
void parallelFor(std::size_t count, std::size_t minPerThread,
    const std::function<void(std::size_t begin, std::size_t end)>& body);

} // namespace asr
