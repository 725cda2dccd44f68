#pragma once
// Decoding values into records: the common reading rules and their exact messages; and the
// writing of the same records from the same descriptions.
//
// A Decoder reads either a value that came straight from text (messages end with
// " at line L column C", null is described as "null") or a value that was first buffered or
// built in code (no position; null is "unit value", as inside a tagged union or a request).
//
// A record described once is also written from its description: each field may carry a writer
// (the value rules below carry their own), and `write_record` gives the object with the members
// in declared order, which every writer in writer.h then renders.
#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "json/reader.h"
#include "base/uuid.h"
#include "json/value.h"

namespace vantrel::json {

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"
std::string expected_names(const std::vector<std::string_view>& names);

class Decoder {
public:
    // Text mode: positions come from the document.
    explicit Decoder(const Document& document) : doc_(&document) {}
    // Buffered mode. `fixed_offset` (with `source`) gives every message the one position at
    // which the enclosing text reader stood; without a source no position is added.
    static Decoder buffered(std::string_view source = {}, size_t fixed_offset = 0);
    // The same rules, with null described as "null" as the reader of a text does (the log
    // screens' payloads word it so).
    Decoder with_null_spelled_out() const {
        Decoder d = *this;
        d.null_spelled_out_ = true;
        return d;
    }

    bool text_mode() const { return doc_ != nullptr; }
    // The text being read, or the source a buffered decoder reports positions in (may be empty).
    std::string_view source_text() const { return doc_ ? doc_->text : source_; }

    // How a found value is described in "invalid type: <found>, ...".
    std::string found(const Value& v) const;

    [[noreturn]] void fail_at(std::string message, size_t offset) const;
    [[noreturn]] void invalid_type(const Value& v, std::string_view expected) const;
    [[noreturn]] void invalid_value(const Value& v, std::string_view expected) const;
    [[noreturn]] void invalid_length(size_t n, std::string_view expected, size_t offset) const;
    [[noreturn]] void syntax_error() const;
    // An array with more elements than the `declared` fields of its record.
    [[noreturn]] void surplus_element(const Value& array, size_t declared) const;

    // Throws the document's syntax error when reading has to go into a value that was not read.
    void check(const Value& v) const {
        if (v.type == Type::Invalid) syntax_error();
    }
    // Passes over a value, as an undeclared but skipped key's value is passed over.
    void skip(const Value& v) const;

    // Where the message for a value is reported: after a scalar, before an array or object.
    size_t report_offset(const Value& v) const;

    // Primitive value rules.
    std::string text(const Value& v) const;
    bool boolean(const Value& v) const;
    uint64_t unsigned_int(const Value& v, uint64_t max, std::string_view type_name) const;
    int64_t signed_int(const Value& v, int64_t min, int64_t max, std::string_view type_name) const;
    uint64_t u64(const Value& v) const { return unsigned_int(v, UINT64_MAX, "u64"); }
    uint32_t u32(const Value& v) const { return static_cast<uint32_t>(unsigned_int(v, UINT32_MAX, "u32")); }
    uint16_t u16(const Value& v) const { return static_cast<uint16_t>(unsigned_int(v, UINT16_MAX, "u16")); }
    uint8_t u8(const Value& v) const { return static_cast<uint8_t>(unsigned_int(v, UINT8_MAX, "u8")); }
    size_t usize(const Value& v) const { return unsigned_int(v, SIZE_MAX, "usize"); }
    int64_t i64(const Value& v) const { return signed_int(v, INT64_MIN, INT64_MAX, "i64"); }
    Uuid uuid(const Value& v) const;
    // An enumeration value: one of `names` as a string, or an object {name: null}. Returns the index.
    size_t variant(const Value& v, const std::vector<std::string_view>& names) const;
    // An array's elements (each checked for the syntax marker as it is reached).
    const std::vector<Value>& sequence(const Value& v) const;
    // A string-to-string map; a later duplicate key replaces the earlier value.
    std::map<std::string, std::string> string_map(const Value& v, std::string_view expected) const;
    // The whole value, checked to be fully read.
    Value any(const Value& v) const {
        skip(v);
        return v;
    }

private:
    Decoder() = default;
    const Document* doc_ = nullptr;
    std::string_view source_;
    size_t fixed_offset_ = 0;
    bool has_fixed_ = false;
    bool null_spelled_out_ = false;
};

// ---- Records -------------------------------------------------------------------------------

// Whether a field may be left out, in each of the two forms.
enum class Presence : uint8_t {
    Required,  // object: "missing field"; array: "invalid length"
    Absent,    // may be left out; the record keeps the member's default
};

template <class T>
struct Field {
    std::string_view key;
    std::function<void(const Decoder&, const Value&, T&)> read;
    Presence in_object = Presence::Required;
    Presence in_array = Presence::Required;
    // Adds this field's member to an object being written, or leaves it out; empty in a record
    // that is only read.
    std::function<void(const T&, Value&)> write;

    // The same field, left out of the written object when `leave_out(record)` holds.
    template <class Pred>
    Field left_out_when(Pred leave_out) const {
        Field f = *this;
        f.write = [w = write, leave_out](const T& x, Value& out) {
            if (!leave_out(x)) w(x, out);
        };
        return f;
    }
};

template <class T>
struct Record {
    std::string_view name;  // type name, as in "struct Qso"
    std::vector<Field<T>> fields;
    bool skip_unknown = false;

    std::string type_phrase() const { return "struct " + std::string(name); }
    std::string length_phrase() const {
        return type_phrase() + " with " + std::to_string(fields.size()) + (fields.size() == 1 ? " element" : " elements");
    }
    std::vector<std::string_view> keys() const {
        std::vector<std::string_view> k;
        for (const auto& f : fields) k.push_back(f.key);
        return k;
    }
};

// Value rules usable with `field`: `rule(decoder, value) -> M` reads; those that also have
// `write(const M&) -> Value` give the field its writer.
namespace rule {

template <class Rule, class M>
concept writes = requires(const Rule& r, const M& m) {
    { r.write(m) } -> std::convertible_to<Value>;
};

template <class Rule>
using result_of = std::decay_t<std::invoke_result_t<const Rule&, const Decoder&, const Value&>>;

struct Text {
    std::string operator()(const Decoder& d, const Value& v) const { return d.text(v); }
    static Value write(const std::string& s) { return Value::string(s); }
};
struct Boolean {
    bool operator()(const Decoder& d, const Value& v) const { return d.boolean(v); }
    static Value write(bool b) { return Value::from_bool(b); }
};
// Every unsigned width is written as the same decimal number.
template <auto Read>
struct Unsigned {
    auto operator()(const Decoder& d, const Value& v) const { return (d.*Read)(v); }
    static Value write(uint64_t n) { return Value::from_u64(n); }
};
struct I64 {
    int64_t operator()(const Decoder& d, const Value& v) const { return d.i64(v); }
    static Value write(int64_t n) { return Value::from_i64(n); }
};
struct UuidText {
    Uuid operator()(const Decoder& d, const Value& v) const { return d.uuid(v); }
    static Value write(const Uuid& u) { return Value::string(u.str()); }
};
struct Any {
    Value operator()(const Decoder& d, const Value& v) const { return d.any(v); }
    static Value write(const Value& v) { return v; }
};

inline Text text() { return {}; }
inline Boolean boolean() { return {}; }
inline Unsigned<&Decoder::u64> u64() { return {}; }
inline Unsigned<&Decoder::u32> u32() { return {}; }
inline Unsigned<&Decoder::u16> u16() { return {}; }
inline Unsigned<&Decoder::u8> u8() { return {}; }
inline Unsigned<&Decoder::usize> usize() { return {}; }
inline I64 i64() { return {}; }
inline UuidText uuid() { return {}; }
inline Any any() { return {}; }

// null gives none, and none is written as null; anything else goes to the inner rule.
template <class Inner>
struct Optional {
    Inner inner;
    std::optional<result_of<Inner>> operator()(const Decoder& d, const Value& v) const {
        d.check(v);
        if (v.is_null()) return std::nullopt;
        return inner(d, v);
    }
    template <class M>
    requires writes<Inner, M> Value write(const std::optional<M>& m)
    const { return m ? Value(inner.write(*m)) : Value::null(); }
};
template <class Rule>
Optional<Rule> optional(Rule inner) {
    return {std::move(inner)};
}

// An array of the inner rule's values.
template <class Inner>
struct List {
    Inner inner;
    std::vector<result_of<Inner>> operator()(const Decoder& d, const Value& v) const {
        const std::vector<Value>& items = d.sequence(v);
        // Room for every item at once: grown one at a time, a long list held twice its size.
        std::vector<result_of<Inner>> out;
        out.reserve(items.size());
        for (const Value& item : items) out.push_back(inner(d, item));
        return out;
    }
    template <class M>
    requires writes<Inner, M> Value write(const std::vector<M>& items)
    const {
        Value out = Value::array();
        out.items.reserve(items.size());
        for (const M& item : items) out.push(inner.write(item));
        return out;
    }
};
template <class Rule>
List<Rule> list(Rule inner) {
    return {std::move(inner)};
}

// A rule that reads with `read` and writes each value with `write(const M&) -> Value`.
template <class Read, class Write>
struct Written {
    Read read;
    Write write_value;
    auto operator()(const Decoder& d, const Value& v) const { return read(d, v); }
    template <class M>
    requires std::invocable<const Write&, const M&> Value write(const M& m)
    const { return write_value(m); }
};
template <class Read, class Write>
Written<Read, Write> written(Read read, Write write) {
    return {std::move(read), std::move(write)};
}

}  // namespace rule

// A field stored in a member of T through a value rule; written by the rule when it writes.
template <class T, class M, class Rule>
Field<T> field(std::string_view key, M T::*member, Rule rule, Presence in_object = Presence::Required,
               Presence in_array = Presence::Required) {
    Field<T> f{
        key, [member, rule](const Decoder& d, const Value& v, T& out) { out.*member = rule(d, v); }, in_object, in_array, {}};
    if constexpr (rule::writes<Rule, M>)
        f.write = [member, rule, key](const T& x, Value& out) { out.add(std::string(key), rule.write(x.*member)); };
    return f;
}

// A field whose member is written by `writer(const M&) -> Value` (for a rule that only reads).
template <class T, class M, class Rule, class Writer>
requires std::invocable<const Writer&, const M&> Field<T> field(std::string_view key, M T::*member, Rule rule, Writer writer,
                                                                Presence in_object = Presence::Required,
                                                                Presence in_array = Presence::Required) {
    return field(key, member, rule::written(std::move(rule), std::move(writer)), in_object, in_array);
}

template <class T>
T read_record(const Decoder& d, const Value& v, const Record<T>& rec) {
    d.check(v);
    T out{};
    if (v.type == Type::Object) {
        std::vector<bool> seen(rec.fields.size(), false);
        for (const Member& m : v.members) {
            if (!m.key_valid) d.syntax_error();
            size_t i = 0;
            while (i < rec.fields.size() && rec.fields[i].key != m.key) ++i;
            if (i == rec.fields.size()) {
                if (!rec.skip_unknown) {
                    std::vector<std::string_view> keys = rec.keys();
                    d.fail_at("unknown field `" + m.key + "`, " +
                                  (keys.empty() ? std::string("there are no fields") : "expected " + expected_names(keys)),
                              m.key_end);
                }
                d.skip(m.value);
                continue;
            }
            if (seen[i]) d.fail_at("duplicate field `" + m.key + "`", m.key_end);
            seen[i] = true;
            d.check(m.value);
            rec.fields[i].read(d, m.value, out);
        }
        if (v.truncated) d.syntax_error();
        for (size_t i = 0; i < rec.fields.size(); ++i) {
            if (!seen[i] && rec.fields[i].in_object == Presence::Required)
                d.fail_at("missing field `" + std::string(rec.fields[i].key) + "`", v.end);
        }
        return out;
    }
    if (v.type == Type::Array) {
        const auto& items = v.items;
        const size_t n = items.size();
        for (size_t i = 0; i < rec.fields.size(); ++i) {
            if (i >= n) {
                // The rest may all be left off only if each of them may.
                for (size_t j = i; j < rec.fields.size(); ++j)
                    if (rec.fields[j].in_array == Presence::Required) d.invalid_length(j, rec.length_phrase(), v.end);
                return out;
            }
            d.check(items[i]);
            rec.fields[i].read(d, items[i], out);
        }
        if (n > rec.fields.size()) d.surplus_element(v, rec.fields.size());
        if (v.truncated) d.syntax_error();
        return out;
    }
    d.invalid_type(v, rec.type_phrase());
}

// The object of a record: every field's member in declared order, as each field writes it.
template <class T>
Value write_record(const Record<T>& rec, const T& x) {
    Value out = Value::object();
    out.members.reserve(rec.fields.size());
    for (const Field<T>& f : rec.fields) {
        if (!f.write) throw std::logic_error("`" + std::string(f.key) + "` of " + rec.type_phrase() + " is not written");
        f.write(x, out);
    }
    return out;
}

// A record as the value rule of a field of a larger record (the record must outlive the rule).
template <class T>
struct RecordRule {
    const Record<T>* rec;
    T operator()(const Decoder& d, const Value& v) const { return read_record(d, v, *rec); }
    Value write(const T& x) const { return write_record(*rec, x); }
};
template <class T>
RecordRule<T> record_rule(const Record<T>& rec) {
    return {&rec};
}

// Reads one record from a whole text: white space around it, nothing after it.
template <class Reader>
requires std::invocable<Reader&, const Decoder&, const Value&>
auto parse_record_text(std::string_view text, Reader&& reader, int depth = kDefaultDepth) {
    Document doc = parse(text, depth);
    Decoder d(doc);
    auto result = reader(d, doc.root);
    if (doc.error) throw Error(doc.error->text(text));  // a marker beyond what the reader used
    if (doc.trailing) throw Error(doc.trailing->text(text));
    return result;
}
template <class T>
T parse_record_text(std::string_view text, const Record<T>& rec, int depth = kDefaultDepth) {
    return parse_record_text(text, record_rule(rec), depth);
}

}  // namespace vantrel::json
