// What contact_history and reference_marks ask of the log: a station's contacts, the country
// slots worked, the reference counts.
#include <string.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <unordered_set>

#include "adif/duplicate.h"
#include "base/error.h"
#include "base/language.h"
#include "json/writer.h"
#include "model/text.h"
#include "base/ascii.h"
#include "log_index/index_state.h"
#include "log_index/log_index_reads.h"
#include "log_index/row_filter.h"
#include "log_index/view_text.h"
#include "statistics/confirmations.h"

namespace vantrel::log_index {

using json::Value;

// Works from the index to the store: the call's text id picks its entries from by_main_, and their
// views are then read through `connection`. A call the index holds no text or no entries for gives
// an empty Station without reading a view. `contacts` and `channels` run in step, one of each per
// entry.
IndexState::Station IndexState::station(store::Connection& connection, std::string_view main_call) const {
    Station out;
    const std::optional<uint32_t> main = texts_.find(main_call);
    if (!main) return out;
    auto found = by_main_.find(*main);
    if (found == by_main_.end()) return out;
    // A copy, since the sort below must not reorder the list by_main_ holds.
    std::vector<uint32_t> items = found->second;
    // Latest start first, the starts compared as text. Equal starts fall back to the lower rowid,
    // so rows 7 and 9 with one start come out 7, then 9, and the order is the same on each call.
    std::sort(items.begin(), items.end(), [&](uint32_t x, uint32_t y) {
        const LogEntry &p = entries_[x], &q = entries_[y];
        if (const int c = p.start.view().compare(q.start.view()); c != 0) return c > 0;
        return p.rowid < q.rowid;
    });
    const std::vector<std::string> texts = view_texts(connection, items);
    for (size_t i = 0; i < items.size(); ++i) {
        store::QsoView view = store::parse_qso_view(texts[i]);
        const model::Qso* q = live_qso(view);
        // An entry listed under the call whose view has no live contact means index and store
        // disagree: the whole call fails rather than return a shorter list.
        if (!q) throw Error("the view of " + view.id.str() + " changed under the index");
        out.contacts.emplace_back(view.id, *q);
        // The marks come from the entry, not from the view just parsed; texts[i] and items[i] must
        // belong to the same contact.
        out.channels.push_back(entries_[items[i]].channels);
    }
    return out;
}

// The slots are kept under pairs of text ids; both ids are turned back into text here, so the
// caller gets a map of its own, sorted by text. An entity without slots gives an empty map.
std::map<std::pair<std::string, std::string>, std::pair<uint64_t, uint64_t>> IndexState::country_slots(
    std::string_view entity) const {
    std::map<std::pair<std::string, std::string>, std::pair<uint64_t, uint64_t>> out;
    const std::optional<uint32_t> id = texts_.find(entity);
    if (!id) return out;
    auto found = countries_.find(*id);
    if (found == countries_.end()) return out;
    for (const auto& [key, counts] : found->second) out[{texts_.text(key.first), texts_.text(key.second)}] = counts;
    return out;
}

uint64_t IndexState::reference_count(std::string_view program, std::string_view code) const {
    const std::optional<uint32_t> id = texts_.find(reference_key(program, code));
    if (!id) return 0;
    auto found = reference_counts_.find(*id);
    return found == reference_counts_.end() ? 0 : found->second;
}

// Counts contacts, not references. Only the asked program and code are upper-cased; the held texts
// are compared as they stand, so one held in lower case would not match.
uint64_t IndexState::todays_with_own(std::string_view day, std::string_view program, std::string_view code) const {
    const std::string p = ascii_upper(program), c = ascii_upper(code);
    uint64_t n = 0;
    for (uint32_t item : todays(day))
        for (const auto& [own_program, own_code] : entries_[item].block.own_references())
            if (texts_.text(own_program) == p && texts_.text(own_code) == c) {
                n += 1;
                // One match settles the contact: listing the same reference twice still adds 1.
                break;
            }
    return n;
}

// Sharing one local reference with `own` is enough: with A and B wanted, a contact holding only B
// counts, and one holding both counts once. Without a local reference in `own` the result is 0.
uint64_t IndexState::todays_in_activation(std::string_view day, std::string_view call,
                                          const std::vector<model::Reference>& own) const {
    std::vector<std::pair<std::string, std::string>> wanted;
    for (const model::Reference& o : own)
        if (o.side == model::Side::Local) wanted.emplace_back(ascii_upper(o.program), ascii_upper(o.code));
    uint64_t n = 0;
    for (uint32_t item : todays(day)) {
        const LogEntry& e = entries_[item];
        if (!ascii_iequal(texts_.text(e.call), call)) continue;
        bool hit = false;
        for (const auto& [program, code] : e.block.own_references())
            for (const auto& [p, c] : wanted) hit = hit || (texts_.text(program) == p && texts_.text(code) == c);
        // `hit` adds 0 or 1, however many pairs matched.
        n += hit;
    }
    return n;
}

}  // namespace vantrel::log_index
