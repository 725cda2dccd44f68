/*
 * Builds, searches and compares JSON value trees. add and push append without looking at the
 * value's type or at existing keys, so duplicates can arise; set and find search from the back,
 * which makes the last duplicate the one that counts.
 */
#include "json/value.h"

namespace vantrel::json {

#if defined(__GLIBCXX__) && UINTPTR_MAX == UINT64_MAX
// Checked only for 64-bit libstdc++, because the sizes of std::string and std::vector differ
// between standard libraries.
static_assert(sizeof(Value) == 104 && sizeof(Member) == 136, "a member's small fields sit in its value's tail padding");
#endif

Value& Value::add(std::string key, Value value) {
    Member m;
    m.key = std::move(key);
    m.value = std::move(value);
    members.push_back(std::move(m));
    return *this;
}

Value& Value::push(Value value) {
    items.push_back(std::move(value));
    return *this;
}

Value& Value::set(std::string key, Value value) {
    for (auto it = members.rbegin(); it != members.rend(); ++it) {
        if (it->key == key) {
            it->value = std::move(value);
            return *this;
        }
    }
    return add(std::move(key), std::move(value));
}

const Value* Value::find(std::string_view key) const {
    for (auto it = members.rbegin(); it != members.rend(); ++it)
        if (it->key_valid && it->key == key) return &it->value;
    return nullptr;
}

Value* Value::find(std::string_view key) { return const_cast<Value*>(static_cast<const Value*>(this)->find(key)); }

// The kind is compared before the content, so U64 1 and F64 1.0 are unequal. Members are compared
// by position: the same keys in another order are unequal too.
bool Value::operator==(const Value& o) const {
    if (type != o.type) return false;
    switch (type) {
        case Type::Null:
        case Type::Invalid: return true;
        case Type::Bool: return boolean == o.boolean;
        case Type::U64: return u64 == o.u64;
        case Type::I64: return i64 == o.i64;
        case Type::F64: return f64 == o.f64;
        case Type::String:
        case Type::Raw: return str == o.str;
        case Type::Array: return items == o.items;
        case Type::Object:
            if (members.size() != o.members.size()) return false;
            for (size_t i = 0; i < members.size(); ++i)
                if (members[i].key != o.members[i].key || !(members[i].value == o.members[i].value)) return false;
            return true;
    }
    return false;
}

}  // namespace vantrel::json
