/*
 * Plain structs that carry the decoded content of the device, network and pairing requests, each
 * filled by a decoder that takes the JSON content and returns the struct by value. Hide and unhide
 * share one struct but have separate decoders. RequestPairingRequest alone manages its own
 * lifetime, because it holds a pairing code that is wiped on destruction.
 */
#pragma once
// The payloads of the device, network and pairing kinds, and their decoders (see request_fields.h for what a
// decoder is given).
#include <cstdint>
#include <optional>
#include <string>

#include "base/uuid.h"
#include "json/value.h"
#include "logbooks/sync_preferences.h"

namespace vantrel::requests {

struct InviteRequest {
    // Empty when the request names no address.
    std::optional<std::string> address;
};
struct JoinRequest {
    std::string ticket, fingerprint;
};
struct RevokeRequest {
    Uuid device;
    std::string name;
};
struct DeviceRequest {
    Uuid device;
};
struct RememberRequest {
    Uuid device;
    std::string address;
};
struct SyncAddressRequest {
    std::string address;
};
struct SetSyncPreferencesRequest {
    logbooks::SyncPreferences preferences;
};
struct NetworkRequest {
    // Both start as false, so a default-constructed request has neither network switched on.
    bool lan = false, internet = false;
};
struct RelayRequest {
    std::optional<std::string> url;
};

InviteRequest decode_invite_request(const json::Value& content);
JoinRequest decode_join_request(const json::Value& content);
RevokeRequest decode_revoke_request(const json::Value& content);
DeviceRequest decode_hide_device_request(const json::Value& content);
DeviceRequest decode_unhide_device_request(const json::Value& content);
RememberRequest decode_remember_request(const json::Value& content);
SyncAddressRequest decode_sync_address_request(const json::Value& content);
SetSyncPreferencesRequest decode_set_sync_preferences_request(const json::Value& content);
NetworkRequest decode_network_request(const json::Value& content);
RelayRequest decode_relay_request(const json::Value& content);

// The pairing, LAN listener and discovery kinds.
struct ListenRequest {
    uint16_t port = 0;
};
struct DiscoveryRequest {
    bool enabled = false;
};
struct AnswerPairingRequest {
    bool accept = false;
};
struct RequestPairingRequest {
    std::string address;
    std::string code;
    // Declaring the copy constructor suppresses the implicit default constructor, so it is asked
    // for again here.
    RequestPairingRequest() = default;
    // With the copy operations and the destructor declared, the compiler generates no moves:
    // std::move on a request copies it. Source and copy then each hold the code, and each wipes
    // its own when destroyed.
    RequestPairingRequest(const RequestPairingRequest&) = default;
    RequestPairingRequest& operator=(const RequestPairingRequest&) = default;
    // Defined in the .cpp, which keeps the crypto header out of this one.
    ~RequestPairingRequest();
};

ListenRequest decode_listen_request(const json::Value& content);
DiscoveryRequest decode_discovery_request(const json::Value& content);
AnswerPairingRequest decode_answer_pairing_request(const json::Value& content);
RequestPairingRequest decode_request_pairing_request(const json::Value& content);

}  // namespace vantrel::requests
