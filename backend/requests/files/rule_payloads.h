#pragma once
// Rule-package records inside requests: the rule source of an export preparation, its signed
// pack and package, and the filter, scoring and requirements parts. Shape and JSON types only;
// loading the source checks everything else. Refusals are thrown as vantrel::Error.
#include "json/value.h"
#include "rules/rule_pack.h"
#include "rules/rule_source.h"

namespace vantrel::requests {

// The kind as its name or its index (0 "yaml", 1 "signed"), under "kind" or first in an array.
rules::RuleSource decode_rule_source(const json::Value& v);
rules::RulePack decode_rule_pack(const json::Value& v);
rules::Filter decode_rule_filter(const json::Value& v);
rules::Scoring decode_scoring(const json::Value& v);
rules::Requirements decode_requirements(const json::Value& v);

}  // namespace vantrel::requests
