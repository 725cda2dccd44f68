// The eQSL inbox: cards paired with contacts by the full key, then the main key, within 30
// minutes; the paired contacts are marked confirmed in one batch.
#include <cstdlib>

#include "adif/reader.h"
#include "claim/callsign.h"
#include "cty/match_keys.h"
#include "eqsl/eqsl.h"
#include "model/text.h"
#include "store/tables.h"

namespace vantrel::eqsl {
namespace {

// A logged contact as a candidate for pairing. The qso pointer is not owned: it points into the
// loaded views, so an entry is usable only while that vector lives unchanged.
struct Entry {
    int64_t minute = 0;
    Uuid id;
    std::vector<std::string> heads;
    const model::Qso* qso = nullptr;
};
using Index = std::map<MatchKey, std::vector<Entry>>;

// Returns the entry under the key with the smallest distance in minutes, or null when none lies
// within the limit, which is itself included. For a card at minute 1000 and entries at 985, 1010
// and 1031 the distances are 15, 10 and 31, so the second is chosen. On equal distances the strict
// comparison keeps the entry indexed first.
const Entry* closest(const Index& index, const MatchKey& key, int64_t minute) {
    const auto it = index.find(key);
    if (it == index.end()) return nullptr;
    const Entry* choice = nullptr;
    int64_t best = 0;
    for (const Entry& e : it->second) {
        const int64_t diff = std::llabs(e.minute - minute);
        if (diff > kPairingMinutes) continue;
        if (!choice || diff < best) choice = &e, best = diff;
    }
    return choice;
}

std::string shown_mode(const model::Qso& q) { return q.submode.empty() ? q.mode : q.submode; }

std::string field_of(const model::Qso& q, const char* name) {
    const auto it = q.fields.find(name);
    return it == q.fields.end() ? std::string() : it->second;
}

}  // namespace

// Contacts and cards must both get their keys here, or they will not meet in the index. The form
// changes only the call part; station, band and mode have to agree in either form.
MatchKey eqsl_match_key(const model::Qso& q, KeyForm form) {
    return {trimmed_upper(q.station_callsign), form == KeyForm::Full ? trimmed_upper(q.call) : claim::main_callsign(q.call),
            trimmed_lower(q.band), cty::mode_match_key(q)};
}

// Members are added in ascending key order, and both lists are present even when empty.
json::Value to_value(const ReceiveReport& r) {
    using json::Value;
    Value v = Value::object();
    v.add("already", Value::from_u64(r.already));
    v.add("cards", Value::from_u64(r.cards));
    v.add("confirmed", Value::from_u64(r.confirmed));
    Value loose = Value::array();
    for (const LooseCard& l : r.loose) {
        Value row = Value::object();
        row.add("band", Value::string(l.band));
        row.add("card_call", Value::string(l.card_call));
        row.add("logged_call", Value::string(l.logged_call));
        row.add("mode", Value::string(l.mode));
        row.add("start_utc", Value::string(l.start_utc));
        loose.push(std::move(row));
    }
    v.add("loose", std::move(loose));
    Value unpaired = Value::array();
    for (const UnpairedCard& u : r.unpaired) {
        Value row = Value::object();
        row.add("band", Value::string(u.band));
        row.add("call", Value::string(u.call));
        row.add("mode", Value::string(u.mode));
        row.add("start_utc", Value::string(u.start_utc));
        row.add("station", Value::string(u.station));
        unpaired.push(std::move(row));
    }
    v.add("unpaired", std::move(unpaired));
    return v;
}

// Works in phases: download the cards of all accounts, index the logbook, pair each card, then
// save one batch. A failed download or an unreadable inbox throws before any mark is written, so
// no account is left half processed.
ReceiveReport receive_from_eqsl(store::Store& store, const Senders& accounts, Service& service, std::string_view today,
                                const store::Progress& progress, store::ProjectionPort& projection) {
    if (accounts.empty()) refuse_without_accounts();
    std::vector<model::Qso> cards;
    for (const auto& [user, account] : accounts) {
        std::string password = read_password(store, account.secret);
        std::string text;
        try {
            text = service.download_inbox(user, password, account.nickname);
        } catch (...) {
            // The exception would skip the wipe below, so the password is overwritten here too
            // before it travels on.
            std::fill(password.begin(), password.end(), '\0');
            throw;
        }
        std::fill(password.begin(), password.end(), '\0');
        if (model::trim_unicode_whitespace(text).empty()) continue;
        // Each card's station callsign is replaced by the account's user name, so a card pairs
        // only with contacts logged under that callsign.
        inbox_records(adif::read_adif(text, user).qsos, user, cards);
    }

    // Must outlive both indexes and the pairing loop, since the entries point into these views.
    const std::vector<store::QsoView> views = store::load_views(store.connection());
    Index full, main;
    for (const store::QsoView& view : views) {
        // A contact in conflict has no single content to compare or to write back, so its cards
        // end up unpaired or with another contact.
        if (view.deleted || view.conflict || view.variants.empty()) continue;
        const store::Variant& first = view.variants.front();
        if (!first.change.carries_qso()) continue;
        Entry e;
        if (!start_minute(first.change.qso.start_utc, e.minute)) continue;
        e.id = view.id;
        e.qso = &first.change.qso;
        // The correction has to name the heads of all variants, though only the first variant's
        // content is used.
        for (const store::Variant& v : view.variants) e.heads.push_back(v.head);
        // This index takes a copy and the next one the moved entry, so the two lines cannot change
        // places.
        main[eqsl_match_key(*e.qso, KeyForm::Main)].push_back(e);
        full[eqsl_match_key(*e.qso, KeyForm::Full)].push_back(std::move(e));
    }

    ReceiveReport report;
    report.cards = cards.size();
    std::map<Uuid, projection::Correction> confirmed;
    const std::string date_today = adif_date(today);
    for (const model::Qso& card : cards) {
        int64_t minute = 0;
        const Entry* choice = nullptr;
        bool loose = false;
        if (start_minute(card.start_utc, minute)) {
            // The main key is tried only when the full key finds nothing in range: a full match 20
            // minutes away wins over a main-call match 2 minutes away. A card whose start does not
            // read skips both and is reported unpaired.
            choice = closest(full, eqsl_match_key(card, KeyForm::Full), minute);
            if (!choice) {
                choice = closest(main, eqsl_match_key(card, KeyForm::Main), minute);
                loose = choice != nullptr;
            }
        }
        if (!choice) {
            report.unpaired.push_back({card.station_callsign, card.call, card.start_utc, card.band, shown_mode(card)});
            continue;
        }
        const std::string rcvd = trimmed_upper(field_of(*choice->qso, "EQSL_QSL_RCVD"));
        // The map lookup catches a second card for a contact confirmed earlier in this run. Each
        // card thus counts exactly once: 10 cards with 2 unpaired and 3 already marked give 5
        // confirmed.
        if (rcvd == "Y" || rcvd == "V" || confirmed.count(choice->id)) {
            ++report.already;
            continue;
        }
        model::Qso q = *choice->qso;
        q.fields["EQSL_QSL_RCVD"] = "Y";
        const std::string card_date = field_of(card, "EQSL_QSLRDATE");
        // A card date of "20240315" is kept; a missing one, or "2024-03-15" with its hyphens,
        // gives way to today's date.
        q.fields["EQSL_QSLRDATE"] = is_adif_date(card_date) ? card_date : date_today;
        const std::string ag = trimmed_upper(field_of(card, "EQSL_AG"));
        // A card without this field leaves the contact's earlier value alone.
        if (!ag.empty()) q.fields["EQSL_AG"] = ag;
        if (loose)
            report.loose.push_back(
                {card.call, choice->qso->call, choice->qso->start_utc, choice->qso->band, shown_mode(*choice->qso)});
        confirmed.emplace(choice->id, projection::Correction{choice->heads, choice->id, store::Change::put(std::move(q))});
    }
    order_report_rows(report.unpaired);
    order_report_rows(report.loose);
    report.confirmed = confirmed.size();
    // With nothing newly confirmed the store is not written at all. The map hands over at most one
    // correction per contact, in id order.
    if (!confirmed.empty()) {
        std::vector<projection::Correction> batch;
        batch.reserve(confirmed.size());
        for (auto& [id, c] : confirmed) batch.push_back(std::move(c));
        projection::save_corrections(store, batch, progress, projection);
    }
    return report;
}

}  // namespace vantrel::eqsl
