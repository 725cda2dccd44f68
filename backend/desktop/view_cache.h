#pragma once
// The logbook's shared, immutable copy of its contact views for the read requests, kept in
// the state's view-cache slot and brought up to date from the store's change feed.
//
// Following a change costs what changed, not the size of the log: the views sit in chunks and
// the index in buckets, each shared between one cache and the next; a change copies only the
// chunks and buckets it touches. A cache handed out never changes.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "json/uuid.h"
#include "logbooks/state.h"
#include "projection/feed.h"
#include "store/store.h"
#include "store/view.h"

namespace vantrel::desktop {

// A vector of shared views whose copies share storage until one of them is changed.
class ViewList {
public:
    using value_type = std::shared_ptr<const store::QsoView>;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = ViewList::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = const value_type*;
        using reference = const value_type&;

        const_iterator() = default;
        const_iterator(const ViewList* list, size_t at) : list_(list), at_(at) {}
        reference operator*() const { return (*list_)[at_]; }
        pointer operator->() const { return &(*list_)[at_]; }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++at_;
            return before;
        }
        bool operator==(const const_iterator& other) const { return at_ == other.at_; }

    private:
        const ViewList* list_ = nullptr;
        size_t at_ = 0;
    };

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const value_type& operator[](size_t i) const { return (*chunks_[i / kChunk])[i % kChunk]; }
    const value_type& at(size_t i) const;
    const value_type& front() const { return (*this)[0]; }
    const value_type& back() const { return (*this)[size_ - 1]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size_}; }
    void reserve(size_t) {}

    // Replaces one entry; only its chunk is copied when another list shares it.
    void set(size_t i, value_type view);
    void push_back(value_type view);

private:
    static constexpr size_t kChunk = 256;
    using Chunk = std::vector<value_type>;
    Chunk& own_chunk(size_t c);

    std::vector<std::shared_ptr<Chunk>> chunks_;
    size_t size_ = 0;
};

// The position of each contact in its ViewList. A map-like front: find (end() when absent),
// count, contains, at, size. Copies share buckets until one of them is changed; entries are
// not visited in id order.
class ViewIndex {
public:
    using entry = std::pair<Uuid, size_t>;
    using const_iterator = const entry*;

    const_iterator find(const Uuid& id) const;
    const_iterator end() const { return nullptr; }
    size_t count(const Uuid& id) const { return find(id) ? 1 : 0; }
    bool contains(const Uuid& id) const { return find(id) != nullptr; }
    size_t at(const Uuid& id) const;
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // Adds an id not yet present; false (and nothing changed) when it is.
    bool emplace(const Uuid& id, size_t position);

private:
    static constexpr size_t kBuckets = 1024;
    using Bucket = std::vector<entry>;  // ascending by id
    static size_t bucket_of(const Uuid& id);

    std::vector<std::shared_ptr<Bucket>> buckets_;
    size_t size_ = 0;
};

struct ViewCache {
    // One per contact; a contact keeps its position from one cache to the next.
    ViewList views;
    ViewIndex index;
    std::optional<Uuid> views_version;
    int64_t cursor = projection::kFeedStart;
};

// The current cache: the kept one when nothing changed, a refreshed copy when rows changed
// under the same views_version, a full reload otherwise. A read error leaves the slot as it was.
std::shared_ptr<const ViewCache> load_views_cached(logbooks::DesktopState& state, store::Store& store);

}  // namespace vantrel::desktop
