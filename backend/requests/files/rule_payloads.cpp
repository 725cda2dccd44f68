/*
 * Decodes the rule records of a request with the one payload decoder. A rule source is a tagged
 * union that may come as an object or as an array: its kind is taken out first, and what remains
 * goes to the reader of that kind. The other records have no tag and go straight to their reader
 * or schema.
 */
#include "requests/files/rule_payloads.h"

#include <optional>

#include "requests/request_fields.h"

namespace vantrel::requests {
namespace {

enum class SourceKind { Yaml, Signed };

// Nothing is returned after a refusal, so the decoder's failing calls must throw. The names and
// indexes are matched exactly: "yaml" or 0, "signed" or 1.
SourceKind decode_kind(const json::Decoder& d, const json::Value& v) {
    d.check(v);
    if (v.is_string()) {
        if (v.str == "yaml") return SourceKind::Yaml;
        if (v.str == "signed") return SourceKind::Signed;
        d.fail_at("unknown variant `" + v.str + "`, expected `yaml` or `signed`", v.end);
    }
    if (v.type == json::Type::U64) {
        if (v.u64 == 0) return SourceKind::Yaml;
        if (v.u64 == 1) return SourceKind::Signed;
        d.invalid_value(v, "variant index 0 <= i < 2");
    }
    d.invalid_type(v, "variant identifier");
}

rules::RuleSource decode_variant(const json::Decoder& d, SourceKind kind, const json::Value& kept) {
    if (kind == SourceKind::Yaml) return rules::read_yaml_source_content(d, kept);
    return rules::read_signed_source_content(d, kept);
}

}  // namespace

rules::RuleSource decode_rule_source(const json::Value& v) {
    const json::Decoder& d = payload_decoder();
    if (v.is_object()) {
        std::optional<SourceKind> kind;
        json::Value kept = json::Value::object();
        // The kind may stand after the content's members, so these are gathered in their order and
        // decoded once the loop has ended.
        for (const json::Member& m : v.members) {
            if (m.key == "kind") {
                if (kind) d.fail_at("duplicate field `kind`", m.key_end);
                kind = decode_kind(d, m.value);
                continue;
            }
            kept.add(m.key, m.value);
        }
        if (!kind) d.fail_at("missing field `kind`", v.end);
        return decode_variant(d, *kind, kept);
    }
    if (v.is_array()) {
        if (v.items.empty()) d.fail_at("missing field `kind`", v.end);
        const SourceKind kind = decode_kind(d, v.items[0]);
        json::Value kept = json::Value::array();
        // The content's fields move down one place: item 1 of the request becomes item 0 of what
        // the reader gets.
        for (size_t i = 1; i < v.items.size(); ++i) kept.push(v.items[i]);
        return decode_variant(d, kind, kept);
    }
    d.invalid_type(v, "internally tagged enum RuleSource");
}

rules::RulePack decode_rule_pack(const json::Value& v) { return rules::read_rule_pack(payload_decoder(), v); }

rules::Filter decode_rule_filter(const json::Value& v) {
    return json::read_record(payload_decoder(), v, rules::filter_schema().record);
}

rules::Scoring decode_scoring(const json::Value& v) {
    return json::read_record(payload_decoder(), v, rules::scoring_schema().record);
}

rules::Requirements decode_requirements(const json::Value& v) {
    return json::read_record(payload_decoder(), v, rules::requirements_schema().record);
}

}  // namespace vantrel::requests
