#pragma once
// The payloads of the callsign lookup kinds and their decoders.
#include <optional>
#include <string>

#include "json/decode.h"
#include "json/value.h"
#include "store/preferences.h"

namespace vantrel::requests {

struct LookupRequest {
    std::string call;  // not trimmed here
    bool operator==(const LookupRequest&) const = default;
};

struct SetLookupRequest {
    store::Provider provider = store::Provider::qrz;
    std::string username;
    std::string password;
    bool verify = false;
    bool operator==(const SetLookupRequest&) const = default;
};

// No provider: every account.
struct ClearLookupRequest {
    std::optional<store::Provider> provider;
    bool operator==(const ClearLookupRequest&) const = default;
};

struct MoveLookupRequest {
    store::Provider provider = store::Provider::qrz;
    bool earlier = false;
    bool operator==(const MoveLookupRequest&) const = default;
};

// "qrz" or "ham_qth", as a string or a one-key object with null or {}.
store::Provider decode_provider(const json::Decoder& d, const json::Value& v);
// null gives none.
std::optional<store::Provider> decode_optional_provider(const json::Decoder& d, const json::Value& v);

LookupRequest decode_lookup_request(const json::Value& content);
SetLookupRequest decode_set_lookup_request(const json::Value& content);
ClearLookupRequest decode_clear_lookup_request(const json::Value& content);
MoveLookupRequest decode_move_lookup_request(const json::Value& content);

}  // namespace vantrel::requests
