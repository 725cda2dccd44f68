#pragma once
// The one test of a route address that stored route versions need.
//
// The address form (a "route:" prefix over an encoded endpoint address) belongs to the Internet
// route; until its reader exists here this checks only what can be told without it: the length,
// and that an empty address names no relay.
#include <cstddef>
#include <string_view>

namespace vantrel::store {

inline constexpr size_t kMaxRouteAddressBytes = 1024;

// Throws vantrel::Error: "route address too long" above 1024 bytes, "route address names no
// relay" for the empty address.
void check_route_record_address(std::string_view address);

}  // namespace vantrel::store
