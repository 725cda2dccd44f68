#pragma once
// Spreading one read request's work over a few short-lived threads: the large reads (the map,
// the statistics, the first load of the views) cost several times a plain read of the stored
// views when done on one processor.
#include <algorithm>
#include <cstddef>
#include <functional>

#include "projection/parallel.h"

namespace vantrel::log_index {

// At most this many threads for one request: the reads are bound by memory, not processors.
inline constexpr unsigned kReadWorkersMax = 8;

// What each worker writes as it goes is kept this far from the others' (alignas): the
// processors' cache line, twice where they fetch lines in pairs. Side by side, every write made
// the other workers wait for the line.
inline constexpr size_t kWorkerLines = 128;

// One of a row of such values that different workers write side by side.
template <class T>
struct alignas(kWorkerLines) Apart {
    T value;
};

// How many ranges `n` items split into when each range should hold at least `min_per_worker`
// items: 1 on one processor (or when the system cannot say) and for small inputs.
inline size_t read_workers(size_t n, size_t min_per_worker) {
    const unsigned processors = std::min(projection::available_processors().value_or(1), kReadWorkersMax);
    if (processors < 2 || n < 2 * min_per_worker) return 1;
    return std::min<size_t>(processors, n / min_per_worker);
}

// Runs work(range, begin, end) over `ranges` consecutive, near-equal ranges of [0, n), each on
// its own thread (on the calling thread when ranges is 1). Returns once all have ended; the first
// exception in range order is re-thrown after every thread has been joined.
inline void run_ranges(size_t n, size_t ranges, const std::function<void(size_t range, size_t begin, size_t end)>& work) {
    if (ranges <= 1) {
        work(0, 0, n);
        return;
    }
    const size_t per = (n + ranges - 1) / ranges;
    projection::PassPlan plan{true, 1, ranges};
    projection::run_chunks(ranges, plan,
                           [&](size_t begin, size_t end) {
                               for (size_t r = begin; r < end; ++r) work(r, std::min(n, r * per), std::min(n, (r + 1) * per));
                           },
                           {});
}

}  // namespace vantrel::log_index
