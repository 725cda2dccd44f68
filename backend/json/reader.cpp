/*
 * Turns JSON text into a tree of values in two passes. A light scan counts what each bracket pair
 * holds; then a recursive parser builds the tree, reserving each container's room from those
 * counts, taken in the order the brackets open. A syntax error is not thrown while parsing: it is
 * stored in the document, and a marker or a truncated container stands where reading stopped. A
 * decoder walking the tree thus reports a wrong field that comes earlier before it reaches the
 * syntax error.
 */
#include "json/reader.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <algorithm>

#include "base/error.h"
#include "base/utf8.h"
#include "json/value_count.h"

namespace vantrel::json {

Position position_at(std::string_view text, size_t offset) {
    if (offset > text.size()) offset = text.size();
    size_t start_of_line = 0;
    size_t line = 1;
    for (size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            start_of_line = i + 1;
        }
    }
    return Position{line, offset - start_of_line};
}

std::string position_suffix(std::string_view text, size_t offset) {
    Position p = position_at(text, offset);
    return " at line " + std::to_string(p.line) + " column " + std::to_string(p.column);
}

namespace {

// Walks the brackets and strings of a text without reading it: `open(object)` as a list opens,
// giving a tag for it, `close(tag, n)` with the count of its items or members as it closes,
// `string(length)` with the raw length of each string. Stops at the nesting budget or at a
// bracket that closes nothing.
template <class Visit>
void walk_lists(std::string_view s, int depth, Visit& visit) {
    struct Open {
        size_t tag;
        uint32_t commas = 0;
        bool any = false;
    };
    std::vector<Open> open;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') continue;
        if (c == ']' || c == '}') {
            if (open.empty()) break;
            // Items are commas plus one: `[1,2]` closes with 2, while `[]`, where `any` was not
            // set, closes with 0. Whether the bracket matches the one that opened is left to the
            // parser.
            visit.close(open.back().tag, open.back().any ? open.back().commas + 1 : 0);
            open.pop_back();
            continue;
        }
        // Done before a new list is pushed, so that a nested bracket counts as content of the list
        // around it: in `[[]]` the outer list gets 1, the inner 0.
        if (!open.empty()) {
            if (c == ',') ++open.back().commas;
            else open.back().any = true;
        }
        if (c == '"') {
            const size_t from = i + 1;
            // Brackets and commas inside a string must not be counted. Stepping over the byte
            // after a backslash keeps an escaped quote from ending the string, and may carry `i`
            // past the end, hence the `min` below.
            for (++i; i < s.size() && s[i] != '"'; ++i)
                if (s[i] == '\\') ++i;
            visit.string(std::min(i, s.size()) - from);
        } else if (c == '[' || c == '{') {
            // For a positive depth this is the limit of Parser::enter, so both stop at the same
            // bracket: a depth of 3 lets two lists nest and stops at the third.
            if (open.size() + 1 >= static_cast<size_t>(std::max(depth, 1))) break;
            open.push_back(Open{visit.open(c == '{')});
        }
    }
}

// How many items or members each array and object of the text holds, in the order their
// brackets open: the reader gives each its room at once. Grown one item at a time, a list held
// up to three times its size while it moved (a Value is over a hundred bytes and `[0,0,…]`
// has one per two bytes of text). Only a hint: past a syntax error or the nesting budget the
// counts may be wrong or missing, which costs nothing but room.
std::vector<uint32_t> count_items(std::string_view s, int depth) {
    // A slot is taken as the bracket opens and filled as it closes, so the order is that of
    // opening: `[[1],2]` gives 2, 1. A list left open keeps 0.
    struct Counts {
        std::vector<uint32_t> counts;
        size_t open(bool) {
            counts.push_back(0);
            return counts.size() - 1;
        }
        void close(size_t slot, size_t n) { counts[slot] = static_cast<uint32_t>(n); }
        void string(size_t) {}
    } visit;
    walk_lists(s, depth, visit);
    return std::move(visit.counts);
}

}  // namespace

// The root plus the contents of each list: `[1,{"a":2}]` has counts 2 and 1, so 4 values. Keys are
// not counted, and text past the point where the scan stops is missed.
size_t count_values(std::string_view text, int depth) {
    size_t total = 1;
    for (const uint32_t n : count_items(text, depth)) total += n;
    return total;
}

// Estimates the memory of a parsed tree without building it: the root value, a block for each list
// that is not empty, and one for each string or key too long to stay inline.
size_t tree_size(std::string_view s, int depth) {
    // Strings up to this long live inside their value (the standard library's short strings).
    constexpr size_t kInline = 15;
    struct Size {
        // A heap block as the allocator hands it out: the request and its header, in 16 bytes.
        static size_t block(size_t n) { return (n + 8 + 15) / 16 * 16; }
        size_t bytes = sizeof(Value);
        size_t open(bool object) { return object; }
        void close(size_t object, size_t n) {
            if (n) bytes += block(n * (object ? sizeof(Member) : sizeof(Value)));
        }
        // Escapes only shorten the text they stand for. Out of its value, a string's room is
        // twice the inline room at least.
        void string(size_t length) {
            // A length of 20 asks for max(20, 30) + 1 = 31 bytes, which `block` rounds to 48: 31 +
            // 8 + 15 is 54, or three whole sixteens.
            if (length > kInline) bytes += block(std::max(length, 2 * kInline) + 1);
        }
    } visit;
    walk_lists(s, depth, visit);
    return visit.bytes;
}

namespace {

class Parser {
public:
    Parser(std::string_view text, int depth, Document& doc)
        : s_(text), remaining_(depth), doc_(doc), counts_(count_items(text, depth)) {}

    // Reads a value into `out`; false when a syntax error stopped reading (out is then the marker
    // or a truncated container).
    bool value(Value& out) {
        int c = skip_ws();
        out.start = static_cast<uint32_t>(i_);
        if (c < 0) return fail_peek(out, "EOF while parsing a value");
        switch (c) {
            case 'n': return ident(out, "null", Type::Null, false);
            case 't': return ident(out, "true", Type::Bool, true);
            case 'f': return ident(out, "false", Type::Bool, false);
            case '"': {
                ++i_;
                std::string str;
                if (!string(str)) return marker(out);
                out.type = Type::String;
                out.str = std::move(str);
                out.end = static_cast<uint32_t>(i_);
                return true;
            }
            case '[': return array(out);
            case '{': return object(out);
            default:
                if (c == '-' || (c >= '0' && c <= '9')) return number(out);
                return fail_peek(out, "expected value");
        }
    }

    // Gives the next byte without consuming it, or -1 at the end. The cast keeps a byte of 0xFF
    // from reading as -1 where char is signed.
    int skip_ws() {
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (c == ' ' || c == '\n' || c == '\t' || c == '\r') ++i_;
            else return static_cast<unsigned char>(c);
        }
        return -1;
    }
    size_t index() const { return i_; }

private:
    int peek() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1; }

    // Errors reported at the consumed position, or one past it ("peek" errors).
    void set_error(std::string message, size_t offset) {
        if (!doc_.error) doc_.error = SyntaxError{std::move(message), offset};
    }
    bool error_here(std::string message) {
        set_error(std::move(message), i_);
        return false;
    }
    // Counts the unread byte in, so that the column names it: in `[1 2]` the `2` at offset 3 is
    // reported at 4, which is column 4.
    bool error_peek(std::string message) {
        set_error(std::move(message), std::min(s_.size(), i_ + 1));
        return false;
    }
    // Decoder::check throws the stored error on meeting this marker, so the error surfaces when a
    // reader needs the value.
    bool marker(Value& out) {
        out.type = Type::Invalid;
        out.end = static_cast<uint32_t>(i_);
        return false;
    }
    bool fail_peek(Value& out, std::string message) {
        error_peek(std::move(message));
        return marker(out);
    }
    bool fail_here(Value& out, std::string message) {
        error_here(std::move(message));
        return marker(out);
    }

    // The caller has matched the first letter. What follows the word is left unread: `nullx` gives
    // null, and the `x` fails in whatever reads next.
    bool ident(Value& out, std::string_view word, Type type, bool b) {
        ++i_;
        for (size_t k = 1; k < word.size(); ++k) {
            if (i_ >= s_.size()) return fail_here(out, "EOF while parsing a value");
            char c = s_[i_++];
            if (c != word[k]) return fail_here(out, "expected ident");
        }
        out.type = type;
        out.boolean = b;
        out.end = static_cast<uint32_t>(i_);
        return true;
    }

    // Checks the grammar by hand and gathers the integer on the way. strtod comes in at the end
    // for what no integer type takes, when its looser grammar (`0x1`, `inf`) can no longer slip
    // through.
    bool number(Value& out) {
        size_t begin = i_;
        bool negative = false;
        if (s_[i_] == '-') {
            negative = true;
            ++i_;
        }
        if (i_ >= s_.size()) return fail_here(out, "EOF while parsing a value");
        char c = s_[i_++];
        uint64_t significand = 0;
        bool overflow = false;
        if (c == '0') {
            int p = peek();
            if (p >= '0' && p <= '9') return fail_peek(out, "invalid number");
        } else if (c >= '1' && c <= '9') {
            significand = static_cast<uint64_t>(c - '0');
            for (int p = peek(); p >= '0' && p <= '9'; p = peek()) {
                uint64_t digit = static_cast<uint64_t>(p - '0');
                // Divides so that the test itself cannot wrap: after 1844674407370955161 a digit 5
                // still fits, a 6 does not. Past the limit, digits are just consumed and the
                // number is read as floating point.
                if (!overflow && (significand > (UINT64_MAX - digit) / 10)) overflow = true;
                if (!overflow) significand = significand * 10 + digit;
                ++i_;
            }
        } else {
            return fail_here(out, "invalid number");
        }
        bool is_float = overflow;
        int p = peek();
        if (p == '.') {
            ++i_;
            bool digit = false;
            while ((p = peek()) >= '0' && p <= '9') {
                ++i_;
                digit = true;
            }
            if (!digit) return fail_peek(out, p < 0 ? "EOF while parsing a value" : "invalid number");
            is_float = true;
            p = peek();
        }
        if (p == 'e' || p == 'E') {
            ++i_;
            p = peek();
            if (p == '+' || p == '-') ++i_;
            if (i_ >= s_.size()) return fail_here(out, "EOF while parsing a value");
            char d = s_[i_++];
            if (d < '0' || d > '9') return fail_here(out, "invalid number");
            while ((p = peek()) >= '0' && p <= '9') ++i_;
            is_float = true;
        }
        out.end = static_cast<uint32_t>(i_);
        if (!is_float) {
            if (!negative) {
                out.type = Type::U64;
                out.u64 = significand;
                return true;
            }
            // Negative integers reach down to -9223372036854775808, whose magnitude does not fit
            // int64_t and is mapped straight to INT64_MIN instead of being negated. Zero is left
            // out, since an integer would lose the sign of `-0`.
            if (significand != 0 && significand <= static_cast<uint64_t>(INT64_MAX) + 1) {
                out.type = Type::I64;
                out.i64 = significand == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(significand);
                return true;
            }
            // "-0" and integers below the signed range read as floating point.
        }
        // strtod reads up to a terminating null, which a slice of the text need not have.
        std::string text(s_.substr(begin, i_ - begin));
        errno = 0;
        double d = std::strtod(text.c_str(), nullptr);
        if (std::isinf(d)) return fail_here(out, "number out of range");
        out.type = Type::F64;
        out.f64 = d;
        return true;
    }

    bool hex4(uint32_t& cp) {
        cp = 0;
        for (int k = 0; k < 4; ++k) {
            if (i_ >= s_.size()) return error_here("EOF while parsing a string");
            char c = s_[i_++];
            uint32_t v;
            if (c >= '0' && c <= '9') v = static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') v = static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v = static_cast<uint32_t>(c - 'A' + 10);
            else return error_here("invalid escape");
            cp = cp * 16 + v;
        }
        return true;
    }

    // After the opening quote; leaves i_ after the closing quote.
    bool string(std::string& out) {
        bool room = false;
        for (;;) {
            size_t run = i_;
            while (i_ < s_.size()) {
                unsigned char c = static_cast<unsigned char>(s_[i_]);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++i_;
            }
            // Not one plain run: room for the rest of the raw text at once, as `tree_size`
            // counts it (escapes only shorten it), so that the string never grows past it.
            if (!room && i_ < s_.size() && s_[i_] != '"') {
                room = true;
                size_t close = i_;
                while (close < s_.size() && s_[close] != '"') close += s_[close] == '\\' ? 2 : 1;
                const size_t raw = out.size() + std::min(close, s_.size()) - run;
                if (raw > out.capacity()) out.reserve(raw);
            }
            out.append(s_.data() + run, i_ - run);
            if (i_ >= s_.size()) return error_here("EOF while parsing a string");
            unsigned char c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                ++i_;
                return true;
            }
            if (c < 0x20) {
                ++i_;
                return error_here("control character (\\u0000-\\u001F) found while parsing a string");
            }
            if (c >= 0x80) {
                size_t n = utf8_sequence(s_, i_);
                if (n == 0) {
                    ++i_;
                    return error_here("invalid unicode code point");
                }
                out.append(s_.data() + i_, n);
                i_ += n;
                continue;
            }
            // backslash
            ++i_;
            if (i_ >= s_.size()) return error_here("EOF while parsing a string");
            char e = s_[i_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    uint32_t cp;
                    if (!hex4(cp)) return false;
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return error_here("lone leading surrogate in hex escape");
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (i_ >= s_.size()) return error_here("EOF while parsing a string");
                        if (s_[i_] != '\\') {
                            ++i_;
                            return error_here("unexpected end of hex escape");
                        }
                        ++i_;
                        if (i_ >= s_.size()) return error_here("EOF while parsing a string");
                        if (s_[i_] != 'u') {
                            ++i_;
                            return error_here("unexpected end of hex escape");
                        }
                        ++i_;
                        uint32_t low;
                        if (!hex4(low)) return false;
                        if (low < 0xDC00 || low > 0xDFFF) return error_here("lone leading surrogate in hex escape");
                        // Each half carries ten bits: d83d and de00 give 0x3D << 10 = 0xF400,
                        // joined with 0x200 to 0xF600; adding 0x10000 makes 0x1F600.
                        cp = (((cp - 0xD800) << 10) | (low - 0xDC00)) + 0x10000;
                    }
                    append_utf8(out, cp);
                    break;
                }
                default: return error_here("invalid escape");
            }
        }
    }

    // Bounds the recursion through value, array and object, and with it the stack. It runs before
    // the bracket is consumed, so a refusal leaves a plain marker and points at the bracket. A
    // container that closes gives its level back; a truncated one need not, as reading ends there.
    bool enter(Value& out) {
        if (--remaining_ == 0) {
            ++remaining_;
            fail_peek(out, "recursion limit exceeded");
            return false;
        }
        return true;
    }

    // The room the next container opened needs.
    size_t next_count() {
        // Has to run once for each container, as it opens, or the counts go to the wrong lists. A
        // missing count gives 0, and the vector then grows as usual.
        const size_t k = container_++;
        return k < counts_.size() ? counts_[k] : 0;
    }

    bool array(Value& out) {
        if (!enter(out)) return false;
        ++i_;
        out.type = Type::Array;
        out.items.reserve(next_count());
        bool first = true;
        for (;;) {
            int c = skip_ws();
            if (c == ']') {
                ++i_;
                break;
            }
            Value item;
            item.start = static_cast<uint32_t>(i_);
            if (c < 0) return truncate_array(out, std::move(item), error_peek("EOF while parsing a list"));
            if (!first) {
                if (c != ',') return truncate_array(out, std::move(item), error_peek("expected `,` or `]`"));
                ++i_;
                c = skip_ws();
                item.start = static_cast<uint32_t>(i_);
                if (c == ']') return truncate_array(out, std::move(item), error_peek("trailing comma"));
                if (c < 0) return truncate_array(out, std::move(item), error_peek("EOF while parsing a value"));
            }
            first = false;
            if (!value(item)) return truncate_array(out, std::move(item), false);
            out.items.push_back(std::move(item));
        }
        ++remaining_;
        out.end = static_cast<uint32_t>(i_);
        return true;
    }
    // Ends the list at a syntax error. The unnamed bool is not used; it lets callers record the
    // error and close the list in one expression.
    bool truncate_array(Value& out, Value item, bool) {
        // A nested container cut short is kept, so that its good items stay readable; other items
        // become the marker. For `[[1,` the inner list holds 1 and a marker, and the outer holds
        // that list, itself marked truncated.
        if (item.type != Type::Array && item.type != Type::Object) item.type = Type::Invalid;
        out.items.push_back(std::move(item));
        out.truncated = true;
        out.end = static_cast<uint32_t>(i_);
        return false;
    }

    bool object(Value& out) {
        if (!enter(out)) return false;
        ++i_;
        out.type = Type::Object;
        out.members.reserve(next_count());
        bool first = true;
        for (;;) {
            int c = skip_ws();
            if (c == '}') {
                ++i_;
                break;
            }
            Member m;
            // The member starts out as a marker, so a failure before the key is read needs no
            // further setup: read_record throws the stored error on a key that is not valid.
            m.key_valid = false;
            m.value.type = Type::Invalid;
            m.value.start = static_cast<uint32_t>(i_);
            if (c < 0) return truncate_object(out, std::move(m), error_peek("EOF while parsing an object"));
            if (!first) {
                if (c != ',') return truncate_object(out, std::move(m), error_peek("expected `,` or `}`"));
                ++i_;
                c = skip_ws();
                m.value.start = static_cast<uint32_t>(i_);
            }
            first = false;
            if (c == '}') return truncate_object(out, std::move(m), error_peek("trailing comma"));
            if (c < 0) return truncate_object(out, std::move(m), error_peek("EOF while parsing a value"));
            if (c != '"') return truncate_object(out, std::move(m), error_peek("key must be a string"));
            ++i_;
            if (!string(m.key)) return truncate_object(out, std::move(m), false);
            // From here on a failure leaves the key usable, and read_record judges the key first:
            // `{"x" 1}` is reported as an unknown field, not a missing colon, if the record
            // refuses `x`.
            m.key_valid = true;
            m.key_end = static_cast<uint32_t>(i_);
            c = skip_ws();
            m.value.start = static_cast<uint32_t>(i_);
            if (c != ':')
                return truncate_object(out, std::move(m), error_peek(c < 0 ? "EOF while parsing an object" : "expected `:`"));
            ++i_;
            m.value.type = Type::Null;
            if (!value(m.value)) return truncate_object(out, std::move(m), false);
            // Repeated keys are kept in text order; whether that is an error is for the tree's
            // reader to say, and read_record refuses a repeated declared field.
            out.members.push_back(std::move(m));
        }
        ++remaining_;
        out.end = static_cast<uint32_t>(i_);
        return true;
    }
    bool truncate_object(Value& out, Member m, bool) {
        if (m.value.type != Type::Array && m.value.type != Type::Object) m.value.type = Type::Invalid;
        out.members.push_back(std::move(m));
        out.truncated = true;
        out.end = static_cast<uint32_t>(i_);
        return false;
    }

    std::string_view s_;
    size_t i_ = 0;
    int remaining_;
    Document& doc_;
    std::vector<uint32_t> counts_;
    size_t container_ = 0;
};

}  // namespace

// Leaves an error in the document instead of throwing it, so callers have to look at `error` and
// `trailing`. At most one is set, since trailing text is looked for only after a whole value.
Document parse(std::string_view text, int depth) {
    Document doc;
    doc.text = text;
    Parser p(text, depth, doc);
    if (p.value(doc.root)) {
        int c = p.skip_ws();
        if (c >= 0) doc.trailing = SyntaxError{"trailing characters", std::min(text.size(), p.index() + 1)};
    }
    return doc;
}

Value parse_value(std::string_view text, int depth) {
    Document doc = parse(text, depth);
    if (doc.error) throw Error(doc.error->text(text));
    if (doc.trailing) throw Error(doc.trailing->text(text));
    return std::move(doc.root);
}

bool valid_utf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        // Runs of ASCII, eight bytes at a time: stored texts are mostly ASCII.
        while (i + 8 <= text.size()) {
            uint64_t word;
            // Copied, since the text may start at an address unfit for a direct 64-bit read.
            std::memcpy(&word, text.data() + i, sizeof word);
            // A set top bit in one of the eight bytes means text beyond ASCII; the code below then
            // takes one character and tries whole words again.
            if (word & 0x8080808080808080ull) break;
            i += 8;
        }
        // The words may end exactly at the end, as with 16 ASCII bytes, and `text[i]` would then
        // be past it.
        if (i >= text.size()) break;
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        size_t n = utf8_sequence(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

}  // namespace vantrel::json
