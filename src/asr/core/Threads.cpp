#include "Threads.h"

#include <algorithm>
#include <atomic>
#include <cblas.h>
#include <thread>
#include <vector>

namespace asr {

namespace {

int machineCores()
{
    return std::max(1, int(std::thread::hardware_concurrency()));
}

// The kernels' thread setting, shared by every engine of the process. OpenBLAS
// itself stays on one thread: the kernels split products over our own workers,
// so OpenBLAS's idle helpers never spin against them.
std::atomic<int>& configuredThreads()
{
    static std::atomic<int> threads{[] {
        openblas_set_num_threads(1);
        return machineCores();
    }()};
    return threads;
}

// Set on a thread while it runs a parallelFor body: nested loops run inline.
thread_local bool insideParallelFor = false;

struct ParallelScope {
    ParallelScope() { insideParallelFor = true; }
    ~ParallelScope() { insideParallelFor = false; }
};

} // namespace

int threadCount()
{
    return configuredThreads().load();
}

void setThreadCount(int count)
{
    configuredThreads().store(count > 0 ? count : machineCores());
}

void parallelFor(std::size_t count, std::size_t minPerThread,
    const std::function<void(std::size_t begin, std::size_t end)>& body)
{
    const std::size_t byWork = count / std::max<std::size_t>(1, minPerThread);
    const std::size_t workers = std::clamp<std::size_t>(byWork, 1, std::size_t(threadCount()));
    if (workers <= 1 || insideParallelFor) {
        body(0, count);
        return;
    }
    const std::size_t chunk = (count + workers - 1) / workers;
    std::vector<std::jthread> helpers;
    helpers.reserve(workers - 1);
    for (std::size_t w = 1; w < workers; ++w) {
        const std::size_t begin = std::min(count, w * chunk);
        const std::size_t end = std::min(count, begin + chunk);
        if (begin < end)
            helpers.emplace_back([&body, begin, end] {
                const ParallelScope scope;
                body(begin, end);
            });
    }
    const ParallelScope scope;
    body(0, std::min(count, chunk));
}

} // namespace asr
