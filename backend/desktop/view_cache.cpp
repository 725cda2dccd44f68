#include "desktop/view_cache.h"

#include <algorithm>
#include <utility>

#include "desktop/read_parallel.h"
#include "json/error.h"
#include "store/meta.h"
#include "store/sqlite.h"

namespace vantrel::desktop {

const ViewList::value_type& ViewList::at(size_t i) const {
    if (i >= size_) throw Error("view position out of range");
    return (*this)[i];
}

ViewList::Chunk& ViewList::own_chunk(size_t c) {
    std::shared_ptr<Chunk>& chunk = chunks_[c];
    // Only a chunk no other list holds may change in place; a cache handed out never changes.
    if (chunk.use_count() != 1) {
        auto copy = std::make_shared<Chunk>(*chunk);
        copy->reserve(kChunk);
        chunk = std::move(copy);
    }
    return *chunk;
}

void ViewList::set(size_t i, value_type view) { own_chunk(i / kChunk)[i % kChunk] = std::move(view); }

void ViewList::push_back(value_type view) {
    if (size_ % kChunk == 0) {
        auto chunk = std::make_shared<Chunk>();
        chunk->reserve(kChunk);
        chunks_.push_back(std::move(chunk));
    }
    own_chunk(chunks_.size() - 1).push_back(std::move(view));
    ++size_;
}

size_t ViewIndex::bucket_of(const Uuid& id) {
    uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a: ids need not be random
    for (uint8_t b : id.bytes) h = (h ^ b) * 0x100000001b3ull;
    return static_cast<size_t>(h % kBuckets);
}

ViewIndex::const_iterator ViewIndex::find(const Uuid& id) const {
    if (buckets_.empty()) return end();
    const std::shared_ptr<Bucket>& bucket = buckets_[bucket_of(id)];
    if (!bucket) return end();
    auto it = std::lower_bound(bucket->begin(), bucket->end(), id,
                               [](const entry& e, const Uuid& key) { return e.first < key; });
    if (it == bucket->end() || !(it->first == id)) return end();
    return &*it;
}

size_t ViewIndex::at(const Uuid& id) const {
    const_iterator found = find(id);
    if (!found) throw Error("no view of " + id.str() + " in the index");
    return found->second;
}

bool ViewIndex::emplace(const Uuid& id, size_t position) {
    if (buckets_.empty()) buckets_.resize(kBuckets);
    std::shared_ptr<Bucket>& bucket = buckets_[bucket_of(id)];
    if (!bucket) {
        bucket = std::make_shared<Bucket>();
    } else {
        auto it = std::lower_bound(bucket->begin(), bucket->end(), id,
                                   [](const entry& e, const Uuid& key) { return e.first < key; });
        if (it != bucket->end() && it->first == id) return false;
        if (bucket.use_count() != 1) bucket = std::make_shared<Bucket>(*bucket);
    }
    auto it = std::lower_bound(bucket->begin(), bucket->end(), id,
                               [](const entry& e, const Uuid& key) { return e.first < key; });
    bucket->insert(it, entry{id, position});
    ++size_;
    return true;
}

namespace {

// The slot holds a shared_ptr<CacheSlot> so that the immutable cache can be swapped whole.
struct CacheSlot {
    std::shared_ptr<const ViewCache> cache;
};

// Every stored view text with the version and the highest change number, read in one snapshot
// as the change feed reads them.
struct StoredViews {
    std::vector<std::string> texts;
    std::optional<Uuid> version;
    int64_t cursor = projection::kFeedStart;
};

StoredViews read_stored_views(store::Connection& connection) {
    auto read = [&] {
        StoredViews stored;
        stored.version = store::get_views_version(connection);
        store::Statement st = connection.prepare("SELECT json, changed FROM views WHERE changed > ?");
        st.bind_int64(1, projection::kFeedStart);
        while (st.step()) {
            stored.texts.push_back(st.text(0));
            stored.cursor = std::max(stored.cursor, st.integer(1));
        }
        return stored;
    };
    if (connection.in_transaction()) return read();
    store::Transaction tx(connection, store::Transaction::Begin::Deferred);
    StoredViews stored = read();
    tx.commit();
    return stored;
}

// Texts per parsing range below which a thread is not worth it.
constexpr size_t kParseRange = 2048;

std::shared_ptr<const ViewCache> full_load(logbooks::DesktopState& state, store::Store& store) {
    StoredViews stored = read_stored_views(store.connection());
    // The texts are parsed on a few threads, each text freed once read; the first text that
    // does not parse fails the load with the reader's error, as the change feed would.
    std::vector<ViewList::value_type> parsed(stored.texts.size());
    run_ranges(stored.texts.size(), read_workers(stored.texts.size(), kParseRange),
               [&](size_t, size_t begin, size_t end) {
                   for (size_t i = begin; i < end; ++i) {
                       parsed[i] = std::make_shared<const store::QsoView>(store::parse_qso_view(stored.texts[i]));
                       std::string().swap(stored.texts[i]);
                   }
               });
    stored.texts.clear();
    stored.texts.shrink_to_fit();
    auto fresh = std::make_shared<ViewCache>();
    for (ViewList::value_type& view : parsed) {
        const Uuid id = view->id;
        if (fresh->index.emplace(id, fresh->views.size())) fresh->views.push_back(std::move(view));
    }
    fresh->views_version = stored.version;
    fresh->cursor = stored.cursor;
    // A feed without a version cannot be followed later: hand it out but do not keep it.
    if (stored.version) state.view_cache.set(std::make_shared<CacheSlot>(CacheSlot{fresh}));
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

    // Shares every chunk and bucket with the kept cache; the changes below copy only theirs.
    auto next = std::make_shared<ViewCache>(*cached);
    for (store::QsoView& view : feed.views) {
        auto shared = std::make_shared<const store::QsoView>(std::move(view));
        const Uuid id = shared->id;
        if (ViewIndex::const_iterator found = next->index.find(id); found != next->index.end()) {
            next->views.set(found->second, std::move(shared));
        } else {
            next->index.emplace(id, next->views.size());
            next->views.push_back(std::move(shared));
        }
    }
    next->cursor = std::max(feed.cursor, cached->cursor);
    state.view_cache.set(std::make_shared<CacheSlot>(CacheSlot{next}));
    return next;
}

}  // namespace vantrel::desktop
