#pragma once
// Why a record of an ADIF file was skipped, or a whole file refused, in the interface's language.
// The readers and the contact rules word their reasons in English, as the log keeps them; the
// import's summary and the WSJT-X status show them to the operator.
#include <string>
#include <string_view>

#include "adif/reader.h"

namespace vantrel::requests {

// The reason as the operator reads it: in English as it stands; in Polish every reason the
// record's reading and the contact rules give (with the fields, values and counts they name, and
// the causes after ": "), any other as it stands.
std::string import_reason_text(std::string_view reason);

// The kind of a reason, to count skipped records by: a short stable name ("time", "callsign",
// "frequency", ...), "other" for a text none of the rules give.
std::string_view import_reason_kind(std::string_view reason);

// A kind's name for a count of the records skipped for it, in the interface's language.
std::string import_reason_label(std::string_view kind);

// A text that cannot be read as ADIF, with its place, in the interface's language.
std::string adif_syntax_text(const adif::AdifSyntaxError& error);

}  // namespace vantrel::requests
