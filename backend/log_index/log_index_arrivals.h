#pragma once
// What an append hands the log index of the contacts it wrote, so that the index takes them in
// without reading them back.
#include <cstddef>
#include <memory>
#include <vector>

#include "log_index/log_index_stamp.h"
#include "logbooks/state.h"
#include "store/projection_port.h"

namespace vantrel::log_index {

// New contacts of one append as the projection wrote them, worked out for the index while they
// are written (a slice at a time, on a few threads), so that the index takes them in after the
// commit without reading their views back (log_index_import.cpp). They are held until the
// commit: past `held_bytes` of them (contacts with long texts) they are let go, and the index
// reads the new contacts back instead.
class LogIndexArrivals {
public:
    static constexpr size_t kHeldBytes = size_t{64} << 20;
    explicit LogIndexArrivals(size_t held_bytes = kHeldBytes);
    ~LogIndexArrivals();
    LogIndexArrivals(LogIndexArrivals&&) noexcept;
    LogIndexArrivals& operator=(LogIndexArrivals&&) noexcept;
    // The views of one slice, as ViewsWritten hands them (moved from).
    void add(std::vector<store::WrittenView>& slice);

private:
    friend class IndexState;
    struct Items;
    std::unique_ptr<Items> items_;
};

// After an append committed: a built index standing at `before` takes its new contacts in from
// `arrivals` (HeldLogIndex::take_in); any other is left to follow_log_changes.
void take_in_appended(logbooks::DesktopState& state, const LogIndexStamp& before, const LogIndexStamp& after,
                      LogIndexArrivals arrivals);

}  // namespace vantrel::log_index
