#pragma once
// The texts a contact yields in each scoring dimension, and the text rules behind them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/qso.h"
#include "rules/rule_pack.h"

namespace vantrel::rules {

std::vector<std::string> dimension_values(Field field, const RulePack& pack, const model::Qso& qso);
std::optional<std::string> wpx_prefix(std::string_view call);
// The part up to its last digit, when at least one letter (and only letters) follow it.
std::optional<std::string> base_prefix(std::string_view part);
bool reference_program_matches(std::string_view pack_program, std::string_view reference_program);
std::optional<std::vector<std::string>> counted_field_values(const FieldValues& values);

}  // namespace vantrel::rules
