/*
 * Turns a value tree into JSON text in four forms. Each form has a recursive writer that handles
 * arrays and objects itself and passes everything else to write_scalar, appending to a string as
 * it goes. compact and indented keep the members in their stored order with duplicates, while
 * canonical and sorted order them by key and let the last duplicate win. Keys and strings all go
 * through quote, where canonical throws on bytes that are not UTF-8 and the other three replace
 * them.
 */
#include "json/writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include "base/error.h"
#include "base/language.h"
#include "base/utf8.h"

namespace vantrel::json {

namespace {

enum class Broken { Refuse, Replace };

// Quotes `text`, escaping as the canonical form does and keeping every well-formed UTF-8
// sequence's bytes as they are. Returns false, with `out` as it was, at the first byte that
// is not UTF-8.
bool quote_well_formed(std::string& out, std::string_view text) {
    static const char* hex = "0123456789abcdef";
    const size_t start = out.size();
    out += '"';
    // Start of the bytes not yet copied. They are flushed in one piece when an escape is needed:
    // for a"b the loop copies `a` at i = 1, adds \" and sets run to 2, and `b` is copied after the
    // loop.
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const size_t n = utf8_sequence(text, i);
            if (n == 0) {
                // Takes back the opening quote and whatever was copied, so that the caller can try
                // again on the same buffer.
                out.resize(start);
                return false;
            }
            // The loop's own increment supplies the last step past the sequence. Its bytes stay in
            // the pending run and are copied unchanged.
            i += n - 1;
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
        }
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
    return true;
}

// Well-formed text is done in a single pass with no copy. Only a failure leads to the repair, and
// the second call needs no check because utf8_lossy returns well-formed UTF-8.
void quote(std::string& out, std::string_view text, Broken broken) {
    if (quote_well_formed(out, text)) return;
    if (broken == Broken::Refuse)
        throw Error(bilingual("tekst zawiera bajty spoza UTF-8, więc nie może zostać podpisany ani policzony",
                              "a text holds bytes that are not UTF-8, so it cannot be signed or hashed"));
    quote_well_formed(out, utf8_lossy(text));
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) { quote(out, text, Broken::Refuse); }

void append_quoted_lossy(std::string& out, std::string_view text) { quote(out, text, Broken::Replace); }

void append_u64(std::string& out, uint64_t value) {
    // The largest uint64_t, 18446744073709551615, has exactly 20 digits, so the conversion cannot
    // run out of room.
    char buf[20];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, static_cast<size_t>(r.ptr - buf));
}

namespace {

// Shortest round-trip digits and the decimal exponent: value = 0.d1d2...dn × 10^kk.
void shortest_digits(double v, std::string& digits, int& kk) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
    size_t e = s.find('e');
    digits.clear();
    for (char c : s.substr(0, e))
        if (c >= '0' && c <= '9') digits += c;
    // The exponent belongs to a form with one digit before the point, so moving the point in front
    // of all digits adds one. For 12.5 the text is 1.25e+01, which gives the digits 125 and kk =
    // 2.
    int exp = std::stoi(std::string(s.substr(e + 1)));
    kk = exp + 1;
}

}  // namespace

// Lays the shortest digits out as a plain decimal or with an exponent, depending on kk, the
// position of the decimal point. JSON has no infinity or NaN, so both become null.
std::string format_double(double v) {
    if (!std::isfinite(v)) return "null";
    std::string out;
    // signbit also catches negative zero, which a comparison with 0 would miss, so it is written
    // as -0.0.
    if (std::signbit(v)) {
        out += '-';
        v = -v;
    }
    if (v == 0) return out + "0.0";
    std::string d;
    int kk;
    shortest_digits(v, d, kk);
    const int length = static_cast<int>(d.size());
    // How many zeros a whole number needs after its digits; negative when some digits belong
    // behind the point.
    const int k = kk - length;
    // Whole numbers keep a .0, which marks them as floating point: 1500 has digits 15, kk = 4 and
    // k = 2, giving 1500.0. The limit on kk makes 1e15 the last power of ten written in full; 1e16
    // takes the exponent form.
    if (0 <= k && kk <= 16) {
        out += d;
        out.append(static_cast<size_t>(k), '0');
        out += ".0";
    } else if (0 < kk && kk <= 16) {
        out += d.substr(0, static_cast<size_t>(kk));
        out += '.';
        out += d.substr(static_cast<size_t>(kk));
    } else if (-5 < kk && kk <= 0) {
        // For 0.00015 the digits are 15 and kk = -3, so three zeros go in between. 0.00001 has kk
        // = -4 and still fits here, while 0.000001 has -5 and becomes 1e-6.
        out += "0.";
        out.append(static_cast<size_t>(-kk), '0');
        out += d;
    } else if (length == 1) {
        out += d;
        out += 'e';
        out += std::to_string(kk - 1);
    } else {
        // The point goes back behind the first digit, so the exponent is kk - 1: digits 125 with
        // kk = 21 give 1.25e20, with no plus sign.
        out += d[0];
        out += '.';
        out += d.substr(1);
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

namespace {

// Arrays and objects must be handled by the caller, since the default branch writes nothing for
// them. `broken` matters only for strings; raw text is copied as it stands under either setting.
void write_scalar(std::string& out, const Value& v, Broken broken) {
    switch (v.type) {
        case Type::Null:
        case Type::Invalid: out += "null"; break;
        case Type::Bool: out += v.boolean ? "true" : "false"; break;
        case Type::U64: append_u64(out, v.u64); break;
        case Type::I64: out += std::to_string(v.i64); break;
        case Type::F64: out += format_double(v.f64); break;
        case Type::String: quote(out, v.str, broken); break;
        case Type::Raw: out += v.str; break;
        default: break;
    }
}

void write_compact(std::string& out, const Value& v) {
    if (v.type == Type::Array) {
        out += '[';
        for (size_t i = 0; i < v.items.size(); ++i) {
            if (i) out += ',';
            write_compact(out, v.items[i]);
        }
        out += ']';
    } else if (v.type == Type::Object) {
        out += '{';
        bool first = true;
        for (const Member& m : v.members) {
            if (!first) out += ',';
            first = false;
            quote(out, m.key, Broken::Replace);
            out += ':';
            write_compact(out, m.value);
        }
        out += '}';
    } else {
        write_scalar(out, v, Broken::Replace);
    }
}

void write_canonical(std::string& out, const Value& v) {
    if (v.type == Type::Array) {
        out += '[';
        for (size_t i = 0; i < v.items.size(); ++i) {
            if (i) out += ',';
            write_canonical(out, v.items[i]);
        }
        out += ']';
    } else if (v.type == Type::Object) {
        // Members keyed by their rendered key; a repeated key keeps its place, the later value wins.
        std::map<std::string, std::string> members;
        for (const Member& m : v.members) {
            std::string key;
            append_quoted(key, m.key);
            std::string value;
            write_canonical(value, m.value);
            // Because the map orders rendered keys, the closing quote takes part in the
            // comparison: "a!" comes before "a", as `!` is a smaller byte than the quote. An
            // earlier duplicate is rendered before it is overwritten, so broken bytes in it still
            // throw.
            members[std::move(key)] = std::move(value);
        }
        out += '{';
        bool first = true;
        for (const auto& [key, value] : members) {
            if (!first) out += ',';
            first = false;
            out += key;
            out += ':';
            out += value;
        }
        out += '}';
    } else {
        write_scalar(out, v, Broken::Refuse);
    }
}

void write_sorted(std::string& out, const Value& v) {
    if (v.type == Type::Array) {
        out += '[';
        for (size_t i = 0; i < v.items.size(); ++i) {
            if (i) out += ',';
            write_sorted(out, v.items[i]);
        }
        out += ']';
    } else if (v.type == Type::Object) {
        std::map<std::string_view, const Value*> members;
        // The map borrows the keys and points at the values inside `v`, so nothing is copied and
        // `v` must stay unchanged until the loop below ends. Order is decided by the stored key,
        // before escaping or replacement.
        for (const Member& m : v.members) members[m.key] = &m.value;
        out += '{';
        bool first = true;
        for (const auto& [key, value] : members) {
            if (!first) out += ',';
            first = false;
            quote(out, key, Broken::Replace);
            out += ':';
            write_sorted(out, *value);
        }
        out += '}';
    } else {
        write_scalar(out, v, Broken::Replace);
    }
}

// `level` is the depth of the value being written: its children go one level deeper and its
// closing bracket returns to its own, at two spaces each. Empty arrays and objects stay on one
// line.
void write_indented(std::string& out, const Value& v, size_t level) {
    auto newline = [&](size_t l) {
        out += '\n';
        out.append(l * 2, ' ');
    };
    if (v.type == Type::Array) {
        if (v.items.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        for (size_t i = 0; i < v.items.size(); ++i) {
            if (i) out += ',';
            newline(level + 1);
            write_indented(out, v.items[i], level + 1);
        }
        newline(level);
        out += ']';
    } else if (v.type == Type::Object) {
        if (v.members.empty()) {
            out += "{}";
            return;
        }
        out += '{';
        bool first = true;
        for (const Member& m : v.members) {
            if (!first) out += ',';
            first = false;
            newline(level + 1);
            quote(out, m.key, Broken::Replace);
            out += ": ";
            write_indented(out, m.value, level + 1);
        }
        newline(level);
        out += '}';
    } else {
        write_scalar(out, v, Broken::Replace);
    }
}

}  // namespace

std::string compact(const Value& value) {
    std::string out;
    write_compact(out, value);
    return out;
}

std::string canonical(const Value& value) {
    std::string out;
    write_canonical(out, value);
    return out;
}

// A raw value gives up its string without a copy, which leaves the caller's value with moved-from
// text. The cast selects the const overload for every other kind.
std::string sorted(Value&& value) {
    if (value.type == Type::Raw) return std::move(value.str);
    return sorted(static_cast<const Value&>(value));
}

std::string sorted(const Value& value) {
    std::string out;
    write_sorted(out, value);
    return out;
}

std::string indented(const Value& value) {
    std::string out;
    write_indented(out, value, 0);
    return out;
}

}  // namespace vantrel::json
