#pragma once
// Content and format-version rules of a rule package. Reading checks form only; every road on
// which a package comes into use passes through `validate_rule_pack` first and shows its one
// English message unchanged.
#include <optional>
#include <string>
#include <string_view>

#include "rules/rule_pack.h"

namespace vantrel::rules {

// Nothing when the package is valid, else the message of the first rule it breaks.
std::optional<std::string> check_rule_pack(const RulePack& pack);
// Throws Error with that message.
void validate_rule_pack(const RulePack& pack);

// The example and pattern of a reference-code format; nothing or the message.
std::optional<std::string> check_reference_format(const ReferenceFormat& format);

// The canonical value of a counted field for a text (trimmed, ASCII upper-cased; a range value
// in plain decimal), or none when the text is not one of its values. The pattern is not run.
std::optional<std::string> normalize_counted_value(const CountedField& field, std::string_view text);

// Whether a counted field may not name this ADIF field: the contact holds it in its own members
// or references.
bool is_reserved_adif_name(std::string_view name);

}  // namespace vantrel::rules
