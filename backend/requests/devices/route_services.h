#pragma once
// The Internet route of one logbook: started on first need and kept in the state's route slot,
// its accept thread "vantrel-route-accept" handing each session a peer opened to a
// "vantrel-session" thread, and the dialer of route addresses.
#include <memory>
#include <string>
#include <string_view>

#include "logbooks/state.h"
#include "network/sync.h"
#include "route/endpoint.h"

namespace vantrel::requests {

// Replaces the route's local UDP bind ("0.0.0.0:0"); for tests, which keep to loopback.
inline constexpr const char* kRouteBindVariable = "VANTREL_ROUTE_BIND";

// The running route, started with the stored relay (or the default relays) when none runs. The
// slot's lock is held for the whole start, so a second caller gets the first one's route.
std::shared_ptr<route::RouteHandle> internet_route(logbooks::DesktopState& state);
// The route, its record for the collection and its accept thread; the address goes into the
// status. A second call while the accept thread runs changes nothing.
void start_internet_listener(logbooks::DesktopState& state);
// Takes the route out of its slot and tells it to stop; its accept thread then ends.
void stop_internet_route(logbooks::DesktopState& state);
// A dialer through the route for a route address, which is read before the route is started.
std::unique_ptr<network::Dialer> route_dialer(logbooks::DesktopState& state, std::string_view address);

std::string route_unavailable_text();

}  // namespace vantrel::requests
