/*
 * Turns parsed JSON values into C++ types and throws Error with a worded message when a value does
 * not fit. Each typed reader calls check first, then tests the type, and reports a mismatch
 * through invalid_type or invalid_value, which word it with found and pass it to fail_at. That
 * method adds a position from the document, or from the fixed offset of a buffered decoder, when
 * there is one. Damaged or cut-off input goes to syntax_error instead, which repeats the
 * document's own error if it has one.
 */
#include "json/decode.h"

#include <charconv>
#include <cmath>

#include "json/writer.h"

namespace vantrel::json {

// Two names read "`a` or `b`"; three or more read "one of `a`, `b`, `c`".
std::string expected_names(const std::vector<std::string_view>& names) {
    auto quoted = [](std::string_view n) { return "`" + std::string(n) + "`"; };
    if (names.empty()) return "nothing";
    if (names.size() == 1) return quoted(names[0]);
    if (names.size() == 2) return quoted(names[0]) + " or " + quoted(names[1]);
    std::string out = "one of ";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += quoted(names[i]);
    }
    return out;
}

namespace {

// A string as a debugging text: quoted, with quotes, backslashes and control characters escaped.
std::string debug_quoted(std::string_view s) {
    static const char* hex = "0123456789abcdef";
    std::string out = "\"";
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case 0: out += "\\0"; continue;
            default: break;
        }
        if (c < 0x20 || c == 0x7F) {
            out += "\\u{";
            if (c >= 16) out += hex[c >> 4];
            out += hex[c & 15];
            out += "}";
        } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
            unsigned char d = static_cast<unsigned char>(s[i + 1]);
            out += "\\u{";
            out += hex[d >> 4];
            out += hex[d & 15];
            out += "}";
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

// A double in plain positional notation (never an exponent), with ".0" when whole.
std::string positional_double(double v) {
    if (!std::isfinite(v)) return std::isnan(v) ? "NaN" : (v < 0 ? "-inf" : "inf");
    std::string out;
    // signbit also catches negative zero, which v < 0 would miss; it prints as -0.0.
    if (std::signbit(v)) {
        out += '-';
        v = -v;
    }
    if (v == 0) return out + "0.0";
    char buf[64];
    // Without a precision, to_chars writes the shortest digits that read back as the same double.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
    size_t e = s.find('e');
    std::string digits;
    for (char c : s.substr(0, e))
        if (c >= '0' && c <= '9') digits += c;
    // kk is the place of the point within digits, the value being 0.digits times 10^kk. 1.5e-7 has
    // digits 15 and kk -6, giving 0.00000015; 12.5 has digits 125 and kk 2; 1e21 has kk 22, so 21
    // zeros follow the 1.
    int kk = std::stoi(std::string(s.substr(e + 1))) + 1;
    const int n = static_cast<int>(digits.size());
    if (kk <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-kk), '0');
        out += digits;
    } else if (kk >= n) {
        out += digits;
        out.append(static_cast<size_t>(kk - n), '0');
        out += ".0";
    } else {
        out += digits.substr(0, static_cast<size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<size_t>(kk));
    }
    return out;
}

}  // namespace

Decoder Decoder::buffered(std::string_view source, size_t fixed_offset) {
    Decoder d;
    d.source_ = source;
    d.fixed_offset_ = fixed_offset;
    // With an empty source there is nothing to count a position in, so messages go out without
    // one.
    d.has_fixed_ = !source.empty();
    return d;
}

std::string Decoder::found(const Value& v) const {
    switch (v.type) {
        case Type::Null: return (text_mode() || null_spelled_out_) ? "null" : "unit value";
        case Type::Bool: return std::string("boolean `") + (v.boolean ? "true" : "false") + "`";
        case Type::U64: return "integer `" + std::to_string(v.u64) + "`";
        case Type::I64: return "integer `" + std::to_string(v.i64) + "`";
        case Type::F64: return "floating point `" + (text_mode() ? format_double(v.f64) : positional_double(v.f64)) + "`";
        case Type::String: return "string " + debug_quoted(v.str);
        case Type::Array: return "sequence";
        case Type::Object: return "map";
        case Type::Invalid: return "invalid";
        case Type::Raw: return "raw value";
    }
    return "value";
}

// Throws on each path, so the readers need no return after a failed test. The document's position
// comes first, then the fixed one, then the bare message.
void Decoder::fail_at(std::string message, size_t offset) const {
    if (doc_) throw Error(message + position_suffix(doc_->text, offset));
    if (has_fixed_) throw Error(message + position_suffix(source_, fixed_offset_));
    throw Error(std::move(message));
}

// Arrays and objects are reported where they start, other values where they end.
size_t Decoder::report_offset(const Value& v) const {
    return (v.type == Type::Array || v.type == Type::Object) ? v.start : v.end;
}

void Decoder::invalid_type(const Value& v, std::string_view expected) const {
    check(v);
    fail_at("invalid type: " + found(v) + ", expected " + std::string(expected), report_offset(v));
}

void Decoder::invalid_value(const Value& v, std::string_view expected) const {
    check(v);
    fail_at("invalid value: " + found(v) + ", expected " + std::string(expected), report_offset(v));
}

void Decoder::invalid_length(size_t n, std::string_view expected, size_t offset) const {
    fail_at("invalid length " + std::to_string(n) + ", expected " + std::string(expected), offset);
}

void Decoder::syntax_error() const {
    if (doc_ && doc_->error) throw Error(doc_->error->text(doc_->text));
    throw Error("malformed JSON value");
}

// The array must hold more than declared items, since the first one beyond is indexed at once.
void Decoder::surplus_element(const Value& array, size_t declared) const {
    const Value& extra = array.items[declared];
    if (text_mode()) {
        // A trailing comma or an early end of the text also shows up as a surplus item, an invalid
        // one, and there the parser's own error is the one to report. rfind with position 0 is a
        // prefix test.
        if (extra.type == Type::Invalid && doc_->error &&
            (doc_->error->message == "trailing comma" || doc_->error->message.rfind("EOF", 0) == 0))
            syntax_error();
        fail_at("trailing characters", std::min<size_t>(doc_->text.size(), extra.start + 1));
    }
    // Three items where two are declared read "invalid length 3, expected 2 elements in sequence".
    invalid_length(array.items.size(),
                   std::to_string(declared) + (declared == 1 ? " element in sequence" : " elements in sequence"), array.end);
}

// For a value whose content is not wanted: its type does not matter, but broken or cut-off input
// still throws.
void Decoder::skip(const Value& v) const {
    if (v.type == Type::Invalid || v.truncated) syntax_error();
}

std::string Decoder::text(const Value& v) const {
    check(v);
    if (v.type != Type::String) invalid_type(v, "a string");
    return v.str;
}

bool Decoder::boolean(const Value& v) const {
    check(v);
    if (v.type != Type::Bool) invalid_type(v, "a boolean");
    return v.boolean;
}

// An integer that does not fit is an invalid value, anything else an invalid type. With max 255,
// 300 is the former and a string the latter; a value held as I64 is refused whatever its number.
uint64_t Decoder::unsigned_int(const Value& v, uint64_t max, std::string_view type_name) const {
    check(v);
    if (v.type == Type::U64) {
        if (v.u64 > max) invalid_value(v, type_name);
        return v.u64;
    }
    if (v.type == Type::I64) invalid_value(v, type_name);
    invalid_type(v, type_name);
}

int64_t Decoder::signed_int(const Value& v, int64_t min, int64_t max, std::string_view type_name) const {
    check(v);
    if (v.type == Type::U64) {
        // Relies on min <= 0 <= max: the cast would turn a negative max into a huge bound, and min
        // is not compared on this branch.
        if (v.u64 > static_cast<uint64_t>(max)) invalid_value(v, type_name);
        return static_cast<int64_t>(v.u64);
    }
    if (v.type == Type::I64) {
        if (v.i64 < min || v.i64 > max) invalid_value(v, type_name);
        return v.i64;
    }
    invalid_type(v, type_name);
}

Uuid Decoder::uuid(const Value& v) const {
    check(v);
    if (v.type != Type::String) invalid_type(v, "a formatted UUID string");
    Uuid out;
    // An empty reason means success, and out then holds the result.
    std::string reason = Uuid::parse_error(v.str, &out);
    if (!reason.empty()) fail_at("UUID parsing failed: " + reason, v.end);
    return out;
}

size_t Decoder::variant(const Value& v, const std::vector<std::string_view>& names) const {
    check(v);
    // Gives the index of the first equal name, so the order of names is what the caller's result
    // refers to. An unknown name throws.
    auto lookup = [&](const std::string& name, size_t offset) -> size_t {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return i;
        fail_at("unknown variant `" + name + "`, " +
                    (names.empty() ? std::string("there are no variants") : "expected " + expected_names(names)),
                offset);
    };
    if (v.type == Type::String) return lookup(v.str, v.end);
    if (v.type == Type::Object) {
        if (!v.members.empty() && !v.members[0].key_valid) syntax_error();
        if (v.members.size() == 1 && !v.truncated) {
            const Member& m = v.members[0];
            // The name is looked up before the value is tested, so an unknown variant is reported
            // ahead of a wrong content.
            size_t index = lookup(m.key, m.key_end);
            check(m.value);
            // Buffered content takes an empty map as unit too; a value read from text does not.
            const bool empty_map = !text_mode() && m.value.type == Type::Object && m.value.members.empty() && !m.value.truncated;
            if (m.value.type != Type::Null && !empty_map) invalid_type(m.value, "unit");
            return index;
        }
        if (v.truncated) {
            // Reading stopped inside: the first member decides as far as it was read.
            const Member& m = v.members[0];
            lookup(m.key, m.key_end);
            syntax_error();
        }
        // Reached by a complete map that is empty or has two or more members.
        invalid_value(v, "map with a single key");
    }
    invalid_type(v, "string or map");
}

// Hands out the items by reference, so v has to outlive the use of the result.
const std::vector<Value>& Decoder::sequence(const Value& v) const {
    check(v);
    if (v.type != Type::Array) invalid_type(v, "a sequence");
    return v.items;
}

std::map<std::string, std::string> Decoder::string_map(const Value& v, std::string_view expected) const {
    check(v);
    if (v.type != Type::Object) invalid_type(v, expected);
    std::map<std::string, std::string> out;
    for (const Member& m : v.members) {
        if (!m.key_valid) syntax_error();
        // A repeated key overwrites the earlier entry, so the last one wins.
        out[m.key] = text(m.value);
    }
    // Tested after the loop, so a wrong type among the members already read is reported before the
    // cut-off.
    if (v.truncated) syntax_error();
    return out;
}

}  // namespace vantrel::json
