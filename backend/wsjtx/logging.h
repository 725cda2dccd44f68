#pragma once
// Contacts that WSJT-X reports as logged (one Logged ADIF text) become contacts of the log:
// completed from the operating context when the same station made them, duplicates skipped.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/words.h"
#include "base/uuid.h"
#include "model/qso.h"
#include "store/store.h"
#include "wsjtx/datagram.h"

namespace vantrel::wsjtx {

// How a WSJT-X contact reaches the log: the program gives the one its typed contacts go through
// (the log index for the duplicate check, the contact save for the write), so that a contact
// from WSJT-X costs what a typed one costs, whatever the size of the log.
class WsjtxLog {
public:
    virtual ~WsjtxLog() = default;
    // Whether the log holds a contact of the same duplicate key (adif::duplicate_key) that is
    // neither in the trash nor in conflict.
    virtual bool holds(store::Store& store, const model::Qso& qso) = 0;
    // Appends one new contact under `id`.
    virtual void append(store::Store& store, const Uuid& id, model::Qso qso) = 0;
    // After a text's contacts were appended and its store closed (as after a typed contact's
    // request): what reads the log catches up.
    virtual void appended() {}
    // Why a record was not logged (the reader's or the contact rules' reason, worded in English
    // as the log keeps it) as the operator reads it.
    virtual std::string reason_text(std::string_view reason) { return std::string(reason); }
};

struct WsjtxLogged {
    std::vector<std::string> summaries;  // "CALL · band · submode-or-mode", one per contact appended
    uint32_t duplicates = 0;
    // Contacts of the text an earlier try already stored (known by their ids): neither appended
    // nor duplicates now.
    uint32_t earlier = 0;
    // What of the text will never be logged: each record the reader refused (its call and the
    // reason), or the contact that failed its checks, joined by "; ".
    std::optional<Words> error;
    // The calls of the contacts not logged for those reasons ("?" for a record without a call).
    std::vector<std::string> refused;
    // The calls of the contacts stored with a text cut to the contact's bound for it.
    std::vector<std::string> cut;
    // How many texts the QSO Logged message gave their letters back.
    size_t restored = 0;
};

// Record k of the text becomes the contact spool_contact_id(first, k); a record whose contact
// is in the log already (an earlier try stored it) is passed over. `partner`, when given, is
// the QSO Logged message WSJT-X sent beside the text: the record of its contact takes from it
// the letters the Latin-1 ADIF lost. A record that does not read
// as a contact is named in `error` while the records around it are logged; a contact that
// fails its checks ends the text there. A failure of the log itself (reading the context, the
// duplicate check, the write) is thrown: what was stored before it stays, and a later try of
// the same text goes on from there.
WsjtxLogged log_wsjtx_adif(store::Store& store, std::string_view adif, const Uuid& first, WsjtxLog& log,
                           const QsoLogged* partner = nullptr);

// The summary of a contact: its call, band and submode (or mode), joined by " · ".
std::string contact_summary(const model::Qso& q);

}  // namespace vantrel::wsjtx
