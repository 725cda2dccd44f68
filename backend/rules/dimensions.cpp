/*
 * Turns one contact into the texts it counts under in a given scoring dimension. dimension_values
 * picks the source by field: plain members, references of one side, grid squares, a number, a
 * normalized field or a callsign prefix. The result may hold no text, one or several, and an empty
 * list means the contact has no value there. The callsign prefix is worked out by splitting at
 * slashes and testing the parts with base_prefix, which expects upper-case text.
 */
#include "rules/dimensions.h"

#include <algorithm>
#include <set>

#include "model/text.h"
#include "base/ascii.h"
#include "rules/confirmation.h"
#include "rules/validate.h"

namespace vantrel::rules {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return c >= 'A' && c <= 'Z'; }

// Codes are upper-cased so that spellings differing in case meet as one value. Repeats are kept;
// the evaluator's sets absorb them.
std::vector<std::string> references(const RulePack& pack, const model::Qso& qso, model::Side side) {
    std::vector<std::string> out;
    if (!pack.reference_program) return out;
    for (const model::Reference& r : qso.references)
        if (r.side == side && reference_program_matches(*pack.reference_program, r.program)) out.push_back(ascii_upper(r.code));
    return out;
}

}  // namespace

// "SP9ABC" gives "SP9"; "SP9" alone gives nullopt, because no letter follows its digit. That
// difference lets wpx_prefix tell a full call from a bare prefix.
std::optional<std::string> base_prefix(std::string_view part) {
    const size_t last = part.find_last_of("0123456789");
    if (last == std::string_view::npos || last + 1 == part.size()) return std::nullopt;
    for (size_t i = last + 1; i < part.size(); ++i)
        if (!is_letter(part[i])) return std::nullopt;
    return std::string(part.substr(0, last + 1));
}

std::optional<std::string> wpx_prefix(std::string_view call) {
    const std::string text = ascii_upper(model::trim_unicode_whitespace(call));
    if (text.empty()) return std::nullopt;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return is_letter(c) || is_digit(c) || c == '/'; }))
        return std::nullopt;
    static const std::set<std::string_view> designators = {"P", "M", "A", "E", "J", "MM", "AM", "LH", "QRP", "QRPP"};
    std::vector<std::string> parts;
    std::string_view rest = text;
    for (;;) {
        const size_t slash = rest.find('/');
        const std::string_view p = rest.substr(0, slash);
        // Empty parts and operating suffixes are dropped, so "SP9ABC/P" is left with one part and
        // reads like "SP9ABC".
        if (!p.empty() && !designators.count(p)) parts.emplace_back(p);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    if (parts.empty() || parts.size() >= 3) return std::nullopt;
    if (parts.size() == 1) return base_prefix(parts[0]);
    const auto b0 = base_prefix(parts[0]), b1 = base_prefix(parts[1]);
    if (!b0 && !b1) return std::nullopt;
    size_t call_index;
    // When both parts look like calls, the longer is taken as the call and a tie goes to the
    // first. In "DL1A/SP9ABC" the call is "SP9ABC" and the result comes from "DL1A", as "DL1".
    if (b0 && b1) call_index = parts[1].size() > parts[0].size() ? 1 : 0;
    else call_index = b0 ? 0 : 1;
    const std::string& other = parts[1 - call_index];
    const std::string call_base = *base_prefix(parts[call_index]);
    // A purely numeric part replaces the call's own number: "SP9ABC/2" has the base "SP9", the
    // stem "SP" and the result "SP2".
    if (std::all_of(other.begin(), other.end(), is_digit)) {
        std::string stem = call_base;
        while (!stem.empty() && is_digit(stem.back())) stem.pop_back();
        return stem + other;
    }
    const size_t last = other.find_last_of("0123456789");
    if (last != std::string::npos) return other.substr(0, last + 1);
    // A prefix without any digit gets a zero: "DL/SP9ABC" gives "DL0".
    return other + "0";
}

bool reference_program_matches(std::string_view pack_program, std::string_view reference_program) {
    if (ascii_upper(pack_program) == ascii_upper(reference_program)) return true;
    // The wider match works one way: a "WWFF" package accepts a "SPFF" reference, but a "SPFF"
    // package does not accept a "WWFF" one.
    if (ascii_upper(pack_program) == "WWFF") return is_wwff_program(reference_program);
    return false;
}

std::optional<std::vector<std::string>> counted_field_values(const FieldValues& values) {
    // A range takes precedence over a list and includes both ends, so 1 to 3 gives "1", "2", "3".
    // With neither, nullopt says that the values can't be listed.
    if (values.range) {
        std::vector<std::string> out;
        for (uint64_t n = (*values.range)[0]; n <= (*values.range)[1]; ++n) out.push_back(std::to_string(n));
        return out;
    }
    if (!values.list.empty()) return values.list;
    return std::nullopt;
}

std::vector<std::string> dimension_values(Field field, const RulePack& pack, const model::Qso& qso) {
    auto one = [](std::optional<std::string> v) {
        return v ? std::vector<std::string>{std::move(*v)} : std::vector<std::string>{};
    };
    switch (field) {
        case Field::Dxcc: return one(adif_field(qso, "DXCC"));
        case Field::RemoteCall: return {qso.call};
        case Field::StationCall: return {qso.station_callsign};
        case Field::Band: return {qso.band};
        case Field::Mode: return {qso.mode};
        // The date is cut from the stored text, "2024-05-01T12:00:00Z" giving "2024-05-01", with
        // no time conversion.
        case Field::UtcDate: return {qso.start_utc.substr(0, 10)};
        case Field::LocalReference: return references(pack, qso, model::Side::Local);
        case Field::RemoteReference: return references(pack, qso, model::Side::Remote);
        case Field::Gridsquare: return qso_grid_squares(qso);
        case Field::CountedField: {
            if (!pack.field) return {};
            const auto it = qso.fields.find(pack.field->adif);
            if (it == qso.fields.end()) return {};
            return one(normalize_counted_value(*pack.field, it->second));
        }
        case Field::WpxPrefix: return one(wpx_prefix(qso.call));
    }
    return {};
}

}  // namespace vantrel::rules
