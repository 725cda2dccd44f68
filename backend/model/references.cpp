/*
 * Matches two references by side and code first, then accepts either equal programs or two
 * programs of the same family.
 */
#include "model/references.h"

#include <algorithm>
#include <string>

#include "base/ascii.h"

namespace vantrel::model {

bool is_wwff_program(std::string_view program) {
    const std::string p = ascii_upper(program);
    if (p == "WWFF") return true;
    if (p.size() < 3 || p.size() > 6) return false;
    if (!std::all_of(p.begin(), p.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); })) return false;
    return p.ends_with("FF");
}

bool same_reference(const Reference& a, const Reference& b) {
    if (a.side != b.side || !ascii_iequal(a.code, b.code)) return false;
    // "SPFF" and "WWFF" therefore match when side and code agree, although the program texts
    // differ.
    return ascii_iequal(a.program, b.program) || (is_wwff_program(a.program) && is_wwff_program(b.program));
}

}  // namespace vantrel::model
