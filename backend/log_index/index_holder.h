#pragma once
// The logbook's index kept in its state behind a lock, with the build an opening starts behind
// its first page.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "log_index/held_index.h"
#include "logbooks/state.h"
#include "store/store.h"

namespace vantrel::log_index {

// The logbook's index behind its lock, kept in the state, and the build that an opening answered
// from the opening page starts behind it.
struct LogIndexHolder {
    LogIndexHolder() { index.watch_map_wanted(&map_wanted); }
    LogIndexHolder(const LogIndexHolder&) = delete;
    LogIndexHolder& operator=(const LogIndexHolder&) = delete;
    ~LogIndexHolder();
    std::shared_mutex mutex;
    HeldLogIndex index;
    std::mutex build_mutex;  // over `build`
    std::thread build;
    std::atomic<bool> building{false}, stop{false};
    std::atomic<uint64_t> opening_pages{0};  // rows requests answered from the opening page
    std::atomic<bool> map_wanted{false};     // a read of the map has come (want_log_map)
};
std::shared_ptr<LogIndexHolder> log_index_holder(logbooks::DesktopState& state);

// What a whole build of the logbook's index reports to the interface: "vantrel-progress" with
// {"done": views read, "stage": "index", "total": views}: the first after 250 ms, then at most
// every 100 ms, and done = total when the index is whole, once any came before; nothing when the
// state has no progress callback.
HeldLogIndex::Progress log_index_progress(logbooks::DesktopState& state);

}  // namespace vantrel::log_index
