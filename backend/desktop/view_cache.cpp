#include "desktop/view_cache.h"

#include <utility>

namespace vantrel::desktop {
namespace {

// The slot holds a shared_ptr<CacheSlot> so that the immutable cache can be swapped whole.
struct CacheSlot {
    std::shared_ptr<const ViewCache> cache;
};

std::shared_ptr<const ViewCache> full_load(logbooks::DesktopState& state, store::Store& store) {
    projection::ChangeFeed feed = projection::read_change_feed(store.connection(), projection::kFeedStart);
    auto fresh = std::make_shared<ViewCache>();
    fresh->views.reserve(feed.views.size());
    for (store::QsoView& view : feed.views) {
        const Uuid id = view.id;
        if (fresh->index.emplace(id, fresh->views.size()).second)
            fresh->views.push_back(std::make_shared<const store::QsoView>(std::move(view)));
    }
    fresh->views_version = feed.version;
    fresh->cursor = feed.cursor;
    // A feed without a version cannot be followed later: hand it out but do not keep it.
    if (feed.version) state.view_cache.set(std::make_shared<CacheSlot>(CacheSlot{fresh}));
    return fresh;
}

}  // namespace

std::shared_ptr<const ViewCache> load_views_cached(logbooks::DesktopState& state, store::Store& store) {
    std::shared_ptr<CacheSlot> slot = state.view_cache.get<CacheSlot>();
    std::shared_ptr<const ViewCache> cached = slot ? slot->cache : nullptr;
    if (!cached) return full_load(state, store);

    projection::ChangeFeed feed = projection::read_change_feed(store.connection(), cached->cursor);
    if (!feed.version || feed.version != cached->views_version) return full_load(state, store);
    if (feed.views.empty()) return cached;

    auto next = std::make_shared<ViewCache>();
    next->views = cached->views;
    next->index = cached->index;
    for (store::QsoView& view : feed.views) {
        auto shared = std::make_shared<const store::QsoView>(std::move(view));
        auto found = next->index.find(shared->id);
        if (found != next->index.end()) {
            next->views[found->second] = std::move(shared);
        } else {
            next->index.emplace(shared->id, next->views.size());
            next->views.push_back(std::move(shared));
        }
    }
    next->views_version = cached->views_version;
    next->cursor = std::max(feed.cursor, cached->cursor);
    state.view_cache.set(std::make_shared<CacheSlot>(CacheSlot{next}));
    return next;
}

}  // namespace vantrel::desktop
