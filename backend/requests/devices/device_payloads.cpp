/*
 * Turns the JSON content of device, network and pairing requests into typed structs. Each kind has
 * a table that pairs JSON keys with struct members and with the rule that reads each value, and
 * the public decoder for that kind hands the content and its table to decode_payload. The tables
 * are constants built on first use, so the decoders share no changing state and can be called in
 * any order. The destructor of RequestPairingRequest stands outside this pattern: it wipes the
 * pairing code when a request ends.
 */
#include "requests/devices/device_payloads.h"

#include "crypto/identity.h"
#include "requests/request_fields.h"

namespace vantrel::requests {
namespace {

using json::Value;

// Given for both presence arguments of json::field by the two fields that are std::optional in
// their structs, invite's address and relay's url.
constexpr json::Presence kAbsent = json::Presence::Absent;

// Each kind's fields.
const json::Record<InviteRequest>& invite_fields() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. C++ guarantees that a static local is initialised once even when two threads arrive
    // here together; the other tables rely on the same guarantee.
    static const json::Record<InviteRequest> rec{
        "variant Request::Invite",
        {json::field("address", &InviteRequest::address, decode_optional_string_field, kAbsent, kAbsent)}};
    return rec;
}
const json::Record<JoinRequest>& join_fields() {
    // The table sets no rule of its own on the format of the ticket or the fingerprint. Whatever
    // decode_string_field accepts reaches the code that joins.
    static const json::Record<JoinRequest> rec{"variant Request::Join",
                                               {json::field("ticket", &JoinRequest::ticket, decode_string_field),
                                                json::field("fingerprint", &JoinRequest::fingerprint, decode_string_field)}};
    return rec;
}
const json::Record<RevokeRequest>& revoke_fields() {
    // The device passes through the UUID rule, so the handler gets a Uuid and not text; the name
    // travels beside it as a plain string.
    static const json::Record<RevokeRequest> rec{"variant Request::Revoke",
                                                 {json::field("device", &RevokeRequest::device, decode_uuid_field),
                                                  json::field("name", &RevokeRequest::name, decode_string_field)}};
    return rec;
}
const json::Record<DeviceRequest>& hide_device_fields() {
    // Differs from the unhide table only in the record's name. Both fill a DeviceRequest, so a
    // field added to that struct needs an entry in both tables.
    static const json::Record<DeviceRequest> rec{"variant Request::HideDevice",
                                                 {json::field("device", &DeviceRequest::device, decode_uuid_field)}};
    return rec;
}
const json::Record<DeviceRequest>& unhide_device_fields() {
    static const json::Record<DeviceRequest> rec{"variant Request::UnhideDevice",
                                                 {json::field("device", &DeviceRequest::device, decode_uuid_field)}};
    return rec;
}
const json::Record<RememberRequest>& remember_fields() {
    static const json::Record<RememberRequest> rec{"variant Request::Remember",
                                                   {json::field("device", &RememberRequest::device, decode_uuid_field),
                                                    json::field("address", &RememberRequest::address, decode_string_field)}};
    return rec;
}
const json::Record<SyncAddressRequest>& sync_address_fields() {
    static const json::Record<SyncAddressRequest> rec{
        "variant Request::SyncAddress", {json::field("address", &SyncAddressRequest::address, decode_string_field)}};
    return rec;
}
const json::Record<SetSyncPreferencesRequest>& set_sync_preferences_fields() {
    // The preferences are a nested record whose fields are defined once, in
    // logbooks::sync_preferences_record(). A change to them belongs there and reaches this request
    // through record_rule.
    static const json::Record<SetSyncPreferencesRequest> rec{
        "variant Request::SetSyncPreferences",
        {json::field("preferences", &SetSyncPreferencesRequest::preferences,
                     json::record_rule(logbooks::sync_preferences_record()))}};
    return rec;
}
const json::Record<NetworkRequest>& network_fields() {
    // The two switches are read independently: {"lan": true, "internet": false} gives lan = true
    // and internet = false.
    static const json::Record<NetworkRequest> rec{"variant Request::Network",
                                                  {json::field("lan", &NetworkRequest::lan, decode_bool_field),
                                                   json::field("internet", &NetworkRequest::internet, decode_bool_field)}};
    return rec;
}
const json::Record<RelayRequest>& relay_fields() {
    // An optional member keeps "no url" apart from an empty string, a difference that a plain
    // std::string would lose.
    static const json::Record<RelayRequest> rec{
        "variant Request::Relay", {json::field("url", &RelayRequest::url, decode_optional_string_field, kAbsent, kAbsent)}};
    return rec;
}

const json::Record<ListenRequest>& listen_fields() {
    // The 16-bit rule matches the width of the member: 65535 is the largest value it can hold, and
    // 65536 would wrap to 0 if it were narrowed without a check.
    static const json::Record<ListenRequest> rec{"variant Request::Listen",
                                                 {json::field("port", &ListenRequest::port, decode_u16_field)}};
    return rec;
}
const json::Record<DiscoveryRequest>& discovery_fields() {
    static const json::Record<DiscoveryRequest> rec{"variant Request::Discovery",
                                                    {json::field("enabled", &DiscoveryRequest::enabled, decode_bool_field)}};
    return rec;
}
const json::Record<AnswerPairingRequest>& answer_pairing_fields() {
    static const json::Record<AnswerPairingRequest> rec{
        "variant Request::AnswerPairing", {json::field("accept", &AnswerPairingRequest::accept, decode_bool_field)}};
    return rec;
}
const json::Record<RequestPairingRequest>& request_pairing_fields() {
    // The code is read as a string because its leading zeros count: "00012345" read as a number
    // would become 12345 and lose three of its eight digits.
    static const json::Record<RequestPairingRequest> rec{
        "variant Request::RequestPairing",
        {json::field("address", &RequestPairingRequest::address, decode_string_field),
         json::field("code", &RequestPairingRequest::code, decode_string_field)}};
    return rec;
}

}  // namespace

InviteRequest decode_invite_request(const Value& content) { return decode_payload(content, invite_fields()); }

JoinRequest decode_join_request(const Value& content) { return decode_payload(content, join_fields()); }

RevokeRequest decode_revoke_request(const Value& content) { return decode_payload(content, revoke_fields()); }

DeviceRequest decode_hide_device_request(const Value& content) { return decode_payload(content, hide_device_fields()); }

// Returns the same type as the hide decoder, so the result doesn't tell which of the two was asked
// for; the caller has to keep track of the kind.
DeviceRequest decode_unhide_device_request(const Value& content) { return decode_payload(content, unhide_device_fields()); }

RememberRequest decode_remember_request(const Value& content) { return decode_payload(content, remember_fields()); }

SyncAddressRequest decode_sync_address_request(const Value& content) { return decode_payload(content, sync_address_fields()); }

SetSyncPreferencesRequest decode_set_sync_preferences_request(const Value& content) {
    return decode_payload(content, set_sync_preferences_fields());
}

NetworkRequest decode_network_request(const Value& content) { return decode_payload(content, network_fields()); }

RelayRequest decode_relay_request(const Value& content) { return decode_payload(content, relay_fields()); }

// The body of a destructor runs before the members are destroyed, so the string's buffer still
// exists when it is wiped. Only the code is cleared, not the address.
RequestPairingRequest::~RequestPairingRequest() { crypto::wipe_string(code); }

ListenRequest decode_listen_request(const Value& content) { return decode_payload(content, listen_fields()); }

DiscoveryRequest decode_discovery_request(const Value& content) { return decode_payload(content, discovery_fields()); }

AnswerPairingRequest decode_answer_pairing_request(const Value& content) {
    return decode_payload(content, answer_pairing_fields());
}

RequestPairingRequest decode_request_pairing_request(const Value& content) {
    return decode_payload(content, request_pairing_fields());
}

}  // namespace vantrel::requests
