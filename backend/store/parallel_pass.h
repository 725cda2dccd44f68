#pragma once
// Large batches of independent per-item work (checking and digesting events, decoding stored
// events, digesting views) spread over short-lived worker threads that are all joined before
// the entry returns. Workers see only the items and read-only context, never a connection.
// The store's whole-log check and the projection's passes share it.
//
// Item failures (vantrel::Error) are values in the result list, in item order; the caller
// decides what they mean. Anything else a worker throws is a program fault: it is re-thrown on
// the calling thread once every worker has been joined, never turned into a result.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"

namespace vantrel::store {

// Batches below this size, and machines with one processor, never start threads.
inline constexpr size_t kParallelThreshold = 512;
// A worker gets at least this many items, so that starting it stays cheap against its work.
inline constexpr size_t kMinChunk = 256;
// About this many chunks per processor.
inline constexpr size_t kChunksPerProcessor = 4;
// How often the calling thread samples progress while workers run.
inline constexpr unsigned kProgressIntervalMs = 40;

// ---- Processor count -----------------------------------------------------------------------

// The processors this process may run on, asked anew before every pass; none when the system
// cannot say. A count forced by ForcedProcessorCount wins.
std::optional<unsigned> available_processors();

// Makes every pass of this process see `count` processors (none: "cannot say") while it lives,
// so that both the sequential and the threaded path can be exercised on any machine. Not
// nested, and not meant for production paths.
class ForcedProcessorCount {
public:
    explicit ForcedProcessorCount(std::optional<unsigned> count);
    ~ForcedProcessorCount();
    ForcedProcessorCount(const ForcedProcessorCount&) = delete;
    ForcedProcessorCount& operator=(const ForcedProcessorCount&) = delete;
};

// ---- The generic pass ----------------------------------------------------------------------

// How a pass over n items runs: sequentially, or in chunks of `chunk_size` with one worker each.
struct PassPlan {
    bool parallel = false;
    size_t chunk_size = 0;  // 0 when sequential
    size_t workers = 0;     // ⌈n / chunk_size⌉; 0 when sequential
};

// Parallel only for n ≥ 512 on at least 2 processors; chunk max(⌈n / (4 p)⌉, 256).
PassPlan plan_pass(size_t n, std::optional<unsigned> processors);

// Called with the number of items finished so far. May be empty.
using PassProgress = std::function<void(uint64_t done)>;

// Runs `chunk(begin, end)` over [0, n): on the calling thread as one range, or as consecutive
// chunks on one thread each. Sequentially it reports progress(0) before and progress(n) after;
// threaded it reports chunk-granular counts about every 40 ms while workers run and then n
// exactly once. Returns after every worker has ended; a worker's exception is re-thrown here
// (the first in chunk order) after all of them have been joined. If a thread cannot be
// started, the ones already running are joined and the system's error is thrown.
void run_chunks(size_t n, const PassPlan& plan, const std::function<void(size_t begin, size_t end)>& chunk,
                const PassProgress& progress);

// One result per item: the value, or the item's error.
template <class T>
struct ItemResult {
    std::optional<T> value;
    std::optional<Error> error;
    bool ok() const { return value.has_value(); }
};

// The per-item outcome of a check: nothing, or its error.
using ItemCheck = std::optional<Error>;

// Applies `work(item) -> T` to every item, in item order, with the entry decision above. A
// vantrel::Error thrown by `work` becomes that item's error; other exceptions propagate.
template <class Item, class Work>
auto map_items(const std::vector<Item>& items, Work&& work, const PassProgress& progress = {}) {
    using T = std::decay_t<std::invoke_result_t<Work&, const Item&>>;
    std::vector<ItemResult<T>> out(items.size());
    const PassPlan plan = plan_pass(items.size(), available_processors());
    run_chunks(
        items.size(), plan,
        [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                try {
                    out[i].value.emplace(work(items[i]));
                } catch (const Error& e) {
                    out[i].error.emplace(e);
                }
            }
        },
        progress);
    return out;
}

// The same for work that only checks: `check(item)` returns normally or throws its Error.
template <class Item, class Check>
std::vector<ItemCheck> check_items(const std::vector<Item>& items, Check&& check, const PassProgress& progress = {}) {
    std::vector<ItemCheck> out(items.size());
    const PassPlan plan = plan_pass(items.size(), available_processors());
    run_chunks(
        items.size(), plan,
        [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                try {
                    check(items[i]);
                } catch (const Error& e) {
                    out[i].emplace(e);
                }
            }
        },
        progress);
    return out;
}

}  // namespace vantrel::store
