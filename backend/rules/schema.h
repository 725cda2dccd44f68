#pragma once
// One description per document record: its keys in declared order, the kind of each value,
// whether a key is required, defaulted or optional, and when it is written. The description
// drives every reader and writer of the record:
//
//  - JSON text (with positions) and buffered values (without), through the toolkit's
//    json::Record and json::Decoder, which the description builds;
//  - YAML, through the events of rules/yaml_events.h (mappings only, the YAML value rules);
//  - the value form, from which the compact, indented and canonical texts are written by the
//    toolkit's writers.
//
// Readers recurse only as deep as the description: deeper input is refused by type.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/decode.h"
#include "json/value.h"
#include "rules/yaml_events.h"

namespace vantrel::rules::doc {

// ---- Where a YAML node stands ---------------------------------------------------------------

// A path from the top of the document: keys joined with ".", items as "[i]". Built on the
// stack as reading descends; turned into text only for a message.
struct Path {
    const Path* parent = nullptr;
    std::string_view key;
    size_t index = SIZE_MAX;
    std::string text() const;
};

struct Site {
    const Path* path;        // the value's own path
    const Path* holder;      // the mapping or sequence that holds the value
    yaml::Mark holder_mark;  // where that mapping or sequence starts
};

// "path: message at line L column C" (no path at the top; no position at line 1, column 1).
[[noreturn]] void fail(const Path* path, yaml::Mark mark, const std::string& message);

// How a node is described in "invalid type: F, …". A scalar tagged !!bool, !!int, !!float or
// !!null whose text does not read under its tag fails here with the invalid-value message.
std::string found(const yaml::Event& e, const Path* path);
[[noreturn]] void invalid_type(const yaml::Event& e, const Path* path, std::string_view expected);

// ---- Value kinds ----------------------------------------------------------------------------

template <class M>
struct Kind {
    std::function<M(const json::Decoder&, const json::Value&)> json;
    std::function<M(yaml::Events&, const Site&)> yaml;
    std::function<json::Value(const M&)> write;
};

Kind<std::string> text();
Kind<bool> boolean();
Kind<uint16_t> u16();
Kind<uint32_t> u32();
Kind<uint64_t> u64();
// A pair of u32 written as a two-element array.
Kind<std::array<uint32_t, 2>> pair_u32();

// Enumerations by their names in declaration order (the names must outlive the kind).
size_t read_variant_json(const json::Decoder& d, const json::Value& v, const std::vector<std::string_view>& names);
size_t read_variant_yaml(yaml::Events& events, const Site& site, const std::vector<std::string_view>& names);

template <class E>
Kind<E> enumeration(const std::vector<std::string_view>& names) {
    const std::vector<std::string_view>* n = &names;
    return Kind<E>{[n](const json::Decoder& d, const json::Value& v) { return static_cast<E>(read_variant_json(d, v, *n)); },
                   [n](yaml::Events& ev, const Site& s) { return static_cast<E>(read_variant_yaml(ev, s, *n)); },
                   [n](const E& e) { return json::Value::string(std::string((*n)[static_cast<size_t>(e)])); }};
}

// A YAML sequence's items, each with its own path; an empty plain scalar is the empty list.
void read_yaml_sequence(yaml::Events& events, const Site& site, const std::function<void(const Site& item)>& item);

template <class M>
Kind<std::vector<M>> list(Kind<M> item) {
    return Kind<std::vector<M>>{[rule = item.json](const json::Decoder& d, const json::Value& v) {
                                    std::vector<M> out;
                                    for (const json::Value& x : d.sequence(v)) {
                                        d.check(x);
                                        out.push_back(rule(d, x));
                                    }
                                    if (v.truncated) d.syntax_error();
                                    return out;
                                },
                                [rule = item.yaml](yaml::Events& ev, const Site& s) {
                                    std::vector<M> out;
                                    read_yaml_sequence(ev, s, [&](const Site& at) { out.push_back(rule(ev, at)); });
                                    return out;
                                },
                                [write = item.write](const std::vector<M>& xs) {
                                    json::Value a = json::Value::array();
                                    for (const M& x : xs) a.push(write(x));
                                    return a;
                                }};
}

// ---- Records --------------------------------------------------------------------------------

enum class Written : uint8_t {
    Always,        // whatever the value
    NullWhenNone,  // an optional written as null when it has no value
    WhenPresent,   // an optional left out when it has no value
    WhenNotEmpty,  // a list left out when empty
    WhenTrue,      // a boolean left out when false
};

template <class T>
struct Key {
    std::string_view name;
    bool required = false;           // object form: "missing field"
    bool required_in_array = false;  // positional form: "invalid length"
    std::function<void(const json::Decoder&, const json::Value&, T&)> read_json;
    std::function<void(yaml::Events&, const Site&, T&)> read_yaml;
    std::function<void(const T&, json::Value&)> write;
};

template <class T, class M>
Key<T> required(std::string_view name, M T::*member, Kind<M> kind) {
    return Key<T>{name,
                  true,
                  true,
                  [member, r = kind.json](const json::Decoder& d, const json::Value& v, T& out) { out.*member = r(d, v); },
                  [member, r = kind.yaml](yaml::Events& e, const Site& s, T& out) { out.*member = r(e, s); },
                  [member, name, w = kind.write](const T& x, json::Value& obj) { obj.add(std::string(name), w(x.*member)); }};
}

// Absent: the member keeps the record's default. Written always, when not empty or when true.
template <class T, class M>
Key<T> defaulted(std::string_view name, M T::*member, Kind<M> kind, Written written = Written::Always) {
    return Key<T>{name,
                  false,
                  false,
                  [member, r = kind.json](const json::Decoder& d, const json::Value& v, T& out) { out.*member = r(d, v); },
                  [member, r = kind.yaml](yaml::Events& e, const Site& s, T& out) { out.*member = r(e, s); },
                  [member, name, written, w = kind.write](const T& x, json::Value& obj) {
                      const M& m = x.*member;
                      if constexpr (requires { m.empty(); }) {
                          if (written == Written::WhenNotEmpty && m.empty()) return;
                      }
                      if constexpr (std::is_same_v<M, bool>) {
                          if (written == Written::WhenTrue && !m) return;
                      }
                      obj.add(std::string(name), w(m));
                  }};
}

// YAML: absent for a plain untagged empty or null scalar, or a plain !!null scalar with a null
// spelling; any other text under !!null is refused, located at the value's holder.
bool read_yaml_absent(yaml::Events& events, const Site& site);

// Absent or null: no value. Written as null (NullWhenNone) or left out (WhenPresent); a key
// written as null may not be left out of the positional form.
template <class T, class M>
Key<T> optional(std::string_view name, std::optional<M> T::*member, Kind<M> kind, Written written) {
    return Key<T>{name,
                  false,
                  written == Written::NullWhenNone,
                  [member, r = kind.json](const json::Decoder& d, const json::Value& v, T& out) {
                      d.check(v);
                      if (v.is_null()) out.*member = std::nullopt;
                      else out.*member = r(d, v);
                  },
                  [member, r = kind.yaml](yaml::Events& e, const Site& s, T& out) {
                      if (read_yaml_absent(e, s)) out.*member = std::nullopt;
                      else out.*member = r(e, s);
                  },
                  [member, name, written, w = kind.write](const T& x, json::Value& obj) {
                      const std::optional<M>& m = x.*member;
                      if (m) obj.add(std::string(name), w(*m));
                      else if (written == Written::NullWhenNone) obj.add(std::string(name), json::Value::null());
                  }};
}

template <class T>
struct Schema {
    std::string_view name;  // the type name, as in "struct Filter"
    std::vector<Key<T>> keys;
    json::Record<T> record;  // the toolkit's description, built from the keys

    Schema(std::string_view type_name, std::vector<Key<T>> k) : name(type_name), keys(std::move(k)) {
        record.name = name;
        for (const Key<T>& key : keys)
            record.fields.push_back(
                json::Field<T>{key.name, key.read_json, key.required ? json::Presence::Required : json::Presence::Absent,
                               key.required_in_array ? json::Presence::Required : json::Presence::Absent, key.write});
    }
    std::vector<std::string_view> names() const { return record.keys(); }
};

// The value form in declared order with the write rules; the toolkit writes it as compact,
// indented or canonical text.
template <class T>
json::Value to_value(const Schema<T>& schema, const T& x) {
    json::Value obj = json::Value::object();
    for (const Key<T>& key : schema.keys) key.write(x, obj);
    return obj;
}

// The keys of a YAML mapping (or of an empty plain scalar standing for one), in document order.
// `key` is called with the index of each declared key met and the site of its value; unknown,
// repeated and non-scalar keys and missing required keys fail here.
void read_yaml_mapping(yaml::Events& events, const Site& site, std::string_view type_name,
                       const std::vector<std::string_view>& names, const std::vector<bool>& required,
                       const std::function<void(size_t index, const Site& value)>& key);

template <class T>
T read_yaml_record(yaml::Events& events, const Site& site, const Schema<T>& schema) {
    std::vector<bool> required;
    for (const Key<T>& key : schema.keys) required.push_back(key.required);
    T out{};
    read_yaml_mapping(events, site, schema.name, schema.names(), required,
                      [&](size_t i, const Site& at) { schema.keys[i].read_yaml(events, at, out); });
    return out;
}

template <class T>
Kind<T> record(const Schema<T>& schema) {
    const Schema<T>* s = &schema;
    return Kind<T>{[s](const json::Decoder& d, const json::Value& v) { return json::read_record(d, v, s->record); },
                   [s](yaml::Events& e, const Site& site) { return read_yaml_record(e, site, *s); },
                   [s](const T& x) { return to_value(*s, x); }};
}

// A whole YAML text read as one record: the first document's root, then the check for a
// syntax error after it and for a second document.
template <class T>
T read_yaml_text(std::string_view text, const Schema<T>& schema) {
    yaml::Events events(text);
    const Path top;
    const Site site{&top, &top, yaml::Mark{}};
    T out = read_yaml_record(events, site, schema);
    events.finish();
    return out;
}

// Members of every object ordered by key bytes, as the value form is held.
void sort_members(json::Value& value);

}  // namespace vantrel::rules::doc
