#pragma once
// Why a record of an ADIF file was skipped, in the interface's language. The readers and the
// contact rules word their reasons in English, as the log keeps them; the import's summary shows
// them to the operator.
#include <string>
#include <string_view>

namespace vantrel::requests {

// The reason as the operator reads it: in English as it stands; in Polish the known reasons (the
// rules' fixed texts and those that name a field or a value) in Polish, any other as it stands.
std::string import_reason_text(std::string_view reason);

}  // namespace vantrel::requests
