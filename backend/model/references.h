#pragma once
// When two program references of a contact name one item, as award rules count them.
#include <string_view>

#include "model/qso.h"

namespace vantrel::model {

// "WWFF" or one of its national programs: 3 to 6 ASCII letters and digits ending in "FF",
// letter case aside.
bool is_wwff_program(std::string_view program);
// Whether two references name one item on one side: programs equal but for ASCII letter case,
// or both of the WWFF family; codes equal but for ASCII letter case.
bool same_reference(const Reference& a, const Reference& b);

}  // namespace vantrel::model
