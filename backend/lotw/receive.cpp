// The LoTW confirmation download: each account's report since its last-QSL mark, paired with
// the contacts of the log, the confirmations written in one batch, the marks moved forward.
#include <cstdlib>

#include "adif/reader.h"
#include "claim/callsign.h"
#include "eqsl/eqsl.h"
#include "json/error.h"
#include "json/language.h"
#include "json/reader.h"
#include "lotw/lotw.h"
#include "model/bands.h"
#include "model/text.h"
#include "projection/local_changes.h"
#include "store/tables.h"

namespace vantrel::lotw {
namespace {

struct Key {
    std::string station, call, band, group;
    auto operator<=>(const Key&) const = default;
};

Key match_key(const model::Qso& q, bool exact) {
    const std::string_view sub = model::trim_unicode_whitespace(q.submode);
    return {claim::main_callsign(q.station_callsign), exact ? eqsl::trimmed_upper(q.call) : claim::main_callsign(q.call),
            eqsl::trimmed_lower(q.band), std::string(model::mode_group(sub.empty() ? q.mode : q.submode))};
}

struct Candidate {
    int64_t minute = 0;
    Uuid id;
    std::vector<std::string> heads;
    const model::Qso* qso = nullptr;
};
using Index = std::map<Key, std::vector<Candidate>>;

const Candidate* nearest(const Index& index, const Key& key, int64_t minute) {
    const auto it = index.find(key);
    if (it == index.end()) return nullptr;
    const Candidate* choice = nullptr;
    int64_t best = 0;
    for (const Candidate& c : it->second) {
        const int64_t diff = std::llabs(c.minute - minute);
        if (diff > 30) continue;
        if (!choice || diff < best) choice = &c, best = diff;
    }
    return choice;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string field_of(const model::Qso& q, const char* name) {
    const auto it = q.fields.find(name);
    return it == q.fields.end() ? std::string() : it->second;
}

std::string shown_mode(const model::Qso& q) { return q.submode.empty() ? q.mode : q.submode; }

bool on_boundary(std::string_view text, size_t at) {
    return at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

struct Record {
    model::Qso qso;
    std::optional<std::string> mark;
};

}  // namespace

std::optional<std::string> last_qsl_mark(std::string_view answer) {
    const std::string lower = ascii_lower(answer);
    const size_t eoh = lower.find("<eoh>");
    if (eoh == std::string::npos) return std::nullopt;
    static constexpr std::string_view kTag = "<app_lotw_lastqsl:";
    const size_t tag = std::string_view(lower).substr(0, eoh).find(kTag);
    if (tag == std::string::npos) return std::nullopt;
    const size_t spec_from = tag + kTag.size();
    const size_t close = lower.find('>', spec_from);
    if (close == std::string::npos) return std::nullopt;
    size_t spec_end = lower.find(':', spec_from);
    if (spec_end == std::string::npos || spec_end > close) spec_end = close;
    std::string_view spec = model::trim_unicode_whitespace(answer.substr(spec_from, spec_end - spec_from));
    if (!spec.empty() && spec.front() == '+') spec.remove_prefix(1);
    if (spec.empty() || spec.size() > 18) return std::nullopt;
    uint64_t length = 0;
    for (char c : spec) {
        if (c < '0' || c > '9') return std::nullopt;
        length = length * 10 + static_cast<uint64_t>(c - '0');
    }
    const size_t from = close + 1;
    if (length > answer.size() - from) return std::nullopt;
    if (!on_boundary(answer, from) || !on_boundary(answer, from + length)) return std::nullopt;
    const std::string_view value = model::trim_unicode_whitespace(answer.substr(from, length));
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

ReceiveReport receive_from_lotw(store::Store& store, Transport& transport, std::string_view today, bool everything,
                                const store::Progress& progress, store::ProjectionPort& projection) {
    const Accounts accounts = get_lotw_accounts(store.connection()).value_or(Accounts{});
    if (accounts.empty())
        throw Error(bilingual("Najpierw dodaj konto LoTW w Ustawieniach → LoTW.", "Add a LoTW account first in Settings → LoTW."));
    ReceiveReport report;
    std::vector<Record> records;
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
        if (ascii_lower(answer).find("<eoh>") == std::string::npos)
            throw Error(bilingual("LoTW nie przyjął loginu " + user + " albo hasła. Sprawdź je w Ustawieniach → LoTW.",
                                  "LoTW did not accept the login " + user + " or the password. Check them in Settings → LoTW."));
        if (std::optional<std::string> mark = last_qsl_mark(answer)) new_marks[user] = std::move(*mark);
        adif::AdifRead read = adif::read_adif(answer, user);
        for (const adif::SkippedRecord& s : read.skipped)
            report.unreadable.push_back(s.call ? *s.call + ": " + s.message : s.message);
        for (model::Qso& q : read.qsos)
            records.push_back({std::move(q), from_start ? std::nullopt : std::optional<std::string>(account.since)});
    }

    const std::vector<store::QsoView> views = store::load_views(store.connection());
    Index exact, bare;
    for (const store::QsoView& view : views) {
        if (view.deleted || view.conflict || view.variants.empty()) continue;
        const store::Variant& first = view.variants.front();
        if (!first.change.carries_qso()) continue;
        Candidate c;
        if (!eqsl::start_minute(first.change.qso.start_utc, c.minute)) continue;
        c.id = view.id;
        c.qso = &first.change.qso;
        for (const store::Variant& v : view.variants) c.heads.push_back(v.head);
        bare[match_key(*c.qso, false)].push_back(c);
        exact[match_key(*c.qso, true)].push_back(std::move(c));
    }

    std::map<Uuid, projection::Correction> pending;
    const std::string date_today = eqsl::adif_date(today);
    uint64_t skipped = 0;
    for (const Record& r : records) {
        int64_t minute = 0;
        const Candidate* pair = nullptr;
        bool loose = false;
        if (eqsl::start_minute(r.qso.start_utc, minute)) {
            pair = nearest(exact, match_key(r.qso, true), minute);
            if (!pair) {
                pair = nearest(bare, match_key(r.qso, false), minute);
                loose = pair != nullptr;
            }
        }
        const auto rx = r.qso.fields.find("APP_LOTW_RXQSL");
        const bool old = r.mark && rx != r.qso.fields.end() &&
                         std::string(model::trim_unicode_whitespace(rx->second)) <= *r.mark;
        if (!pair) {
            if (old) ++skipped;
            else report.unpaired.push_back({r.qso.station_callsign, r.qso.call, r.qso.start_utc, r.qso.band, shown_mode(r.qso)});
            continue;
        }
        const std::string rcvd = eqsl::trimmed_upper(field_of(*pair->qso, "LOTW_QSL_RCVD"));
        if (rcvd == "Y" || rcvd == "V" || pending.count(pair->id)) {
            if (old) ++skipped;
            else ++report.already;
            continue;
        }
        model::Qso q = *pair->qso;
        q.fields["LOTW_QSL_RCVD"] = "Y";
        const std::string qslr = field_of(r.qso, "QSLRDATE");
        q.fields["LOTW_QSLRDATE"] = eqsl::is_adif_date(qslr) ? qslr : date_today;
        if (loose) report.loose.push_back({r.qso.call, pair->qso->call, pair->qso->start_utc, pair->qso->band, shown_mode(*pair->qso)});
        pending.emplace(pair->id, projection::Correction{pair->heads, pair->id, store::Change::put(std::move(q))});
    }
    report.confirmations = records.size() - skipped;
    report.confirmed = pending.size();
    eqsl::order_report_rows(report.unpaired);
    eqsl::order_report_rows(report.loose);
    if (!pending.empty()) {
        std::vector<projection::Correction> batch;
        batch.reserve(pending.size());
        for (auto& [id, c] : pending) batch.push_back(std::move(c));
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
            if (it != current.end() && mark > it->second.since) it->second.since = mark;
        }
        put_lotw_accounts(c, current);
        tx.commit();
    }
    return report;
}

}  // namespace vantrel::lotw
