#include "requests/request.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "json/reader.h"
#include "requests/request_fields.h"

namespace vantrel::requests {
namespace {

using json::Member;
using json::Presence;
using json::Type;
using json::Value;

// The table's facts a kind is asked for by index.
struct KindFacts {
    std::string_view name;
    std::string_view variant;
    std::string_view fields;
    RequestEffect effect;
    RequestReply reply;
};

constexpr std::array<KindFacts, kRequestKindCount> kKinds{{
#define VANTREL_KIND_FACTS(kind_, name_, payload_, decoder_, handler_, effect_, reply_, gate_, fields_) \
    {name_, "Request::" #kind_, fields_, RequestEffect::effect_, RequestReply::reply_},
    VANTREL_REQUEST_KINDS(VANTREL_KIND_FACTS)
#undef VANTREL_KIND_FACTS
}};

// The fields of each kind, parsed from the table once.
const std::vector<std::vector<RequestField>>& field_table() {
    static const std::vector<std::vector<RequestField>> table = [] {
        std::vector<std::vector<RequestField>> out(kRequestKindCount);
        for (size_t k = 0; k < kRequestKindCount; ++k) {
            std::string_view rest = kKinds[k].fields;
            while (!rest.empty()) {
                size_t end = rest.find(' ');
                std::string_view word = rest.substr(0, end);
                rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
                RequestField f;
                if (word[0] == '?') {
                    f.in_object = f.in_array = Presence::Absent;
                    word.remove_prefix(1);
                } else if (word[0] == '~') {
                    f.in_object = Presence::Absent;
                    word.remove_prefix(1);
                }
                f.name = word;  // points into kKinds, which lives for the program
                out[k].push_back(f);
            }
        }
        return out;
    }();
    return table;
}

// Refuses a tree that holds the reader's syntax marker, as reading into it would.
void check_tree(const Value& v) {
    const json::Decoder& d = payload_decoder();
    d.check(v);
    if (v.truncated) d.syntax_error();
    if (v.type == Type::Array) {
        for (const Value& item : v.items) check_tree(item);
        return;
    }
    if (v.type != Type::Object) return;
    for (const Member& m : v.members) {
        if (!m.key_valid) d.syntax_error();
        check_tree(m.value);
    }
}

// Sorts an object's members by key, through the whole tree. A key written twice stays twice, in
// text order, so that the decoder that reads the object refuses it (a map keeps the later one).
void sort_tree(Value& v) {
    if (v.type == Type::Array) {
        for (Value& item : v.items) sort_tree(item);
        return;
    }
    if (v.type != Type::Object) return;
    const auto by_key = [](const Member& a, const Member& b) { return a.key < b.key; };
    if (!std::is_sorted(v.members.begin(), v.members.end(), by_key)) {
        // The order is worked out over indices and then applied in place: sorting the members
        // themselves would hold a second block of them (a member is 136 bytes) while it ran.
        std::vector<uint32_t> order(v.members.size());
        for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return v.members[a].key < v.members[b].key; });
        // Position i takes the member that was at order[i]: each cycle of the permutation is
        // followed once, by swaps.
        for (uint32_t start = 0; start < order.size(); ++start) {
            if (order[start] == start) continue;
            uint32_t at = start;
            while (order[at] != start) {
                std::swap(v.members[at], v.members[order[at]]);
                const uint32_t next = order[at];
                order[at] = at;
                at = next;
            }
            order[at] = at;
        }
    }
    for (Member& m : v.members) sort_tree(m.value);
}

// The members of a top-level object in the walk order: keys ascending, repeats in text order.
std::vector<size_t> walk_order(const Value& object) {
    std::vector<size_t> order(object.members.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return object.members[a].key < object.members[b].key; });
    return order;
}

// A held value of the content, checked already: moved out of an owned request, copied out of a
// borrowed one.
Value take(Value& v) {
    Value out = std::move(v);
    sort_tree(out);
    return out;
}
Value take(const Value& v) {
    Value out = v;
    sort_tree(out);
    return out;
}

// The refusal of a request that is neither an object nor an array. The value is described as
// the reader describes a value read from text: null is "null".
[[noreturn]] void shape_refusal(const Value& v) {
    static const json::Document empty;
    throw Error("invalid type: " + json::Decoder(empty).found(v) + ", expected internally tagged enum Request");
}

// A kind without fields is handed no content: the keys beside the tag are checked and left where
// they are, and a positional element is refused before this is reached.
std::monostate decode_no_fields(const Value&) { return {}; }

Request decode_content(RequestKind kind, const Value& content) {
    Request out;
    out.kind = kind;
    switch (kind) {
#define VANTREL_KIND_DECODE(kind_, name_, payload_, decoder_, ...) \
    case RequestKind::kind_: out.payload = decoder_(content); break;
        VANTREL_REQUEST_KINDS(VANTREL_KIND_DECODE)
#undef VANTREL_KIND_DECODE
    }
    return out;
}

// Root is `Value&` for a request handed over (its parts are moved into the content) and
// `const Value&` for one read where it lies (only the content is copied). The content is built
// only for a kind with fields: a kind without them reads nothing of it.
template <class Root>
Request decode_request(Root& root) {
    const json::Decoder& d = payload_decoder();
    d.check(root);
    if (root.truncated) d.syntax_error();
    if (root.type == Type::Object) {
        std::optional<RequestKind> kind;
        std::vector<size_t> held;  // the members beside the tag, in walk order
        for (size_t i : walk_order(root)) {
            const Member& m = root.members[i];
            if (!m.key_valid) d.syntax_error();
            if (next_key_is_command(m.key)) {
                if (kind) throw Error("duplicate field `command`");
                kind = decode_command_tag(m.value);
                continue;
            }
            check_tree(m.value);
            held.push_back(i);
        }
        if (!kind) throw Error("missing field `command`");
        Value content = Value::object();
        if (has_fields(*kind)) {
            content.members.reserve(held.size());
            for (size_t i : held) {
                Member member;
                member.key = root.members[i].key;
                member.value = take(root.members[i].value);
                content.members.push_back(std::move(member));
            }
        }
        return decode_content(*kind, content);
    }
    if (root.type == Type::Array) {
        if (root.items.empty()) throw Error("missing field `command`");
        RequestKind kind = decode_command_tag(root.items[0]);
        for (size_t i = 1; i < root.items.size(); ++i) check_tree(root.items[i]);
        Value content = Value::array();
        if (has_fields(kind)) {
            content.items.reserve(root.items.size() - 1);
            for (size_t i = 1; i < root.items.size(); ++i) content.items.push_back(take(root.items[i]));
        } else if (root.items.size() > 1) {
            // The refusal of a record of no fields given elements, without copying them.
            d.invalid_length(root.items.size() - 1, "0 elements in sequence", 0);
        }
        return decode_content(kind, content);
    }
    shape_refusal(root);
}

// The one rule of change notices: by the kind's effect, and for a kind that can run dry, by its
// payload's `dry_run`.
template <RequestEffect effect, class Payload>
bool notifies(const Payload* payload) {
    if constexpr (effect == RequestEffect::Reads) return false;
    else if constexpr (effect == RequestEffect::Writes) return true;
    else return !(payload && payload->dry_run);
}

}  // namespace

std::string_view kind_name(RequestKind kind) { return kKinds[kind_index(kind)].name; }

std::string_view variant_name(RequestKind kind) { return kKinds[kind_index(kind)].variant; }

bool has_fields(RequestKind kind) { return !kKinds[kind_index(kind)].fields.empty(); }

RequestEffect request_effect(RequestKind kind) { return kKinds[kind_index(kind)].effect; }

RequestReply request_reply(RequestKind kind) { return kKinds[kind_index(kind)].reply; }

bool is_read_only(RequestKind kind) { return request_effect(kind) == RequestEffect::Reads; }

std::span<const RequestField> request_fields(RequestKind kind) { return field_table()[kind_index(kind)]; }

RequestKind match_request_command(std::string_view name) {
    for (size_t k = 0; k < kRequestKindCount; ++k)
        if (kKinds[k].name == name) return static_cast<RequestKind>(k);
    static const std::string expected = [] {
        std::vector<std::string_view> names;
        for (const KindFacts& k : kKinds) names.push_back(k.name);
        return json::expected_names(names);
    }();
    throw Error("unknown variant `" + std::string(name) + "`, expected " + expected);
}

RequestKind decode_command_tag(const Value& tag) {
    const json::Decoder& d = payload_decoder();
    d.check(tag);
    if (!tag.is_string()) d.invalid_type(tag, "variant identifier");
    return match_request_command(tag.str);
}

Request request_from_invoke(const Value& args) {
    const std::string prefix = "invalid args `request` for command `desktop_request`: ";
    const Value* request = args.is_object() ? args.find("request") : nullptr;
    if (!request) throw Error(prefix + "command desktop_request missing required key request");
    try {
        return decode_request(*request);
    } catch (const Error& refusal) {
        throw Error(prefix + refusal.what(), refusal);
    }
}

Request request_from_value(Value value) { return decode_request(value); }

bool request_notifies(const Request& request) {
    switch (request.kind) {
#define VANTREL_KIND_NOTIFIES(kind_, name_, payload_, decoder_, handler_, effect_, ...) \
    case RequestKind::kind_: return notifies<RequestEffect::effect_>(request.get<payload_>());
        VANTREL_REQUEST_KINDS(VANTREL_KIND_NOTIFIES)
#undef VANTREL_KIND_NOTIFIES
    }
    return true;
}

Value with_sorted_keys(Value value) {
    check_tree(value);
    sort_tree(value);
    return value;
}

}  // namespace vantrel::requests
