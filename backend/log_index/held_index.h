#pragma once
// The log index as its own module holds it: the face's reads, and what the holder, the appends'
// hand-over, the tests and the benches do with it besides.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "log_index/log_index.h"
#include "log_index/log_index_stamp.h"
#include "store/store.h"

namespace vantrel::log_index {

class LogIndexArrivals;  // log_index_arrivals.h

class HeldLogIndex : public LogIndex {
public:
    HeldLogIndex() = default;

    bool built() const;
    bool current(const LogIndexStamp& stamp) const;
    // Brings the index to the store's state in one read transaction of its own. A failure to
    // read leaves it as it was; a failure while changing it leaves it empty, to be built again.
    // A build stops early, leaving the index empty, once `stop` turns true, and reports its
    // views read so far through `progress` (done, total).
    using Progress = std::function<void(uint64_t done, uint64_t total)>;
    void catch_up(store::Store& store, const std::atomic<bool>* stop = nullptr, const Progress& progress = {});
    // Takes in the new contacts of one append, when the index stands at `before`, the state the
    // append's transaction began in, and `after`, the state it committed, differs from it only
    // by those contacts. Returns whether it took them (else the next catch-up reads them).
    bool take_in(const LogIndexStamp& before, const LogIndexStamp& after, LogIndexArrivals arrivals);
    // After a change: the whole log's map lists written again, when a reply has asked for them.
    void refresh_map() const;
    // Where a read of the map says it has come, looked at by the catch-ups that read a record back.
    void watch_map_wanted(const std::atomic<bool>* wanted) { map_wanted_ = wanted; }

    // What the tests and benches look at: its entries, whole builds (a first read, or a new
    // views_version), whether the first was read from the record kept in the logbook's file, and
    // the contacts taken in from appends without reading their views.
    size_t size() const;
    uint64_t builds() const;
    bool from_record() const;
    uint64_t taken_in() const;
    // World map layouts that repaired what the changes had left wrong (none but by a mistake),
    // and those that picked the whole world's cut afresh.
    struct MapLayoutCounts {
        uint64_t repairs = 0, cuts_afresh = 0;
    };
    MapLayoutCounts map_layout_counts() const;

    IndexState& state() { return *state_; }
    const IndexState& state() const { return *state_; }

private:
    // Before a change: waits for what an opening still counts behind it.
    void settle();
    const std::atomic<bool>* map_wanted_ = nullptr;
};

}  // namespace vantrel::log_index
