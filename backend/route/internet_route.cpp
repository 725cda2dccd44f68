/*
 * Chooses which relays the Internet route uses and takes one accepted stream through the responder
 * handshake. A relay setting becomes the only relay and turns `peer_relays` off, while its absence
 * brings in the default list and turns it on. When an admission callback is given, the stream's
 * shared deadline is cut to the handshake time first and widened again only after that callback
 * returns.
 */
#include "route/internet_route.h"

#include <cstdlib>

#include "store/route_address.h"

namespace vantrel::route {
namespace {

// The public relays run for this program; operators may set their own instead.
constexpr const char* kBuiltInRelays[] = {"https://relay.vantrel.org/"};

}  // namespace

std::vector<std::string> default_relays() {
    std::vector<std::string> out;
    if (const char* listed = std::getenv(kDefaultRelaysVariable)) {
        std::string_view text(listed);
        size_t at = 0;
        while (at < text.size()) {
            const size_t end = text.find_first_of(", \t\n", at);
            const std::string_view item = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
            // "a, b" splits at the comma and at the blank, so the empty item between them is
            // dropped here.
            if (!item.empty()) out.emplace_back(item);
            if (end == std::string_view::npos) break;
            at = end + 1;
        }
        // A variable holding only separators leaves the list empty and falls through to the
        // built-in relays.
        if (!out.empty()) return out;
    }
    for (const char* relay : kBuiltInRelays) out.emplace_back(relay);
    return out;
}

std::shared_ptr<RouteHandle> start_internet_route(std::string_view transport_secret_hex,
                                                  const std::optional<std::string>& relay_setting, EndpointOptions base) {
    if (relay_setting) {
        base.relay = store::check_relay_address(*relay_setting);
        base.relays.clear();
        base.peer_relays = false;
    } else {
        base.relay.reset();
        base.relays = default_relays();
        base.peer_relays = true;
    }
    return start_route_endpoint(transport_secret_hex, base);
}

void serve_route_stream(store::Store& store, std::unique_ptr<RouteStream> stream, network::PairingHost& host,
                        const network::Admit& admit) {
    const std::shared_ptr<SharedDeadline> deadline = stream->deadline();
    network::LanPairingHost extended(host, deadline);
    if (!admit) return network::noise_respond(store, std::move(stream), extended);
    const std::shared_ptr<StreamQueues> queues = stream->queues();
    Clock::time_point session_end;
    {
        std::lock_guard guard(deadline->lock);
        session_end = deadline->instant;
    }
    // The earlier instant wins, so a session already due to end before the handshake limit gains
    // no time.
    deadline->store(std::min(session_end, Clock::now() + network::session_times().handshake));
    network::noise_respond(store, std::move(stream), extended, [&] {
        // If this throws, the session is not counted as live and keeps the short deadline.
        admit();
        admit_route_session(*queues);
        deadline->extend(session_end);
    });
}

}  // namespace vantrel::route
