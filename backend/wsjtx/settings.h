#pragma once
// The WSJT-X listener settings of one logbook (meta "wsjtx") and their JSON forms.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/decode.h"
#include "json/value.h"
#include "store/sqlite.h"

namespace vantrel::wsjtx {

inline constexpr uint16_t kDefaultWsjtxPort = 2237;

struct WsjtxSettings {
    bool enabled = false;
    uint16_t port = kDefaultWsjtxPort;
    std::string multicast;  // an IPv4 group; empty after trimming joins none
    bool operator==(const WsjtxSettings&) const = default;
};

// Members "enabled", "port", "multicast", always all three.
json::Value to_value(const WsjtxSettings& s);
// Named "struct Preferences"; every key defaulted, undeclared keys refused; the array form too.
const json::Record<WsjtxSettings>& wsjtx_settings_record();
WsjtxSettings parse_wsjtx_settings(std::string_view text);

// Absent: none (the caller shows the defaults).
std::optional<WsjtxSettings> get_wsjtx_settings(store::Connection& connection);
void put_wsjtx_settings(store::Connection& connection, const WsjtxSettings& settings);

}  // namespace vantrel::wsjtx
