// The LoTW confirmation download: each account's report since its last-QSL mark, paired with
// the contacts of the log, the confirmations written in one batch, the marks moved forward.
#include <cstdlib>
#include <unordered_map>

#include "adif/reader.h"
#include "claim/callsign.h"
#include "eqsl/eqsl.h"
#include "base/error.h"
#include "base/language.h"
#include "json/reader.h"
#include "lotw/lotw.h"
#include "model/bands.h"
#include "model/text.h"
#include "projection/local_changes.h"
#include "store/tables.h"

namespace vantrel::lotw {
namespace {

// The station part of a key: most contacts of a log share one station, so the last answer is
// kept.
struct StationKeys {
    // Both start empty, so an empty station would look like a hit on the first call; `any` tells
    // that first call apart and makes it compute its answer.
    std::string last_in, last_out;
    bool any = false;
    // The reference points into this object and the next call with another station overwrites it,
    // so a caller that keeps the answer must copy it, as match_key does into its key.
    const std::string& of(const std::string& station) {
        if (!any || station != last_in) {
            last_in = station;
            last_out = claim::main_callsign(station);
            any = true;
        }
        return last_out;
    }
};

// Station, call, band and mode group joined by a separator no callsign or band holds.
using Key = std::string;

// Builds the key that both the log's contacts and the report's records are looked up by, so the
// two sides must come through here with the same `exact`. The station is reduced to its main
// callsign in both forms; `exact` changes the contact's call alone.
Key match_key(const model::Qso& q, bool exact, StationKeys& stations) {
    const std::string_view sub = model::trim_unicode_whitespace(q.submode);
    Key key = stations.of(q.station_callsign);
    key += '\x1f';
    // A logged Q9PP/P and a reported Q9PP get different exact keys but the same bare key, which is
    // how a loose pair is found.
    key += exact ? eqsl::trimmed_upper(q.call) : claim::main_callsign(q.call);
    key += '\x1f';
    // Reports may write the band as 20M, so case is folded here or such a record would miss a
    // contact logged on 20m.
    key += eqsl::trimmed_lower(q.band);
    key += '\x1f';
    key += model::mode_group(sub.empty() ? q.mode : q.submode);
    return key;
}

// The pointers lead into the loaded views, so a candidate is good just as long as that vector
// lives unchanged.
struct Candidate {
    int64_t minute = 0;
    const store::QsoView* view = nullptr;
    const model::Qso* qso = nullptr;
};
using Index = std::unordered_map<Key, std::vector<Candidate>>;

std::vector<std::string> heads_of(const store::QsoView& view) {
    std::vector<std::string> heads;
    for (const store::Variant& v : view.variants) heads.push_back(v.head);
    return heads;
}

// Where `needle` (lower-case ASCII) first stands in `text`, ASCII letters compared without case.
size_t find_ascii_ci(std::string_view text, std::string_view needle, size_t from = 0) {
    // A text shorter than the needle leaves here, and an empty needle counts as not found instead
    // of matching at the start.
    if (needle.empty() || text.size() < needle.size()) return std::string_view::npos;
    for (size_t i = from; i + needle.size() <= text.size(); ++i) {
        size_t k = 0;
        while (k < needle.size()) {
            char c = text[i + k];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != needle[k]) break;
            ++k;
        }
        if (k == needle.size()) return i;
    }
    return std::string_view::npos;
}

// Picks the candidate of that key closest in time, or null when the key is unknown or nothing lies
// near enough. On a tie the earlier entry of the list stays, since a later one must be strictly
// closer. The pointer leads into the index, which must not change while it is used.
const Candidate* nearest(const Index& index, const Key& key, int64_t minute) {
    const auto it = index.find(key);
    if (it == index.end()) return nullptr;
    const Candidate* choice = nullptr;
    int64_t best = 0;
    for (const Candidate& c : it->second) {
        const int64_t diff = std::llabs(c.minute - minute);
        // Exactly 30 minutes still pairs: a record at 10:30 meets a contact at 10:00, one at 11:31
        // misses a contact at 11:00.
        if (diff > 30) continue;
        if (!choice || diff < best) choice = &c, best = diff;
    }
    return choice;
}

std::string field_of(const model::Qso& q, const char* name) {
    const auto it = q.fields.find(name);
    return it == q.fields.end() ? std::string() : it->second;
}

std::string shown_mode(const model::Qso& q) { return q.submode.empty() ? q.mode : q.submode; }

// A UTF-8 continuation byte has the form 10xxxxxx, so a cut in front of one would split a
// character. The end of the text counts as a boundary.
bool on_boundary(std::string_view text, size_t at) {
    return at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

struct Record {
    const model::Qso& qso;
    const std::optional<std::string>& mark;
};

// One account's answer: its records and the query mark they carry.
struct Answer {
    std::vector<model::Qso> records;
    // Empty when the report was asked for from the start; then no record of it counts as old.
    std::optional<std::string> mark;
};

}  // namespace

// Reads the mark from the report's header, giving nothing when the tag is absent or malformed,
// which leaves the account's stored mark alone. In `<APP_LOTW_LASTQSL:19>2024-05-01 10:00:00` the
// tag ends at offset 18, the bracket closes at 20, and the 19 bytes from 21 are the value.
std::optional<std::string> last_qsl_mark(std::string_view answer) {
    const size_t eoh = find_ascii_ci(answer, "<eoh>");
    if (eoh == std::string::npos) return std::nullopt;
    static constexpr std::string_view kTag = "<app_lotw_lastqsl:";
    // The search stops at the header's end, so a tag of the same name among the records is not
    // taken for the mark.
    const size_t tag = find_ascii_ci(answer.substr(0, eoh), kTag);
    if (tag == std::string::npos) return std::nullopt;
    const size_t size_from = tag + kTag.size();
    const size_t close = answer.find('>', size_from);
    if (close == std::string::npos) return std::nullopt;
    // A type may follow the size, as in `: +19 :D>`, where the size text ends at the second colon.
    // Without a type the next colon belongs to the time after the bracket, so the bracket ends the
    // size instead.
    size_t size_end = answer.find(':', size_from);
    if (size_end == std::string::npos || size_end > close) size_end = close;
    std::string_view size_text = model::trim_unicode_whitespace(answer.substr(size_from, size_end - size_from));
    if (!size_text.empty() && size_text.front() == '+') size_text.remove_prefix(1);
    // Eighteen digits stay below 10^18, so the sum below cannot overflow 64 bits.
    if (size_text.empty() || size_text.size() > 18) return std::nullopt;
    uint64_t length = 0;
    for (char c : size_text) {
        if (c < '0' || c > '9') return std::nullopt;
        length = length * 10 + static_cast<uint64_t>(c - '0');
    }
    const size_t from = close + 1;
    // Compared with the bytes left rather than by adding to `from`, so a huge length cannot wrap
    // round.
    if (length > answer.size() - from) return std::nullopt;
    if (!on_boundary(answer, from) || !on_boundary(answer, from + length)) return std::nullopt;
    const std::string_view value = model::trim_unicode_whitespace(answer.substr(from, length));
    // Nineteen characters is the width of `2024-05-01 10:00:00`; anything longer is no mark.
    if (value.empty() || value.size() > 19) return std::nullopt;
    return std::string(value);
}

json::Value to_value(const ReceiveReport& r) {
    using json::Value;
    Value v = Value::object();
    v.add("confirmations", Value::from_u64(r.confirmations));
    v.add("confirmed", Value::from_u64(r.confirmed));
    v.add("already", Value::from_u64(r.already));
    Value unreadable = Value::array();
    for (const std::string& u : r.unreadable) unreadable.push(Value::string(u));
    v.add("unreadable", std::move(unreadable));
    Value unpaired = Value::array();
    for (const UnpairedRow& u : r.unpaired) {
        Value row = Value::object();
        row.add("station", Value::string(u.station));
        row.add("call", Value::string(u.call));
        row.add("start_utc", Value::string(u.start_utc));
        row.add("band", Value::string(u.band));
        row.add("mode", Value::string(u.mode));
        unpaired.push(std::move(row));
    }
    v.add("unpaired", std::move(unpaired));
    Value loose = Value::array();
    for (const LooseRow& l : r.loose) {
        Value row = Value::object();
        row.add("lotw_call", Value::string(l.lotw_call));
        row.add("logged_call", Value::string(l.logged_call));
        row.add("start_utc", Value::string(l.start_utc));
        row.add("band", Value::string(l.band));
        row.add("mode", Value::string(l.mode));
        loose.push(std::move(row));
    }
    v.add("loose", std::move(loose));
    return v;
}

// Works in stages whose order matters: every account is fetched before the log is read, so a
// failed fetch or refused login ends the run with no confirmation written and no mark moved. Then
// records are paired, corrections saved, and marks moved last.
ReceiveReport receive_from_lotw(store::Store& store, Transport& transport, std::string_view today, bool everything,
                                const store::Progress& progress, store::ProjectionPort& projection) {
    const Accounts accounts = get_lotw_accounts(store.connection()).value_or(Accounts{});
    if (accounts.empty())
        throw Error(
            bilingual("Najpierw dodaj konto LoTW w Ustawieniach → LoTW.", "Add a LoTW account first in Settings → LoTW."));
    ReceiveReport report;
    std::vector<Answer> answers;
    std::map<std::string, std::string> new_marks;
    for (const auto& [user, account] : accounts) {
        std::string password = eqsl::read_password(store, account.secret);
        const bool from_start = everything || account.since.empty();
        std::string answer;
        try {
            answer = transport.fetch_report(user, password, from_start ? "1900-01-01" : account.since);
        } catch (...) {
            std::fill(password.begin(), password.end(), '\0');
            throw;
        }
        std::fill(password.begin(), password.end(), '\0');
        // A report carries an ADIF header end, while a refused login is answered with a web page,
        // so its absence is read as a refusal. The throw drops the answers of the other accounts
        // too.
        if (find_ascii_ci(answer, "<eoh>") == std::string::npos)
            throw Error(bilingual("LoTW nie przyjął loginu " + user + " albo hasła. Sprawdź je w Ustawieniach → LoTW.",
                                  "LoTW did not accept the login " + user + " or the password. Check them in Settings → LoTW."));
        if (std::optional<std::string> mark = last_qsl_mark(answer)) new_marks[user] = std::move(*mark);
        adif::AdifRead read = adif::read_adif(answer, user);
        for (const adif::SkippedRecord& s : read.skipped)
            report.unreadable.push_back(s.call ? *s.call + ": " + s.message : s.message);
        answers.push_back({std::move(read.qsos), from_start ? std::nullopt : std::optional<std::string>(account.since)});
    }

    // Candidates and pairs point into this vector, so it stays const and in scope until the
    // corrections are built.
    const std::vector<store::QsoView> views = store::load_views(store.connection());
    StationKeys stations;
    std::vector<Candidate> candidates;
    candidates.reserve(views.size());
    Index exact;
    exact.reserve(views.size());
    for (const store::QsoView& view : views) {
        // Deleted contacts and those with conflicting variants are left out, so a record for one
        // of them ends up unpaired.
        if (view.deleted || view.conflict || view.variants.empty()) continue;
        const store::Variant& first = view.variants.front();
        if (!first.change.carries_qso()) continue;
        Candidate c;
        if (!eqsl::start_minute(first.change.qso.start_utc, c.minute)) continue;
        c.view = &view;
        c.qso = &first.change.qso;
        exact[match_key(*c.qso, true, stations)].push_back(c);
        candidates.push_back(c);
    }
    // The bare index is built on its first use: a report whose records all pair exactly never
    // needs it.
    std::optional<Index> bare;
    auto bare_index = [&]() -> const Index& {
        if (!bare) {
            bare.emplace();
            bare->reserve(candidates.size());
            for (const Candidate& c : candidates) (*bare)[match_key(*c.qso, false, stations)].push_back(c);
        }
        return *bare;
    };

    // Keyed by contact, so two records for the same contact give one correction: the first is
    // written and the second counts as already confirmed.
    std::map<Uuid, projection::Correction> pending;
    const std::string date_today = eqsl::adif_date(today);
    uint64_t skipped = 0;
    size_t total = 0;
    for (const Answer& answer : answers) {
        total += answer.records.size();
        for (const model::Qso& qso : answer.records) {
            const Record r{qso, answer.mark};
            int64_t minute = 0;
            const Candidate* pair = nullptr;
            bool loose = false;
            if (eqsl::start_minute(r.qso.start_utc, minute)) {
                // The exact call is tried first and wins even if a contact under another form of
                // the call is closer in time. A record whose start cannot be read skips both
                // lookups and is unpaired.
                pair = nearest(exact, match_key(r.qso, true, stations), minute);
                if (!pair) {
                    pair = nearest(bare_index(), match_key(r.qso, false, stations), minute);
                    loose = pair != nullptr;
                }
            }
            // Marks and receipt times share the fixed-width form `2024-06-01 12:00:00`, so
            // comparing them as text orders them by time. A record at the mark itself is old; one
            // without the field is not.
            const auto rx = r.qso.fields.find("APP_LOTW_RXQSL");
            const bool old =
                r.mark && rx != r.qso.fields.end() && std::string(model::trim_unicode_whitespace(rx->second)) <= *r.mark;
            if (!pair) {
                if (old) ++skipped;
                else
                    report.unpaired.push_back(
                        {r.qso.station_callsign, r.qso.call, r.qso.start_utc, r.qso.band, shown_mode(r.qso)});
                continue;
            }
            const std::string rcvd = eqsl::trimmed_upper(field_of(*pair->qso, "LOTW_QSL_RCVD"));
            const Uuid& id = pair->view->id;
            if (rcvd == "Y" || rcvd == "V" || pending.count(id)) {
                if (old) ++skipped;
                else ++report.already;
                continue;
            }
            // An old record gets this far when its contact is still unconfirmed, and it is then
            // written and counted like a new one.
            model::Qso q = *pair->qso;
            q.fields["LOTW_QSL_RCVD"] = "Y";
            const std::string qslr = field_of(r.qso, "QSLRDATE");
            // A date such as 2024-06-01 is not in ADIF form, so today's date takes its place.
            q.fields["LOTW_QSLRDATE"] = eqsl::is_adif_date(qslr) ? qslr : date_today;
            if (loose)
                report.loose.push_back(
                    {r.qso.call, pair->qso->call, pair->qso->start_utc, pair->qso->band, shown_mode(*pair->qso)});
            pending.emplace(id, projection::Correction{heads_of(*pair->view), id, store::Change::put(std::move(q))});
        }
    }
    // What remains is the sum of confirmed, already and unpaired; loose pairs are among the
    // confirmed, and unreadable records are not in the total.
    report.confirmations = total - skipped;
    report.confirmed = pending.size();
    eqsl::order_report_rows(report.unpaired);
    eqsl::order_report_rows(report.loose);
    if (!pending.empty()) {
        std::vector<projection::Correction> batch;
        batch.reserve(pending.size());
        for (auto& [id, c] : pending) batch.push_back(std::move(c));
        // Saved before the marks move: if this throws, the next run asks for the same period again
        // and loses nothing.
        projection::save_corrections(store, batch, progress, projection);
    }
    if (!new_marks.empty()) {
        // Moved in a fresh read: an account removed or re-marked meanwhile is not brought back
        // or moved back.
        store::Connection& c = store.connection();
        store::Transaction tx(c, store::Transaction::Begin::Immediate);
        Accounts current = get_lotw_accounts(c).value_or(Accounts{});
        for (const auto& [user, mark] : new_marks) {
            const auto it = current.find(user);
            // An empty `since` sorts before any mark, so a first mark is taken; an equal or older
            // one changes nothing.
            if (it != current.end() && mark > it->second.since) it->second.since = mark;
        }
        put_lotw_accounts(c, current);
        tx.commit();
    }
    return report;
}

}  // namespace vantrel::lotw
