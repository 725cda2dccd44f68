#pragma once
// The logbook's shared, immutable copy of its contact views for the read requests, kept in
// the state's view-cache slot and brought up to date from the store's change feed.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "json/uuid.h"
#include "logbooks/state.h"
#include "projection/feed.h"
#include "store/store.h"
#include "store/view.h"

namespace vantrel::desktop {

struct ViewCache {
    // One per contact; a contact keeps its position from one cache to the next.
    std::vector<std::shared_ptr<const store::QsoView>> views;
    std::map<Uuid, size_t> index;
    std::optional<Uuid> views_version;
    int64_t cursor = projection::kFeedStart;
};

// The current cache: the kept one when nothing changed, a refreshed copy when rows changed
// under the same views_version, a full reload otherwise. A read error leaves the slot as it was.
std::shared_ptr<const ViewCache> load_views_cached(logbooks::DesktopState& state, store::Store& store);

}  // namespace vantrel::desktop
