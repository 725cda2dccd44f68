/*
 * Splits a range of items by item count and processor count, then runs a callback over it inline
 * or on one fresh thread per chunk. The processor count feeds plan_pass, whose plan run_chunks
 * carries out. Workers and the calling thread share an atomic item count for progress and a
 * mutex-guarded count of ended workers; only the calling thread invokes the progress callback. A
 * worker's exception waits in its chunk's own slot until all threads are joined.
 */
#include "store/parallel_pass.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace vantrel::store {

namespace {

// -1: ask the system; 0: forced "cannot say"; otherwise the forced count.
std::atomic<int64_t> forced_processors{-1};

std::optional<unsigned> system_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask leaves out processors this process is barred from, which a plain hardware
    // count may include, so that count is only the fallback.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    const unsigned count = std::thread::hardware_concurrency();
    if (count == 0) return std::nullopt;
    return count;
}

void report_done(const PassProgress& progress, uint64_t done) {
    if (progress) progress(done);
}

}  // namespace

std::optional<unsigned> available_processors() {
    const int64_t forced = forced_processors.load();
    if (forced == 0) return std::nullopt;
    if (forced > 0) return static_cast<unsigned>(forced);
    return system_processors();
}

ForcedProcessorCount::ForcedProcessorCount(std::optional<unsigned> count) {
    forced_processors.store(count ? static_cast<int64_t>(*count) : 0);
}

ForcedProcessorCount::~ForcedProcessorCount() { forced_processors.store(-1); }

PassPlan plan_pass(size_t n, std::optional<unsigned> processors) {
    PassPlan plan;
    if (!processors || *processors < 2 || n < kParallelThreshold) return plan;
    const size_t slots = kChunksPerProcessor * static_cast<size_t>(*processors);
    plan.parallel = true;
    // With n = 10000 and 4 processors there are 16 slots, so chunks of 625 and 16 workers; with n
    // = 600 and 8 processors ⌈600 / 32⌉ = 19 is raised to 256, which gives 3 workers.
    plan.chunk_size = std::max((n + slots - 1) / slots, kMinChunk);
    plan.workers = (n + plan.chunk_size - 1) / plan.chunk_size;
    return plan;
}

void run_chunks(size_t n, const PassPlan& plan, const std::function<void(size_t, size_t)>& chunk, const PassProgress& progress) {
    if (!plan.parallel || plan.chunk_size == 0) {
        report_done(progress, 0);
        chunk(0, n);
        report_done(progress, n);
        return;
    }

    const size_t workers = (n + plan.chunk_size - 1) / plan.chunk_size;
    std::atomic<uint64_t> finished{0};
    std::vector<std::exception_ptr> faults(workers);
    std::mutex mutex;
    std::condition_variable wake;
    size_t ended = 0;  // guarded by mutex

    std::vector<std::thread> threads;
    threads.reserve(workers);
    std::exception_ptr start_failure;
    for (size_t w = 0; w < workers; ++w) {
        const size_t begin = w * plan.chunk_size;
        const size_t end = std::min(n, begin + plan.chunk_size);
        try {
            threads.emplace_back([&, w, begin, end] {
                try {
                    chunk(begin, end);
                } catch (...) {
                    // An exception leaving a thread's function would end the process. Each worker
                    // writes only its own slot, so no lock is needed.
                    faults[w] = std::current_exception();
                }
                finished.fetch_add(end - begin);
                // Notify under the lock: the waiting thread may return and drop `wake` as soon
                // as it sees the count.
                std::lock_guard<std::mutex> lock(mutex);
                ++ended;
                wake.notify_one();
            });
        } catch (...) {
            start_failure = std::current_exception();
            // Threads already running use this function's locals, so the failure is kept and
            // thrown only after the joins.
            break;
        }
    }

    {
        std::unique_lock<std::mutex> lock(mutex);
        while (ended < threads.size()) {
            // The callback runs unlocked, so a slow one does not hold up workers that are ending.
            lock.unlock();
            report_done(progress, finished.load());
            lock.lock();
            wake.wait_for(lock, std::chrono::milliseconds(kProgressIntervalMs), [&] { return ended >= threads.size(); });
        }
    }
    for (std::thread& t : threads) t.join();

    if (start_failure) std::rethrow_exception(start_failure);
    for (const std::exception_ptr& fault : faults)
        if (fault) std::rethrow_exception(fault);
    report_done(progress, n);
}

}  // namespace vantrel::store
