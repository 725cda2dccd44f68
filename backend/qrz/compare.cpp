/*
 * Compares the log with the connected QRZ logbooks and sorts the differences into a JSON report.
 * The current contacts and the trash are read once and indexed; then each logbook is downloaded
 * and matched in two passes, first from the contacts' side and then from the records' side.
 * Matching goes from exact keys to looser searches, and the first that hits decides the class.
 * Results of all logbooks gather in one `Report` and in the lists of missing and close records.
 * Receipts for one-to-one matches are written in one transaction after the last logbook, so an
 * error during any download leaves them untouched.
 */
#include "qrz/compare.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "claim/callsign.h"
#include "crypto/identity.h"
#include "cty/match_keys.h"
#include "base/error.h"
#include "base/language.h"
#include "base/time.h"
#include "model/text.h"
#include "base/ascii.h"
#include "projection/erase.h"
#include "qrz/accounts.h"
#include "qrz/matching.h"
#include "qrz/protocol.h"
#include "qrz/receipts.h"
#include "store/meta.h"
#include "store/qrz_receipts.h"
#include "store/sqlite.h"
#include "store/tables.h"

namespace vantrel::qrz {
namespace {

using json::Value;

// Thirty minutes for the whole run, shared by all logbooks: the deadline is computed once, before
// the first one.
constexpr std::chrono::seconds kCompareDeadline{1800};
// Caps the rows of a detail list over all logbooks together; the matching counters go on rising
// past it.
constexpr size_t kRowLimit = 300;
constexpr size_t kMissingRows = 200;
// Counted anew for each logbook, unlike `kRowLimit`.
constexpr size_t kUnreadableRows = 50;
constexpr size_t kPageLimit = 2000;
// With more unexplained contacts than this in a logbook, the search by call is skipped altogether
// instead of being cut short.
constexpr size_t kCallSearchLimit = 20;

// Reads a decimal count, or none for anything else: "+12 " gives 12, while "1,204" and empty text
// give none.
std::optional<uint64_t> read_count(std::string_view text) {
    text = model::trim_unicode_whitespace(text);
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    // Nineteen digits cannot overflow: the largest such number, 9999999999999999999, is still
    // below the uint64_t limit of 18446744073709551615. Twenty digits could.
    if (text.empty() || text.size() > 19) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

// Made once: the record fields' map would build the name anew for every record it is asked about.
const std::string kStatusField = "APP_QRZLOG_STATUS";

// A missing field reads as unconfirmed. The caller decides beforehand whether the field can be
// relied on, by checking that all records carry it.
bool is_confirmed_record(const model::Qso& r) {
    const auto it = r.fields.find(kStatusField);
    if (it == r.fields.end()) return false;
    const std::string_view s = model::trim_unicode_whitespace(it->second);
    return s == "C" || s == "c";
}

void strip_qrz_fields(model::Qso& r) {
    for (auto it = r.fields.begin(); it != r.fields.end();) {
        // `erase` returns the next element, so the iterator moves forward only when nothing was
        // removed.
        if (it->first.rfind("APP_QRZLOG_", 0) == 0) it = r.fields.erase(it);
        else ++it;
    }
}

// One row of a contact against a QRZ record; `minutes` is the record's start minute minus the contact's.
Value comparison_row(const Uuid& id, const model::Qso& here, const model::Qso& there, int64_t minutes,
                     const std::optional<std::string>& kind) {
    // Lists which parts disagree, using normalised forms rather than the texts shown in the row,
    // so two calls or bands may look different without being named here.
    Value differs = Value::array();
    if (cty::base_callsign(here.call) != cty::base_callsign(there.call)) differs.push(Value::string("call"));
    // Entry 4 of the exact key is its time part, so times are compared at the key's own precision.
    if (exact_match_key(here)[4] != exact_match_key(there)[4]) differs.push(Value::string("time"));
    if (cty::mode_match_key(here) != cty::mode_match_key(there)) differs.push(Value::string("mode"));
    if (ascii_lower(model::trim_unicode_whitespace(here.band)) != ascii_lower(model::trim_unicode_whitespace(there.band)))
        differs.push(Value::string("band"));
    Value v = Value::object();
    v.add("id", Value::string(id.str()));
    v.add("call", Value::string(here.call));
    v.add("band", Value::string(here.band));
    v.add("here_utc", Value::string(here.start_utc));
    v.add("here_mode", Value::string(cty::mode_label(here)));
    v.add("there_call", Value::string(there.call));
    v.add("there_utc", Value::string(there.start_utc));
    v.add("there_mode", Value::string(cty::mode_label(there)));
    v.add("there_band", Value::string(there.band));
    // Signed: a contact at 12:00 against a record at 12:05 gives 5, and a record at 11:50 gives
    // -10.
    v.add("minutes", Value::from_i64(minutes));
    v.add("differs", std::move(differs));
    if (kind) v.add("kind", Value::string(*kind));
    return v;
}

Value missing_row(const model::Qso& r) {
    Value v = Value::object();
    v.add("station", Value::string(r.station_callsign));
    v.add("call", Value::string(r.call));
    v.add("start_utc", Value::string(r.start_utc));
    v.add("band", Value::string(r.band));
    // The submode wins when there is one, as the more specific of the two.
    v.add("mode", Value::string(r.submode.empty() ? r.mode : r.submode));
    return v;
}

Value ids_value(const std::vector<Uuid>& ids) {
    Value out = Value::array();
    for (const Uuid& id : ids) out.push(Value::string(id.str()));
    return out;
}

// Borrows the record from the loaded views, which must therefore outlive it.
struct Contact {
    Uuid id;
    const model::Qso* qso;
};

// What a receipt needs from a one-to-one match: the fingerprint of the contact as it is in the log
// now, and whether QRZ confirms it.
struct Matched {
    std::string fingerprint;
    bool confirmed;
};

// Collected over all logbooks of a run. The counters hold full totals while the lists stop at
// their limits, so a total may exceed the number of rows beside it.
struct Report {
    std::vector<std::string> books;
    uint64_t remote = 0, expected = 0, ambiguous = 0, near_only = 0, same_day_count = 0, close_count = 0, unreadable = 0,
             other_station = 0;
    std::vector<Uuid> not_in_qrz;
    // Contacts that already have a row in `missing_closest`; the later search by call leaves them
    // out.
    std::set<Uuid> has_closest;
    Value missing_closest = Value::array(), close = Value::array(), same_day = Value::array(), near = Value::array(),
          ambiguous_list = Value::array(), unreadable_list = Value::array();
    // Rows added so far to the lists capped by `kRowLimit`. Rows from the search by call are not
    // counted here.
    size_t missing_closest_rows = 0, close_rows = 0, same_day_rows = 0, near_rows = 0, ambiguous_rows = 0;
    std::vector<std::pair<Uuid, Matched>> matched;  // a contact's station has one logbook, so each id once
};

// An exact key with its hash made once: each key is looked up several times.
struct HashedKey {
    ExactMatchKey key;
    size_t hash;
    // `key` is declared before `hash` and so is initialised first; the hash is taken from the
    // member, as the parameter has been moved from by then. Swapping the two declarations would
    // hash an unset key.
    explicit HashedKey(ExactMatchKey k) : key(std::move(k)), hash(MatchKeyHash{}(key)) {}
};
// Maps of keys held in vectors that outlive them, by address.
struct KeyHash {
    size_t operator()(const HashedKey* k) const noexcept { return k->hash; }
};
struct KeyEqual {
    // The hashes are compared first, which settles most unequal pairs without touching the key
    // texts.
    bool operator()(const HashedKey* a, const HashedKey* b) const { return a->hash == b->hash && a->key == b->key; }
};

// An index made on first use: a log that QRZ matches key for key never asks the loose searches.
template <class Index>
class LazyIndex {
public:
    // Keeps a reference and reads nothing yet, so the list may still be filled afterwards. It has
    // to be complete by the first search, because the index is not rebuilt when the list grows.
    explicit LazyIndex(const std::vector<const model::Qso*>& list) : list_(list) {}
    LazyIndex(const LazyIndex&) = delete;
    LazyIndex& operator=(const LazyIndex&) = delete;
    const Index* operator->() const {
        // The first use writes through a const object, so threads sharing one would need a lock
        // around it.
        if (!index_) index_.emplace(list_);
        return &*index_;
    }

private:
    const std::vector<const model::Qso*>& list_;
    mutable std::optional<Index> index_;
};

// The log prepared for lookups. `contacts`, `list`, `exact` and `same_key` run in parallel: one
// position means the same contact in each, and that is how a search hit leads back to its contact.
// The indexes refer to this object's own lists; as they cannot be copied, neither can the log, and
// the references stay valid.
struct Log {
    std::vector<Contact> contacts;
    std::vector<const model::Qso*> list;
    std::vector<HashedKey> exact;  // each contact's exact key, in contact order
    // How many current contacts hold each exact key, and per contact the number for its own key.
    std::unordered_map<const HashedKey*, uint32_t, KeyHash, KeyEqual> key_counts;
    std::vector<uint32_t> same_key;
    LazyIndex<NearIndex> near{list};
    LazyIndex<StationCallIndex> by_call{list};
    std::vector<const model::Qso*> trash_list;
    LazyIndex<NearIndex> trash_near{trash_list};
    LazyIndex<StationCallIndex> trash_by_call{trash_list};
};

// Reads the key, downloads one logbook and sets it against the log.
void compare_book(store::Store& store, web::QrzTransport& transport, const std::string& station, const Account& account,
                  const Log& log, Deadline deadline, Report& report, std::vector<model::Qso>& missing,
                  std::vector<CloseRecord>& close) {
    std::string key;
    struct Wipe {
        std::string& text;
        ~Wipe() { crypto::wipe_string(text); }
    } wipe{key};
    {
        // The buffer wipes itself at the end of this block, leaving `key` as this function's own
        // copy for the requests, wiped in turn by the guard above.
        crypto::SecretBuffer bytes = qrz_key(store, account);
        key.assign(bytes.view());
    }
    if (const auto at = web::first_invalid_utf8(key))
        throw Error(bilingual("Nie można odczytać klucza QRZ.", "Cannot read the QRZ key."), Error(web::utf8_fault_text(*at)));
    report.books.push_back(station);

    const QrzAnswer status = check_qrz_result(qrz_request(transport, key, "STATUS"), key);
    uint64_t count = 0;
    // A missing or unreadable COUNT becomes 0, which also turns off the retry below, since nothing
    // then says that records should have come.
    if (const auto it = status.find("COUNT"); it != status.end()) count = read_count(it->second).value_or(0);
    report.expected += count;
    const std::string start = qrz_date_field(status, "START_DATE").value_or("1900-01-01");
    // Seconds divided by 86400 give whole UTC days since 1970.
    const int64_t today = now_unix_seconds() / 86400;
    std::string end = day_text(today + 1);
    // An END_DATE before today is ignored and the range runs to tomorrow: yesterday's date is
    // passed over, today's or a later one is used. Comparing the texts works because
    // year-month-day order is also text order.
    if (const auto e = qrz_date_field(status, "END_DATE"); e && *e >= day_text(today)) end = *e;

    std::string prefix = "BETWEEN:" + start + "+" + end + ",";
    std::optional<std::string> fetch_status = std::string("ALL");
    QrzPages fetched = fetch_qrz_pages(transport, key, prefix, fetch_status, station, kPageLimit, deadline);
    // QRZ reports contacts but the dated request brought neither records nor unreadable ones. Ask
    // once more without date range and status; the cleared prefix also serves the confirmed
    // download further down.
    if (count > 0 && fetched.pages.empty() && fetched.unreadable.empty()) {
        prefix.clear();
        fetch_status.reset();
        fetched = fetch_qrz_pages(transport, key, prefix, fetch_status, station, kPageLimit, deadline);
        if (fetched.pages.empty() && fetched.unreadable.empty()) {
            // Both forms of the request came back empty, so each is repeated as a small probe
            // whose description goes into the error. The throw ends the whole comparison, other
            // logbooks included, before any receipt is written.
            const std::string first =
                describe_qrz_fetch(transport, key, "BETWEEN:" + start + "+" + end + ",MAX:250,AFTERLOGID:0,STATUS:ALL");
            const std::string second = describe_qrz_fetch(transport, key, "MAX:250,AFTERLOGID:0");
            const std::string n = std::to_string(count);
            throw Error(bilingual(
                "QRZ podaje " + n + " łączności w dzienniku " + station +
                    ", ale nie oddał żadnej. Nic nie zostało zapisane. Odpowiedzi QRZ: [" + first + "] [" + second + "]",
                "QRZ says the " + station + " logbook holds " + n +
                    " contacts but returned none. Nothing was saved. QRZ answered: [" + first + "] [" + second + "]"));
        }
    }
    report.unreadable += fetched.unreadable.size();
    for (size_t i = 0; i < fetched.unreadable.size() && i < kUnreadableRows; ++i) {
        Value v = Value::object();
        v.add("call", Value::string(fetched.unreadable[i].call));
        v.add("reason", Value::string(fetched.unreadable[i].reason));
        report.unreadable_list.push(std::move(v));
    }
    // The records in download order, where their pages hold them.
    std::vector<model::Qso*> records;
    // These are pointers into `fetched.pages`, so the pages must stay unchanged while records are
    // in use.
    records.reserve(fetched.records());
    for (auto& page : fetched.pages)
        for (model::Qso& r : page) records.push_back(&r);
    // The same records in the same order, as the indexes want them: a hit's position in this list
    // is also its position in `records`.
    const std::vector<const model::Qso*> record_list(records.begin(), records.end());
    report.remote += records.size();

    // Each record's key once: the lookups below all ask for it.
    std::vector<HashedKey> record_keys;
    // Filled completely before any address is taken, as the table below holds pointers to these
    // elements and a reallocation would leave them dangling.
    record_keys.reserve(records.size());
    for (const model::Qso* r : records) record_keys.emplace_back(exact_match_key(*r));

    // Per exact key of the records: how many hold it and whether QRZ confirms it, in one table
    // so that a contact's key is looked up once.
    struct Held {
        size_t count = 0;
        bool confirmed = false;
    };
    std::unordered_map<const HashedKey*, Held, KeyHash, KeyEqual> record_counts;
    record_counts.reserve(record_keys.size());
    std::vector<Held*> held;
    held.reserve(record_keys.size());
    for (const HashedKey& k : record_keys) {
        Held* h = &record_counts[&k];  // nodes stay where they are while the map grows
        ++h->count;
        held.push_back(h);
    }
    // When all records carry the status field, it settles confirmation without another download;
    // this also holds for an empty logbook. If even one lacks it, the confirmed records are
    // fetched separately and matched by key.
    if (std::all_of(records.begin(), records.end(), [](const model::Qso* r) { return r->fields.count(kStatusField) != 0; })) {
        for (size_t i = 0; i < records.size(); ++i)
            if (is_confirmed_record(*records[i])) held[i]->confirmed = true;
    } else {
        const QrzPages confirmed_pages =
            fetch_qrz_pages(transport, key, prefix, std::string("CONFIRMED"), station, kPageLimit, deadline);
        for (const auto& page : confirmed_pages.pages)
            for (const model::Qso& r : page) {
                // Only keys the records hold are ever asked about.
                const HashedKey k(exact_match_key(r));
                // One confirmed record marks its whole key. Receipts read the mark only for keys
                // held by a single record, so it cannot pass from one duplicate to another there.
                if (const auto found = record_counts.find(&k); found != record_counts.end()) found->second.confirmed = true;
            }
    }

    // Both are first searched in the walk over the contacts, while the records are still whole.
    const LazyIndex<NearIndex> record_near(record_list);
    const LazyIndex<StationCallIndex> record_by_call(record_list);

    // A key held by one contact and one record is a match wherever it stands in key order (the
    // receipts are written in id order): only the other contacts of the station are walked in key
    // order, contact order within one key, as sorted positions instead of a map of small lists.
    // Contacts of one key share its upper-cased station, so the log's count of a key is its
    // group's size.
    std::vector<size_t> order;
    for (size_t i = 0; i < log.contacts.size(); ++i) {
        // Contacts of other stations belong to another logbook's turn, or are counted in
        // `other_station` when no logbook is connected for them.
        if (!ascii_iequal(log.contacts[i].qso->station_callsign, station)) continue;
        const HashedKey* key_of = &log.exact[i];
        // Both sides must hold the key exactly once. One contact against two records, or two
        // against one, goes on to the ambiguous group, since nothing tells which belongs to which.
        if (log.same_key[i] == 1) {
            if (const auto counted = record_counts.find(key_of); counted != record_counts.end() && counted->second.count == 1) {
                report.matched.emplace_back(log.contacts[i].id,
                                            Matched{qso_fingerprint(*log.contacts[i].qso), counted->second.confirmed});
                continue;
            }
        }
        order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return log.exact[a].key < log.exact[b].key; });
    std::vector<const Contact*> group;
    // Only the inner loop moves `at`. It takes at least the first element, which equals itself, so
    // the outer loop moves on each time.
    for (size_t at = 0; at < order.size();) {
        const HashedKey* key_of = &log.exact[order[at]];
        group.clear();
        for (; at < order.size() && KeyEqual{}(&log.exact[order[at]], key_of); ++at) group.push_back(&log.contacts[order[at]]);
        const auto counted = record_counts.find(key_of);
        const size_t there = counted == record_counts.end() ? 0 : counted->second.count;
        if (there > 0) {  // not one-to-one: the matches were taken above
            // Counts contacts, while the list gets one row per key: three contacts against two
            // records add 3 here and one row with `here` 3 and `there` 2.
            report.ambiguous += group.size();
            if (report.ambiguous_rows < kRowLimit) {
                ++report.ambiguous_rows;
                const model::Qso& first = *group[0]->qso;
                std::vector<Uuid> ids;
                for (const Contact* c : group) ids.push_back(c->id);
                Value v = Value::object();
                v.add("call", Value::string(first.call));
                v.add("band", Value::string(first.band));
                v.add("start_utc", Value::string(first.start_utc));
                v.add("mode", Value::string(cty::mode_label(first)));
                v.add("here", Value::from_u64(group.size()));
                v.add("there", Value::from_u64(there));
                v.add("ids", ids_value(ids));
                report.ambiguous_list.push(std::move(v));
            }
            continue;
        }
        for (const Contact* c : group) {
            // From here the searches loosen step by step: near, bare call, same day. A contact is
            // counted in the first class that takes it and ends up in `not_in_qrz` when none does.
            std::optional<MatchHit> hit = record_near->find(*c->qso);
            if (!hit) hit = record_by_call->find_bare(*c->qso);
            if (hit) {
                // Covers hits of both the near and the bare-call search; the row does not tell
                // them apart.
                ++report.near_only;
                if (report.near_rows < kRowLimit) {
                    ++report.near_rows;
                    report.near.push(comparison_row(c->id, *c->qso, *record_list[hit->position], hit->minutes, std::nullopt));
                }
                continue;
            }
            if (const auto day = record_by_call->find_same_day(*c->qso)) {
                ++report.same_day_count;
                if (report.same_day_rows < kRowLimit) {
                    ++report.same_day_rows;
                    report.same_day.push(comparison_row(c->id, *c->qso, *record_list[day->position], day->minutes, std::nullopt));
                }
                continue;
            }
            // Added before the start time is looked at, so a contact with an unreadable start, or
            // one past the row limit, is still listed and merely gets no closest row here.
            report.not_in_qrz.push_back(c->id);
            const auto minute = start_minute(c->qso->start_utc);
            if (!minute || report.missing_closest_rows >= kRowLimit) continue;
            std::optional<MatchHit> best;
            for (const StationCallEntry& e : record_by_call->candidates(*c->qso)) {
                const int64_t d = e.minute - *minute;
                // 1440 minutes are one day either way. Of candidates at -90 and +30 minutes the
                // second wins; at equal distance the one met first stays.
                if (std::llabs(d) > 1440) continue;
                if (!best || std::llabs(d) < std::llabs(best->minutes)) best = MatchHit{e.position, d};
            }
            if (best) {
                ++report.missing_closest_rows;
                report.has_closest.insert(c->id);
                report.missing_closest.push(
                    comparison_row(c->id, *c->qso, *record_list[best->position], best->minutes, std::nullopt));
            }
        }
    }

    // A few contacts QRZ lacks: look for the same call at any time.
    std::map<Uuid, const model::Qso*> by_id;
    // `not_in_qrz` also holds ids from earlier logbooks, but all of them came from `log.contacts`,
    // so the `at` below finds each one.
    if (!report.not_in_qrz.empty())
        for (const Contact& c : log.contacts) by_id.emplace(c.id, c.qso);
    std::vector<std::pair<Uuid, const model::Qso*>> searched;
    for (const Uuid& id : report.not_in_qrz) {
        const model::Qso* q = by_id.at(id);
        // Keeps this logbook's own contacts: the list spans the logbooks done so far, and the key
        // in hand belongs to this station alone.
        if (ascii_iequal(q->station_callsign, station) && !report.has_closest.count(id)) searched.emplace_back(id, q);
    }
    if (searched.size() <= kCallSearchLimit) {
        for (const auto& [id, q] : searched) {
            const auto minute = start_minute(q->start_utc);
            if (!minute) continue;
            QrzFetch found;
            try {
                // Searches by main callsign, with neither date range nor status, so a record
                // logged under a quite different date can turn up.
                found = fetch_qrz_records(transport, key, "CALL:" + claim::main_callsign(q->call) + ",", std::nullopt, station, 4,
                                          deadline);
            } catch (const Error&) {
                // The search is an extra: an error costs this contact its closest row, and it
                // stays in `not_in_qrz` all the same.
                continue;
            }
            const model::Qso* best = nullptr;
            int64_t best_d = 0;
            for (const model::Qso& r : found.records) {
                const auto m = start_minute(r.start_utc);
                if (!m) continue;
                if (!best || std::llabs(*m - *minute) < std::llabs(best_d)) {
                    best = &r;
                    best_d = *m - *minute;
                }
            }
            if (best) {
                report.has_closest.insert(id);
                // The row is built while `found` still lives, since `best` points into it. These
                // rows may take the list past `kRowLimit`, by at most `kCallSearchLimit` per
                // logbook.
                report.missing_closest.push(comparison_row(id, *q, *best, best_d, std::nullopt));
            }
        }
    }

    // The second pass, from the records' side. It strips and moves records, so it has to follow
    // everything that reads them: the confirmation check, the contact walk and its indexes.
    for (size_t i = 0; i < records.size(); ++i) {
        model::Qso& r = *records[i];
        strip_qrz_fields(r);
        // Uses the key made before stripping. A key the log knows was already settled above as a
        // match or as ambiguous.
        if (log.key_counts.count(&record_keys[i])) continue;
        std::optional<MatchHit> hit;
        std::string kind;
        // The same order of searches as on the contacts' side, but here the class is kept in
        // `kind` for the row and for the caller.
        if ((hit = log.near->find(r))) kind = "near";
        else if ((hit = log.by_call->find_bare(r))) kind = "bare";
        else if ((hit = log.by_call->find_same_day(r))) kind = "same_day";
        if (hit) {
            const Contact& found = log.contacts[hit->position];
            // Only a contact whose own key is among the records gets a close row. With records at
            // 12:00 and 12:03 and a contact at 12:00, the later record is close to a contact
            // already accounted for; without the 12:00 record, the contact was reported as near
            // above.
            if (!record_counts.count(&log.exact[hit->position])) continue;  // reported from the contact's side
            ++report.close_count;
            if (report.close_rows < kRowLimit) {
                ++report.close_rows;
                // The log was searched with the record, so the hit counts from the record to the
                // contact and the sign is turned for the row: record 12:03 and contact 12:00 give
                // -3, shown as 3. The row is made before the record is moved away.
                report.close.push(comparison_row(found.id, *found.qso, r, -hit->minutes, kind));
            }
            close.push_back({std::move(r), kind});  // no search reads a record after its own turn
            continue;
        }
        // Only the two closer searches count against the trash; a deleted contact merely on the
        // same day does not hold a record back.
        if (log.trash_near->find(r) || log.trash_by_call->find_bare(r)) continue;  // deleted on purpose
        missing.push_back(std::move(r));
    }
}

}  // namespace

QrzComparisonResult compare_with_qrz(store::Store& store, web::QrzTransport& transport) {
    const auto accounts = load_qrz_accounts(store);
    if (accounts.empty())
        throw Error(bilingual("Najpierw połącz dziennik QRZ w Ustawieniach, w sekcji \"Dziennik QRZ\".",
                              "Connect a QRZ logbook first in Settings, under \"QRZ logbook\"."));
    // A steady clock keeps the limit unaffected by changes of the system time.
    const auto deadline = std::chrono::steady_clock::now() + web::service_time_limit(kCompareDeadline);

    // `log` points into these views, and into `trash` below, so both have to live until the last
    // logbook is compared.
    const std::vector<store::QsoView> views = store::load_views(store.connection());
    Log log;
    for (const store::QsoView& v : views) {
        // Leaves out contacts with no single agreed record: deleted, in conflict, or without
        // contact data. What remains has exactly one variant, so taking the first loses nothing.
        if (v.deleted || v.conflict || v.variants.empty() || !v.variants[0].change.carries_qso()) continue;
        log.contacts.push_back({v.id, &v.variants[0].change.qso});
        log.list.push_back(&v.variants[0].change.qso);
    }
    // The trash is read only when the views just read hold some: reading it reads every view again.
    const bool any_trash =
        std::any_of(views.begin(), views.end(), [](const store::QsoView& v) { return v.deleted && !v.conflict; });
    const std::map<Uuid, model::Qso> trash = any_trash ? projection::load_trash(store) : std::map<Uuid, model::Qso>{};
    for (const auto& [id, q] : trash) log.trash_list.push_back(&q);
    // All keys are in place before their addresses go into `key_counts`; adding one later could
    // move them.
    log.exact.reserve(log.list.size());
    for (const model::Qso* q : log.list) log.exact.emplace_back(exact_match_key(*q));
    log.key_counts.reserve(log.exact.size());
    // Remembers each contact's counter so that its final value can be read without a second
    // lookup. Keys A, B, A give 2, 1, 2 in `same_key`, which is right only once the counting loop
    // has ended.
    std::vector<uint32_t*> counters;
    counters.reserve(log.exact.size());
    for (const HashedKey& k : log.exact) {
        uint32_t* n = &log.key_counts[&k];  // nodes stay where they are while the map grows
        ++*n;
        counters.push_back(n);
    }
    log.same_key.reserve(counters.size());
    for (const uint32_t* n : counters) log.same_key.push_back(*n);

    Report report;
    report.matched.reserve(log.contacts.size());
    std::set<std::string> stations;
    for (const auto& [call, account] : accounts) stations.insert(call);
    // Counts contacts whose upper-cased station has no connected logbook; they take part in no
    // comparison.
    for (const model::Qso* q : log.list)
        if (!stations.count(ascii_upper(q->station_callsign))) ++report.other_station;

    QrzComparisonResult out;
    for (const auto& [call, account] : accounts)
        compare_book(store, transport, call, account, log, deadline, report, out.missing, out.close);

    uint64_t confirmed = 0, newly = 0;
    {
        store::Connection& conn = store.connection();
        // Opened after all downloads, so no network wait holds the database. Beginning with the
        // write lock keeps other writers from changing a receipt between its reading and its
        // replacement.
        store::Transaction tx(conn, store::Transaction::Begin::Immediate);
        // Matches arrive logbook by logbook, so they are put into id order for the whole run.
        std::sort(report.matched.begin(), report.matched.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        store::QrzReceiptUpdate receipts(conn);
        const std::string now = format_utc_seconds(now_unix_seconds());
        for (auto& [id, m] : report.matched) {
            if (m.confirmed) {
                ++confirmed;
                const auto old = receipts.stored(id);
                // Newly confirmed means no earlier receipt, an unconfirmed one, or one for a
                // different fingerprint: a contact edited since its last confirmed receipt counts
                // again. This must precede `set`, which moves the fingerprint away.
                if (!old || !old->confirmed || old->fingerprint != m.fingerprint) ++newly;
            }
            receipts.set(id, store::qrz::Receipt{std::move(m.fingerprint), m.confirmed, now});
        }
        receipts.write();
        tx.commit();
    }

    // Newest first by start text; records with the same start keep their download order.
    std::stable_sort(out.missing.begin(), out.missing.end(),
                     [](const model::Qso& a, const model::Qso& b) { return a.start_utc > b.start_utc; });
    Value not_in_log = Value::array();
    // Shows the 200 latest, while `out.missing` keeps all of them and `not_in_log_count` gives
    // their full number.
    for (size_t i = 0; i < out.missing.size() && i < kMissingRows; ++i) not_in_log.push(missing_row(out.missing[i]));

    Value books = Value::array();
    for (const std::string& b : report.books) books.push(Value::string(b));
    Value v = Value::object();
    v.add("books", std::move(books));
    v.add("remote", Value::from_u64(report.remote));
    // The fingerprints were moved into the receipts, but the entries remain, so the size is still
    // the number of matches.
    v.add("matched", Value::from_u64(report.matched.size()));
    v.add("confirmed", Value::from_u64(confirmed));
    v.add("newly_confirmed", Value::from_u64(newly));
    v.add("not_in_qrz", ids_value(report.not_in_qrz));
    v.add("missing_closest", std::move(report.missing_closest));
    v.add("close", std::move(report.close));
    v.add("close_count", Value::from_u64(report.close_count));
    v.add("same_day", std::move(report.same_day));
    v.add("same_day_count", Value::from_u64(report.same_day_count));
    v.add("not_in_log", std::move(not_in_log));
    v.add("not_in_log_count", Value::from_u64(out.missing.size()));
    v.add("ambiguous", Value::from_u64(report.ambiguous));
    v.add("near_only", Value::from_u64(report.near_only));
    v.add("near", std::move(report.near));
    v.add("ambiguous_list", std::move(report.ambiguous_list));
    v.add("unreadable", Value::from_u64(report.unreadable));
    v.add("unreadable_list", std::move(report.unreadable_list));
    v.add("other_station", Value::from_u64(report.other_station));
    v.add("expected", Value::from_u64(report.expected));
    out.report = std::move(v);
    return out;
}

}  // namespace vantrel::qrz
