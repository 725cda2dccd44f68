/*
 * Handles requests to turn on LAN listening and discovery, to open, close and answer a pairing on
 * the admitting device, and to find a host and ask it for pairing on the joining one. Turning a
 * service on checks the logbook store first, then opens the socket, then spawns a thread that
 * takes the socket over. Requests and threads meet in the shared status, which holds the bound
 * address, the pairing code with its deadline, the stage of a running pairing and the last error.
 * Opening a pairing needs both services, because discovery offers the listener's port to devices
 * that search.
 */
#include "requests/devices/device_arms.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>

#include "base/error.h"
#include "base/file_read.h"
#include "base/language.h"
#include "logbooks/pairing.h"
#include "logbooks/store_access.h"
#include "network/code_pairing.h"
#include "network/discovery.h"
#include "requests/devices/addresses.h"
#include "requests/devices/network_services.h"
#include "requests/devices/route_services.h"
#include "requests/devices/service_share.h"
#include "requests/request_fields.h"
#include "store/device_keys.h"
#include "store/meta.h"
#include "store/route_address.h"
#include "base/ascii.h"

namespace vantrel::requests {
namespace {

using json::Value;
using namespace std::chrono_literals;

}  // namespace

// The branches begin with the same words in either language, and is_lan_failure_text recognises
// the message by them, so that opening must change in both functions together.
std::string lan_failure_text(uint16_t port, int code) {
    const std::string p = std::to_string(port);
    if (code == EADDRINUSE)
        return bilingual("nie można włączyć LAN: port " + p +
                             " jest już zajęty przez inny program (może drugi Vantrel); zamknij go albo wyłącz LAN",
                         "cannot turn on LAN: the port " + p +
                             " is already in use by another program (perhaps a second Vantrel); close it or turn LAN off");
    if (code == EACCES || code == EPERM)
        return bilingual("nie można włączyć LAN: system nie pozwala temu programowi nasłuchiwać na porcie " + p,
                         "cannot turn on LAN: the system does not let this program listen on the port " + p);
    return bilingual("nie można włączyć LAN na porcie " + p + ": ", "cannot turn on LAN on the port " + p + ": ") +
           system_failure_text(code);
}

bool is_lan_failure_text(std::string_view text) {
    return text.starts_with("nie można włączyć LAN") || text.starts_with("cannot turn on LAN");
}

// Does nothing when a listener already runs, even if another port is asked for: with 7355 bound, a
// later call with 0 keeps 7355. A failure leaves lan_address unset.
void start_lan_listener(logbooks::DesktopState& state, uint16_t port) {
    {
        store::Store store = logbooks::open_logbook_store(state);
        store::load_device_keys(store);
    }
    const ServiceShare share(state);
    // Testing lan_address, binding and storing the new address share one call, so two requests at
    // once cannot both start a listener.
    state.status->with([&](logbooks::SharedStatus& s) {
        if (s.lan_address) return;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) throw system_error(errno);
        const int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(port);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || ::listen(fd, 256) < 0) {
            const int code = errno;
            ::close(fd);
            throw WordedError(in_both_languages([&] { return lan_failure_text(port, code); }));
        }
        std::string bound;
        try {
            bound = local_text(fd);
        } catch (...) {
            ::close(fd);
            throw;
        }
        logbooks::ServiceHandle handle;
        const logbooks::StopFlag own = handle.stop;
        try {
            // From a successful spawn on, the descriptor belongs to run_lan_listener, which closes
            // it; up to here the failing paths close it themselves.
            handle.thread = logbooks::ServiceThread::spawn("vantrel-lan", [share, fd, own] { run_lan_listener(share, fd, own); });
        } catch (...) {
            ::close(fd);
            throw;
        }
        s.lan_address = bound;
        s.network_error.reset();
        state.lan_listener.set(std::move(handle));
    });
}

// Turning on is repeatable: a running thread is left alone. The settings are read when a thread
// starts, so a changed interval or address takes effect after discovery has been stopped and
// started again.
void set_discovery(logbooks::DesktopState& state, bool enabled) {
    if (!enabled) {
        logbooks::stop_discovery(state);
        return;
    }
    {
        store::Store store = logbooks::open_logbook_store(state);
        store::load_device_keys(store);
        try {
            store::require_context(store);
        } catch (const Error& e) {
            throw Error(bilingual("wykrywanie działa dopiero po utworzeniu lub dołączeniu do logu",
                                  "discovery works only after creating or joining a log"),
                        e);
        }
    }
    const Ipv4Endpoint target = discovery_target(state);
    const ServiceShare share(state);
    state.discovery_thread.with([&](logbooks::ServiceThread& slot) {
        // run_discovery can end by itself, on a broken socket or a lost standing; its finished
        // thread still fills the slot and has to be joined before a new one is put there.
        if (slot.joinable() && !slot.finished()) return;
        if (slot.joinable()) slot.join();
        const std::string& bind_text = state.discovery_config.bind;
        const std::optional<sockaddr_in> bind_at = parse_ipv4(bind_text);
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) throw system_error(errno);
        const int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (!bind_at || ::bind(fd, reinterpret_cast<const sockaddr*>(&*bind_at), sizeof *bind_at) < 0) {
            const int code = bind_at ? errno : EINVAL;
            ::close(fd);
            throw Error(bilingual("nie można nasłuchiwać ogłoszeń na " + bind_text + "; port jest zajęty lub blokowany",
                                  "cannot listen for announcements on " + bind_text + "; the port is in use or blocked"),
                        system_error(code));
        }
        // The socket blocks, so run_discovery depends on this limit of 250 ms to look at its stop
        // flags and its next due time while nothing arrives.
        timeval timeout{0, 250'000};
        if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &yes, sizeof yes) < 0 ||
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) < 0) {
            const int code = errno;
            ::close(fd);
            throw system_error(code);
        }
        const auto interval =
            std::clamp(state.discovery_config.interval, std::chrono::milliseconds(250), std::chrono::milliseconds(30'000));
        const auto seconds = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(interval).count());
        // Three intervals in whole seconds, at least 5 and at most 60. An interval of 1.9 s counts
        // as 1, gives 3 and becomes 5; 5 s gives 15; 30 s gives 90 and becomes 60.
        const uint32_t lifetime = 3 * seconds < 6 ? 5 : std::min<uint32_t>(3 * seconds, 60);
        const std::string endpoint = local_text(fd);
        // Both the status and the running flag are set before the thread starts: run_discovery
        // updates an existing discovery status without creating one, and its loop would end at
        // once on a false flag.
        state.status->with([&](logbooks::SharedStatus& s) { s.discovery = logbooks::DiscoveryStatus{endpoint, {}, {}}; });
        state.discovery_running->store(true);
        DiscoveryRun run{share, fd, target, interval, lifetime, state.discovery_running};
        try {
            slot = logbooks::ServiceThread::spawn("vantrel-discovery", [run] { run_discovery(run); });
        } catch (const Error& e) {
            state.discovery_running->store(false);
            state.status->with([](logbooks::SharedStatus& s) { s.discovery.reset(); });
            ::close(fd);
            throw Error(bilingual("nie można uruchomić wykrywania", "cannot start discovery"), e);
        }
    });
}

// Takes the high half of a random 32-bit x times 100,000,000 as the code. The low half must stay
// below 3,200,000,000, which is 32 steps of 100,000,000, so exactly 32 values of x lead to each
// code and none is favoured. For example x from 0 to 31 gives 00000000, 32 to 42 is drawn again,
// and 43 gives 4,300,000,000, whose high half is 1 and low half 5,032,704: 00000001.
std::string draw_pairing_code() {
    crypto::ensure_sodium();
    for (;;) {
        uint32_t x;
        randombytes_buf(&x, sizeof x);
        const uint64_t product = uint64_t{x} * 100'000'000u;
        if (static_cast<uint32_t>(product) > 3'199'999'999u) continue;
        char text[9];
        std::snprintf(text, sizeof text, "%08u", static_cast<unsigned>(product >> 32));
        std::string code(text, 8);
        sodium_memzero(text, sizeof text);
        return code;
    }
}

void listen_arm(logbooks::DesktopState& state, const ListenRequest& request) {
    const uint16_t port = request.port;
    start_lan_listener(state, port);
}

void discovery_arm(logbooks::DesktopState& state, const DiscoveryRequest& request) { set_discovery(state, request.enabled); }

// The store checks run first, so a device that may not admit others opens nothing to the network.
// Calling it again replaces the code, clears the attempts and starts the ten minutes anew, unless
// a request is still waiting for its answer.
void open_pairing_arm(logbooks::DesktopState& state) {
    {
        store::Store store = logbooks::open_logbook_store(state);
        if (!store::load_identity(store.connection()).has_authority)
            throw Error(bilingual("tylko urządzenie z kluczem kolekcji może wpuszczać kolejne",
                                  "only the device holding the collection key can admit others"));
        refuse_removed_key_holder(store);
    }
    start_lan_listener(state, 7355);
    set_discovery(state, true);
    std::string code = draw_pairing_code();
    state.status->with([&](logbooks::SharedStatus& s) {
        if (s.pairing_request)
            throw Error(bilingual("najpierw odpowiedz na prośbę urządzenia", "answer the device's request first"));
        if (!s.lan_address && !s.internet_address)
            throw Error(bilingual("najpierw włącz połączenia, żeby drugie urządzenie mogło się zgłosić",
                                  "turn on connections first so the other device can come forward"));
        s.pairing_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(600);
        logbooks::wipe_pairing_code(s);
        s.pairing_code = code;
        s.pairing_attempts = 0;
    });
    sodium_memzero(code.data(), code.size());
}

void close_pairing_arm(logbooks::DesktopState& state) {
    state.status->with([](logbooks::SharedStatus& s) { logbooks::close_pairing_window(s); });
}

void answer_pairing_arm(logbooks::DesktopState& state, const AnswerPairingRequest& request) {
    const bool accept = request.accept;
    // Taking the promise out of the status lets one answer through per request; a second call
    // finds nothing and gets the error below. The listener also clears it when it stops.
    std::shared_ptr<std::promise<bool>> sender =
        state.status->with([](logbooks::SharedStatus& s) { return std::exchange(s.pairing_answer, nullptr); });
    if (!sender) throw Error(bilingual("nie ma urządzenia czekającego na odpowiedź", "there is no device waiting for an answer"));
    try {
        sender->set_value(accept);
    } catch (const std::future_error&) {
        throw Error(bilingual("drugie urządzenie przestało czekać", "the other device stopped waiting"));
    }
}

// Sends a probe and gathers the offers that come back for 900 ms, during which the calling thread
// waits. run_discovery on another device answers while its pairing window is open.
Value find_pairing_arm(logbooks::DesktopState& state) {
    const Ipv4Endpoint target = discovery_target(state);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw system_error(errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    sockaddr_in any{};
    any.sin_family = AF_INET;
    const int yes = 1;
    timeval timeout{0, 100'000};
    if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) < 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &yes, sizeof yes) < 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) < 0)
        throw system_error(errno);
    // The random id comes back in an offer, so answers to someone else's probe can be told apart.
    const std::string id = Uuid::random_v4().str();
    const std::string probe = network::write_pairing_probe({id});
    const sockaddr_in to = to_sockaddr(target);
    if (::sendto(fd, probe.data(), probe.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0)
        throw system_error(errno);
    // A broadcast or unspecified target gets a second probe through loopback, to reach a program
    // on this same computer. Its failure is ignored, as the first probe has already gone out.
    if (target.address == 0 || target.address == 0xffffffffu) {
        const sockaddr_in loopback = to_sockaddr(Ipv4Endpoint{INADDR_LOOPBACK, target.port});
        ::sendto(fd, probe.data(), probe.size(), 0, reinterpret_cast<const sockaddr*>(&loopback), sizeof loopback);
    }
    // Keyed by device, so one that answers both probes is listed once, with the address of its
    // last answer.
    std::map<Uuid, std::pair<std::string, std::string>> offers;
    const auto end = std::chrono::steady_clock::now() + 900ms;
    while (std::chrono::steady_clock::now() < end) {
        char buffer[1024];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) {
            if (network::transient_socket_error(errno) || errno == EINTR) continue;
            throw system_error(errno);
        }
        try {
            const network::PairingOffer offer = network::read_pairing_offer_json(std::string_view(buffer, n));
            if (offer.vantrel_pairing != id || offer.port == 0 || offer.name.size() > 256) continue;
            if (offers.size() >= 32 && !offers.count(offer.device)) continue;
            char ip[INET_ADDRSTRLEN] = {};
            // The host part is taken from the datagram's sender and just the port from the offer,
            // so an offer cannot point to another machine.
            inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
            offers[offer.device] = {offer.name, std::string(ip) + ":" + std::to_string(offer.port)};
        } catch (const std::exception&) {
        }
    }
    Value out = Value::array();
    for (const auto& [device, o] : offers) {
        Value v = Value::object();
        v.add("name", Value::string(o.first));
        v.add("address", Value::string(o.second));
        out.push(std::move(v));
    }
    return out;
}

// Checks the input, then leaves the pairing to a thread; the outcome arrives later in
// pairing_result. The checks and the listener come before pairing_run is claimed, because after
// that something must set it back to idle or later requests are refused.
void request_pairing_arm(logbooks::DesktopState& state, const RequestPairingRequest& request) {
    const std::string& typed_address = request.address;
    crypto::SecretBuffer code = crypto::SecretBuffer::from(request.code);
    {
        store::Store store = logbooks::open_logbook_store(state);
        bool member = false;
        try {
            // A failure to load a context counts as not being a member. The refusal itself is
            // thrown outside this try, where the catch cannot swallow it.
            store::load_context(store.connection());
            member = true;
        } catch (const std::exception&) {
        }
        if (member) throw Error(network::already_member_text());
    }
    if (!network::valid_pairing_code(code.view())) throw Error(network::code_digits_text());
    const std::string address(trim_ascii_blanks(typed_address));
    network::check_peer_address(address);
    std::shared_ptr<route::RouteHandle> route;
    if (address.starts_with(network::kRoutePrefix)) {
        try {
            store::parse_route_address(address);
        } catch (const std::exception&) {
            throw Error(bilingual("To nie jest poprawne zaproszenie vantrela. Skopiuj je jeszcze raz w całości.",
                                  "This is not a valid vantrel invitation. Copy it again in full."));
        }
        route = internet_route(state);
    }
    // Port 0 takes whichever port is free, and a running listener keeps its own. It is started
    // before the next step works out the address that is passed to pair_with_code.
    start_lan_listener(state, 0);
    const std::optional<std::string> own =
        route ? std::optional<std::string>(route->address())
              : state.status->with([&](const logbooks::SharedStatus& s) { return default_invite_address(state, s); });
    state.status->with([](logbooks::SharedStatus& s) {
        // Test and claim happen in one call, so of two requests at the same moment one is refused.
        if (s.pairing_run != logbooks::kPairingIdle)
            throw Error(bilingual("parowanie jest już w toku", "pairing is already in progress"));
        s.pairing_run = 0;  // connecting
        s.pairing_result.reset();
    });
    const ServiceShare share(state);
    try {
        // Copies of the lambda share the one secret buffer through the pointer instead of
        // multiplying the code's bytes. Nobody joins the detached thread, so it captures what it
        // needs by value.
        logbooks::ServiceThread::spawn("vantrel-pairing", [share, route, address, own,
                                                           c = std::make_shared<crypto::SecretBuffer>(
                                                               std::move(code))]() mutable {
            run_pairing_request(share, std::move(route), address, own, std::move(*c));
        }).detach();
    } catch (const Error& e) {
        state.status->with([](logbooks::SharedStatus& s) { s.pairing_run = logbooks::kPairingIdle; });
        throw Error(e.what());
    }
}

}  // namespace vantrel::requests
