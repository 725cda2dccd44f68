/*
 * Describes the rule package and its parts once, as schemas, and derives the readers and writers
 * from those descriptions. JSON text, buffered values and YAML run through the same schemas, and
 * digests and signatures start from the value they produce. A change to a key, its position or its
 * omission rule therefore affects reading, writing and possibly existing signatures together. The
 * schemas are function-local statics that call one another, so a nested schema is built before the
 * one that contains it finishes construction.
 */
#include "rules/rule_pack.h"

#include "crypto/hash.h"
#include "json/writer.h"

namespace vantrel::rules {

using namespace doc;

const std::vector<std::string_view>& role_names() {
    // A name is looked up by its position, so the order must follow `Role`: "activator" is at 1,
    // as is Role::Activator. A new role goes to the same place in both.
    static const std::vector<std::string_view> names{"hunter", "activator", "participant"};
    return names;
}

const std::vector<std::string_view>& channel_names() {
    // Parallel to `Channel`; the last name, "qsl_file" at 4, stands for Channel::QslFile.
    static const std::vector<std::string_view> names{"card", "lotw", "eqsl", "qrz", "qsl_file"};
    return names;
}

const std::vector<std::string_view>& field_names() {
    // Parallel to `Field`, eleven entries in the same order. The text "field" at position 9 is
    // Field::CountedField, the one name that differs from its enumerator by more than case and
    // underscores.
    static const std::vector<std::string_view> names{"dxcc",       "remote_call", "station_call",    "band",
                                                     "mode",       "utc_date",    "local_reference", "remote_reference",
                                                     "gridsquare", "field",       "wpx_prefix"};
    return names;
}

const Schema<Presentation>& presentation_schema() {
    // Only `unit` and `icon` must be given. `description` and `notes` fall back to the empty text
    // and list of the struct, so a reader of the struct cannot tell an omitted key from an empty
    // one.
    static const Schema<Presentation> schema{"Presentation",
                                             {
                                                 required("unit", &Presentation::unit, text()),
                                                 required("icon", &Presentation::icon, text()),
                                                 defaulted("description", &Presentation::description, text()),
                                                 defaulted("notes", &Presentation::notes, list(text())),
                                             }};
    return schema;
}

const Schema<Logging>& logging_schema() {
    // A package may leave out the whole logging block, but once the block is there `contest_id` is
    // needed in it.
    static const Schema<Logging> schema{"Logging",
                                        {
                                            required("contest_id", &Logging::contest_id, text()),
                                            optional("exchange_label", &Logging::exchange_label, text(), Written::WhenPresent),
                                        }};
    return schema;
}

const Schema<ReferenceFormat>& reference_format_schema() {
    static const Schema<ReferenceFormat> schema{"ReferenceFormat",
                                                {
                                                    required("example", &ReferenceFormat::example, text()),
                                                    optional("pattern", &ReferenceFormat::pattern, text(), Written::WhenPresent),
                                                }};
    return schema;
}

const Schema<FieldValues>& field_values_schema() {
    // None of the three is required at this level, so an empty mapping reads as no range, no list
    // and no pattern. Which combinations make sense is not decided by the schema.
    static const Schema<FieldValues> schema{"FieldValues",
                                            {
                                                optional("range", &FieldValues::range, pair_u32(), Written::WhenPresent),
                                                defaulted("list", &FieldValues::list, list(text()), Written::WhenNotEmpty),
                                                optional("pattern", &FieldValues::pattern, text(), Written::WhenPresent),
                                            }};
    return schema;
}

const Schema<CountedField>& counted_field_schema() {
    // `values` is a required nested record even though everything inside it may be left out: the
    // key itself has to be there.
    static const Schema<CountedField> schema{"CountedField",
                                             {
                                                 required("adif", &CountedField::adif, text()),
                                                 required("label", &CountedField::label, text()),
                                                 required("values", &CountedField::values, record(field_values_schema())),
                                                 optional("example", &CountedField::example, text(), Written::WhenPresent),
                                             }};
    return schema;
}

const Schema<Filter>& filter_schema() {
    // Every key may be omitted, and an omitted filter equals a default-constructed one. The
    // entries of `dxcc` are 16 bits wide, so 65536 already fails in YAML reading with "expected
    // u16". The omission rules differ by key: some are dropped when empty or false, the two times
    // are written as null. They shape the canonical text, so changing one changes the digest of
    // packages that leave the key out.
    static const Schema<Filter> schema{
        "Filter",
        {
            defaulted("confirmed_only", &Filter::confirmed_only, boolean(), Written::WhenTrue),
            defaulted("bands", &Filter::bands, list(text())),
            defaulted("modes", &Filter::modes, list(text())),
            optional("start_utc", &Filter::start_utc, text(), Written::NullWhenNone),
            optional("end_utc", &Filter::end_utc, text(), Written::NullWhenNone),
            defaulted("dxcc", &Filter::dxcc, list(u16()), Written::WhenNotEmpty),
            defaulted("credit", &Filter::credit, list(enumeration<Channel>(channel_names())), Written::WhenNotEmpty),
        }};
    return schema;
}

const Schema<Scoring>& scoring_schema() {
    // `unique_by` and `multiplier` share the names of field_names(), so a dimension added there
    // becomes readable in both. Without `unique_by` the list is empty, while `points` has no
    // fallback in the document although the struct starts at 0.
    static const Schema<Scoring> schema{
        "Scoring",
        {
            required("points", &Scoring::points, u32()),
            defaulted("unique_by", &Scoring::unique_by, list(enumeration<Field>(field_names()))),
            optional("multiplier", &Scoring::multiplier, enumeration<Field>(field_names()), Written::NullWhenNone),
        }};
    return schema;
}

const Schema<Requirements>& requirements_schema() {
    // The score is 64 bits wide while the points of the scoring block are 32, so a minimum above
    // 4294967295 can still be read.
    static const Schema<Requirements> schema{"Requirements",
                                             {
                                                 required("minimum_score", &Requirements::minimum_score, u64()),
                                                 defaulted("required_calls", &Requirements::required_calls, list(text())),
                                             }};
    return schema;
}

const Schema<RulePack>& rule_pack_schema() {
    // The order of these lines is the declared order of the written members and of the positional
    // array form: item 0 is `format` and item 7 is `version`. Inserting a line in the middle
    // shifts the meaning of the later array items. `scoring`, `requirements` and `exports` may all
    // be absent as far as reading is concerned.
    static const Schema<RulePack> schema{
        "RulePack",
        {
            required("format", &RulePack::format, text()),
            required("id", &RulePack::id, text()),
            required("name", &RulePack::name, text()),
            optional("presentation", &RulePack::presentation, record(presentation_schema()), Written::WhenPresent),
            optional("logging", &RulePack::logging, record(logging_schema()), Written::WhenPresent),
            optional("reference_format", &RulePack::reference_format, record(reference_format_schema()), Written::WhenPresent),
            optional("field", &RulePack::field, record(counted_field_schema()), Written::WhenPresent),
            required("version", &RulePack::version, u32()),
            required("role", &RulePack::role, enumeration<Role>(role_names())),
            optional("reference_program", &RulePack::reference_program, text(), Written::NullWhenNone),
            optional("based_on", &RulePack::based_on, text(), Written::NullWhenNone),
            defaulted("filter", &RulePack::filter, record(filter_schema())),
            optional("scoring", &RulePack::scoring, record(scoring_schema()), Written::WhenPresent),
            optional("requirements", &RulePack::requirements, record(requirements_schema()), Written::WhenPresent),
            defaulted("exports", &RulePack::exports, list(record(export_rule_schema())), Written::WhenNotEmpty),
        }};
    return schema;
}

const Schema<SignedRulePack>& signed_rule_pack_schema() {
    // The name "Signed" is what readers print after "expected struct", and read_signed_rule_pack
    // spells the same words by hand, so the two have to stay equal.
    static const Schema<SignedRulePack> schema{"Signed",
                                               {
                                                   required("body", &SignedRulePack::body, record(rule_pack_schema())),
                                                   required("signer", &SignedRulePack::signer, text()),
                                                   required("signature", &SignedRulePack::signature, text()),
                                               }};
    return schema;
}

// ---- Readers --------------------------------------------------------------------------------

RulePack read_rule_pack_json(std::string_view text) { return json::parse_record_text(text, rule_pack_schema().record); }

// The caller's decoder is passed on, so a package nested in a larger text reports its faults by
// that text's positions.
RulePack read_rule_pack(const json::Decoder& d, const json::Value& v) {
    return json::read_record(d, v, rule_pack_schema().record);
}

RulePack read_rule_pack_content(const json::Value& v) { return read_rule_pack(json::Decoder::buffered(), v); }

// Checks the outer shape itself before the generic record reader runs, so that a wrong kind of
// value gets this wording in text and buffered mode alike.
SignedRulePack read_signed_rule_pack(const json::Decoder& d, const json::Value& v) {
    d.check(v);
    // An array passes as well: it is the positional form, with body, signer and signature in that
    // order.
    if (!v.is_object() && !v.is_array()) {
        // A null pack is named as JSON names it, also in buffered content.
        const std::string what = v.is_null() ? "null" : d.found(v);
        d.fail_at("invalid type: " + what + ", expected struct Signed", d.report_offset(v));
    }
    return json::read_record(d, v, signed_rule_pack_schema().record);
}

// Parses through read_signed_rule_pack rather than the bare record description, so a stand-alone
// document gets the same shape check as a nested one.
SignedRulePack read_signed_rule_pack_json(std::string_view text) {
    return json::parse_record_text(text,
                                   [](const json::Decoder& d, const json::Value& v) { return read_signed_rule_pack(d, v); });
}

SignedRulePack read_signed_rule_pack_content(const json::Value& v) { return read_signed_rule_pack(json::Decoder::buffered(), v); }

// The YAML readers take the schema directly and need no Decoder; read_yaml_mapping builds the
// "expected struct" message from the schema's name.
RulePack read_rule_pack_yaml(std::string_view text) { return read_yaml_text(text, rule_pack_schema()); }

SignedRulePack read_signed_rule_pack_yaml(std::string_view text) { return read_yaml_text(text, signed_rule_pack_schema()); }

// ---- Writers --------------------------------------------------------------------------------

json::Value to_value(const RulePack& pack) { return doc::to_value(rule_pack_schema(), pack); }

// Goes through part_to_value, which sorts the members at every depth, whereas to_value keeps the
// order of the schema lines.
json::Value rule_pack_to_value(const RulePack& pack) { return part_to_value(rule_pack_schema(), pack); }

// The compact and indented forms start from the same declared-order value and differ only in
// layout, so `format` comes first in both.
std::string write_rule_pack_compact(const RulePack& pack) { return json::compact(to_value(pack)); }

std::string write_rule_pack_pretty(const RulePack& pack) { return json::indented(to_value(pack)); }

std::string to_canonical_json(const RulePack& pack) { return json::canonical(to_value(pack)); }

// Hashes the canonical text, not the text that was read, so the same package has one digest
// whether it came from YAML or JSON.
std::string rule_pack_digest(const RulePack& pack) { return crypto::sha256_hex(to_canonical_json(pack)); }

// Sorting changes the order seen here: body, signer, signature becomes body, signature, signer.
json::Value signed_rule_pack_to_value(const SignedRulePack& pack) { return part_to_value(signed_rule_pack_schema(), pack); }

std::string write_signed_rule_pack_compact(const SignedRulePack& pack) {
    return json::compact(doc::to_value(signed_rule_pack_schema(), pack));
}

std::string write_signed_rule_pack_pretty(const SignedRulePack& pack) {
    return json::indented(doc::to_value(signed_rule_pack_schema(), pack));
}

// Covers the envelope as well as the body, and is the text whose size verify_signed_rule_pack
// limits. The signature itself is made over to_canonical_json of the body alone.
std::string write_signed_rule_pack_canonical(const SignedRulePack& pack) {
    return json::canonical(doc::to_value(signed_rule_pack_schema(), pack));
}

}  // namespace vantrel::rules
