/*
 * Compares chosen log contacts with the records QRZ returns for the same days and stores each
 * outcome. confirm_with_qrz turns ids into Candidates, groups them by station callsign and hands
 * each group to confirm_group. There a group is cut into day ranges; each is downloaded, missing
 * contacts are uploaded if asked, and a second download shows the confirmations. write_receipt
 * then rechecks the log, which may have changed while requests ran. Failures collect in the
 * Candidates, so the other contacts go on.
 */
#include "qrz/confirm.h"

#include <algorithm>
#include <map>
#include <set>

#include "adif/writer.h"
#include "crypto/identity.h"
#include "cty/match_keys.h"
#include "base/error.h"
#include "base/language.h"
#include "base/time.h"
#include "base/ascii.h"
#include "projection/feed.h"
#include "projection/view_read.h"
#include "qrz/accounts.h"
#include "qrz/protocol.h"
#include "qrz/receipts.h"
#include "store/meta.h"
#include "store/qrz_receipts.h"
#include "store/sqlite.h"
#include "store/tables.h"

namespace vantrel::qrz {
namespace {

constexpr std::chrono::seconds kConfirmDeadline{600};

// Returns null for a contact that is deleted, in conflict or without QSO content, so callers treat
// those as absent. The pointer leads into `view`, which has to outlive it.
const model::Qso* live_content(const store::QsoView& view) {
    if (view.deleted || view.conflict || view.variants.empty() || !view.variants[0].change.carries_qso()) return nullptr;
    return &view.variants[0].change.qso;
}

// Keeps the contact as read when the call began, for later comparison with the log. fail() does
// nothing once a status or error is set, so the first error is the one reported.
struct Candidate {
    Uuid id;
    model::Qso qso;
    std::optional<std::string> status;
    std::optional<std::string> error;
    bool done() const { return status || error; }
    void fail(std::string text) {
        if (!done()) error = std::move(text);
    }
};

// The contact itself is counted while it is live, so 1 means that its key is unique in the log.
size_t count_live_matches(const std::map<Uuid, store::QsoView>& views, const model::Qso& qso) {
    const ExactMatchKey key = exact_match_key(qso);
    size_t n = 0;
    for (const auto& [id, v] : views)
        if (const model::Qso* q = live_content(v); q && exact_match_key(*q) == key) ++n;
    return n;
}

size_t count_matches(const std::vector<model::Qso>& records, const model::Qso& qso) {
    const ExactMatchKey key = exact_match_key(qso);
    size_t n = 0;
    for (const model::Qso& r : records)
        if (exact_match_key(r) == key) ++n;
    return n;
}

// Takes the day as written, without converting a time offset. is_day_text has to pass before
// std::stoi, which throws on text that does not start with a number.
std::optional<int64_t> contact_day(const std::string& start) {
    if (start.size() < 10) return std::nullopt;
    const std::string_view day = std::string_view(start).substr(0, 10);
    if (!is_day_text(day)) return std::nullopt;
    return days_from_civil(std::stoi(std::string(day.substr(0, 4))),
                           static_cast<unsigned>(std::stoi(std::string(day.substr(5, 2)))),
                           static_cast<unsigned>(std::stoi(std::string(day.substr(8, 2)))));
}

// Writes the receipt of one examined contact in its own transaction, after checking that the
// contact is still the value QRZ was compared with and still the only one of its key.
// `views` is the log as read at the start; inside the transaction it takes in only what changed
// since, so a receipt costs the changes, not another read of the whole log.
void write_receipt(store::Store& store, const Candidate& c, bool confirmed, projection::ViewCopy& views) {
    store::Connection& conn = store.connection();
    // Taking the write lock at the start keeps other writers out until the commit, so what the
    // checks below found still holds when the receipt is stored.
    store::Transaction tx(conn, store::Transaction::Begin::Immediate);
    const store::QsoView view = projection::get_view(store, c.id);
    const model::Qso* now = live_content(view);
    if (!now || qso_fingerprint(*now) != qso_fingerprint(c.qso))
        throw Error(bilingual("QSO zmieniło się podczas połączenia. Sprawdź QRZ ponownie.",
                              "The QSO changed during the connection. Check QRZ again."));
    views.follow(conn);
    if (count_live_matches(views.views, c.qso) != 1)
        throw Error(bilingual("Pojawiło się drugie pasujące QSO. Sprawdź duplikaty.",
                              "A second matching QSO appeared. Check for duplicates."));
    store::QrzReceiptUpdate receipts(conn);
    receipts.set(c.id, store::qrz::Receipt{qso_fingerprint(c.qso), confirmed, format_utc_seconds(now_unix_seconds())});
    receipts.write();
    tx.commit();
}

// Reads the contact again right before sending, so that one edited during the download does not
// reach QRZ in its old form. An Error thrown here fails this contact alone.
void upload_contact(store::Store& store, web::QrzTransport& transport, const std::string& key, const Candidate& c) {
    const store::QsoView view = projection::get_view(store, c.id);
    const model::Qso* now = live_content(view);
    if (!now || qso_fingerprint(*now) != qso_fingerprint(c.qso))
        throw Error(bilingual("QSO zmieniło się. Wybierz je ponownie.", "The QSO has changed. Choose it again."));
    // Only what identifies the contact goes out: no comment, references or extra fields.
    model::Qso sent = c.qso;
    sent.comment.clear();
    sent.references.clear();
    sent.fields.clear();
    const std::string adif = adif::write_adif(std::vector<model::Qso>{sent}, adif::adif_timestamp_now());
    check_qrz_result(qrz_request(transport, key, "INSERT", std::make_pair(std::string("ADIF"), adif)), key);
}

// Errors with the account or key fail the whole group, a download error fails its day range, and
// an error with one contact fails only that contact.
void confirm_group(store::Store& store, web::QrzTransport& transport, const std::string& station,
                   const std::map<std::string, Account>& accounts, std::vector<Candidate*>& group, bool upload, Deadline deadline,
                   projection::ViewCopy& views) {
    auto all_fail = [&](const std::string& text) {
        for (Candidate* c : group) c->fail(text);
    };
    const auto account = accounts.find(station);
    if (account == accounts.end()) return all_fail("Dodaj klucz QRZ dla " + station + ".");
    std::string key;
    try {
        crypto::SecretBuffer bytes = qrz_key(store, account->second);
        key.assign(bytes.view());
    } catch (const Error& e) {
        return all_fail(e.chain());
    }
    // Declared after `key`, so it is destroyed first and wipes the string while it still exists,
    // on each return below and on exceptions.
    struct Wipe {
        std::string& text;
        ~Wipe() { crypto::wipe_string(text); }
    } wipe{key};
    if (const auto at = web::first_invalid_utf8(key))
        return all_fail(
            Error(bilingual("Nie można odczytać klucza QRZ.", "Cannot read the QRZ key."), Error(web::utf8_fault_text(*at)))
                .chain());

    std::vector<std::pair<int64_t, Candidate*>> dated;
    for (Candidate* c : group) {
        if (const auto day = contact_day(c->qso.start_utc)) dated.emplace_back(*day, c);
        else c->fail(bilingual("Nieprawidłowa data QSO.", "Invalid QSO date."));
    }
    // Group order is candidate order, so a stable sort by day keeps it within a day.
    std::stable_sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // A range reaches at most 31 days past its first contact, with at most 7 days between
    // neighbours, which avoids downloading long empty stretches. Days 0, 7, 14, 21, 28 and 35 give
    // 0 to 28 and then 35 alone; days 0 and 8 are split by the gap.
    std::vector<std::vector<std::pair<int64_t, Candidate*>>> ranges;
    for (const auto& item : dated) {
        if (!ranges.empty() && item.first - ranges.back().front().first <= 31 && item.first - ranges.back().back().first <= 7)
            ranges.back().push_back(item);
        else ranges.push_back({item});
    }
    for (const auto& range : ranges) {
        QrzDayRange query{day_text(range.front().first), day_text(range.back().first), std::nullopt};
        // The download is narrowed to one callsign only if the whole range shares it and it has no
        // slash. Match keys use base callsigns, so a slashed call is looked for among all records
        // of the range.
        const std::string first_call = ascii_upper(range.front().second->qso.call);
        if (first_call.find('/') == std::string::npos &&
            std::all_of(range.begin(), range.end(), [&](const auto& m) { return ascii_iequal(m.second->qso.call, first_call); }))
            query.call = first_call;
        std::vector<model::Qso> held;
        try {
            held = fetch_qrz_days(transport, key, query, false, deadline);
        } catch (const Error& e) {
            for (const auto& m : range) m.second->fail(e.chain());
            continue;
        }
        std::vector<std::pair<Candidate*, size_t>> examined;
        for (const auto& m : range) {
            Candidate* c = m.second;
            try {
                const size_t n_qrz = count_matches(held, c->qso);
                if (n_qrz > 1)
                    throw Error(bilingual("QRZ zawiera kilka pasujących QSO. Sprawdź duplikaty w QRZ.",
                                          "QRZ has several matching QSOs. Check for duplicates in QRZ."));
                // Two log contacts with the same key both fail here, before the upload, so neither
                // is sent. A count of 0, possible once write_receipt has refreshed `views`, fails
                // too.
                if (count_live_matches(views.views, c->qso) != 1)
                    throw Error(bilingual("Kilka QSO w dzienniku pasuje do tego wpisu QRZ. Sprawdź duplikaty.",
                                          "Several QSOs in the log match this QRZ entry. Check for duplicates."));
                if (upload && n_qrz == 0) upload_contact(store, transport, key, *c);
                examined.emplace_back(c, n_qrz);
            } catch (const Error& e) {
                c->fail(e.what());
            }
        }
        if (examined.empty()) continue;
        // Has to follow the uploads so that it can take in the new records. If it fails, contacts
        // already uploaded get an error and no receipt.
        std::vector<model::Qso> confirmed;
        try {
            confirmed = fetch_qrz_days(transport, key, query, true, deadline);
        } catch (const Error& e) {
            for (auto& [c, found] : examined) c->fail(e.chain());
            continue;
        }
        for (auto& [c, found] : examined) {
            try {
                const size_t n_conf = count_matches(confirmed, c->qso);
                if (n_conf > 1)
                    throw Error(bilingual("Kilka potwierdzeń QRZ pasuje do QSO.", "Several QRZ confirmations match the QSO."));
                // The receipt goes before the status: with a status already set, fail() would
                // ignore a failed write and the row would report success.
                write_receipt(store, *c, n_conf == 1, views);
                // `found` is the count from before the upload. Without a confirmation, found 0
                // gives "waiting" after an upload and "missing" otherwise; found 1 gives "waiting"
                // either way.
                c->status = n_conf == 1 ? "confirmed" : (upload || found == 1) ? "waiting" : "missing";
            } catch (const Error& e) {
                c->fail(e.what());
            }
        }
    }
}

}  // namespace

json::Value to_value(const QrzConfirmRow& row) {
    json::Value v = json::Value::object();
    v.add("id", json::Value::string(row.id.str()));
    v.add("call", json::Value::string(row.call));
    v.add("status", json::Value::string(row.status));
    v.add("error", row.error ? json::Value::string(*row.error) : json::Value::null());
    return v;
}

// A deleted, conflicting or empty contact throws while candidates are collected, before the first
// request, so one such id stops the whole call. Errors met later in a group become rows instead.
std::vector<QrzConfirmRow> confirm_with_qrz(store::Store& store, web::QrzTransport& transport, const std::vector<Uuid>& ids,
                                            bool upload) {
    if (ids.empty() || ids.size() > 250) throw Error("Wybierz od 1 do 250 QSO.");
    std::map<std::string, Account> accounts;
    for (auto& [call, account] : load_qrz_accounts(store)) accounts.emplace(call, account);
    // One deadline serves the downloads of all groups, so time used for one station is gone for
    // the next.
    const auto deadline = std::chrono::steady_clock::now() + web::service_time_limit(kConfirmDeadline);
    projection::ViewCopy views;
    views.follow(store.connection());

    std::vector<Candidate> candidates;
    for (const Uuid& id : std::set<Uuid>(ids.begin(), ids.end())) {
        const store::QsoView view = projection::get_view(store, id);
        if (view.deleted || view.conflict)
            throw Error(
                bilingual("Najpierw rozwiąż konflikt lub przywróć QSO.", "Resolve the conflict or restore the QSO first."));
        if (view.variants.empty() || !view.variants[0].change.carries_qso()) throw Error("Brak QSO.");
        candidates.push_back({id, view.variants[0].change.qso, std::nullopt, std::nullopt});
    }
    // The groups hold pointers into `candidates`, so nothing may be added to that vector from here
    // on; a reallocation would leave them dangling.
    std::map<std::string, std::vector<Candidate*>> groups;
    for (Candidate& c : candidates) groups[ascii_upper(c.qso.station_callsign)].push_back(&c);
    for (auto& [station, group] : groups) confirm_group(store, transport, station, accounts, group, upload, deadline, views);

    std::vector<QrzConfirmRow> rows;
    for (const Candidate& c : candidates) {
        if (c.status) rows.push_back({c.id, c.qso.call, *c.status, std::nullopt});
        else rows.push_back({c.id, c.qso.call, "error", c.error.value_or(bilingual("Nie sprawdzono.", "Not checked."))});
    }
    return rows;
}

// An empty list returns no rows, although confirm_with_qrz rejects one. 600 ids go as 250, 250 and
// 100, each chunk with its own deadline. If a later chunk throws, the rows gathered so far are
// lost, but earlier uploads and receipts stay. Duplicates are dropped only within a chunk.
std::vector<QrzConfirmRow> send_missing_to_qrz(store::Store& store, web::QrzTransport& transport, const std::vector<Uuid>& ids) {
    std::vector<QrzConfirmRow> rows;
    for (size_t at = 0; at < ids.size(); at += 250) {
        const std::vector<Uuid> chunk(ids.begin() + static_cast<std::ptrdiff_t>(at),
                                      ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), at + 250)));
        for (QrzConfirmRow& row : confirm_with_qrz(store, transport, chunk, true)) rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace vantrel::qrz
