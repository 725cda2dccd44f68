#pragma once
// The record operations the eQSL flows rest on, two of them shared with LoTW: the order of the
// waiting contacts and of report rows, the upload records and the corrections that mark them
// sent, the numbers of an answer line, inbox records, and the lists of an accounts map.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/uuid.h"
#include "model/qso.h"
#include "projection/local_changes.h"

namespace vantrel::eqsl {

// A contact that waits for a service upload: its id, the heads its correction must name, and
// a copy of its content.
struct WaitingContact {
    Uuid id;
    std::vector<std::string> heads;
    model::Qso qso;
};

// Oldest first by `start_utc` bytes; equal texts keep their order.
void order_waiting_contacts(std::vector<WaitingContact>& contacts);

// Newest first by the row's `start_utc` bytes; equal texts keep their order.
template <class Row>
void order_report_rows(std::vector<Row>& rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.start_utc > b.start_utc; });
}

// One record text per contact, in order, written with the account's QTH nickname.
std::vector<std::string> upload_records(const std::vector<WaitingContact>& contacts, std::string_view nickname);

// One correction per contact: EQSL_QSL_SENT "Y" and EQSL_QSLSDATE `date` (YYYYMMDD).
std::vector<projection::Correction> sent_corrections(const std::vector<WaitingContact>& contacts, std::string_view date);

// The runs of ASCII digits that fit in 64 bits, in text order.
std::vector<uint64_t> numbers_in_text(std::string_view text);

// The records with `user` as station callsign, appended to `all` in order.
void inbox_records(std::vector<model::Qso> records, const std::string& user, std::vector<model::Qso>& all);

// (user, the account's text) in map order; `text_of` picks the nickname or the mark.
struct MapRow {
    std::string user;
    std::string text;
};
template <class Account, class TextOf>
std::vector<MapRow> account_rows(const std::map<std::string, Account>& accounts, TextOf text_of) {
    std::vector<MapRow> rows;
    for (const auto& [user, account] : accounts) rows.push_back({user, text_of(account)});
    return rows;
}
template <class Account>
std::vector<Uuid> account_secrets(const std::map<std::string, Account>& accounts) {
    std::vector<Uuid> out;
    for (const auto& [user, account] : accounts) out.push_back(account.secret);
    return out;
}

// "%Y-%m-%d" without its "-".
std::string adif_date(std::string_view today);
// An extra ADIF field's value, or empty.
std::string_view qso_extra(const model::Qso& q, const char* name);
// The fields both services identify a contact by: CALL, QSO_DATE, TIME_ON, BAND, MODE, SUBMODE, FREQ.
void write_service_record_head(std::string& out, const model::Qso& q);
// The text with every ASCII lower-case letter upper-cased and white space trimmed.
std::string trimmed_upper(std::string_view text);
std::string trimmed_lower(std::string_view text);
// Whole minutes since 1970 of an RFC 3339 instant (seconds dropped); false when it does not read.
bool start_minute(std::string_view start_utc, int64_t& minute);
// The heads of all the view's variants, in variant order.
// Exactly eight ASCII digits, untrimmed.
bool is_adif_date(std::string_view text);

}  // namespace vantrel::eqsl
