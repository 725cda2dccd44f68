#pragma once
// Contacts that WSJT-X reports as logged (one Logged ADIF text) become contacts of the log:
// completed from the operating context when the same station made them, duplicates skipped.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/projection_port.h"
#include "store/store.h"

namespace vantrel::wsjtx {

struct WsjtxLogged {
    std::vector<std::string> summaries;  // "CALL · band · submode-or-mode", one per contact appended
    uint32_t duplicates = 0;
    // What was not logged: each record the reader refused (its call and the reason), then the
    // failure that ended the text, joined by "; ". What was appended stays counted.
    std::optional<std::string> error;
    // The text ended because the log was busy (another writer held it past the wait): the
    // contact with `waiting_call` and those after it may be tried again.
    bool busy = false;
    std::string waiting_call;
    std::string busy_reason;
};

// Every contact is its own event. A failure before the first contact is handled throws; a
// failure at a later contact ends the text and is returned in `error` beside what was
// appended before it, which stays in the log. A record that does not read as a contact is
// named in `error` while the records around it are logged.
WsjtxLogged log_wsjtx_adif(store::Store& store, std::string_view adif, store::ProjectionPort& projection);

}  // namespace vantrel::wsjtx
