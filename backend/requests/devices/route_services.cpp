#include "requests/devices/route_services.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

#include "crypto/hex.h"
#include "base/error.h"
#include "base/language.h"
#include "logbooks/store_access.h"
#include "network/waiting.h"
#include "requests/devices/service_share.h"
#include "route/internet_route.h"
#include "store/device_keys.h"
#include "store/meta.h"
#include "store/settings.h"

namespace vantrel::requests {
namespace {

// The route as the state's slot keeps it: the state only ever tells it to stop.
class SlotRoute final : public logbooks::RouteHandle {
public:
    explicit SlotRoute(std::shared_ptr<route::RouteHandle> route) : route_(std::move(route)) {}
    void shutdown() override { route_->stop(); }
    const std::shared_ptr<route::RouteHandle>& route() const { return route_; }

private:
    std::shared_ptr<route::RouteHandle> route_;
};

// Which route's accept thread a logbook's status belongs to: an accept thread that ends after
// a newer route took over must leave that route's address in place. Identities only, never
// dereferenced; each entry lives while its accept thread holds the route.
// Never destroyed: a detached accept thread may still look at it while the program exits.
std::mutex& listening_lock = *new std::mutex;
std::map<const void*, const void*>& listening() {
    static auto* by_status = new std::map<const void*, const void*>;
    return *by_status;
}

Error relay_unreachable_failure(const std::string& relay) {
    return Error(bilingual("Nie można połączyć się z przekaźnikiem " + relay +
                               " w ciągu 30 s. Sieć może go blokować, np. usługa bezpieczeństwa operatora "
                               "komórkowego. Spróbuj innej sieci albo ustaw własny przekaźnik w Ustawieniach → "
                               "Zaawansowane.",
                           "Cannot connect to relay " + relay +
                               " within 30 s. The network may be blocking it, e.g. a mobile carrier's security "
                               "service. Try another network or set your own relay in Settings → Advanced."));
}

// The relay answered but had no place for this computer: the network is not to blame.
Error relay_refused_failure(const std::string& relay) {
    return Error(bilingual("Przekaźnik " + relay +
                               " odpowiada, ale przez 30 s nie miał miejsca dla tego komputera (jest pełny albo "
                               "odmówił). Spróbuj ponownie później albo ustaw własny przekaźnik w Ustawieniach → "
                               "Zaawansowane.",
                           "Relay " + relay +
                               " answered but had no room for this computer for 30 s (it is full or refused it). "
                               "Try again later or set your own relay in Settings → Advanced."));
}

// Like a LAN connection, a route session goes through the rest of its handshake in `stage`,
// holding no permit; it takes one once it has shown it is a paired device, a valid grant or a
// pairing that knows the code.
void run_route_session(const ServiceShare& share, std::unique_ptr<route::RouteStream> stream,
                       const std::shared_ptr<network::HandshakeStage>& stage,
                       const std::shared_ptr<network::HandshakeStage::Place>& place) {
    const std::string remote = stream->remote();
    const SessionEnd end = serve_admitted(share, *stage, place, [&](const network::Admit& admit) {
        store::Store store = share.open();
        DesktopPairingHost host(share.status);
        route::serve_route_stream(store, std::move(stream), host, admit);
    });
    // Refused for want of a permit: as a session closed at the door, nothing to tell.
    if (end.busy) return;
    finish_session(share, end.failure, end.held, remote);
}

void spawn_route_session(const ServiceShare& share, std::unique_ptr<route::RouteStream> stream,
                         const std::shared_ptr<network::HandshakeStage>& stage) {
    // The route hands on a stream only once its first handshake message has come whole. It
    // counts against its endpoint and the address it came from: a crowd from either cuts its
    // own oldest, and a full stage the oldest of whoever holds most.
    const route::EndpointId& peer = stream->peer();
    const std::shared_ptr<route::StreamQueues> queues = stream->queues();
    std::shared_ptr<network::HandshakeStage::Place> place = stage->enter(
        "endpoint " + crypto::to_hex(peer.data(), peer.size()), [queues] { route::cut_route_session(*queues); },
        stream->remote());
    auto held = std::make_shared<std::unique_ptr<route::RouteStream>>(std::move(stream));
    try {
        logbooks::ServiceThread::spawn("vantrel-session", [share, held, stage, place] {
            run_route_session(share, std::move(*held), stage, place);
        }).detach();
    } catch (const std::exception&) {
        held->reset();
        stage->leave(place);
        share.status->with([](logbooks::SharedStatus& s) {
            s.network_error = Words{"Nie można uruchomić obsługi połączenia.", "Cannot start connection handling."};
        });
    }
}

void run_route_accept(const ServiceShare& share, std::shared_ptr<route::RouteHandle> route) {
    // Shared with the session threads, which may outlive this one.
    const auto stage = std::make_shared<network::HandshakeStage>();
    while (!logbooks::raised(share.stopped)) {
        std::unique_ptr<route::RouteStream> stream;
        try {
            stream = route->next_incoming();
        } catch (const std::exception&) {
            break;
        }
        spawn_route_session(share, std::move(stream), stage);
    }
    share.status->with([&](logbooks::SharedStatus& s) {
        std::lock_guard guard(listening_lock);
        auto it = listening().find(share.status.get());
        if (it == listening().end() || it->second != route.get()) return;
        listening().erase(it);
        s.internet_address.reset();
    });
    logbooks::notify_changed(share.status);
    // The last holder's release waits for the route thread, which never holds a reference.
    route.reset();
}

route::EndpointOptions route_options() {
    route::EndpointOptions options;
    if (const char* bind = std::getenv(kRouteBindVariable); bind && *bind) options.bind = bind;
    return options;
}

}  // namespace

std::string route_unavailable_text() {
    return bilingual("nie można uruchomić endpointu route", "cannot start the route endpoint");
}

std::shared_ptr<route::RouteHandle> internet_route(logbooks::DesktopState& state) {
    return state.route.with([&](std::shared_ptr<logbooks::RouteHandle>& slot) -> std::shared_ptr<route::RouteHandle> {
        if (const auto* held = dynamic_cast<const SlotRoute*>(slot.get())) return held->route();
        std::optional<std::string> relay;
        crypto::SecretBuffer secret;
        {
            store::Store store = logbooks::open_logbook_store(state);
            relay = store::get_meta_text(store.connection(), store::meta_keys::relay);
            store::DeviceKeys keys = store::load_device_keys(store);
            secret = std::move(keys.transport_secret);
        }
        std::shared_ptr<route::RouteHandle> started;
        try {
            started = route::start_internet_route(secret.view(), relay, route_options());
        } catch (const route::RelayTrustUnusable& e) {
            // Says which file and why: the operator's own setting, to be mended there.
            throw Error(route_unavailable_text() + ": " + e.what(), e);
        } catch (const route::RelayRefused&) {
            throw relay_refused_failure(relay ? *relay : std::string(route::kDefaultRelayLabel));
        } catch (const route::RelayUnreachable&) {
            throw relay_unreachable_failure(relay ? *relay : std::string(route::kDefaultRelayLabel));
        } catch (const Error& e) {
            throw Error(route_unavailable_text(), e);
        } catch (const std::exception& e) {
            throw Error(route_unavailable_text(), Error(e.what()));
        }
        slot = std::make_shared<SlotRoute>(started);
        return started;
    });
}

void start_internet_listener(logbooks::DesktopState& state) {
    {
        store::Store store = logbooks::open_logbook_store(state);
        store::load_device_keys(store);
    }
    std::shared_ptr<route::RouteHandle> route = internet_route(state);
    const std::string address = route->address();
    if (state.status->with([](const logbooks::SharedStatus& s) { return s.internet_address.has_value(); })) return;
    // The collection learns the relay part of the address; a device outside one has none to tell.
    try {
        store::Store store = logbooks::open_logbook_store(state);
        store::put_route(store, address);
    } catch (const std::exception&) {
    }
    const ServiceShare share(state);
    state.status->with([&](logbooks::SharedStatus& s) {
        if (s.internet_address) return;
        {
            std::lock_guard guard(listening_lock);
            listening()[share.status.get()] = route.get();
        }
        try {
            logbooks::ServiceThread::spawn("vantrel-route-accept", [share, route] { run_route_accept(share, route); }).detach();
        } catch (...) {
            std::lock_guard guard(listening_lock);
            listening().erase(share.status.get());
            throw;
        }
        s.internet_address = address;
        s.network_error.reset();
    });
}

void stop_internet_route(logbooks::DesktopState& state) {
    std::shared_ptr<logbooks::RouteHandle> route = state.route.take();
    if (route) route->shutdown();
    state.status->with([](logbooks::SharedStatus& s) { s.internet_address.reset(); });
    logbooks::notify_changed(state.status);
}

std::unique_ptr<network::Dialer> route_dialer(logbooks::DesktopState& state, std::string_view address) {
    route::dial_target(address);
    return std::make_unique<route::RouteDialer>(internet_route(state));
}

}  // namespace vantrel::requests
