#pragma once
// A JSON value tree. Read from text it keeps every member in text order (duplicates too) and
// the byte offsets of each value, so decoders can report positions; built in code it is the
// value form that replies and records are written from.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::json {

// Raw: JSON text written elsewhere and emitted as it stands by every writer (large replies
// are assembled from it without building a tree); it must already be in the form wanted.
enum class Type : uint8_t { Null, Bool, U64, I64, F64, String, Array, Object, Invalid, Raw };

struct Member;

// A value takes 104 bytes and a member 136: the number kinds share one slot, the small fields
// sit at the end, and a member's own small fields take the value's tail padding.
class Value {
public:
    std::string str;              // Type::String; Type::Raw: the JSON text
    std::vector<Value> items;     // Type::Array
    std::vector<Member> members;  // Type::Object
    union {
        uint64_t u64 = 0;  // Type::U64
        int64_t i64;       // Type::I64 (always negative when read from text)
        double f64;        // Type::F64
    };
    // Byte offsets in the source text, [start, end); zero for values built in code.
    uint32_t start = 0;
    uint32_t end = 0;
    Type type = Type::Null;
    bool boolean = false;
    // Reading stopped inside this array or object: its last item/member holds the Invalid marker.
    bool truncated = false;

    Value() = default;
    static Value null();
    static Value from_bool(bool b);
    static Value from_u64(uint64_t n);
    static Value from_i64(int64_t n);
    static Value from_f64(double d);
    static Value string(std::string s);
    static Value array();
    static Value object();
    static Value raw(std::string json_text);

    bool is_null() const { return type == Type::Null; }
    bool is_string() const { return type == Type::String; }
    bool is_object() const { return type == Type::Object; }
    bool is_array() const { return type == Type::Array; }
    bool is_integer() const { return type == Type::U64 || type == Type::I64; }

    // Builders. `add` appends a member (declared order), `push` an array element.
    Value& add(std::string key, Value value);
    Value& push(Value value);
    // Replaces the last member with this key, or appends it.
    Value& set(std::string key, Value value);
    // The last member with this key (the one that wins), or nullptr.
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);

    bool operator==(const Value& other) const;  // structural; offsets ignored
};

struct Member {
    [[no_unique_address]] Value value;
    bool key_valid = true;  // false for the marker member of a truncated object
    uint32_t key_end = 0;   // offset just after the key's closing quote
    std::string key;
};

inline Value Value::null() { return Value(); }
inline Value Value::from_bool(bool b) {
    Value v;
    v.type = Type::Bool;
    v.boolean = b;
    return v;
}
inline Value Value::from_u64(uint64_t n) {
    Value v;
    v.type = Type::U64;
    v.u64 = n;
    return v;
}
inline Value Value::from_i64(int64_t n) {
    if (n >= 0) return from_u64(static_cast<uint64_t>(n));
    Value v;
    v.type = Type::I64;
    v.i64 = n;
    return v;
}
inline Value Value::from_f64(double d) {
    Value v;
    v.type = Type::F64;
    v.f64 = d;
    return v;
}
inline Value Value::string(std::string s) {
    Value v;
    v.type = Type::String;
    v.str = std::move(s);
    return v;
}
inline Value Value::array() {
    Value v;
    v.type = Type::Array;
    return v;
}
inline Value Value::object() {
    Value v;
    v.type = Type::Object;
    return v;
}
inline Value Value::raw(std::string t) {
    Value v;
    v.type = Type::Raw;
    v.str = std::move(t);
    return v;
}

}  // namespace vantrel::json
