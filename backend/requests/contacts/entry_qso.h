#pragma once
// A new contact from the entry form and the stored operating context: the form gives the other
// station and this contact, the context gives the own station, band, mode, power, equipment,
// own references and the contest with its serial.
#include <optional>
#include <string>
#include <string_view>

#include "model/operating_rules.h"
#include "model/qso.h"
#include "requests/operating/operating_payloads.h"

namespace vantrel::requests {

// The other station's reference typed as "CODE" (the program of the first own reference, or
// "SIG") or "PROGRAM:CODE"; none for a blank text. Throws the bilingual hint on an empty or
// over-long program or code.
std::optional<model::Reference> parse_their_reference(const model::Operating& operating, std::string_view text);

// The validated contact; `now` (RFC 3339, whole seconds, "Z") is its start when the form has
// none. Throws the first failing rule's message. Reads nothing but its arguments.
model::Qso build_entry_qso(const model::Operating& operating, const EntryForm& form, const std::string& now);

}  // namespace vantrel::requests
