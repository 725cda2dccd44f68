#include "projection/parallel.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "crypto/sign.h"
#include "projection/beside.h"
#include "projection/local_changes.h"
#include "store/packed_text.h"

namespace vantrel::projection {

// ---- Passes --------------------------------------------------------------------------------

EventText digest_prepare_item(const store::SignedEvent& event) {
    EventText out;
    out.json = crypto::write_signed_canonical(event);
    out.digest = digest_of(out.json);
    return out;
}

std::vector<ItemResult<EventText>> run_parallel_pass_prepare(const std::vector<store::SignedEvent>& events,
                                                             const PassProgress& progress) {
    return map_items(
        events, [](const store::SignedEvent& e) { return digest_prepare_item(e); }, progress);
}

std::vector<ItemCheck> run_parallel_pass_ingest(const std::vector<store::PreparedEvent>& events, const store::DeviceMap& devices,
                                                const store::Context& context, bool trusted, const PassProgress& progress) {
    return check_items(
        events,
        [&](const store::PreparedEvent& p) {
            // A signature found good before the transaction under the author's key as it stands
            // in it is that same check.
            bool checked = trusted;
            if (!checked && !p.checked_signing_key.empty()) {
                const auto author = devices.find(p.event.body.device_id);
                checked = author != devices.end() && author->second.signing_key == p.checked_signing_key;
            }
            store::validate_event(p.event, devices, context, !checked);
        },
        progress);
}

store::SignedEvent parse_event_item(std::string_view text) { return store::read_signed_event_json(text); }

namespace {

// Stored texts copied into large blocks, in the order the table holds them. A block is freed
// as soon as every text in it has been decoded, so the log is held about once, not twice.
class TextBlocks {
public:
    static constexpr size_t kBlockSize = size_t{4} << 20;

    struct Place {
        uint32_t block = 0;
        uint32_t offset = 0;
        uint32_t size = 0;
    };

    Place add(std::string_view text) {
        if (blocks_.empty() || used_ + text.size() > capacity_) {
            capacity_ = std::max(kBlockSize, text.size());
            blocks_.emplace_back(new char[capacity_]);
            counts_.push_back(0);
            used_ = 0;
        }
        std::memcpy(blocks_.back().get() + used_, text.data(), text.size());
        Place place{static_cast<uint32_t>(blocks_.size() - 1), static_cast<uint32_t>(used_), static_cast<uint32_t>(text.size())};
        used_ += text.size();
        ++counts_.back();
        return place;
    }

    std::string_view text(const Place& p) const { return {blocks_[p.block].get() + p.offset, p.size}; }

    // Counts start once every text is in; `done` may then be called from any thread, once for
    // every text.
    void start_counting() {
        remaining_ = std::vector<std::atomic<uint32_t>>(counts_.size());
        for (size_t b = 0; b < counts_.size(); ++b) remaining_[b].store(counts_[b]);
    }
    void done(const Place& p) {
        if (remaining_[p.block].fetch_sub(1) == 1) blocks_[p.block].reset();
    }

private:
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::vector<uint32_t> counts_;
    std::vector<std::atomic<uint32_t>> remaining_;
    size_t capacity_ = 0;
    size_t used_ = 0;
};

}  // namespace

namespace {

// The empty events of a decode, made on a thread of their own while the table is read: making
// a few hundred thousand of them is mostly first touches of fresh pages, which the scan need
// not wait for. Their number is a guess the caller corrects once the rows are counted.
class EmptyEvents {
public:
    explicit EmptyEvents(size_t count) {
        // Small logs, and one processor, keep to the calling thread like every pass.
        if (!plan_pass(count, available_processors()).parallel) return;
        maker_.emplace([this, count] { events_ = std::vector<store::SignedEvent>(count); });
    }

    // Exactly `count` empty events.
    std::vector<store::SignedEvent> take(size_t count) {
        if (maker_) maker_->join();
        events_.resize(count);
        return std::move(events_);
    }

private:
    std::vector<store::SignedEvent> events_;
    std::optional<Beside> maker_;  // last: joined before the events go
};

// Rowids are distinct positive numbers, so the highest is at least the row count, and past it
// only by the rows deleted at the table's end.
size_t row_count_bound(store::Connection& connection) {
    store::Statement st = connection.prepare("SELECT max(rowid) FROM events");
    if (!st.step() || st.is_null(0) || st.integer(0) <= 0) return 0;
    return static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(st.integer(0)), kLogCapacity));
}

}  // namespace

std::vector<store::SignedEvent> parse_events_parallel(store::Connection& connection) {
    EmptyEvents empty(row_count_bound(connection));
    // The table is read in its own order (one pass over its pages, not an index walk with a
    // lookup per row) and put in id order here, the order SQLite would sort them in.
    TextBlocks blocks;
    std::vector<TextBlocks::Place> texts;
    std::vector<bool> packed;
    std::string id_text;                             // every id, one after the other
    std::vector<std::pair<uint32_t, uint32_t>> ids;  // (start, size) in id_text
    {
        store::Statement st = connection.prepare("SELECT id, json FROM events");
        while (st.step()) {
            // Ids are kept as their 32 bytes, whose order is that of their hex text.
            const std::string_view id = st.blob_view(0);
            ids.emplace_back(static_cast<uint32_t>(id_text.size()), static_cast<uint32_t>(id.size()));
            id_text += id;
            // A packed text is kept packed here and unpacked by the worker that parses it.
            const bool is_packed = sqlite3_column_type(st.raw(), 1) == SQLITE_BLOB;
            packed.push_back(is_packed);
            texts.push_back(blocks.add(is_packed ? st.blob_view(1) : st.text_view(1)));
        }
    }
    const size_t n = texts.size();
    std::vector<uint32_t> order(n);  // table positions in id order
    for (uint32_t i = 0; i < n; ++i) order[i] = i;
    const auto id_of = [&](uint32_t i) { return std::string_view(id_text).substr(ids[i].first, ids[i].second); };
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return id_of(a) < id_of(b); });
    std::vector<uint32_t> rank(n);  // each table position's place in id order
    for (uint32_t r = 0; r < n; ++r) rank[order[r]] = r;
    std::string().swap(id_text);
    ids = {};
    order = {};

    // Each chunk keeps the failure of its lowest place in id order.
    blocks.start_counting();
    std::vector<store::SignedEvent> events = empty.take(n);
    const PassPlan plan = plan_pass(n, available_processors());
    std::vector<std::optional<std::pair<uint32_t, Error>>> failures(plan.parallel ? plan.workers : 1);
    run_chunks(n, plan,
               [&](size_t begin, size_t end) {
                   std::optional<std::pair<uint32_t, Error>>& failure = failures[plan.parallel ? begin / plan.chunk_size : 0];
                   for (size_t i = begin; i < end; ++i) {
                       try {
                           const std::string_view stored = blocks.text(texts[i]);
                           events[rank[i]] = packed[i] ? parse_event_item(store::unpack_text(stored)) : parse_event_item(stored);
                       } catch (const Error& e) {
                           if (!failure || rank[i] < failure->first) failure.emplace(rank[i], e);
                       }
                       blocks.done(texts[i]);
                   }
               },
               {});
    const std::pair<uint32_t, Error>* first = nullptr;
    for (const auto& failure : failures)
        if (failure && (!first || failure->first < first->first)) first = &*failure;
    if (first) throw first->second;
    return events;
}

std::vector<ItemResult<ViewRow>> digest_rebuild_parallel(const std::vector<store::QsoView>& views) {
    return map_items(views, [](const store::QsoView& v) { return json_digest(v); });
}

}  // namespace vantrel::projection
