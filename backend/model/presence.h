#pragma once
// Questions about the contacts a log already holds.
#include <string_view>

#include "model/qso.h"

namespace vantrel::model {

// True when the contact lacks the ADIF field `name` that an export recipe asks for: one of the
// sixteen core names (upper case, matched exactly) answered from the contact's own members, or
// else a non-blank extra field of that name, or else a non-blank reference whose ADIF name
// ("MY_" for the local side, the program upper-cased, "_REF") is that name.
bool adif_field_missing(const Qso& qso, std::string_view name);

}  // namespace vantrel::model
