/*
 * Serves the log news and the confirmation marks from one slot in the desktop state and recomputes
 * either when its inputs have changed. Both functions read the slot, compare the inputs stored
 * there with the current ones, and on a mismatch compute the result and store a new record that
 * keeps the other half. The view cache is compared by pointer, so a new cache object outdates both
 * halves even if its contents are equal.
 */
#include "desktop/log_reads.h"

#include <optional>
#include <string>

#include "claim/proofs.h"
#include "store/meta.h"
#include "store/service_records.h"

namespace vantrel::desktop {
namespace {

struct NewsEntry {
    // Owning the cache keeps its address from being reused by a later one, which would make the
    // pointer comparison match wrongly.
    std::shared_ptr<const ViewCache> cache;
    std::shared_ptr<const NewsIndex> news;
};

struct MarksEntry {
    std::shared_ptr<const ViewCache> cache;
    std::optional<std::string> receipts_text;
    std::string proofs_state;
    std::shared_ptr<const ConfirmationMarks> marks;
};

// One immutable record in the slot, replaced whole; two requests that rebuild at once both
// get valid results and the later one stays.
struct Kept {
    NewsEntry news;
    MarksEntry marks;
};

std::shared_ptr<const Kept> kept(logbooks::DesktopState& state) {
    return state.log_reads.get<const Kept>();
}

void keep(logbooks::DesktopState& state, std::shared_ptr<const Kept> value) {
    state.log_reads.set<const Kept>(std::move(value));
}

}  // namespace

std::shared_ptr<const NewsIndex> log_news_of(logbooks::DesktopState& state,
                                             const std::shared_ptr<const ViewCache>& cache) {
    std::shared_ptr<const Kept> now = kept(state);
    if (now && now->news.cache == cache && now->news.news) return now->news.news;
    auto news = std::make_shared<const NewsIndex>(build_log_news(cache->views));
    // Starts from a copy of the current record so that the marks survive; an empty one would force
    // their rebuild at the next request.
    auto next = std::make_shared<Kept>(now ? *now : Kept{});
    next->news = NewsEntry{cache, news};
    keep(state, std::move(next));
    return news;
}

std::shared_ptr<const ConfirmationMarks> confirmation_marks_of(logbooks::DesktopState& state, store::Store& store,
                                                               const std::shared_ptr<const ViewCache>& cache) {
    std::optional<std::string> text =
        store::get_json_text(store.connection(), store::Table::meta, store::meta_keys::qrz_receipts);
    std::string proofs_state = claim::proof_inputs_state(store.connection());
    std::shared_ptr<const Kept> now = kept(state);
    if (now && now->marks.marks && now->marks.cache == cache && now->marks.receipts_text == text &&
        now->marks.proofs_state == proofs_state)
        return now->marks.marks;
    std::map<Uuid, store::qrz::Receipt> receipts;
    // Without a stored row the receipts stay empty, and the file confirmations further down can
    // still add marks.
    if (text) receipts = store::parse_qrz_receipts(*text);
    qrz::Marks by_id = qrz::marks_from_receipts(receipts, nullptr, [&](const Uuid& id) -> const model::Qso* {
        // Null is returned both for an id the cache does not hold and for a contact that is
        // deleted or in conflict.
        auto found = cache->index.find(id);
        return found == cache->index.end() ? nullptr : live_qso(*cache->views[found->second]);
    });
    const auto cached_view = [&](const Uuid& id) -> const store::QsoView* {
        auto found = cache->index.find(id);
        return found == cache->index.end() ? nullptr : cache->views[found->second].get();
    };
    // by_id[id] creates the entry when the receipts gave that contact no mark; otherwise "Plik"
    // goes after the existing ones.
    for (const Uuid& id : claim::file_confirmed_contacts(store.connection(), cached_view)) by_id[id].push_back("Plik");
    auto marks = std::make_shared<const ConfirmationMarks>(std::make_move_iterator(by_id.begin()),
                                                           std::make_move_iterator(by_id.end()));
    auto next = std::make_shared<Kept>(now ? *now : Kept{});
    next->marks = MarksEntry{cache, std::move(text), std::move(proofs_state), marks};
    keep(state, std::move(next));
    return marks;
}

// The empty list is static so that the returned reference outlives the call. A reference to a
// found list is valid only while the marks map lives.
const std::vector<std::string>& marks_for(const ConfirmationMarks& marks, const Uuid& id) {
    static const std::vector<std::string> none;
    auto found = marks.find(id);
    return found == marks.end() ? none : found->second;
}

}  // namespace vantrel::desktop
