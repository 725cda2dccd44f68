// The eQSL upload: waiting contacts, batches per account, the answer page, and the marks.
#include <set>

#include "adif/writer.h"
#include "eqsl/eqsl.h"
#include "base/error.h"
#include "base/language.h"
#include "json/reader.h"
#include "model/text.h"
#include "base/ascii.h"
#include "store/tables.h"

namespace vantrel::eqsl {
namespace {

// Works from left to right and does not search the inserted text again. The searched text must not
// be empty, since an empty one would match at the same place forever.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    std::string out;
    size_t at = 0;
    for (size_t hit; (hit = text.find(from, at)) != std::string::npos; at = hit + from.size()) {
        out.append(text, at, hit - at);
        out.append(to);
    }
    out.append(text, at, std::string::npos);
    return out;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Whether an upper-cased EQSL_QSL_SENT marks the contact sent: "Y" or "y" alone, trimmed.
bool marked_sent(const model::Qso& qso) {
    // A contact without the field has not been sent. Values other than the letter Y, such as "N"
    // or an empty text, also leave it waiting.
    const auto it = qso.fields.find("EQSL_QSL_SENT");
    if (it == qso.fields.end()) return false;
    const std::string_view v = model::trim_unicode_whitespace(it->second);
    return v == "Y" || v == "y";
}

}  // namespace

[[noreturn]] void refuse_without_accounts() {
    throw Error(bilingual("Najpierw dodaj konto eQSL w Ustawieniach → eQSL.", "Add an eQSL account first in Settings → eQSL."));
}

// Hands out the password as an ordinary string, so overwriting it after use is up to the caller,
// as send_to_eqsl does on both its ways out. Bytes that are not valid UTF-8 are refused here, and
// this copy is overwritten before the throw because no caller would receive it.
std::string read_password(store::Store& store, const Uuid& secret) {
    crypto::SecretBuffer bytes = store.storage().get(secret);
    std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!json::valid_utf8(text)) {
        std::fill(text.begin(), text.end(), '\0');
        throw Error("invalid utf-8 sequence in the stored password");
    }
    return text;
}

UploadAnswer parse_eqsl_upload_answer(std::string_view page) {
    // Line breaks have to be turned into newlines before the tags are stripped, or all lines would
    // run together. Just these three spellings count; "<BR/>" is dropped like any other tag and
    // its neighbours stay on one line.
    std::string text = replace_all(std::string(page), "<BR>", "\n");
    text = replace_all(std::move(text), "<br>", "\n");
    text = replace_all(std::move(text), "<br/>", "\n");
    std::string plain;
    bool in_tag = false;
    // Drops everything from "<" to the next ">". A tag that is not closed swallows the rest of the
    // page.
    for (char c : text) {
        if (in_tag) {
            if (c == '>') in_tag = false;
            continue;
        }
        if (c == '<') in_tag = true;
        else if (c != '>') plain += c;
    }
    UploadAnswer answer;
    bool understood = false;
    size_t at = 0;
    // The last line has no newline after it: end is then the text's length and at moves one past
    // it, which ends the loop. An empty page gives one empty line, which is skipped.
    while (at <= plain.size()) {
        size_t end = plain.find('\n', at);
        if (end == std::string::npos) end = plain.size();
        std::string_view raw(plain.data() + at, end - at);
        at = end + 1;
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        const std::string_view line = model::trim_unicode_whitespace(raw);
        if (line.empty()) continue;
        const std::string lower = ascii_lower(line);
        // An error line ends the parsing at once, even after a good result line, so the caller
        // gets no counts from such a page.
        if (starts_with(lower, "error")) {
            if (contains(lower, "no match on eqsl_user") || contains(lower, "password"))
                throw Error(bilingual("eQSL nie przyjął nazwy użytkownika lub hasła. Sprawdź je w Ustawieniach → eQSL.",
                                      "eQSL did not accept the user name or password. Check them in Settings → eQSL."));
            throw Error("eQSL: " + std::string(line));
        }
        // The first number is the count of added records: "Result: 3 out of 5" gives 3. A later
        // result line replaces an earlier one, and one without numbers is passed over. The 7 is
        // the length of "result:".
        if (starts_with(lower, "result:")) {
            const std::vector<uint64_t> numbers = numbers_in_text(std::string_view(line).substr(7));
            if (!numbers.empty()) {
                answer.result = numbers.front();
                understood = true;
            }
            continue;
        }
        if (contains(lower, "bad record") || starts_with(lower, "warning")) {
            // Duplicate is tested first, so "Bad record: duplicate" counts as a duplicate and not
            // as a refusal. A warning with neither word is ignored.
            if (contains(lower, "duplicate")) ++answer.duplicates;
            else if (contains(lower, "bad")) answer.rejected.emplace_back(line);
        }
    }
    if (!understood)
        throw Error(bilingual("eQSL odpowiedział czymś, czego vantrel nie rozumie. Nic nie oznaczono jako wysłane.",
                              "eQSL answered with something vantrel does not understand. Nothing was marked as sent."));
    return answer;
}

// Fields come in a fixed order after the common head, and empty values leave no tag. The end mark
// is missing on purpose: build_eqsl_upload_file adds it to each record.
std::string write_eqsl_adif_record(const model::Qso& q, std::string_view nickname) {
    std::string out;
    write_service_record_head(out, q);
    adif::write_adif_field(out, "RST_SENT", q.rst_sent);
    adif::write_adif_field(out, "RST_RCVD", q.rst_rcvd);
    adif::write_adif_field(out, "PROP_MODE", qso_extra(q, "PROP_MODE"));
    adif::write_adif_field(out, "SAT_NAME", qso_extra(q, "SAT_NAME"));
    adif::write_adif_field(out, "SAT_MODE", qso_extra(q, "SAT_MODE"));
    adif::write_adif_field(out, "APP_EQSL_QTH_NICKNAME", nickname);
    return out;
}

std::string build_eqsl_upload_file(const std::vector<std::string>& records) {
    // Free text may stand before <EOH>, where the ADIF header ends. The 7 is the byte length of
    // "vantrel" and must change with the name.
    std::string out = "vantrel eQSL upload\n<PROGRAMID:7>vantrel<EOH>\n";
    for (const std::string& r : records) out += r + "<EOR>\n";
    return out;
}

// Without ids the whole log is considered; an empty list of ids selects nothing. Deleted and
// conflicting contacts are skipped silently. Sent ones are dropped before the station check, so
// other_station counts only contacts that would still have to go out. The account names must be in
// capitals, as the callsign is upper-cased for the lookup.
Waiting collect_eqsl_waiting(store::Store& store, const Senders& accounts, const std::optional<std::vector<Uuid>>& ids) {
    std::optional<std::set<Uuid>> wanted;
    if (ids) wanted.emplace(ids->begin(), ids->end());
    Waiting out;
    for (store::QsoView& view : store::load_views(store.connection())) {
        if (view.deleted || view.conflict || view.variants.empty()) continue;
        if (wanted && !wanted->count(view.id)) continue;
        const store::Variant& first = view.variants.front();
        if (!first.change.carries_qso()) continue;
        if (marked_sent(first.change.qso)) continue;
        if (!accounts.count(ascii_upper(first.change.qso.station_callsign))) {
            ++out.other_station;
            continue;
        }
        WaitingContact w{view.id, {}, first.change.qso};
        // The contact is taken from the first variant, but the heads of all variants are kept,
        // because the later correction has to name what it is based on.
        for (const store::Variant& v : view.variants) w.heads.push_back(v.head);
        out.contacts.push_back(std::move(w));
    }
    order_waiting_contacts(out.contacts);
    return out;
}

json::Value to_value(const SendReport& r) {
    json::Value v = json::Value::object();
    v.add("added", json::Value::from_u64(r.added));
    v.add("duplicates", json::Value::from_u64(r.duplicates));
    v.add("other_station", json::Value::from_u64(r.other_station));
    // The array is written even when nothing was refused, so a reader can rely on the key.
    json::Value rows = json::Value::array();
    for (const Rejected& x : r.rejected) {
        json::Value row = json::Value::object();
        row.add("call", json::Value::string(x.call));
        row.add("id", json::Value::string(x.id.str()));
        row.add("reason", json::Value::string(x.reason));
        rows.push(std::move(row));
    }
    v.add("rejected", std::move(rows));
    return v;
}

// Uploads account by account and batch by batch, and saves the marks once at the end. An exception
// from the service or the answer parser leaves before that, so even batches that were accepted
// stay unmarked and are offered again by the next send.
SendReport send_to_eqsl(store::Store& store, const Senders& accounts, Service& service,
                        const std::optional<std::vector<Uuid>>& ids, std::string_view today, const store::Progress& progress,
                        store::ProjectionPort& projection) {
    if (accounts.empty()) refuse_without_accounts();
    Waiting waiting = collect_eqsl_waiting(store, accounts, ids);
    SendReport report;
    report.other_station = waiting.other_station;
    std::map<std::string, std::vector<WaitingContact>> groups;
    // Uses the same upper-cased key as collect_eqsl_waiting, which is why accounts.at below finds
    // its entry. Contacts keep their order within a group. Moving them out leaves empty shells in
    // the vector, whose size still gives the total.
    for (WaitingContact& w : waiting.contacts) groups[ascii_upper(w.qso.station_callsign)].push_back(std::move(w));
    const uint64_t total = waiting.contacts.size();
    uint64_t done = 0;
    std::vector<WaitingContact> sent;
    for (auto& [user, contacts] : groups) {
        const store::eqsl::Account& account = accounts.at(user);
        std::string password = read_password(store, account.secret);
        try {
            for (size_t from = 0; from < contacts.size(); from += kBatchSize) {
                if (progress) progress(0, done, total);
                const size_t to = std::min(contacts.size(), from + kBatchSize);
                const std::vector<WaitingContact> batch(contacts.begin() + from, contacts.begin() + to);
                const std::vector<std::string> records = upload_records(batch, account.nickname);
                const UploadAnswer answer =
                    parse_eqsl_upload_answer(service.upload_adif(user, password, build_eqsl_upload_file(records)));
                // Without a refusal the whole batch counts as sent, duplicates included, whatever
                // number the result line gives.
                if (answer.rejected.empty()) {
                    report.added += answer.result;
                    report.duplicates += answer.duplicates;
                    sent.insert(sent.end(), batch.begin(), batch.end());
                } else {
                    // One refused line hides which record it was: each goes again on its own.
                    for (size_t i = 0; i < batch.size(); ++i) {
                        const UploadAnswer one =
                            parse_eqsl_upload_answer(service.upload_adif(user, password, build_eqsl_upload_file({records[i]})));
                        if (!one.rejected.empty()) {
                            report.rejected.push_back({batch[i].id, batch[i].qso.call,
                                                       std::string(model::trim_unicode_whitespace(one.rejected.front()))});
                        } else {
                            report.added += one.result;
                            report.duplicates += one.duplicates;
                            sent.push_back(batch[i]);
                        }
                    }
                }
                done += batch.size();
            }
        } catch (...) {
            std::fill(password.begin(), password.end(), '\0');
            throw;
        }
        std::fill(password.begin(), password.end(), '\0');
    }
    // Also runs when nothing was waiting, so the caller gets one report of 0 of 0.
    if (progress) progress(0, total, total);
    if (!sent.empty()) projection::save_corrections(store, sent_corrections(sent, adif_date(today)), progress, projection);
    return report;
}

}  // namespace vantrel::eqsl
