/*
 * Reads and writes a rule source, a value whose "kind" decides which of two records the rest of it
 * is. Since the tag may come last, reading takes two steps: the other members are collected while
 * the tag is sought, then the collected value is read as the chosen variant. Errors are raised in
 * the order a reader moving through the text would meet them, so the order of checks below is part
 * of the behaviour. Writing puts the tag first.
 */
#include "rules/rule_source.h"

#include "json/writer.h"

namespace vantrel::rules {

using namespace doc;

namespace {

enum class SourceKind { Yaml, Signed };

const Schema<YamlSource>& yaml_source_schema() {
    static const Schema<YamlSource> schema{"variant RuleSource::Yaml", {required("text", &YamlSource::text, text())}};
    return schema;
}

// Replaces only the JSON reader of the record kind, so a pack inside a source gets the shape check
// and null wording of read_signed_rule_pack. The other operations stay those of record().
Kind<SignedRulePack> signed_pack_kind() {
    Kind<SignedRulePack> kind = record(signed_rule_pack_schema());
    kind.json = [](const json::Decoder& d, const json::Value& v) { return read_signed_rule_pack(d, v); };
    return kind;
}

const Schema<SignedSource>& signed_source_schema() {
    static const Schema<SignedSource> schema{"variant RuleSource::Signed",
                                             {
                                                 required("pack", &SignedSource::pack, signed_pack_kind()),
                                                 required("publisher", &SignedSource::publisher, text()),
                                             }};
    return schema;
}

SourceKind identify_rule_source_kind(const json::Decoder& d, const json::Value& v) {
    d.check(v);
    if (!v.is_string()) d.invalid_type(v, "variant identifier");
    // The tag is matched exactly: "YAML" is an unknown variant.
    if (v.str == "yaml") return SourceKind::Yaml;
    if (v.str == "signed") return SourceKind::Signed;
    d.fail_at("unknown variant `" + v.str + "`, expected `yaml` or `signed`", v.end);
}

// Content held until its tag was known: the buffered rules, every message at the one place
// where reading the whole source stopped.
json::Decoder held_decoder(const json::Decoder& d, const json::Value& whole) {
    // A buffered decoder already follows the rules wanted here and is used as it is.
    if (!d.text_mode()) return d;
    return json::Decoder::buffered(d.source_text(), whole.end);
}

RuleSource read_variant(const json::Decoder& d, SourceKind kind, const json::Value& kept) {
    if (kind == SourceKind::Yaml) return read_yaml_source_content(d, kept);
    return read_signed_source_content(d, kept);
}

}  // namespace

// `kept` no longer holds the tag, so a leftover member that the variant does not know is judged by
// its schema alone.
YamlSource read_yaml_source_content(const json::Decoder& d, const json::Value& kept) {
    return json::read_record(d, kept, yaml_source_schema().record);
}

SignedSource read_signed_source_content(const json::Decoder& d, const json::Value& kept) {
    return json::read_record(d, kept, signed_source_schema().record);
}

RuleSource read_rule_source(const json::Decoder& d, const json::Value& v) {
    d.check(v);
    if (v.is_object()) {
        std::optional<SourceKind> kind;
        json::Value kept = json::Value::object();
        for (const json::Member& m : v.members) {
            // A broken key is reported before its value is looked at, and before any later member.
            if (!m.key_valid) d.syntax_error();
            if (m.key == "kind") {
                // Caught here because the tag is never copied to `kept`, so the variant's reader
                // could not see a second one.
                if (kind) d.fail_at("duplicate field `kind`", m.key_end);
                kind = identify_rule_source_kind(d, m.value);
                continue;
            }
            // The value is only passed over for now, as its type is unknown until the tag is
            // found.
            d.skip(m.value);
            kept.add(m.key, m.value);
        }
        // Checked after the loop, so a fault in a complete member before the cut is reported
        // first, and a cut-off text is not taken for one that lacks `kind`.
        if (v.truncated) d.syntax_error();
        if (!kind) d.fail_at("missing field `kind`", v.end);
        return read_variant(held_decoder(d, v), *kind, kept);
    }
    // In the array form the tag has a fixed place, item 0, and an empty array is simply a missing
    // tag.
    if (v.is_array()) {
        if (v.items.empty()) d.fail_at("missing field `kind`", v.end);
        const SourceKind kind = identify_rule_source_kind(d, v.items[0]);
        json::Value kept = json::Value::array();
        // Starts at 1 to leave the tag out: ["signed", pack, publisher] is kept as [pack,
        // publisher], which matches the positions in the variant's schema.
        for (size_t i = 1; i < v.items.size(); ++i) {
            d.skip(v.items[i]);
            kept.push(v.items[i]);
        }
        if (v.truncated) d.syntax_error();
        return read_variant(held_decoder(d, v), kind, kept);
    }
    d.invalid_type(v, "internally tagged enum RuleSource");
}

RuleSource read_rule_source_json(std::string_view text) {
    return json::parse_record_text(text, [](const json::Decoder& d, const json::Value& v) { return read_rule_source(d, v); });
}

RuleSource read_rule_source_content(const json::Value& v) { return read_rule_source(json::Decoder::buffered(), v); }

// Built by hand because the tag belongs to neither struct; the keys must match those of the two
// variant schemas.
json::Value to_value(const RuleSource& source) {
    json::Value v = json::Value::object();
    if (const auto* y = std::get_if<YamlSource>(&source)) {
        v.add("kind", json::Value::string("yaml"));
        v.add("text", json::Value::string(y->text));
        return v;
    }
    const SignedSource& s = std::get<SignedSource>(source);
    v.add("kind", json::Value::string("signed"));
    v.add("pack", doc::to_value(signed_rule_pack_schema(), s.pack));
    v.add("publisher", json::Value::string(s.publisher));
    return v;
}

json::Value rule_source_to_value(const RuleSource& source) {
    json::Value v = to_value(source);
    sort_members(v);
    return v;
}

std::string write_rule_source_compact(const RuleSource& source) { return json::compact(to_value(source)); }
std::string write_rule_source_pretty(const RuleSource& source) { return json::indented(to_value(source)); }
std::string write_rule_source_canonical(const RuleSource& source) { return json::canonical(to_value(source)); }

}  // namespace vantrel::rules
