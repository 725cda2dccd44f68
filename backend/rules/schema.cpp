/*
 * Supplies the pieces from which document schemas are built: scalar kinds that each read JSON,
 * read YAML and write, plus the YAML walkers for lists, optional values and mappings. The YAML
 * side pulls events from one shared stream, and a reader that returns normally has consumed its
 * whole node, which is what lets the walkers find the next key or item. A chain of Path links on
 * the call stack records where reading stands, and fail turns it into the prefix of the message.
 * Keys and enumeration names share one exact lookup.
 */
#include "rules/schema.h"

#include <algorithm>

#include "base/error.h"

namespace vantrel::rules::doc {

using yaml::Event;
using yaml::EventType;
using yaml::Mark;

// Walks from the innermost link outwards and prints in reverse, for example `exports[0].group_by`.
std::string Path::text() const {
    std::vector<const Path*> chain;
    // The link without a parent is the document itself and has no name, so it is left out; a fault
    // there gives an empty path.
    for (const Path* p = this; p && p->parent; p = p->parent) chain.push_back(p);
    std::string out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const Path* p = *it;
        // SIZE_MAX marks a link that is a key rather than a list position.
        if (p->index != SIZE_MAX) {
            out += "[" + std::to_string(p->index) + "]";
        } else {
            if (!out.empty()) out += '.';
            out += p->key;
        }
    }
    return out;
}

void fail(const Path* path, Mark mark, const std::string& message) {
    // An empty path also drops the ": ", so a fault of the whole document starts directly with its
    // message.
    std::string where = path ? path->text() : std::string();
    throw Error((where.empty() ? std::string() : where + ": ") + message + yaml::mark_suffix(mark));
}

namespace {

std::string string_found(const std::string& text) {
    // Borrows the JSON decoder's wording so that strings and floats are described alike in JSON
    // and YAML messages.
    static const json::Decoder describer = json::Decoder::buffered();
    return describer.found(json::Value::string(text));
}

std::string float_found(double d) {
    static const json::Decoder describer = json::Decoder::buffered();
    return describer.found(json::Value::from_f64(d));
}

std::string integer_found(const yaml::Integer& n) {
    std::string out = "integer `" + n.decimal() + "`";
    if (n.width == yaml::Integer::U128) out += " as u128";
    if (n.width == yaml::Integer::I128) out += " as i128";
    return out;
}

std::string boolean_found(bool b) { return std::string("boolean `") + (b ? "true" : "false") + "`"; }

[[noreturn]] void not_under_tag(const Event& e, const Path* path, std::string_view expected) {
    fail(path, e.mark, "invalid value: " + string_found(e.text) + ", expected " + std::string(expected));
}

}  // namespace

// Describes a node for the "invalid type" messages by resolving its text as YAML would. It may
// throw instead of returning: text that does not fit its explicit tag raises "invalid value",
// which then replaces the message the caller was building.
std::string found(const Event& e, const Path* path) {
    if (e.type == EventType::SequenceStart) return "sequence";
    if (e.type == EventType::MappingStart) return "map";
    if (!e.is_scalar()) return "end of node";
    const std::string& t = e.text;
    // The explicit tags are tested before the style, so they also decide for quoted text.
    if (e.tag == yaml::kTagBool) {
        if (auto b = yaml::parse_bool(t)) return boolean_found(*b);
        not_under_tag(e, path, "a boolean");
    }
    if (e.tag == yaml::kTagInt) {
        if (auto n = yaml::parse_integer(t)) return integer_found(*n);
        not_under_tag(e, path, "an integer");
    }
    if (e.tag == yaml::kTagFloat) {
        if (auto f = yaml::parse_float(t)) return float_found(*f);
        not_under_tag(e, path, "a float");
    }
    if (e.tag == yaml::kTagNull) {
        if (yaml::null_spelling(t)) return "unit value";
        not_under_tag(e, path, "null");
    }
    // Without one of those tags, quoted or block text is a string whatever it spells: "12" in
    // quotes is not an integer.
    if (e.style != yaml::Style::Plain) return string_found(t);
    // Some other full tag makes plain text a string too. A local tag, one starting with '!', does
    // not stop the resolution below.
    if (!e.tag.empty() && e.tag[0] != '!') return string_found(t);
    if (t.empty() || yaml::null_spelling(t)) return "unit value";
    // The order counts: an integer would also be accepted by a float reading, so it has to be
    // tried first.
    if (auto b = yaml::parse_bool(t)) return boolean_found(*b);
    if (auto n = yaml::parse_integer(t)) return integer_found(*n);
    if (!yaml::digits_but_not_number(t))
        if (auto f = yaml::parse_float(t)) return float_found(*f);
    return string_found(t);
}

void invalid_type(const Event& e, const Path* path, std::string_view expected) {
    fail(path, e.mark, "invalid type: " + found(e, path) + ", expected " + std::string(expected));
}

// ---- Scalar kinds ---------------------------------------------------------------------------

namespace {

uint64_t yaml_whole(yaml::Events& events, const Site& s, uint64_t max, std::string_view name) {
    Event e = events.take();
    // Plain text is accepted under any tag, a literal block only when tagged as an integer. Quoted
    // digits go on to the type error.
    if (e.is_scalar() && (e.style == yaml::Style::Plain || (e.style == yaml::Style::Literal && e.tag == yaml::kTagInt))) {
        if (auto n = yaml::parse_unsigned(e.text)) {
            // A number that is too large is a wrong value, not a wrong type: 70000 for a u16 gives
            // "invalid value: integer `70000`, expected u16".
            if (*n > max)
                fail(s.path, e.mark, "invalid value: integer `" + std::to_string(*n) + "`, expected " + std::string(name));
            return *n;
        }
    }
    invalid_type(e, s.path, name);
}

template <class N>
Kind<N> whole(uint64_t max, std::string_view name) {
    // `max` must be no larger than N can hold, which keeps both casts lossless. `name` is captured
    // as a view, so it has to outlive the kind; the callers pass literals.
    return Kind<N>{
        [max, name](const json::Decoder& d, const json::Value& v) { return static_cast<N>(d.unsigned_int(v, max, name)); },
        [max, name](yaml::Events& e, const Site& s) { return static_cast<N>(yaml_whole(e, s, max, name)); },
        [](const N& n) { return json::Value::from_u64(n); }};
}

}  // namespace

Kind<std::string> text() {
    return Kind<std::string>{[](const json::Decoder& d, const json::Value& v) { return d.text(v); },
                             [](yaml::Events& events, const Site& s) {
                                 Event e = events.take();
                                 // Any scalar will do and its text is taken unresolved, so plain
                                 // 40, true and null become the strings "40", "true" and "null".
                                 if (!e.is_scalar()) invalid_type(e, s.path, "a string");
                                 return std::move(e.text);
                             },
                             [](const std::string& t) { return json::Value::string(t); }};
}

Kind<bool> boolean() {
    return Kind<bool>{
        [](const json::Decoder& d, const json::Value& v) { return d.boolean(v); },
        [](yaml::Events& events, const Site& s) {
            Event e = events.take();
            // Same rule as for integers: plain text, or a literal block with the boolean tag.
            if (e.is_scalar() && (e.style == yaml::Style::Plain || (e.style == yaml::Style::Literal && e.tag == yaml::kTagBool)))
                if (auto b = yaml::parse_bool(e.text)) return *b;
            invalid_type(e, s.path, "a boolean");
        },
        [](const bool& b) { return json::Value::from_bool(b); }};
}

Kind<uint16_t> u16() { return whole<uint16_t>(UINT16_MAX, "u16"); }
Kind<uint32_t> u32() { return whole<uint32_t>(UINT32_MAX, "u32"); }
Kind<uint64_t> u64() { return whole<uint64_t>(UINT64_MAX, "u64"); }

Kind<std::array<uint32_t, 2>> pair_u32() {
    using Pair = std::array<uint32_t, 2>;
    // Static, so the lambdas can use it without capturing it and it lives as long as they do.
    static constexpr std::string_view kShort = "an array of length 2";
    return Kind<Pair>{[](const json::Decoder& d, const json::Value& v) {
                          d.check(v);
                          if (v.type != json::Type::Array) d.invalid_type(v, kShort);
                          Pair out{};
                          // Items are checked one at a time, so in a one-element array a bad first
                          // item is reported before the missing second.
                          for (size_t i = 0; i < 2; ++i) {
                              if (i >= v.items.size()) {
                                  // A text that ends early is a syntax error, not a short array.
                                  if (v.truncated) d.syntax_error();
                                  d.invalid_length(i, kShort, v.end);
                              }
                              d.check(v.items[i]);
                              out[i] = d.u32(v.items[i]);
                          }
                          if (v.items.size() > 2) d.surplus_element(v, 2);
                          if (v.truncated) d.syntax_error();
                          return out;
                      },
                      [](yaml::Events& events, const Site& s) {
                          Event e = events.take();
                          if (e.type != EventType::SequenceStart) invalid_type(e, s.path, kShort);
                          Pair out{};
                          size_t n = 0;
                          for (; n < 2; ++n) {
                              // The length message points at the start of the sequence: [7] gives
                              // "invalid length 1, expected an array of length 2".
                              if (events.peek().type == EventType::SequenceEnd)
                                  fail(s.path, e.mark,
                                       "invalid length " + std::to_string(n) + ", expected " + std::string(kShort));
                              const Path item{s.path, {}, n};
                              out[n] = static_cast<uint32_t>(yaml_whole(events, Site{&item, s.path, e.mark}, UINT32_MAX, "u32"));
                          }
                          // Surplus items are passed over but counted, so the message can give the
                          // real length: [1, 2, 3, 4] is reported as 4.
                          while (events.peek().type != EventType::SequenceEnd) {
                              events.skip();
                              ++n;
                          }
                          events.take();
                          if (n > 2)
                              fail(s.path, e.mark, "invalid length " + std::to_string(n) + ", expected sequence of 2 elements");
                          return out;
                      },
                      [](const Pair& p) {
                          json::Value a = json::Value::array();
                          a.push(json::Value::from_u64(p[0])).push(json::Value::from_u64(p[1]));
                          return a;
                      }};
}

// ---- Enumerations ---------------------------------------------------------------------------

namespace {

std::string unknown_variant(const std::string& name, const std::vector<std::string_view>& names) {
    return "unknown variant `" + name + "`, expected " + json::expected_names(names);
}

// Exact, case-sensitive search. SIZE_MAX means not found and must be tested before the result is
// used as an index.
size_t find_name(std::string_view name, const std::vector<std::string_view>& names) {
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return i;
    return SIZE_MAX;
}

}  // namespace

// Returns the position of the name in `names`. An enumeration value may be written as "card" or as
// {"card": null}; most of this function exists to give malformed objects the error a reader of the
// text would reach first.
size_t read_variant_json(const json::Decoder& d, const json::Value& v, const std::vector<std::string_view>& names) {
    // Buffered content: a string, or a map with a single key holding null or an empty map.
    if (!d.text_mode()) return d.variant(v, names);
    d.check(v);
    if (v.type == json::Type::String) return d.variant(v, names);
    // In text the reader takes only a string or an object whose one member is the name and null;
    // anything else is not a value it can begin or end there.
    if (v.type != json::Type::Object) d.fail_at("expected value", v.start + 1);
    if (v.members.empty()) {
        if (v.truncated) d.syntax_error();
        d.fail_at("expected value", v.end);
    }
    const json::Member& m = v.members[0];
    if (!m.key_valid) d.syntax_error();
    // Exactly one complete member is the regular object form. Beyond this point the call can only
    // fail.
    if (v.members.size() == 1 && !v.truncated) return d.variant(v, names);
    // The faults follow reading order: first the name, then its value, then whatever stands after
    // the value.
    const size_t index = find_name(m.key, names);
    if (index == SIZE_MAX) d.fail_at(unknown_variant(m.key, names), m.key_end);
    d.check(m.value);
    if (!m.value.is_null()) d.invalid_type(m.value, "unit");
    // Finds the first non-blank after the null. For {"card": null, "x": 1} that is the comma,
    // where the object should have closed; if the text ends instead, it is a syntax error.
    const std::string_view src = d.source_text();
    size_t p = m.value.end;
    while (p < src.size() && (src[p] == ' ' || src[p] == '\n' || src[p] == '\t' || src[p] == '\r')) ++p;
    if (p >= src.size()) d.syntax_error();
    d.fail_at("expected value", p);
}

size_t read_variant_yaml(yaml::Events& events, const Site& site, const std::vector<std::string_view>& names) {
    Event e = events.take();
    // The tag form: `!card` names the variant, and its node may hold nothing but an empty or null
    // plain scalar.
    if (!e.tag.empty() && e.tag[0] == '!') {
        // The name as a tag: located like a missing key, at what holds the value. The
        // non-specific tag "!" alone names "!".
        const std::string name = e.tag == "!" ? e.tag : e.tag.substr(1);
        const size_t index = find_name(name, names);
        if (index == SIZE_MAX) fail(site.holder, site.holder_mark, unknown_variant(name, names));
        if (e.is_scalar()) {
            if (e.is_plain() && (e.text.empty() || yaml::null_spelling(e.text))) return index;
            fail(site.path, e.mark, "invalid value: " + found(e, site.path) + ", expected null");
        }
        invalid_type(e, site.path, "unit");
    }
    if (e.is_scalar()) {
        // The style does not matter here, so card and "card" are the same name, while Card is
        // unknown.
        const size_t index = find_name(e.text, names);
        if (index == SIZE_MAX) fail(site.path, e.mark, unknown_variant(e.text, names));
        return index;
    }
    invalid_type(e, site.path, "a YAML tag starting with '!'");
}

// ---- Sequences, optionals and mappings ------------------------------------------------------

void read_yaml_sequence(yaml::Events& events, const Site& site, const std::function<void(const Site& item)>& item) {
    Event e = events.take();
    if (e.type == EventType::SequenceStart) {
        for (size_t i = 0;; ++i) {
            if (events.peek().type == EventType::SequenceEnd) {
                events.take();
                return;
            }
            // This link lives for one turn of the loop, so the callback must not keep the Site. It
            // must also consume exactly one node, or the next peek sees the middle of an item.
            const Path at{site.path, {}, i};
            item(Site{&at, site.path, e.mark});
        }
    }
    // A key with nothing after it is an empty list, but a written null is not: `bands: null` fails
    // with "invalid type: unit value, expected a sequence".
    if (e.is_plain() && e.text.empty()) return;
    invalid_type(e, site.path, "a sequence");
}

// Tells whether an optional value is missing. It consumes the event only when it returns true;
// after false the node is still there for the value's own reader.
bool read_yaml_absent(yaml::Events& events, const Site& site) {
    const Event& e = events.peek();
    if (!e.is_plain()) return false;
    if (e.tag.empty()) {
        if (!e.text.empty() && !yaml::null_spelling(e.text)) return false;
        events.take();
        return true;
    }
    // The null tag on other text is an error rather than a present value, located at the holder as
    // with a variant tag.
    if (e.tag == yaml::kTagNull) {
        if (!yaml::null_spelling(e.text))
            fail(site.holder, site.holder_mark, "invalid value: " + string_found(e.text) + ", expected null");
        events.take();
        return true;
    }
    return false;
}

// `names` and `required` run in parallel, and `key` gets the position of the name found. It has to
// consume the value, since the loop then expects a key or the end of the mapping.
void read_yaml_mapping(yaml::Events& events, const Site& site, std::string_view type_name,
                       const std::vector<std::string_view>& names, const std::vector<bool>& required,
                       const std::function<void(size_t index, const Site& value)>& key) {
    Event e = events.take();
    // Kept because duplicate and missing fields are reported at the start of the mapping; an
    // unknown field is reported at its own key.
    const Mark at = e.mark;
    std::vector<bool> seen(names.size(), false);
    if (e.type == EventType::MappingStart) {
        for (;;) {
            if (events.peek().type == EventType::MappingEnd) {
                events.take();
                break;
            }
            Event k = events.take();
            if (!k.is_scalar()) invalid_type(k, site.path, "field identifier");
            const size_t i = find_name(k.text, names);
            if (i == SIZE_MAX) fail(site.path, k.mark, "unknown field `" + k.text + "`, expected " + json::expected_names(names));
            // Stops before the second value is read, so a repeated key never overwrites the first.
            if (seen[i]) fail(site.path, at, "duplicate field `" + k.text + "`");
            seen[i] = true;
            const Path value{site.path, names[i]};
            key(i, Site{&value, site.path, at});
        }
    } else if (!(e.is_plain() && e.text.empty())) {
        // An empty plain scalar (a key with nothing after it, or an empty document) is an empty
        // mapping; a tag on a mapping is not looked at.
        invalid_type(e, site.path, "struct " + std::string(type_name));
    }
    // Runs for the empty mapping too and stops at the first gap in declared order: an empty
    // logging block reports `contest_id`.
    for (size_t i = 0; i < names.size(); ++i)
        if (required[i] && !seen[i]) fail(site.path, at, "missing field `" + std::string(names[i]) + "`");
}

// Orders object members by key at every depth. List items are visited for the objects inside them
// but keep their own order, which is part of the content.
void sort_members(json::Value& value) {
    for (json::Value& item : value.items) sort_members(item);
    for (json::Member& m : value.members) sort_members(m.value);
    // Stable, so members with equal keys would stay in the order they were added.
    std::stable_sort(value.members.begin(), value.members.end(),
                     [](const json::Member& a, const json::Member& b) { return a.key < b.key; });
}

}  // namespace vantrel::rules::doc
