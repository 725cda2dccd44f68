#pragma once
// The rule-package document ("Corbisk" package) and its parts, read from JSON text, buffered
// values and YAML, and written as a JSON value and as compact, indented and canonical text.
//
// Reading checks form only (keys, kinds, widths, enumeration names); content rules belong to
// validation. The canonical text is what digests and signatures are computed over, so it depends
// only on the content: key order, quoting and aliases of the source make no difference.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/signed.h"
#include "json/decode.h"
#include "json/value.h"
#include "rules/export_rule.h"
#include "rules/schema.h"

namespace vantrel::rules {

enum class Role { Hunter, Activator, Participant };
enum class Channel { Card, Lotw, Eqsl, Qrz, QslFile };
// The scoring dimensions; `CountedField` is the name "field" (the counted field's values).
enum class Field {
    Dxcc,
    RemoteCall,
    StationCall,
    Band,
    Mode,
    UtcDate,
    LocalReference,
    RemoteReference,
    Gridsquare,
    CountedField,
    WpxPrefix
};

const std::vector<std::string_view>& role_names();
const std::vector<std::string_view>& channel_names();
const std::vector<std::string_view>& field_names();

struct Presentation {
    std::string unit;
    std::string icon;
    std::string description;
    std::vector<std::string> notes;
    bool operator==(const Presentation&) const = default;
};

struct Logging {
    std::string contest_id;
    std::optional<std::string> exchange_label;
    bool operator==(const Logging&) const = default;
};

struct ReferenceFormat {
    std::string example;
    std::optional<std::string> pattern;
    bool operator==(const ReferenceFormat&) const = default;
};

struct FieldValues {
    std::optional<std::array<uint32_t, 2>> range;  // lowest, highest
    std::vector<std::string> list;
    std::optional<std::string> pattern;
    bool operator==(const FieldValues&) const = default;
};

struct CountedField {
    std::string adif;
    std::string label;
    FieldValues values;
    std::optional<std::string> example;
    bool operator==(const CountedField&) const = default;
};

struct Filter {
    bool confirmed_only = false;
    std::vector<std::string> bands;
    std::vector<std::string> modes;
    std::optional<std::string> start_utc;
    std::optional<std::string> end_utc;
    std::vector<uint16_t> dxcc;
    std::vector<Channel> credit;
    bool operator==(const Filter&) const = default;
};

struct Scoring {
    uint32_t points = 0;
    std::vector<Field> unique_by;
    std::optional<Field> multiplier;
    bool operator==(const Scoring&) const = default;
};

struct Requirements {
    uint64_t minimum_score = 0;
    std::vector<std::string> required_calls;
    bool operator==(const Requirements&) const = default;
};

struct RulePack {
    std::string format;
    std::string id;
    std::string name;
    std::optional<Presentation> presentation;
    std::optional<Logging> logging;
    std::optional<ReferenceFormat> reference_format;
    std::optional<CountedField> field;
    uint32_t version = 0;
    Role role = Role::Hunter;
    std::optional<std::string> reference_program;
    std::optional<std::string> based_on;
    Filter filter;
    std::optional<Scoring> scoring;
    std::optional<Requirements> requirements;
    std::vector<ExportRule> exports;
    bool operator==(const RulePack&) const = default;
};

using SignedRulePack = crypto::Signed<RulePack>;

// ---- Descriptions ---------------------------------------------------------------------------

const doc::Schema<Presentation>& presentation_schema();
const doc::Schema<Logging>& logging_schema();
const doc::Schema<ReferenceFormat>& reference_format_schema();
const doc::Schema<FieldValues>& field_values_schema();
const doc::Schema<CountedField>& counted_field_schema();
const doc::Schema<Filter>& filter_schema();
const doc::Schema<Scoring>& scoring_schema();
const doc::Schema<Requirements>& requirements_schema();
const doc::Schema<RulePack>& rule_pack_schema();
const doc::Schema<SignedRulePack>& signed_rule_pack_schema();

// ---- Readers --------------------------------------------------------------------------------

// JSON text holding one package (or its positional array); messages end " at line L column C".
RulePack read_rule_pack_json(std::string_view text);
// A package as a value of a larger read, with that read's decoder (text or buffered).
RulePack read_rule_pack(const json::Decoder& d, const json::Value& v);
// A package in already parsed (buffered) content: no positions, the buffered value rules.
RulePack read_rule_pack_content(const json::Value& v);

SignedRulePack read_signed_rule_pack_json(std::string_view text);
// The signed pack inside a rule source or a bundle: an object or array, else "invalid type: …,
// expected struct Signed"; its body by the package rules in the decoder's mode.
SignedRulePack read_signed_rule_pack(const json::Decoder& d, const json::Value& v);
SignedRulePack read_signed_rule_pack_content(const json::Value& v);

// One YAML document (mappings only); messages carry the path and position of the fault.
RulePack read_rule_pack_yaml(std::string_view text);
SignedRulePack read_signed_rule_pack_yaml(std::string_view text);

// ---- Writers --------------------------------------------------------------------------------

// The value form: members of every object ordered by key, omissions as written.
json::Value rule_pack_to_value(const RulePack& pack);
// Members in declared order; nest it inside a larger document to write it in that document's form.
json::Value to_value(const RulePack& pack);
std::string write_rule_pack_compact(const RulePack& pack);
// Two spaces a level, no line feed at the end.
std::string write_rule_pack_pretty(const RulePack& pack);
// The canonical text that digests, signatures and size limits take.
std::string to_canonical_json(const RulePack& pack);
// Lower-case hex SHA-256 of the canonical text.
std::string rule_pack_digest(const RulePack& pack);

json::Value signed_rule_pack_to_value(const SignedRulePack& pack);
std::string write_signed_rule_pack_compact(const SignedRulePack& pack);
std::string write_signed_rule_pack_pretty(const SignedRulePack& pack);
std::string write_signed_rule_pack_canonical(const SignedRulePack& pack);

// The written forms of any part, by its description.
template <class T>
json::Value part_to_value(const doc::Schema<T>& schema, const T& x) {
    json::Value v = doc::to_value(schema, x);
    doc::sort_members(v);
    return v;
}

}  // namespace vantrel::rules
