/*
 * Defines the document form of an export rule and the limits a rule must keep beyond that form.
 * The schema turns format and grouping names into enum values by way of the two name lists, and
 * leaves only required_fields optional. validate_export_rule then checks a filled rule and throws
 * Error at the first fault, so the order of its tests decides which message is seen.
 */
#include "rules/export_rule.h"

#include "base/error.h"
#include "model/text.h"

namespace vantrel::rules {

const std::vector<std::string_view>& group_by_names() {
    static const std::vector<std::string_view> names{"station_call", "utc_date", "local_reference", "activity"};
    return names;
}

const std::vector<std::string_view>& output_format_names() {
    static const std::vector<std::string_view> names{"adif"};
    return names;
}

const doc::Schema<ExportRule>& export_rule_schema() {
    using namespace doc;
    static const Schema<ExportRule> schema{
        "ExportRule",
        {
            required("id", &ExportRule::id, text()),
            required("name", &ExportRule::name, text()),
            required("format", &ExportRule::format, enumeration<OutputFormat>(output_format_names())),
            required("group_by", &ExportRule::group_by, list(enumeration<GroupBy>(group_by_names()))),
            defaulted("required_fields", &ExportRule::required_fields, list(text())),
        }};
    return schema;
}

namespace {

bool id_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool field_byte(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// Compares each entry with those before it, which is quadratic; the callers test the list's size
// first, so at most 32 entries get here.
template <class T>
bool has_repeat(const std::vector<T>& xs) {
    for (size_t i = 0; i < xs.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (xs[i] == xs[j]) return true;
    return false;
}

template <class T>
bool contains(const std::vector<T>& xs, const T& x) {
    for (const T& y : xs)
        if (y == x) return true;
    return false;
}

}  // namespace

void validate_export_rule(const ExportRule& rule, const std::optional<std::string>& reference_program) {
    if (rule.id.empty() || rule.id.size() > 64) throw Error("invalid export recipe id");
    for (char c : rule.id)
        if (!id_byte(c)) throw Error("invalid export recipe id");
    // Blank names are detected on the trimmed text, but the limit of 128 counts the bytes of the
    // name as given.
    if (model::trim_unicode_whitespace(rule.name).empty() || rule.name.size() > 128) throw Error("invalid export recipe name");
    // This also refuses an empty grouping.
    if (!contains(rule.group_by, GroupBy::StationCall)) throw Error("export must group by station_call");
    if (rule.group_by.size() > 4 || has_repeat(rule.group_by)) throw Error("invalid export grouping");
    // Grouping by local reference needs a program to say which references count.
    if (contains(rule.group_by, GroupBy::LocalReference) && !reference_program)
        throw Error("local_reference grouping requires reference_program");
    if (rule.required_fields.size() > 32 || has_repeat(rule.required_fields)) throw Error("invalid required fields");
    for (const std::string& field : rule.required_fields) {
        if (field.empty() || field.size() > 64) throw Error("invalid required ADIF field");
        for (char c : field)
            if (!field_byte(c)) throw Error("invalid required ADIF field");
        // Matches at the start of the name only. No case folding is needed, since field_byte has
        // already refused lower-case letters.
        if (field.rfind("APP_VANTREL_", 0) == 0) throw Error("internal metadata is not an export requirement");
    }
}

}  // namespace vantrel::rules
