// Building the log index and keeping it up to date; the replies are in log_index_reads.cpp.
#include "requests/log/index/log_index.h"

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "claim/callsign.h"
#include "claim/proofs.h"
#include "cty/country_table.h"
#include "json/error.h"
#include "logbooks/store_access.h"
#include "model/bands.h"
#include "model/text.h"
#include "projection/erase.h"
#include "projection/feed.h"
#include "projection/views.h"
#include "qrz/receipts.h"
#include "requests/dispatch.h"
#include "requests/log/read_parallel.h"
#include "requests/log/row_filter.h"
#include "requests/log/view_text.h"
#include "statistics/confirmations.h"
#include "store/meta.h"
#include "store/presets.h"

namespace vantrel::requests {

// The low bits choose the slot and the high 32 bits become its tag, so the closing shifts and
// multiplication have to spread the text over both halves.
uint64_t TextTable::hash_of(std::string_view text) {
    uint64_t h = 0xcbf29ce484222325ull ^ text.size();  // FNV-1a, then mixed
    for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ull;
    return h ^ (h >> 32);
}

// Finds the slot that holds the text, or the free one where it belongs. A slot keeps a tag in its
// high half and the text's id in its low half. The tag's lowest bit is forced to 1, so that even
// id 0 is told from an empty slot. The table must not be empty, since the mask comes from its
// size.
size_t TextTable::slot_of(std::string_view text, uint64_t hash) const {
    const size_t mask = slots_.size() - 1;
    const uint64_t tag = ((hash >> 32) | 1) << 32;
    // Steps on from a taken slot and wraps at the end. The loop ends because id() keeps at least
    // half of the slots free.
    for (size_t at = static_cast<size_t>(hash) & mask;; at = (at + 1) & mask) {
        const uint64_t slot = slots_[at];
        if (slot == 0) return at;
        // The tag turns most other texts away without reading them; equal tags are still settled
        // by the text itself.
        if ((slot & 0xffffffff00000000ull) == tag && texts_[static_cast<uint32_t>(slot)] == text) return at;
    }
}

void TextTable::grow() {
    std::vector<uint64_t> old = std::move(slots_);
    // Starting at 1024 and doubling keeps the size a power of two, which the mask in slot_of()
    // needs.
    slots_.assign(old.empty() ? 1024 : old.size() * 2, 0);
    for (uint64_t slot : old)
        if (slot != 0) {
            const uint32_t id = static_cast<uint32_t>(slot);
            // Only the place depends on the table's size. The slot's value is carried over whole,
            // so the ids already given out stay valid.
            slots_[slot_of(texts_[id], hash_of(texts_[id]))] = slot;
        }
}

uint32_t TextTable::id(std::string_view text) {
    // Growth comes before the search, because it moves the slots. With 1024 slots the 512th text
    // still fits (512 * 2 = 1024); the 513th doubles the table first.
    if ((texts_.size() + 1) * 2 > slots_.size()) grow();
    const uint64_t hash = hash_of(text);
    const size_t at = slot_of(text, hash);
    if (slots_[at] != 0) return static_cast<uint32_t>(slots_[at]);
    // An id is the text's index in `texts_`, given out in order of arrival.
    const uint32_t id = static_cast<uint32_t>(texts_.size());
    texts_.emplace_back(text);
    slots_[at] = (((hash >> 32) | 1) << 32) | id;
    return id;
}

// Looks up without adding, so that asking about an unknown text does not grow the table. With no
// slots yet there is nothing to search and no valid mask.
std::optional<uint32_t> TextTable::find(std::string_view text) const {
    if (slots_.empty()) return std::nullopt;
    const size_t at = slot_of(text, hash_of(text));
    if (slots_[at] == 0) return std::nullopt;
    return static_cast<uint32_t>(slots_[at]);
}

// The lineage is kept in the meta table, which every logbook has, so that no write of the views
// can ever fail for want of a table of the index's own. Its text is "<views change number>:<random>"
// (a JSON string); the trigger rewrites it at the first row of every change number, and at every
// row taken out.
constexpr std::string_view kLineageKey = "log_index_lineage";

// Looks first without a write transaction, then again inside an immediate one, since another
// connection may have installed the triggers in between. All three triggers and the meta row must
// be there, or the set is put in again with a fresh lineage.
void ensure_log_index_lineage(store::Connection& c) {
    auto installed = [&] {
        store::Statement st = c.prepare(
            "SELECT count(*) FROM sqlite_master WHERE type='trigger' AND name IN "
            "('log_index_lineage_insert','log_index_lineage_update','log_index_lineage_delete')");
        return st.step() && st.integer(0) == 3 && store::get_json_text(c, store::Table::meta, kLineageKey).has_value();
    };
    try {
        if (installed()) return;
        store::Transaction tx(c, store::Transaction::Begin::Immediate);
        if (installed()) return tx.commit();
        const std::string fresh = "'\"' || NEW.changed || ':' || lower(hex(randomblob(16))) || '\"'";
        // Compares the stored number and its colon with the new row's, past the opening quote.
        // With "41:..." stored, the first row of change 42 compares "41:" with "42:" and rewrites
        // the lineage; the next row of change 42 finds "42:" and leaves it. The colon keeps 4 from
        // passing for the start of 41.
        const std::string when_new =
            " WHERE id='log_index_lineage' AND substr(json, 2, length(CAST(NEW.changed AS TEXT)) + 1) <> CAST(NEW.changed AS TEXT) || ':'";
        // The starting lineage has number 0. A deletion writes "-" in place of a number, so that
        // the next inserted or updated row is bound to rewrite it.
        c.exec("INSERT OR REPLACE INTO meta(id, json) VALUES ('log_index_lineage', '\"0:' || lower(hex(randomblob(16))) || '\"');"
               "CREATE TRIGGER IF NOT EXISTS log_index_lineage_insert AFTER INSERT ON views BEGIN "
               "UPDATE meta SET json = " + fresh + when_new + "; END;"
               "CREATE TRIGGER IF NOT EXISTS log_index_lineage_update AFTER UPDATE ON views BEGIN "
               "UPDATE meta SET json = " + fresh + when_new + "; END;"
               "CREATE TRIGGER IF NOT EXISTS log_index_lineage_delete AFTER DELETE ON views BEGIN "
               "UPDATE meta SET json = '\"-:' || lower(hex(randomblob(16))) || '\"' WHERE id='log_index_lineage'; END;");
        tx.commit();
    } catch (const std::exception&) {
        // Read-only, or busy past the timeout: the stamp then has no lineage, and no record is
        // read back until it has one.
    }
}

// Gathers what the index depends on, so that comparing two stamps tells whether an index or a
// stored page still fits the log. The parts come from several queries and belong together only
// when one transaction covers them, as it does in catch_up() and rows_before_index().
LogIndexStamp read_log_index_stamp(store::Connection& connection) {
    LogIndexStamp stamp;
    stamp.version = store::get_views_version(connection);
    if (std::optional<std::string> lineage = store::get_json_text(connection, store::Table::meta, kLineageKey))
        stamp.lineage = std::move(*lineage);
    {
        // The cursor is the highest change number among the views, or 0 in an empty log; follow()
        // later reads just the rows above it.
        store::Statement st = connection.prepare("SELECT IFNULL(MAX(changed), 0) FROM views");
        st.step();
        stamp.cursor = st.integer(0);
    }
    stamp.receipts_version = store::get_qrz_receipts_version(connection);
    // Without a version number for the receipts their whole text goes into the stamp, so that a
    // change in them still shows.
    if (!stamp.receipts_version)
        stamp.receipts = store::get_json_text(connection, store::Table::meta, store::meta_keys::qrz_receipts);
    stamp.proofs = claim::proof_inputs_state(connection);
    stamp.home = store::load_operating(connection).my_gridsquare;
    return stamp;
}

namespace {

// Texts parsed per range below which a thread is not worth it, and rows read per slice.
constexpr size_t kParseRange = 2048;
constexpr size_t kReadSlice = 16384;
// Views a catch-up from the stored record may read before the record is written anew.
constexpr size_t kRecordLag = 10000;

// Conflict is asked first: a contact both deleted and in conflict belongs to the conflicts.
Page page_of(const store::QsoView& view) {
    if (view.conflict) return Page::Conflicts;
    if (view.deleted) return Page::Trash;
    return Page::Active;
}

// A contact's texts for the free-text search: each lower-cased on its own, NUL between them.
std::string query_texts(const model::Qso& q) {
    std::string out;
    auto put = [&](std::string_view text) {
        out += unicode_lower(text);
        out += '\0';
    };
    for (const std::string* s : {&q.call, &q.station_callsign, &q.operator_, &q.comment, &q.band, &q.mode,
                                 &q.gridsquare, &q.start_utc})
        put(*s);
    for (const auto& [name, value] : q.fields) put(value);
    for (const model::Reference& r : q.references) put(r.program + ":" + r.code);
    // Drops the separator after the last text. The others keep the end of one text and the start
    // of the next from being read as one run.
    if (!out.empty()) out.pop_back();
    return out;
}

// One bit for each of the first three channels: confirmed by channels 0 and 2 gives 5. The empty
// list of marks keeps receipts and proofs out of it; their bits are added in follow().
uint8_t field_channels(const model::Qso& q) {
    static const std::vector<std::string> no_marks;
    uint8_t bits = 0;
    for (size_t c = 0; c < 3; ++c)
        if (statistics::is_confirmed_by(statistics::kChannels[c], q, no_marks)) bits |= static_cast<uint8_t>(1u << c);
    return bits;
}

// The entity a contact belongs to for the country slots of contact_history: its DXCC field
// without leading zeros when not blank, else the country table's entity of its call.
std::optional<std::string> history_entity(const model::Qso& q) {
    if (auto found = q.fields.find("DXCC"); found != q.fields.end() && !model::trim_unicode_whitespace(found->second).empty()) {
        // "005" becomes "5", the form std::to_string gives for the country table's number, so both
        // sources lead to the same country.
        std::string_view value = model::trim_unicode_whitespace(found->second);
        while (!value.empty() && value.front() == '0') value.remove_prefix(1);
        return std::string(value);
    }
    if (const std::optional<cty::CountryEntity> entity = cty::callsign_entity(q.call)) return std::to_string(entity->dxcc);
    return std::nullopt;
}

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string LogIndex::reference_key(std::string_view program, std::string_view code) {
    // Programs of the WWFF family count as one; programs and codes are compared ASCII
    // case-insensitively.
    const std::string family = is_wwff_program(program) ? std::string("\x01WWFF") : model::ascii_upper(program);
    return pair_key(family, model::ascii_upper(code));
}

// The orders, the stations and the locator order keep pointers to this object or its text table.
// They hold only while the index stays at its address, which is why reset() builds it anew in
// place.
LogIndex::LogIndex() : stations_(StationLess{&texts_}) {
    for (RowsSort sort : {RowsSort::Time, RowsSort::Call, RowsSort::Band, RowsSort::Mode})
        orders_.emplace_back(SortTraits{this, sort});
    grid_order_ = CountedOrder<GridTraits>(GridTraits{this});
}

std::string_view LogIndex::sort_text(RowsSort sort, const LogEntry& e) const {
    if (!e.contact) return {};
    switch (sort) {
        case RowsSort::Time: return e.start;
        case RowsSort::Call: return texts_.view(e.call);
        case RowsSort::Mode: return texts_.view(e.mode);
        case RowsSort::Band: return texts_.view(e.band_sort);
    }
    return {};
}

// One call's (band's, mode's) contacts by time, and contacts of one second in the order they
// were logged in: the order their views rows were first written in.
bool LogIndex::row_less(RowsSort sort, uint32_t a, uint32_t b) const {
    // Rows without a contact come last, and the id settles the final tie, so two different entries
    // never compare equal. The fields read here must not change while the entry stands in an
    // order, or it could no longer be found there: it is detached first and attached again
    // afterwards.
    const LogEntry &x = entries_[a], &y = entries_[b];
    if (x.contact != y.contact) return x.contact;
    if (const int c = sort_text(sort, x).compare(sort_text(sort, y)); c != 0) return c < 0;
    if (x.contact && sort != RowsSort::Time)
        if (const int c = x.start.compare(y.start); c != 0) return c < 0;
    if (x.rowid != y.rowid) return x.rowid < y.rowid;
    return x.id < y.id;
}

bool LogIndex::grid_less(uint32_t a, uint32_t b) const {
    const std::string &x = entries_[a].grid, &y = entries_[b].grid;
    const size_t n = std::min(x.size(), y.size());
    // Letter case is ignored, bytes compare as unsigned, and of two locators alike to the end of
    // the shorter one the shorter comes first: "JO91" before "JO91ab". Equal locators go by id.
    for (size_t i = 0; i < n; ++i) {
        const char p = fold(x[i]), q = fold(y[i]);
        if (p != q) return static_cast<unsigned char>(p) < static_cast<unsigned char>(q);
    }
    if (x.size() != y.size()) return x.size() < y.size();
    return entries_[a].id < entries_[b].id;
}

// The order of the holders of a news key: the earliest contact stands in front, and the id decides
// between equal starts.
bool LogIndex::news_less(uint32_t a, uint32_t b) const {
    const LogEntry &x = entries_[a], &y = entries_[b];
    if (const int c = x.start.compare(y.start); c != 0) return c < 0;
    return x.id < y.id;
}

bool LogIndex::StationLess::operator()(const StationKey& a, const StationKey& b) const {
    // One text has one id, so equal ids skip the text comparison. The ids themselves give no
    // order, as they follow arrival.
    if (a.call != b.call)
        if (const int c = texts->text(a.call).compare(texts->text(b.call)); c != 0) return c < 0;
    return texts->view(a.grid) < texts->view(b.grid);
}

// Works out from one view what its entry needs, using its arguments and none of the index's state,
// so that follow() can run it on several threads. Texts stay as strings here: turning them into
// ids may add to the shared table, and commit() does that on one thread afterwards.
LogIndex::Prepared LogIndex::prepare(const store::QsoView& view, const std::optional<model::Qso>& remembered,
                                     std::string_view stored_text, int64_t rowid, const ReceiptLookup& receipts) {
    Prepared p;
    p.id = view.id;
    p.page = page_of(view);
    const model::Qso* live = live_qso(view);
    // A live contact gives its own content and a trashed one the content remembered from before
    // its deletion. With neither, the entry keeps its id, page and text size and takes no part in
    // search or counts by band and mode.
    const model::Qso* row = live ? live : (p.page == Page::Trash && remembered ? &*remembered : nullptr);
    p.live = live != nullptr;
    p.contact = row != nullptr;
    std::string reply;
    reply.reserve(stored_text.size());
    append_view_text(reply, view);
    // Notes whether writing the view out again gives the stored text byte for byte. The size kept
    // is that of the newly written text.
    p.plain = reply == stored_text;
    p.text_size = static_cast<uint32_t>(reply.size());
    if (!row) return p;
    if (!live) {
        p.remembered.emplace();
        append_qso_text(*p.remembered, *row);
    }
    p.start = row->start_utc;
    p.grid = row->gridsquare;
    p.call = row->call;
    p.station = row->station_callsign;
    p.mode = row->mode;
    p.band_sort = unicode_lower(row->band);
    p.band_key = statistics::ascii_lower(row->band);
    p.mode_key = model::ascii_upper(row->mode);
    p.activity = activity_of(*row);
    if (auto name = row->fields.find(std::string(kActivityNameField)); name != row->fields.end()) p.activity_name = name->second;
    p.channels = field_channels(*row);
    p.query = query_texts(*row);
    if (!live) return p;

    if (auto receipt = receipts.find(view.id); receipt != receipts.end())
        p.qrz = receipt->second->confirmed && qrz::receipt_confirms(*receipt->second, *row);
    if (auto contest = row->fields.find("CONTEST_ID"); contest != row->fields.end())
        p.contest = !model::trim_unicode_whitespace(contest->second).empty();
    p.main_call = claim::main_callsign(row->call);
    p.group = model::mode_group(row->mode);
    p.entity = history_entity(*row);
    if (std::string_view grid = model::trim_unicode_whitespace(row->gridsquare); !grid.empty())
        p.station_grid = model::ascii_upper(grid);
    p.mode_upper = unicode_upper(row->mode);
    for (const model::Reference& r : row->references) {
        if (r.side == model::Side::Remote) {
            std::string key = reference_key(r.program, r.code);
            // Keys ignore case, so "POTA" with "sp-0001" and "pota" with "SP-0001" are one
            // reference and count once for this contact.
            if (std::find(p.reference_keys.begin(), p.reference_keys.end(), key) == p.reference_keys.end())
                p.reference_keys.push_back(std::move(key));
        } else {
            p.own_references.emplace_back(model::ascii_upper(r.program), model::ascii_upper(r.code));
        }
    }
    p.news = contact_news_keys(*row);
    p.tally = std::make_unique<statistics::Contribution>(statistics::contribution_of(*row, rowid));
    return p;
}

// Moves a prepared view into its entry. An entry that was in the index must first have been
// detached and taken out of its news keys, because both find it by the values overwritten here.
// The row and change numbers are set by the caller beforehand and survive the clearing; whatever
// is not assigned below falls back to its default.
void LogIndex::commit(uint32_t item, Prepared&& p) {
    LogEntry& e = entries_[item];
    const int64_t rowid = e.rowid, changed = e.changed;
    e = LogEntry{};
    e.rowid = rowid;
    e.changed = changed;
    e.id = p.id;
    e.page = p.page;
    e.live = p.live;
    e.contact = p.contact;
    e.plain = p.plain;
    e.text_size = p.text_size;
    remembered_.erase(item);
    if (!p.contact) {
        // Clears the search text an earlier state of the entry may have left.
        query_.set(item, {});
        return;
    }
    if (p.remembered) remembered_[item] = std::move(*p.remembered);
    e.start = std::move(p.start);
    e.grid = std::move(p.grid);
    e.call = texts_.id(p.call);
    e.station = texts_.id(p.station);
    e.mode = texts_.id(p.mode);
    e.band_sort = texts_.id(p.band_sort);
    e.band_key = texts_.id(p.band_key);
    e.mode_key = texts_.id(p.mode_key);
    e.activity = texts_.id(p.activity);
    if (p.activity_name) e.activity_name = texts_.id(*p.activity_name);
    e.channels = p.channels;
    query_.set(item, p.query);
    if (!p.live) return;

    e.contest = p.contest;
    e.main_call = texts_.id(p.main_call);
    e.group = texts_.id(p.group);
    if (p.entity) e.entity = texts_.id(*p.entity);
    if (p.station_grid) e.station_grid = texts_.id(*p.station_grid);
    e.mode_upper = texts_.id(p.mode_upper);
    for (const std::string& key : p.reference_keys) e.reference_keys.push_back(texts_.id(key));
    for (const auto& [program, code] : p.own_references) e.own_references.emplace_back(texts_.id(program), texts_.id(code));
    const ContactNewsKeys& keys = p.news;
    EntryNewsKeys& n = e.news_keys;
    std::string text;
    // The leading letter keeps the sets apart in one table: a key "15" is "D15" among the
    // countries and "Z15" among the zones. news_against_log() builds its texts the same way, and
    // the two must stay alike.
    auto key = [&](char set, const std::optional<std::string>& k) {
        if (!k) return kNoText;
        text.assign(1, set);
        text += *k;
        return texts_.id(text);
    };
    // The program is kept beside the key because it is the name under which news_kinds() reports a
    // new reference.
    for (const auto& [program, pair] : keys.references) n.references.emplace_back(key('R', pair), texts_.id(program));
    n.dxcc = key('D', keys.dxcc);
    n.dxcc_band = key('B', keys.dxcc_band);
    n.dxcc_mode = key('M', keys.dxcc_mode);
    n.grid = key('G', keys.grid);
    n.grid_band = key('g', keys.grid_band);
    n.zone = key('Z', keys.zone);
    n.state = key('S', keys.state);
    n.band = keys.band;
    n.mode = keys.mode;
    n.vhf = keys.vhf;
    e.tally = std::move(p.tally);
}

namespace {

// The distinct keys of an entry, in no particular order.
std::vector<uint32_t> distinct_keys(const EntryNewsKeys& n) {
    // Two references of one contact can share a key. The entry must stand in that key's list once,
    // or leaving would take out one copy and keep the other.
    std::vector<uint32_t> out;
    for (const auto& [key, program] : n.references) out.push_back(key);
    for (uint32_t k : {n.dxcc, n.dxcc_band, n.dxcc_mode, n.grid, n.grid_band, n.zone, n.state})
        if (k != kNoText) out.push_back(k);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace

void LogIndex::news_leave(uint32_t item, std::unordered_map<uint32_t, std::vector<uint32_t>>& leaving) {
    if (!entries_[item].live) return;
    for (uint32_t key : distinct_keys(entries_[item].news_keys)) leaving[key].push_back(item);
}

void LogIndex::news_join(uint32_t item, std::unordered_map<uint32_t, std::vector<uint32_t>>& joining) {
    if (!entries_[item].live) return;
    for (uint32_t key : distinct_keys(entries_[item].news_keys)) joining[key].push_back(item);
}

// Takes the leaving entries out of the lists of their keys. Only the first holder of a key can be
// news through it, so when the front changes both the old and the new front go to `affected`: from
// [5, 9, 12], the leaving of 5 reports 5 and 9. The lists are searched by start time, so the
// entries must still hold their old starts.
void LogIndex::apply_leaving(std::unordered_map<uint32_t, std::vector<uint32_t>>& leaving,
                             std::vector<uint32_t>& affected) {
    auto less = [this](uint32_t a, uint32_t b) { return news_less(a, b); };
    for (auto& [key, items] : leaving) {
        auto found = holders_.find(key);
        if (found == holders_.end()) continue;
        std::vector<uint32_t>& h = found->second;
        const uint32_t first = h.front();
        // A few items are found by binary search and erased singly; with more, one sweep over the
        // list costs less than moving its tail each time.
        if (items.size() < 16) {
            for (uint32_t item : items) {
                auto at = std::lower_bound(h.begin(), h.end(), item, less);
                if (at != h.end() && *at == item) h.erase(at);
            }
        } else {
            const std::unordered_set<uint32_t> gone(items.begin(), items.end());
            std::erase_if(h, [&](uint32_t item) { return gone.count(item) > 0; });
        }
        // A key without holders is removed. Other methods take the front of a list without asking
        // whether it is empty, and count a key's presence as being held.
        if (h.empty()) {
            affected.push_back(first);
            holders_.erase(found);
        } else if (h.front() != first) {
            affected.push_back(first);
            affected.push_back(h.front());
        }
    }
}

// The counterpart of apply_leaving(), run once the entries have their new starts. It keeps each
// list in time order and reports a changed front to `affected`, the earlier front as well as the
// new one, since the first may lose its news to the second.
void LogIndex::apply_joining(std::unordered_map<uint32_t, std::vector<uint32_t>>& joining,
                             std::vector<uint32_t>& affected) {
    size_t joins = 0;
    for (const auto& [key, items] : joining) joins += items.size();
    // Many joins (a first build, a large import) are put in time order by rank: the entries are
    // sorted once, and each key's joins by their ranks.
    std::vector<uint32_t> rank;  // by item
    if (joins > 4096) {
        std::vector<uint32_t> all;
        for (const auto& [key, items] : joining) all.insert(all.end(), items.begin(), items.end());
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        std::sort(all.begin(), all.end(), [this](uint32_t a, uint32_t b) { return news_less(a, b); });
        // Indexed by item number, so it is as long as the entries. An item that joins nothing
        // keeps 0, which is not read.
        rank.assign(entries_.size(), 0);
        for (uint32_t r = 0; r < all.size(); ++r) rank[all[r]] = r;
    }
    auto less = [this](uint32_t a, uint32_t b) { return news_less(a, b); };
    for (auto& [key, items] : joining) {
        std::vector<uint32_t>& h = holders_[key];
        // Noted before the list changes, to tell afterwards whether the front moved.
        const std::optional<uint32_t> first = h.empty() ? std::nullopt : std::optional<uint32_t>(h.front());
        if (rank.empty()) std::sort(items.begin(), items.end(), less);
        else std::sort(items.begin(), items.end(), [&](uint32_t a, uint32_t b) { return rank[a] < rank[b]; });
        if (h.empty()) {
            h = std::move(items);
        } else if (items.size() < 16) {
            // Each insertion keeps the list sorted for the next search. From 16 items on, one
            // merge in linear time takes its place.
            for (uint32_t item : items) h.insert(std::upper_bound(h.begin(), h.end(), item, less), item);
        } else {
            std::vector<uint32_t> merged;
            merged.reserve(h.size() + items.size());
            std::merge(h.begin(), h.end(), items.begin(), items.end(), std::back_inserter(merged), less);
            h = std::move(merged);
        }
        if (!first || h.front() != *first) {
            if (first) affected.push_back(*first);
            affected.push_back(h.front());
        }
    }
}

// A contact is news for a key when it is its earliest holder. The front can be read at once
// because empty lists are not kept.
bool LogIndex::first_of(uint32_t key, uint32_t item) const {
    if (key == kNoText) return false;
    auto found = holders_.find(key);
    return found != holders_.end() && found->second.front() == item;
}

std::vector<std::string> LogIndex::news_kinds(const LogEntry& e) const {
    std::vector<std::string> out;
    if (!e.live) return out;
    // The item number comes from the address, so `e` must be an element of `entries_` and not a
    // copy.
    const uint32_t item = static_cast<uint32_t>(&e - entries_.data());
    const EntryNewsKeys& n = e.news_keys;
    // Two new references of one program name it once.
    for (const auto& [key, program] : n.references)
        if (first_of(key, item) && std::find(out.begin(), out.end(), texts_.text(program)) == out.end())
            out.push_back(texts_.text(program));
    // A new country hides its band and mode news: its first contact is also the first on its band
    // and in its mode, and would otherwise be told three times.
    if (n.dxcc != kNoText) {
        if (first_of(n.dxcc, item)) {
            out.emplace_back("DXCC");
        } else {
            if (n.band && first_of(n.dxcc_band, item)) out.emplace_back("BAND");
            if (n.mode && first_of(n.dxcc_mode, item)) out.emplace_back("MODE");
        }
    }
    if (n.grid != kNoText) {
        // A new locator hides its band news in the same way, and the band is asked only for
        // contacts marked `vhf`.
        if (first_of(n.grid, item)) out.emplace_back("GRID");
        else if (n.vhf && first_of(n.grid_band, item)) out.emplace_back("GRID_BAND");
    }
    if (first_of(n.zone, item)) out.emplace_back("STREFA");
    if (first_of(n.state, item)) out.emplace_back("STAN");
    return out;
}

std::vector<std::string> LogIndex::news_against_log(const model::Qso& qso) const {
    return log_news(
        [this](char set, std::string_view key) {
            std::string text(1, set);
            text += key;
            // Looked up without adding, so asking about a contact not yet logged leaves the table
            // as it was. Texts are not taken out when their contacts go, so finding one is not
            // enough: the key must still have a holder.
            const std::optional<uint32_t> id = texts_.find(text);
            return id && holders_.count(*id) > 0;
        },
        qso);
}

// Gives the number of the cell shared by the entries that agree in page, confirmation, news, band,
// mode and activity. News and channels must be final before the call, or the entry lands in the
// wrong cell. Cells that become empty stay, so a number kept in an entry remains valid.
uint32_t LogIndex::cell_of(const LogEntry& e) {
    Cell probe;
    probe.page = e.page;
    probe.contact = e.contact;
    probe.confirmed = e.channels != 0;
    probe.news = e.news;
    if (e.contact) {
        probe.band = e.band_key;
        probe.mode = e.mode_key;
        probe.activity = e.activity;
        probe.name = e.activity_name;
    }
    auto [it, fresh] = cell_ids_.try_emplace(probe.key(), static_cast<uint32_t>(cells_.size()));
    if (fresh) cells_.push_back(std::move(probe));
    return it->second;
}

// Adds (1) or takes out (-1) one live contact. All are counted by band; those with a locator are
// listed under their call and locator, and the others counted by band once more as unlocated.
void LogIndex::count_station(const LogEntry& e, int64_t n) {
    const uint32_t item = static_cast<uint32_t>(&e - entries_.data());
    auto move = [n](std::unordered_map<uint32_t, uint64_t>& map, uint32_t key) {
        auto it = map.try_emplace(key, 0).first;
        it->second = static_cast<uint64_t>(static_cast<int64_t>(it->second) + n);
        // Counts that fall to zero are removed, so the map lists just the bands in use.
        if (it->second == 0) map.erase(it);
    };
    move(map_bands_, e.band_key);
    if (e.station_grid == kNoText) {
        move(unlocated_, e.band_key);
        return;
    }
    const StationKey key{e.call, e.station_grid};
    if (n > 0) {
        stations_[key].push_back(item);
    } else if (auto found = stations_.find(key); found != stations_.end()) {
        std::vector<uint32_t>& members = found->second;
        members.erase(std::remove(members.begin(), members.end(), item), members.end());
        if (members.empty()) stations_.erase(found);
    }
}

namespace {

template <class Map, class Key>
void bump(Map& map, const Key& key, int64_t n) {
    // A new key starts at 0. A negative step needs a key that is present, since the result is
    // unsigned: 1 - 1 gives 0 and removes the key, but 0 - 1 would wrap to the largest number.
    auto it = map.try_emplace(key).first;
    it->second = static_cast<uint64_t>(static_cast<int64_t>(it->second) + n);
    if (it->second == 0) map.erase(it);
}

}  // namespace

// Takes an entry, as it stands, out of everything but the news keys.
void LogIndex::detach(uint32_t item) {
    LogEntry& e = entries_[item];
    // The entry must still have the sort fields and the cell it was attached with.
    for (Order& o : orders_) o.erase(item, e.cell);
    if (e.contact && !e.grid.empty()) grid_order_.erase(item, 0);
    Cell& cell = cells_[e.cell];
    cell.count -= 1;
    if (cell.name != kNoText) cell.named.erase(e.rowid);
    if (!e.live) return;
    live_ -= 1;
    // The statistics are given the same marks as when the contact was added, so channels may
    // change between detach() and attach() but not while the entry is in.
    tally_.remove(*e.tally, e.channels & kQrzMark, e.channels & kFileMark);
    count_station(e, -1);
    count_live(e, item, -1);
}

// Puts an entry into everything but the news keys, its cell worked out anew.
void LogIndex::attach(uint32_t item) {
    LogEntry& e = entries_[item];
    // News and channels must be set by now: they decide the cell, and the counts below go to it.
    e.cell = cell_of(e);
    for (Order& o : orders_) o.insert(item);
    if (e.contact && !e.grid.empty()) grid_order_.insert(item);
    Cell& cell = cells_[e.cell];
    cell.count += 1;
    if (cell.name != kNoText) cell.named.insert(e.rowid);
    if (!e.live) return;
    live_ += 1;
    tally_.add(*e.tally, e.channels & kQrzMark, e.channels & kFileMark);
    count_station(e, 1);
    count_live(e, item, 1);
}

// The history by station and country, the log counts and the reference counts.
void LogIndex::count_live(const LogEntry& e, uint32_t item, int64_t n) {
    if (n > 0) {
        by_main_[e.main_call].push_back(item);
    } else if (auto found = by_main_.find(e.main_call); found != by_main_.end()) {
        std::vector<uint32_t>& same = found->second;
        same.erase(std::remove(same.begin(), same.end(), item), same.end());
        if (same.empty()) by_main_.erase(found);
    }
    if (e.entity != kNoText) {
        auto& slots = countries_[e.entity];
        // A slot holds the contacts of one band and mode group: first all of them, second the
        // confirmed ones. Three contacts with one confirmed give (3, 1).
        auto& slot = slots[{e.band_sort, e.group}];
        slot.first = static_cast<uint64_t>(static_cast<int64_t>(slot.first) + n);
        if (e.channels != 0) slot.second = static_cast<uint64_t>(static_cast<int64_t>(slot.second) + n);
        // Emptied slots and countries are removed, so that presence in the map means the log has
        // such a contact.
        if (slot.first == 0) slots.erase({e.band_sort, e.group});
        if (slots.empty()) countries_.erase(e.entity);
    }
    bump(log_bands_, e.band_sort, n);
    bump(log_modes_, e.mode_upper, n);
    for (uint32_t key : e.reference_keys) bump(reference_counts_, key, n);
    if (e.contest) {
        // Contest contacts are kept under the number of their views row, which is how they are
        // taken out again.
        if (n > 0) contests_.emplace(e.rowid, item);
        else contests_.erase(e.rowid);
    }
}

// Only its news changed: it keeps its place in the orders and moves to another cell.
void LogIndex::recell(uint32_t item) {
    LogEntry& e = entries_[item];
    // cell_of() may add a cell and move the whole vector, so the references to both cells are
    // taken after it.
    const uint32_t from = e.cell, to = cell_of(e);
    if (from == to) return;
    for (Order& o : orders_) o.recell(item, from, to);
    Cell& old_cell = cells_[from];
    old_cell.count -= 1;
    if (old_cell.name != kNoText) old_cell.named.erase(e.rowid);
    Cell& new_cell = cells_[to];
    new_cell.count += 1;
    if (new_cell.name != kNoText) new_cell.named.insert(e.rowid);
    e.cell = to;
}

// Empties the index by destroying it and building it again at the same address. The stop flag, the
// progress function and the stamp of the stored opening page belong to the running call or to the
// store, not to the contents, and are carried across. `builds_` is not; follow() restores it
// itself.
void LogIndex::reset() {
    const std::atomic<bool>* stop = stop_;
    const Progress* progress = progress_;
    std::optional<LogIndexStamp> opening = std::move(opening_stamp_);
    this->~LogIndex();
    new (this) LogIndex();
    stop_ = stop;
    progress_ = progress;
    opening_stamp_ = std::move(opening);
}

namespace {

// Not derived from std::exception, so handlers for ordinary failures do not take a requested stop
// for one.
struct Stopped {};

}  // namespace

void LogIndex::check_stop() const {
    // Without a flag the work cannot be stopped. Relaxed order is enough, as the flag stands for
    // nothing but itself.
    if (stop_ && stop_->load(std::memory_order_relaxed)) throw Stopped{};
}

// Brings the index up to the store: from a stored record when it is not yet built, then by the
// rows changed since. A stop or a failure leaves it empty and not half changed. The record and the
// opening page are written only after the read has ended, and failing to write them does not fail
// the call.
void LogIndex::catch_up(store::Store& store, const std::atomic<bool>* stop, const Progress& progress) {
    store::Connection& c = store.connection();
    // Comes before the read transaction because it may have to write.
    if (!built_) ensure_log_index_lineage(c);
    bool store_record = false;
    stop_ = stop;
    progress_ = progress ? &progress : nullptr;
    struct Forget {
        const Progress*& p;
        ~Forget() { p = nullptr; }
    } forget{progress_};
    {
        // The stamp and the rows must come from one state of the store. A row written between two
        // separate reads could lie below the new cursor without having been read, and later calls
        // would pass it over.
        store::Transaction tx(c, store::Transaction::Begin::Deferred);
        const LogIndexStamp stamp = read_log_index_stamp(c);
        try {
            const uint64_t builds = builds_;
            const bool loaded = !built_ && load_snapshot(c, stamp);
            // `read` counts the contacts taken in or re-marked. After loading a record, the limit
            // is the larger of 10 000 and an eighth of the entries: 25 000 for 200 000 entries,
            // but 10 000 for 40 000, whose eighth is 5 000.
            const size_t read = follow(c, stamp);
            // After a build, and after a record that lagged far behind the log, the next
            // opening should find a record close to the log.
            store_record = builds_ != builds && (!loaded || read > std::max<size_t>(kRecordLag, entries_.size() / 8));
        } catch (const Stopped&) {
            // Cleared first, because reset() would carry the pointer into the new index.
            stop_ = nullptr;
            reset();
            return;
        } catch (...) {
            // Half changed is worse than empty: the next read builds it again.
            stop_ = nullptr;
            reset();
            throw;
        }
        stop_ = nullptr;
        tx.commit();
    }
    if (store_record) {
        try {
            save_snapshot(c);
        } catch (const std::exception&) {
            // Only a saving for the next opening: the index itself stands.
        }
    }
    if (opening_stamp_ != stamp_) {
        try {
            save_opening_page(c);
            // Noted only after the page is written, so a failed write is tried again at the next
            // catch-up.
            opening_stamp_ = stamp_;
        } catch (const std::exception&) {
            // Likewise: the next opening then waits for its index.
        }
    }
}

// Takes in what changed since the last stamp, in a fixed order. Changed entries leave all
// structures with their old values and take their new ones; then the news keys are joined, the
// marks settled and the entries attached. News needs the final holders of each key, and a cell
// needs both news and marks, so neither step can move earlier. Returns how many entries were read
// or re-marked.
size_t LogIndex::follow(store::Connection& c, const LogIndexStamp& stamp) {
    // A different views version discards what is built, and all rows are read again.
    const bool full = !built_ || stamp.version != stamp_.version;
    if (full) {
        const uint64_t builds = builds_;
        reset();
        builds_ = builds + 1;
    }
    const bool receipts_moved =
        full || stamp.receipts_version != stamp_.receipts_version || stamp.receipts != stamp_.receipts;
    std::optional<std::map<Uuid, store::qrz::Receipt>> receipts;
    if (receipts_moved) {
        const std::optional<std::string> text =
            stamp.receipts_version ? store::get_json_text(c, store::Table::meta, store::meta_keys::qrz_receipts) : stamp.receipts;
        // With no receipts stored the map is empty but present, so the marks of the earlier
        // receipts are still taken away below.
        receipts = text ? store::parse_qrz_receipts(*text) : std::map<Uuid, store::qrz::Receipt>{};
    }
    const std::map<Uuid, store::qrz::Receipt>& now_receipts = receipts ? *receipts : receipts_;
    // Asked once per contact read: hashed. A catch-up hashes only the receipts of the rows it
    // reads, so that one save does not build (and free) a table of every receipt.
    ReceiptLookup receipt_of;
    if (full) {
        receipt_of.reserve(now_receipts.size());
        for (const auto& [id, receipt] : now_receipts) receipt_of.emplace(id, &receipt);
    }
    auto hash_receipt_of = [&](std::string_view id_text) {
        Uuid id;
        // parse_error() answers with an empty text when the id is good.
        if (!Uuid::parse_error(id_text, &id).empty()) return;
        if (auto found = now_receipts.find(id); found != now_receipts.end()) receipt_of.emplace(id, &found->second);
    };
    std::set<Uuid> qrz;  // contacts whose receipt confirms their content: of the rows read, and when
                         // the receipts moved of every receipt
    auto confirms = [&](const Uuid& id, const store::QsoView& view) {
        auto found = now_receipts.find(id);
        const model::Qso* q = live_qso(view);
        return found != now_receipts.end() && found->second.confirmed && q && qrz::receipt_confirms(found->second, *q);
    };

    // The changed rows, a slice at a time: each slice's views are parsed (on a few threads),
    // taken into their entries and let go, so a first build never holds every view at once.
    std::vector<uint32_t> items, affected;
    // A changed proof state asks for the proofs again, and so does a changed contact that a proof
    // speaks of, since whether its proof holds depends on its content.
    bool proofs_moved = full || stamp.proofs != stamp_.proofs;
    if (full || stamp.cursor != stamp_.cursor) {
        // A first build reads the table in its own order; a catch-up only the changed rows, through
        // their index (new contacts then come in the order of their rows).
        store::Statement st = c.prepare(full ? "SELECT rowid, id, json, changed, state FROM views"
                                             : "SELECT rowid, id, json, changed, state FROM views WHERE changed > ? ORDER BY changed, rowid");
        if (!full) st.bind_int64(1, stamp_.cursor);
        struct Row {
            int64_t rowid = 0, changed = 0;
            std::string text;
            std::optional<model::Qso> remembered;
            Prepared prepared;
        };
        std::vector<Row> rows;
        // A whole build tells how far it is, so that a read waiting for it is not a silent wait.
        uint64_t views = 0, read = 0;
        if (full && progress_) {
            store::Statement count = c.prepare("SELECT count(*) FROM views");
            if (count.step()) views = static_cast<uint64_t>(count.integer(0));
            (*progress_)(0, views);
        }
        for (bool more = true; more;) {
            rows.clear();
            check_stop();
            // The size is tested before stepping, so a full slice does not take a row it has no
            // room for. If the table ends just as a slice fills, one more round runs with no rows
            // and ends the loop.
            while (rows.size() < kReadSlice && (more = st.step())) {
                // Held one below the total, because a report that reaches the total counts as the
                // last one.
                if (full && progress_ && rows.size() % 2048 == 0) (*progress_)(std::min(read + rows.size(), views ? views - 1 : 0), views);
                Row row{st.integer(0), st.integer(3), st.text(2), std::nullopt, {}};
                if (!full) hash_receipt_of(st.text_view(1));
                // A trashed contact's content before its deletion comes from its history.
                if (st.integer(4) == static_cast<int64_t>(projection::ViewState::trash))
                    row.remembered = projection::trashed_content(c, Uuid::parse(st.text_view(1)));
                rows.push_back(std::move(row));
            }
            // Each thread writes only to its own rows and just reads the receipts. The connection
            // is used before this point, on the calling thread.
            run_ranges(rows.size(), read_workers(rows.size(), kParseRange), [&](size_t, size_t begin, size_t end) {
                for (size_t i = begin; i < end; ++i) {
                    const store::QsoView view = store::parse_qso_view(rows[i].text);
                    rows[i].prepared = prepare(view, rows[i].remembered, rows[i].text, rows[i].rowid, receipt_of);
                    // The swap frees the memory at once, where clear() would keep it until the
                    // slice ends.
                    std::string().swap(rows[i].text);
                    rows[i].remembered.reset();
                }
            });
            std::unordered_map<uint32_t, std::vector<uint32_t>> leaving;
            // Where this slice begins in `items`, which gathers the items of all slices.
            const size_t first = items.size();
            // Known contacts are taken out with their old values and keep their item number; new
            // ones get the next number. The entries are overwritten in a second loop, after the
            // old news keys have left.
            for (Row& row : rows) {
                const Uuid& id = row.prepared.id;
                if (row.prepared.qrz) qrz.insert(id);
                proofs_moved = proofs_moved || proof_contacts_.count(id) > 0;
                auto [it, fresh] = by_id_.try_emplace(id, static_cast<uint32_t>(entries_.size()));
                if (fresh) {
                    entries_.emplace_back();
                } else {
                    detach(it->second);
                    news_leave(it->second, leaving);
                }
                items.push_back(it->second);
            }
            read += rows.size();
            // The old news keys leave while the entries still hold their old starts.
            apply_leaving(leaving, affected);
            for (size_t i = 0; i < rows.size(); ++i) {
                LogEntry& e = entries_[items[first + i]];
                e.rowid = rows[i].rowid;
                e.changed = rows[i].changed;
                commit(items[first + i], std::move(rows[i].prepared));
            }
        }
    }
    std::unordered_set<uint32_t> changed(items.begin(), items.end());
    // The current view of a contact the rows did not bring.
    std::map<Uuid, std::optional<store::QsoView>> looked_up;
    // Remembers each answer, a missing view too, so a contact asked for by the receipts and by the
    // proofs is read once. The pointers stay valid as the map grows.
    auto stored_view = [&](const Uuid& id) -> const store::QsoView* {
        auto [it, fresh] = looked_up.try_emplace(id);
        if (fresh) it->second = store::get_view_row(c, id);
        return it->second ? &*it->second : nullptr;
    };
    // Moved receipts can confirm contacts whose rows did not change, so their views are fetched
    // here. In a full build prepare() has already asked about each row.
    if (receipts && !full)
        for (const auto& [id, receipt] : *receipts) {
            auto found = by_id_.find(id);
            if (found == by_id_.end() || changed.count(found->second)) continue;
            if (const store::QsoView* v = stored_view(id); v && confirms(id, *v)) qrz.insert(id);
        }
    std::optional<std::set<Uuid>> proof_contacts, file_confirmed;
    if (proofs_moved) {
        proof_contacts.emplace();
        file_confirmed.emplace();
        // An empty proofs table skips the costly check. The two sets stay present but empty, which
        // takes the earlier file marks away.
        if (c.prepare("SELECT 1 FROM proofs LIMIT 1").step())
            for (const claim::ProofView& p : claim::valid_match_proofs(c, stored_view)) {
                // Kept for proofs that confirm nothing as well, as a later change of the contact
                // may alter what they say.
                proof_contacts->insert(p.proof.body.qso_id);
                if (p.current && p.proof.body.status == claim::MatchStatus::peer_cryptographic_match)
                    file_confirmed->insert(p.proof.body.qso_id);
            }
    }

    {
        std::unordered_map<uint32_t, std::vector<uint32_t>> joining;
        for (uint32_t item : items) news_join(item, joining);
        apply_joining(joining, affected);
    }
    // A contact's marks follow its receipt and the proofs; one whose marks moved without its
    // view moving goes out with the old marks and comes back in with the new.
    auto marks_of = [&](const LogEntry& e) {
        if (!e.live) return uint8_t{0};
        // Asked anew when the receipts moved or the row was read, since commit() left just the
        // field bits in that entry. Otherwise the bit already there still holds.
        const bool by_receipt = receipts || changed.count(static_cast<uint32_t>(&e - entries_.data()))
                                    ? qrz.count(e.id) > 0
                                    : (e.channels & kQrzMark) != 0;
        const bool by_file = file_confirmed ? file_confirmed->count(e.id) > 0 : file_confirmed_.count(e.id) > 0;
        return static_cast<uint8_t>((by_receipt ? kQrzMark : 0) | (by_file ? kFileMark : 0));
    };
    std::vector<uint32_t> remarked;
    if (receipts || file_confirmed) {
        // Both the old and the new sets are looked through: a mark can be lost as well as gained.
        std::set<Uuid> candidates;
        if (receipts) {
            for (const auto& [id, receipt] : receipts_) candidates.insert(id);
            candidates.insert(qrz.begin(), qrz.end());
        }
        if (file_confirmed) {
            candidates.insert(file_confirmed_.begin(), file_confirmed_.end());
            candidates.insert(file_confirmed->begin(), file_confirmed->end());
        }
        for (const Uuid& id : candidates) {
            auto found = by_id_.find(id);
            if (found == by_id_.end() || changed.count(found->second)) continue;
            const LogEntry& e = entries_[found->second];
            if (marks_of(e) != (e.channels & (kQrzMark | kFileMark))) remarked.push_back(found->second);
        }
    }
    for (uint32_t item : remarked) {
        // The new marks are worked out first, then the entry is taken out under its old ones;
        // changing the channels before detach() would take it out of the statistics with marks it
        // was not added with.
        const uint8_t bits = marks_of(entries_[item]);
        detach(item);
        entries_[item].channels = static_cast<uint8_t>((entries_[item].channels & kByFields) | bits);
    }
    for (uint32_t item : items) {
        LogEntry& e = entries_[item];
        e.channels = static_cast<uint8_t>((e.channels & kByFields) | marks_of(e));
    }
    changed.insert(remarked.begin(), remarked.end());
    items.insert(items.end(), remarked.begin(), remarked.end());
    check_stop();
    if (full) {
        attach_all(items);
    } else {
        for (uint32_t item : items) {
            // All keys have their final holders by now. The news flag is part of the cell, so it
            // is set before attaching.
            entries_[item].news = !news_kinds(entries_[item]).empty();
            attach(item);
        }
    }
    std::sort(affected.begin(), affected.end());
    affected.erase(std::unique(affected.begin(), affected.end()), affected.end());
    for (uint32_t item : affected) {
        // Entries read or re-marked were attached with their new news just above. The others in
        // `affected` only gained or lost the front of a key, and move to another cell if that
        // changed their flag.
        if (changed.count(item)) continue;
        LogEntry& e = entries_[item];
        const bool news = !news_kinds(e).empty();
        if (news == e.news) continue;
        e.news = news;
        recell(item);
    }
    // The old receipts and sets are replaced only here, because the marks above were compared
    // against them.
    if (receipts) receipts_ = std::move(*receipts);
    if (file_confirmed) {
        proof_contacts_ = std::move(*proof_contacts);
        file_confirmed_ = std::move(*file_confirmed);
    }
    // attach_all() leaves the orders empty; they are filled in one go here.
    if (full) build_orders();
    for (Order& o : orders_) o.settle();
    grid_order_.settle();
    if (full || home_ != stamp.home) {
        home_ = stamp.home;
        tally_.set_home(home_);
    }
    stamp_ = stamp;
    built_ = true;
    if (full && progress_) (*progress_)(entries_.size(), entries_.size());
    return changed.size();
}

// The orders of a first build, sorted once each, on threads of their own for a large log. Each
// entry's key is made of integers (a text's rank among the texts of its order and a start's
// first bytes, or a locator's, then the views row and the id), so that comparisons touch no text.
void LogIndex::build_orders() {
    // Compared from `a` to `d`, then by row and id.
    struct Key {
        uint64_t a = 0, b = 0, c = 0, d = 0;
        int64_t rowid = 0;
        uint64_t id_high = 0, id_low = 0;
        uint32_t item = 0;
        bool long_text = false;  // more than the first 24 bytes may decide
    };
    // Packs eight bytes with the first one highest, so comparing the numbers compares the bytes in
    // order. "AB" gives 0x4142000000000000; past the end of the text the bytes are 0.
    auto bytes_at = [](std::string_view text, size_t from, bool folded) {
        uint64_t v = 0;
        for (size_t i = from; i < from + 8; ++i) {
            unsigned char ch = i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
            if (folded && ch >= 'A' && ch <= 'Z') ch = static_cast<unsigned char>(ch - 'A' + 'a');
            v = (v << 8) | ch;
        }
        return v;
    };
    auto with_id = [&](Key& k, const LogEntry& e) {
        k.id_high = bytes_at(std::string_view(reinterpret_cast<const char*>(e.id.bytes.data()), 16), 0, false);
        k.id_low = bytes_at(std::string_view(reinterpret_cast<const char*>(e.id.bytes.data()), 16), 8, false);
    };
    // One more than the row orders: the last number stands for the locator order.
    const size_t sorts = orders_.size() + 1;
    run_ranges(sorts, read_workers(entries_.size(), kParseRange) > 1 ? sorts : 1, [&](size_t, size_t begin, size_t end) {
        for (size_t o = begin; o < end; ++o) {
            std::vector<Key> keys;
            keys.reserve(entries_.size());
            const bool grid = o == orders_.size();
            const RowsSort sort = grid ? RowsSort::Time : orders_[o].traits().sort;
            std::vector<uint64_t> rank;
            if (!grid && sort != RowsSort::Time) {
                // The texts of this order in byte order: a text's place is its rank.
                std::vector<uint32_t> texts;
                for (const LogEntry& e : entries_)
                    if (e.contact) texts.push_back(sort == RowsSort::Call ? e.call : sort == RowsSort::Mode ? e.mode : e.band_sort);
                std::sort(texts.begin(), texts.end());
                texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
                std::sort(texts.begin(), texts.end(), [this](uint32_t x, uint32_t y) { return texts_.text(x) < texts_.text(y); });
                // Indexed by text id. Ranks begin at 1 and cannot reach the largest number, which
                // is kept for rows without a contact.
                rank.assign(texts.empty() ? 0 : *std::max_element(texts.begin(), texts.end()) + 1, 0);
                for (size_t r = 0; r < texts.size(); ++r) rank[texts[r]] = r + 1;
            }
            for (uint32_t i = 0; i < entries_.size(); ++i) {
                const LogEntry& e = entries_[i];
                // The same condition as in attach() and detach(), so that the order holds just the
                // entries they would put in or take out.
                if (grid && (!e.contact || e.grid.empty())) continue;
                Key k;
                k.item = i;
                with_id(k, e);
                if (grid) {
                    // Folded locator bytes, then its length, then the id: grid_less's order.
                    k.a = bytes_at(e.grid, 0, true);
                    k.b = bytes_at(e.grid, 8, true);
                    k.c = e.grid.size();
                    // Two packed numbers cover 16 bytes; a longer locator may differ beyond them
                    // and then needs the full comparison.
                    k.long_text = e.grid.size() > 16;
                } else if (!e.contact) {
                    k.a = UINT64_MAX;  // without a contact: after every row that has one
                } else if (sort == RowsSort::Time) {
                    k.a = bytes_at(e.start, 0, false);
                    k.b = bytes_at(e.start, 8, false);
                    k.c = bytes_at(e.start, 16, false);
                    k.long_text = e.start.size() > 24;
                } else {
                    k.a = rank[sort == RowsSort::Call ? e.call : sort == RowsSort::Mode ? e.mode : e.band_sort];
                    k.b = bytes_at(e.start, 0, false);
                    k.c = bytes_at(e.start, 8, false);
                    k.d = bytes_at(e.start, 16, false);
                    k.long_text = e.start.size() > 24;
                }
                // Locators leave the row at 0, since grid_less() settles ties by id alone.
                if (!grid) k.rowid = e.rowid;
                keys.push_back(k);
            }
            // Must agree with row_less() and grid_less(), because later insertions search the same
            // orders with those. When the packed parts tie and either text is longer than they
            // cover, the comparison is handed to them.
            std::sort(keys.begin(), keys.end(), [&](const Key& x, const Key& y) {
                if (x.a != y.a) return x.a < y.a;
                if (x.b != y.b) return x.b < y.b;
                if (x.c != y.c) return x.c < y.c;
                if (x.d != y.d) return x.d < y.d;
                if (x.long_text || y.long_text) return grid ? grid_less(x.item, y.item) : row_less(sort, x.item, y.item);
                if (x.rowid != y.rowid) return x.rowid < y.rowid;
                if (x.id_high != y.id_high) return x.id_high < y.id_high;
                return x.id_low < y.id_low;
            });
            std::vector<uint32_t> sorted(keys.size());
            for (size_t i = 0; i < keys.size(); ++i) sorted[i] = keys[i].item;
            if (grid) grid_order_.assign(sorted);
            else orders_[o].assign(sorted);
        }
    });
}

// A first build: every entry put in at once, its news and cell first, then the running counts,
// each kind on a thread of its own (they share nothing).
void LogIndex::attach_all(const std::vector<uint32_t>& items) {
    // Each thread sets the flag of its own entries and only reads the keys' holders. This has to
    // finish before the cells are given out, as the flag is part of a cell.
    run_ranges(items.size(), read_workers(items.size(), kParseRange), [&](size_t, size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) entries_[items[i]].news = !news_kinds(entries_[items[i]]).empty();
    });
    // Three kinds of counts, and the statistics of a few ranges of the contacts, each on a thread
    // of its own; the ranges' statistics are merged afterwards.
    const size_t ranges = read_workers(items.size(), kParseRange);
    // Rounded up, so that the ranges cover all items: 10 001 items in 4 ranges make 2 501 each and
    // 2 498 in the last.
    const size_t per = (items.size() + ranges - 1) / ranges;
    std::vector<statistics::Tally> tallies(ranges);
    run_ranges(3 + ranges, ranges > 1 ? 3 + ranges : 1, [&](size_t, size_t begin, size_t end) {
        // Part 0 gives out the cells, part 1 counts stations and map bands, part 2 the live
        // contacts, and from 3 on each part fills a tally of its own. A structure written by one
        // part must not be touched by another.
        for (size_t part = begin; part < end; ++part) {
            if (part >= 3) {
                const size_t r = part - 3;
                for (size_t i = r * per; i < std::min(items.size(), (r + 1) * per); ++i) {
                    const LogEntry& e = entries_[items[i]];
                    if (e.live) tallies[r].add(*e.tally, e.channels & kQrzMark, e.channels & kFileMark);
                }
                continue;
            }
            // Takes care of the contacts with a locator, their bands included; the loop below then
            // adds only those without one.
            if (part == 1) add_stations(items);
            for (uint32_t item : items) {
                LogEntry& e = entries_[item];
                if (part == 0) {
                    e.cell = cell_of(e);
                    Cell& cell = cells_[e.cell];
                    cell.count += 1;
                    if (cell.name != kNoText) cell.named.insert(e.rowid);
                } else if (!e.live) {
                    continue;
                } else if (part == 1) {
                    if (e.station_grid == kNoText) count_station(e, 1);
                } else {
                    live_ += 1;
                    count_live(e, item, 1);
                }
            }
        }
    });
    for (statistics::Tally& t : tallies) tally_.merge(std::move(t));
}

// The located live contacts of a first build, by station: sorted once, each station put in
// at the end of the map.
void LogIndex::add_stations(const std::vector<uint32_t>& items) {
    std::vector<std::pair<StationKey, uint32_t>> located;
    for (uint32_t item : items) {
        const LogEntry& e = entries_[item];
        if (!e.live || e.station_grid == kNoText) continue;
        located.emplace_back(StationKey{e.call, e.station_grid}, item);
        // count_station() is not called for these contacts, so their band is counted here.
        bump(map_bands_, e.band_key, 1);
    }
    const StationLess less{&texts_};
    std::sort(located.begin(), located.end(), [&](const auto& a, const auto& b) {
        // Within one station the contacts stand by item number, the order in which calling
        // count_station() one by one would have added them.
        if (a.first.call == b.first.call && a.first.grid == b.first.grid) return a.second < b.second;
        return less(a.first, b.first);
    });
    for (size_t i = 0; i < located.size();) {
        // The stations come in ascending order, so the end is the right hint and each insertion
        // needs no search.
        auto at = stations_.emplace_hint(stations_.end(), located[i].first, std::vector<uint32_t>{});
        for (; i < located.size() && located[i].first.call == at->first.call && located[i].first.grid == at->first.grid; ++i)
            at->second.push_back(located[i].second);
    }
}

LogIndex::Progress log_index_progress(logbooks::DesktopState& state) {
    logbooks::ProgressCallback callback = logbooks::progress_callback(state.status);
    // An empty function makes catch_up() skip all reporting.
    if (!callback) return {};
    // A build over in a moment says nothing: the first report waits 250 ms, and the last one
    // comes only after a first.
    struct Last {
        std::mutex mutex;
        std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
        std::optional<std::chrono::steady_clock::time_point> at;
    };
    // Shared by all copies of the returned function, so the pauses are kept between calls
    // whichever copy is called.
    auto last = std::make_shared<Last>();
    return [callback = std::move(callback), last](uint64_t done, uint64_t total) {
        {
            // The lock covers the timing only and is released before the callback runs.
            std::lock_guard lock(last->mutex);
            const auto now = std::chrono::steady_clock::now();
            // A report of 0 starts a new build's clock. A build over in 200 ms says nothing; one
            // that reports at 260 ms stays silent until 360 ms, save for its last report.
            if (done == 0) last->started = now;
            if (done >= total) {
                if (!last->at) return;
            } else if (last->at ? now - *last->at < std::chrono::milliseconds(100)
                                : now - last->started < std::chrono::milliseconds(250)) {
                return;
            }
            last->at = now;
        }
        json::Value value = json::Value::object();
        value.add("done", json::Value::from_u64(done));
        value.add("stage", json::Value::string("index"));
        value.add("total", json::Value::from_u64(total));
        callback(value);
    };
}

// Keeps a built index close to the log after a change. It does not create a holder, wait for a
// build behind the opening page or start a first build; in those cases the catching up is left to
// a later read.
void follow_log_changes(logbooks::DesktopState& state) {
    const std::shared_ptr<LogIndexHolder> holder = state.log_index.get<LogIndexHolder>();
    if (!holder || holder->building) return;
    std::unique_lock lock(holder->mutex);
    if (!holder->index.built()) return;
    try {
        store::Store store = open_logbook_store(state);
        holder->index.catch_up(store, nullptr, log_index_progress(state));
    } catch (const std::exception&) {
        // The change itself stands; the next read catches up again and reports what fails.
    }
}

// The flag goes up before the join, so that a running build ends at its next check and is not
// waited for to the end. The thread uses this holder, which therefore must not go before it.
LogIndexHolder::~LogIndexHolder() {
    stop = true;
    if (build.joinable()) build.join();
}

namespace {

// Builds the index on a connection of its own while the opening page answers; a read that comes
// meanwhile waits for it as for any build. One such build per holder: if it fails, the next read
// builds as when there is no page.
void build_behind(logbooks::DesktopState& state, LogIndexHolder& holder) {
    std::lock_guard guard(holder.build_mutex);
    // A finished thread stays joinable until it is joined, so this also holds back a second build
    // after the first has ended.
    if (holder.build.joinable()) return;
    // Raised before the thread starts, so that follow_log_changes() turns away at once and does
    // not wait on the lock.
    holder.building = true;
    // Takes copies of what it needs from `state` and only a reference to the holder, whose
    // destructor waits for it.
    holder.build = std::thread([&holder, folder = state.folder, storage = state.secure_storage,
                                hooks = logbooks::projection_hooks(), progress = log_index_progress(state)] {
        try {
            store::Store store = store::open_store(folder, storage, *hooks);
            std::unique_lock lock(holder.mutex);
            holder.index.catch_up(store, &holder.stop, progress);
        } catch (const std::exception&) {
            // Left for the next read, which reports what fails.
        }
        holder.building = false;
    });
}

}  // namespace

// Answers an opening request from the stored page while there is no index, and starts the build
// behind it. No value means the caller should use the index: the request is of another kind, the
// index is ready, or the page does not fit the log.
std::optional<json::Value> rows_before_index(logbooks::DesktopState& state, store::Store& store, const RowsRequest& request) {
    if (!opening_request(request)) return std::nullopt;
    const std::shared_ptr<LogIndexHolder> holder = log_index_holder(state);
    {
        // Only tries the lock: a build holds it for its whole length, and waiting here would lose
        // what the stored page is for.
        std::shared_lock lock(holder->mutex, std::try_to_lock);
        if (lock.owns_lock() && holder->index.built()) return std::nullopt;
    }
    store::Connection& connection = store.connection();
    std::optional<json::Value> reply;
    {
        // Page, stamp and rows are read from one state of the store. A stamp that differs in any
        // part leaves the reply empty.
        store::Transaction tx(connection, store::Transaction::Begin::Deferred);
        const std::optional<OpeningPage> page = read_opening_page(connection);
        if (page && page->stamp == read_log_index_stamp(connection))
            reply = opening_rows(connection, *page, request, store::load_presets(connection));
        tx.commit();
    }
    if (!reply) return std::nullopt;
    holder->opening_pages += 1;
    // Started only once the page has given the answer; otherwise the caller's own read builds the
    // index.
    build_behind(state, *holder);
    return reply;
}

std::shared_ptr<LogIndexHolder> log_index_holder(logbooks::DesktopState& state) {
    return state.log_index.get_or_make<LogIndexHolder>([] { return std::make_shared<LogIndexHolder>(); });
}

}  // namespace vantrel::requests
