#pragma once
// Where a rule package comes from: YAML text selected by the operator, or a signed pack with the
// publisher key the operator trusts for it. Tagged by "kind"; the tag may stand anywhere among
// the members, which are kept aside until it is known and then read with the buffered rules.
// Reading checks form only: the text is not parsed and the pack not verified here.
#include <string>
#include <string_view>
#include <variant>

#include "json/decode.h"
#include "json/value.h"
#include "rules/rule_pack.h"

namespace vantrel::rules {

struct YamlSource {
    std::string text;
    bool operator==(const YamlSource&) const = default;
};

struct SignedSource {
    SignedRulePack pack;
    std::string publisher;
    bool operator==(const SignedSource&) const = default;
};

using RuleSource = std::variant<YamlSource, SignedSource>;

// JSON text holding one source; messages end " at line L column C".
RuleSource read_rule_source_json(std::string_view text);
// A source as a value of a larger read (the request decoder passes a buffered decoder).
RuleSource read_rule_source(const json::Decoder& d, const json::Value& v);
RuleSource read_rule_source_content(const json::Value& v);

// The variants from the members kept aside by the tag step: an object of them, or an array of
// the values that followed the tag.
YamlSource read_yaml_source_content(const json::Decoder& d, const json::Value& kept);
SignedSource read_signed_source_content(const json::Decoder& d, const json::Value& kept);

// Declared order ("kind" first; the pack as body, signer, signature).
json::Value to_value(const RuleSource& source);
// The value form, ordered by key.
json::Value rule_source_to_value(const RuleSource& source);
std::string write_rule_source_compact(const RuleSource& source);
std::string write_rule_source_pretty(const RuleSource& source);
std::string write_rule_source_canonical(const RuleSource& source);

}  // namespace vantrel::rules
