#pragma once
// The payloads of the radio link kinds (rig, rig_identify, wsjtx) and their decoders.
#include <cstdint>
#include <string>
#include <vector>

#include "json/decode.h"
#include "json/value.h"
#include "store/service_records.h"
#include "wsjtx/settings.h"

namespace vantrel::requests {

struct RigRequest {
    store::RigSettings preferences;
    bool operator==(const RigRequest&) const = default;
};

struct RigIdentifyRequest {
    std::string host;  // not trimmed here
    uint16_t port = 0;
    bool operator==(const RigIdentifyRequest&) const = default;
};

struct WsjtxRequest {
    wsjtx::WsjtxSettings preferences;
    bool operator==(const WsjtxRequest&) const = default;
};

// An array of radios, each {"name","host","port"}.
std::vector<model::Radio> decode_radio_list(const json::Decoder& d, const json::Value& v);

RigRequest decode_rig_request(const json::Value& content);
RigIdentifyRequest decode_rig_identify_request(const json::Value& content);
WsjtxRequest decode_wsjtx_request(const json::Value& content);

}  // namespace vantrel::requests
