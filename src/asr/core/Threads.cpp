#include "asr/core/Threads.h"

#include <algorithm>
#include <atomic>
#include <cblas.h>
#include <condition_variable>
#include <exception>
#include <mutex>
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

// Helper threads that live as long as the process and sleep between loops. A
// decoding step runs dozens of small loops; starting threads for each one cost
// more than the loops' work. One loop at a time: a second caller meanwhile runs
// its loop inline.
class WorkerPool {
public:
    static WorkerPool& shared()
    {
        static WorkerPool pool;
        return pool;
    }

    // Runs body over `workers` contiguous ranges of [0, count); false when the pool is busy.
    bool tryRun(std::size_t count, std::size_t workers,
        const std::function<void(std::size_t begin, std::size_t end)>& body)
    {
        std::unique_lock busy(callerMutex_, std::try_to_lock);
        if (!busy.owns_lock())
            return false;
        ensureHelpers(workers - 1);
        {
            const std::lock_guard lock(mutex_);
            body_ = &body;
            count_ = count;
            chunk_ = (count + workers - 1) / workers;
            ranges_ = workers;
            nextRange_ = 1; // range 0 is the caller's
            unfinished_ = workers - 1;
            ++generation_;
        }
        wake_.notify_all();
        std::exception_ptr failure;
        try {
            const ParallelScope scope;
            body(0, std::min(count, chunk_));
        } catch (...) {
            failure = std::current_exception();
        }
        runRanges();
        {
            // The helpers still use `body` until their ranges are done.
            std::unique_lock lock(mutex_);
            done_.wait(lock, [this] { return unfinished_ == 0; });
            body_ = nullptr;
        }
        if (failure)
            std::rethrow_exception(failure);
        return true;
    }

private:
    ~WorkerPool()
    {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        helpers_.clear(); // joins
    }

    void ensureHelpers(std::size_t needed)
    {
        while (helpers_.size() < needed)
            helpers_.emplace_back([this] { helperLoop(); });
    }

    void helperLoop()
    {
        std::uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
                if (stopping_)
                    return;
                seen = generation_;
            }
            runRanges();
        }
    }

    // Takes ranges of the current loop until none is left.
    void runRanges()
    {
        for (;;) {
            std::size_t range = 0;
            const std::function<void(std::size_t, std::size_t)>* body = nullptr;
            std::size_t begin = 0, end = 0;
            {
                const std::lock_guard lock(mutex_);
                if (body_ == nullptr || nextRange_ >= ranges_)
                    return;
                range = nextRange_++;
                body = body_;
                begin = std::min(count_, range * chunk_);
                end = std::min(count_, begin + chunk_);
            }
            if (begin < end) {
                const ParallelScope scope;
                (*body)(begin, end);
            }
            bool last = false;
            {
                const std::lock_guard lock(mutex_);
                last = --unfinished_ == 0;
            }
            if (last)
                done_.notify_one();
        }
    }

    std::mutex callerMutex_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    const std::function<void(std::size_t, std::size_t)>* body_ = nullptr;
    std::size_t count_ = 0, chunk_ = 0, ranges_ = 0, nextRange_ = 0, unfinished_ = 0;
    std::uint64_t generation_ = 0;
    bool stopping_ = false;
    std::vector<std::jthread> helpers_;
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
    if (workers <= 1 || insideParallelFor || !WorkerPool::shared().tryRun(count, workers, body))
        body(0, count);
}

} // namespace asr
