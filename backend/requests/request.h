#pragma once
// The desktop request envelope: a JSON object (or array) whose "command" names one of the kinds
// of the table (request_kinds.h), the two ways such a value becomes a `Request`, and whether a
// request is followed by a change notification.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>
#include <variant>

#include "json/decode.h"
#include "json/value.h"
#include "requests/catalogs/claim_payloads.h"
#include "requests/contacts/contact_payloads.h"
#include "requests/devices/device_payloads.h"
#include "requests/files/adif_payloads.h"
#include "requests/files/export_payloads.h"
#include "requests/log/log_payloads.h"
#include "requests/logbook/logbook_payloads.h"
#include "requests/operating/operating_payloads.h"
#include "requests/operating/radio_payloads.h"
#include "requests/programs/program_payloads.h"
#include "requests/request_kinds.h"
#include "requests/services/lookup_payloads.h"
#include "requests/services/service_payloads.h"

namespace vantrel::requests {

// The kinds in index order, from the table of kinds.
enum class RequestKind : uint8_t {
#define VANTREL_KIND_ENUMERATOR(kind, ...) kind,
    VANTREL_REQUEST_KINDS(VANTREL_KIND_ENUMERATOR)
#undef VANTREL_KIND_ENUMERATOR
};
#define VANTREL_KIND_ONE(...) +1
inline constexpr size_t kRequestKindCount = 0 VANTREL_REQUEST_KINDS(VANTREL_KIND_ONE);
#undef VANTREL_KIND_ONE

// What running a kind does, and so whether a change notice follows it.
enum class RequestEffect : uint8_t {
    Reads,               // never changes anything; no notice
    Writes,              // a notice follows, after a failure too
    WritesUnlessDryRun,  // a notice follows unless the payload asks for a dry run
};
RequestEffect request_effect(RequestKind kind);

// What a kind answers with.
enum class RequestReply : uint8_t {
    Snapshot,  // the application snapshot, built by the request entry after the kind's work
    Own,       // what the kind's arm returns
};
RequestReply request_reply(RequestKind kind);

inline size_t kind_index(RequestKind kind) { return static_cast<size_t>(kind); }
// The value of "command": "set_qrz".
std::string_view kind_name(RequestKind kind);
// The name used in refusal texts: "Request::SetQrz".
std::string_view variant_name(RequestKind kind);
bool has_fields(RequestKind kind);
// A read-only kind (effect Reads) is never followed by a change notification.
bool is_read_only(RequestKind kind);

// One field of a kind, in declared order (the order of the array form and of the missing-field
// checks), with whether it may be left out of each form.
struct RequestField {
    std::string_view name;
    json::Presence in_object = json::Presence::Required;
    json::Presence in_array = json::Presence::Required;
};
// Empty for the kinds without fields.
std::span<const RequestField> request_fields(RequestKind kind);

namespace detail {
// The payload types of the table, each once, in the order they first appear.
template <class Variant, class T>
struct with_alternative;
template <class... Ts, class T>
struct with_alternative<std::variant<Ts...>, T> {
    using type = std::conditional_t<(std::is_same_v<T, Ts> || ...), std::variant<Ts...>, std::variant<Ts..., T>>;
};
template <class Variant, class... Rest>
struct distinct_alternatives {
    using type = Variant;
};
template <class Variant, class T, class... Rest>
struct distinct_alternatives<Variant, T, Rest...> : distinct_alternatives<typename with_alternative<Variant, T>::type, Rest...> {
};
}  // namespace detail

// std::monostate for the kinds without fields.
#define VANTREL_KIND_PAYLOAD(kind, name, payload, ...) , payload
using RequestPayload =
    detail::distinct_alternatives<std::variant<std::monostate> VANTREL_REQUEST_KINDS(VANTREL_KIND_PAYLOAD)>::type;
#undef VANTREL_KIND_PAYLOAD

struct Request {
    RequestKind kind = RequestKind::Snapshot;
    RequestPayload payload;

    template <class T>
    const T* get() const {
        return std::get_if<T>(&payload);
    }
};

// The `desktop_request` invocation: `args` is the command's argument object, whose member
// "request" holds the request. A refusal is thrown as Error("invalid args `request` for
// command `desktop_request`: <refusal>"), the bare refusal being its cause.
Request request_from_invoke(const json::Value& args);
// A request built by the shell itself; a refusal is thrown with its bare text.
Request request_from_value(json::Value value);

// The kind named `name`, compared byte for byte; else the unknown-kind refusal.
RequestKind match_request_command(std::string_view name);
// The kind named by the value found under "command"; anything but a string is refused.
RequestKind decode_command_tag(const json::Value& tag);
// Whether an object key is the tag.
inline bool next_key_is_command(std::string_view key) { return key == "command"; }

// Whether running the request is followed by a change notification: not after a read-only
// kind, nor after a dry run of `mark_confirmation` or `assign_activity`.
bool request_notifies(const Request& request);

// The JSON object model of requests: in every object of the tree the keys in ascending byte
// order, a key written twice kept twice in text order for its decoder to refuse. A tree that
// holds the reader's syntax marker is refused with the reader's text.
json::Value with_sorted_keys(json::Value value);

}  // namespace vantrel::requests
