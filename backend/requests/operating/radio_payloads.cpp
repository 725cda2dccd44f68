/*
 * Reads the payloads of the rig, rig_identify and wsjtx requests through static records, one for
 * each shape. The decoders settle keys and types only; the rules on values, such as a missing host
 * or a port out of range, are kept by the arms.
 */
#include "requests/operating/radio_payloads.h"

#include "requests/request_fields.h"

namespace vantrel::requests {
namespace {

// Each key may be left out, and its member then keeps the default of RigSettings. Port 0 is a
// valid 16-bit number and passes here; rig_arm refuses it.
store::RigSettings decode_rig_settings(const json::Decoder& d, const json::Value& v) {
    constexpr json::Presence A = json::Presence::Absent;
    static const json::Record<store::RigSettings> rec{
        "Preferences",
        {
            json::field("enabled", &store::RigSettings::enabled, decode_bool_field, A, A),
            json::field("host", &store::RigSettings::host, decode_string_field, A, A),
            json::field("port", &store::RigSettings::port, decode_u16_field, A, A),
            json::field("radios", &store::RigSettings::radios, decode_radio_list, A, A),
        },
    };
    return json::read_record(d, v, rec);
}

// Unlike the settings around it, a radio must give all three keys, so a list entry without a port
// is refused rather than filled in.
model::Radio decode_radio(const json::Decoder& d, const json::Value& v) {
    static const json::Record<model::Radio> rec{
        "Radio",
        {
            json::field("name", &model::Radio::name, decode_string_field),
            json::field("host", &model::Radio::host, decode_string_field),
            json::field("port", &model::Radio::port, decode_u16_field),
        },
    };
    return json::read_record(d, v, rec);
}

// The port is held only to 16 bits here, so 80 decodes and is then refused by wsjtx_arm.
wsjtx::WsjtxSettings decode_wsjtx_settings(const json::Decoder& d, const json::Value& v) {
    constexpr json::Presence A = json::Presence::Absent;
    static const json::Record<wsjtx::WsjtxSettings> rec{
        "Preferences",
        {
            json::field("enabled", &wsjtx::WsjtxSettings::enabled, decode_bool_field, A, A),
            json::field("port", &wsjtx::WsjtxSettings::port, decode_u16_field, A, A),
            json::field("multicast", &wsjtx::WsjtxSettings::multicast, decode_string_field, A, A),
        },
    };
    return json::read_record(d, v, rec);
}

}  // namespace

// Keeps the order and any duplicates as sent, and an empty array gives an empty list; rig_arm
// normalizes the list afterwards.
std::vector<model::Radio> decode_radio_list(const json::Decoder& d, const json::Value& v) {
    std::vector<model::Radio> out;
    for (const json::Value& item : d.sequence(v)) out.push_back(decode_radio(d, item));
    return out;
}

RigRequest decode_rig_request(const json::Value& content) {
    static const json::Record<RigRequest> rec{"variant Request::Rig",
                                              {json::field("preferences", &RigRequest::preferences, decode_rig_settings)}};
    return decode_payload(content, rec);
}

// Both keys are required. The host is passed on untrimmed, and the arm trims it before use.
RigIdentifyRequest decode_rig_identify_request(const json::Value& content) {
    static const json::Record<RigIdentifyRequest> rec{
        "variant Request::RigIdentify",
        {
            json::field("host", &RigIdentifyRequest::host, decode_string_field),
            json::field("port", &RigIdentifyRequest::port, decode_u16_field),
        },
    };
    return decode_payload(content, rec);
}

WsjtxRequest decode_wsjtx_request(const json::Value& content) {
    static const json::Record<WsjtxRequest> rec{"variant Request::Wsjtx",
                                                {json::field("preferences", &WsjtxRequest::preferences, decode_wsjtx_settings)}};
    return decode_payload(content, rec);
}

}  // namespace vantrel::requests
