/*
 * Reads field declarations out of an ADIF header, keeps them as JSON and writes them back as
 * header fields. Both ways in, `header_userdefs` and `parse_userdefs`, apply the same checks to
 * name, limits and type, then add each entry through `merge_userdefs`, so their lists hold one
 * entry per name whatever its letter case. `write_userdef_header` and `write_userdefs` check
 * nothing themselves and put out what they are given. No state is shared between calls.
 */
#include "adif/userdef.h"

#include <algorithm>

#include "adif/writer.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "model/text.h"
#include "base/ascii.h"

namespace vantrel::adif {
namespace {

constexpr size_t npos = std::string_view::npos;

// A name a field specifier can hold and a reader will take back as the same field.
bool usable_name(std::string_view name) {
    // An empty name is refused here, which also drops JSON items whose name is missing or not a
    // string.
    if (name.empty()) return false;
    for (char c : name) {
        const auto b = static_cast<unsigned char>(c);
        // Blanks, control bytes and everything from 0x7F up are refused, so a name is printable
        // ASCII. The listed marks delimit a specifier or the limits. The cast matters because a
        // plain `char` may be negative for UTF-8 bytes.
        if (b <= ' ' || b >= 0x7F || c == '<' || c == '>' || c == ':' || c == ',' || c == '{' || c == '}') return false;
    }
    return true;
}

// Commas and colons may stay, as in `S,M,L` and `5:20`; a brace or angle bracket would blur where
// the limits or the field end.
bool usable_limits(std::string_view limits) { return limits.find_first_of("<>{}\r\n") == npos; }

bool is_userdef(std::string_view name) {
    // The size test asks for at least one character after the prefix; without it a bare `USERDEF`
    // would pass, since `all_of` is true for an empty range.
    if (name.size() <= 7 || ascii_upper(name.substr(0, 7)) != "USERDEF") return false;
    return std::all_of(name.begin() + 7, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "Name" or "Name,{limits}".
std::optional<UserDefinedField> declaration(std::string_view value, std::string_view type) {
    UserDefinedField field;
    // Only the first comma splits, so `SweaterSize,{S,M,L}` gives the name `SweaterSize` and the
    // rest `{S,M,L}`. Without a comma, `substr(0, npos)` takes the whole value as the name.
    const size_t comma = value.find(',');
    field.name = std::string(model::trim_unicode_whitespace(value.substr(0, comma)));
    if (comma != npos) {
        std::string_view rest = model::trim_unicode_whitespace(value.substr(comma + 1));
        // Braces come off only as a pair. A single one left behind makes `usable_limits` refuse
        // the whole declaration.
        if (rest.size() >= 2 && rest.front() == '{' && rest.back() == '}') rest = rest.substr(1, rest.size() - 2);
        field.limits = std::string(model::trim_unicode_whitespace(rest));
    }
    field.type = ascii_upper(model::trim_unicode_whitespace(type));
    // The `S` stands in for an empty type during the check only; the field keeps its empty type.
    if (!usable_name(field.name) || !usable_limits(field.limits) || !usable_name(field.type.empty() ? "S" : field.type))
        return std::nullopt;
    return field;
}

}  // namespace

std::vector<UserDefinedField> header_userdefs(std::string_view text) {
    std::vector<UserDefinedField> out;
    const std::string_view start = model::trim_unicode_whitespace(text);
    // The trimmed view serves this test alone: text whose first visible character is `<` starts
    // straight with fields. The scan below runs over the untrimmed `text`.
    if (start.empty() || start.front() == '<') return out;  // no header
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t lt = text.find('<', pos);
        if (lt == npos) break;
        const size_t gt = text.find('>', lt + 1);
        if (gt == npos) break;
        const std::string_view spec = text.substr(lt + 1, gt - lt - 1);
        const size_t colon = spec.find(':');
        const std::string_view name = model::trim_unicode_whitespace(spec.substr(0, colon));
        // An `EOR` ends the scan as well, so a header without its `EOH` does not lead the scan
        // past the first record.
        if (ascii_upper(name) == "EOH" || ascii_upper(name) == "EOR") break;
        pos = gt + 1;
        // A specifier without a length has no value to skip, so the scan goes on right after its
        // `>`.
        if (colon == npos) continue;
        std::string_view length_text = spec.substr(colon + 1), type;
        if (const size_t second = length_text.find(':'); second != npos) {
            type = length_text.substr(second + 1);
            length_text = length_text.substr(0, second);
        }
        length_text = model::trim_unicode_whitespace(length_text);
        // At most nine digits, all of them ASCII, keep `std::stoul` from throwing: 999999999 fits
        // even in a 32-bit `unsigned long`.
        if (length_text.empty() || length_text.size() > 9 ||
            !std::all_of(length_text.begin(), length_text.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const size_t length = std::min<size_t>(std::stoul(std::string(length_text)), text.size() - pos);
        const std::string_view value = text.substr(pos, length);
        // The value of every field is skipped, whatever its name, before the name is looked at;
        // otherwise a `<` inside a value would be taken for the next specifier.
        pos += length;
        if (!is_userdef(name)) continue;
        if (std::optional<UserDefinedField> field = declaration(value, type))
            out = merge_userdefs(std::move(out), {std::move(*field)});
    }
    return out;
}

std::vector<UserDefinedField> merge_userdefs(std::vector<UserDefinedField> known, const std::vector<UserDefinedField>& found) {
    for (const UserDefinedField& f : found) {
        const std::string key = ascii_upper(f.name);
        // Entries just added from `found` are searched too, so of two equal names in `found` the
        // later one wins.
        const auto same =
            std::find_if(known.begin(), known.end(), [&](const UserDefinedField& k) { return ascii_upper(k.name) == key; });
        if (same == known.end()) known.push_back(f);
        else *same = f;
    }
    return known;
}

std::string write_userdefs(const std::vector<UserDefinedField>& fields) {
    json::Value list = json::Value::array();
    for (const UserDefinedField& f : fields) {
        json::Value item = json::Value::object();
        item.add("name", json::Value::string(f.name));
        item.add("type", json::Value::string(f.type));
        item.add("limits", json::Value::string(f.limits));
        list.push(std::move(item));
    }
    return json::compact(list);
}

std::vector<UserDefinedField> parse_userdefs(std::string_view json_text) {
    std::vector<UserDefinedField> out;
    json::Value list;
    try {
        // The parser reports bad input by throwing; it is caught here so that unreadable text
        // gives an empty list.
        list = json::parse_value(json_text);
    } catch (const std::exception&) {
        return out;
    }
    if (!list.is_array()) return out;
    const auto text_of = [](const json::Value& item, std::string_view key) {
        const json::Value* v = item.find(key);
        return v && v->is_string() ? v->str : std::string();
    };
    for (const json::Value& item : list.items) {
        if (!item.is_object()) continue;
        UserDefinedField f{text_of(item, "name"), text_of(item, "type"), text_of(item, "limits")};
        // The checks match those of `declaration`, but nothing is trimmed or upper-cased here: a
        // type stored with a blank drops the item.
        if (!usable_name(f.name) || !usable_limits(f.limits) || !usable_name(f.type.empty() ? "S" : f.type)) continue;
        out = merge_userdefs(std::move(out), {std::move(f)});
    }
    return out;
}

void write_userdef_header(std::string& out, const std::vector<UserDefinedField>& fields) {
    size_t n = 0;
    for (const UserDefinedField& f : fields) {
        // The length written below counts the comma and braces too: `ShoeSize,{5:20}` is 15 bytes.
        const std::string value = f.limits.empty() ? f.name : f.name + ",{" + f.limits + "}";
        // The one header field that carries a type indicator: a reader learns the field's type from it.
        out += "<USERDEF" + std::to_string(++n) + ":" + std::to_string(value.size());
        if (!f.type.empty()) out += ":" + f.type;
        out += ">" + value;
    }
}

}  // namespace vantrel::adif
