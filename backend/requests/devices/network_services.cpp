// The service threads of the LAN and pairing kinds, and how a session's end is recorded.
#include "requests/devices/network_services.h"
#include "base/file_read.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <map>
#include <thread>

#include "base/error.h"
#include "base/language.h"
#include "logbooks/pairing.h"
#include "logbooks/store_access.h"
#include "logbooks/sync_preferences.h"
#include "network/code_pairing.h"
#include "network/discovery.h"
#include "network/server.h"
#include "network/sync.h"
#include "network/waiting.h"
#include "requests/devices/route_services.h"
#include "store/device_keys.h"
#include "store/meta.h"
#include "store/route_address.h"
#include "base/time.h"

namespace vantrel::requests {
namespace {

using namespace std::chrono_literals;

// A connection goes through the rest of its handshake in `stage`, holding no permit; it takes
// one once it has shown it is a paired device or a pairing that knows the code.
void run_lan_session(const ServiceShare& share, const network::ArrivedConnection& connection,
                     const logbooks::StopFlag& listener_stop, network::HandshakeStage& stage,
                     const std::shared_ptr<network::HandshakeStage::Place>& place) {
    // The store is opened inside the callback so that a failure to open it ends up in end.failure
    // like a failed session. Until serve_tcp_connection is called, the socket is closed here.
    const SessionEnd end = serve_admitted(share, stage, place, [&](const network::Admit& admit) {
        std::optional<store::Store> store;
        try {
            store.emplace(share.open());
        } catch (...) {
            ::close(connection.socket);
            throw;
        }
        DesktopPairingHost host(share.status);
        network::serve_tcp_connection(*store, connection.socket, host, connection.received, connection.accepted, admit);
    });
    // Refused for want of a permit: as a connection closed at the door, nothing to tell.
    if (end.busy) return;
    // A session cut because its listener stopped did not fail on its own.
    finish_session(share, logbooks::raised(listener_stop) ? std::nullopt : end.failure, end.held, connection.remote);
}

// The sessions one listener started. Only the listener's thread touches it. Each entry keeps a
// duplicate of the session's socket, so the socket can be shut down to cut the session without
// racing the session's own close of its descriptor.
class LanSessions {
public:
    LanSessions() = default;
    LanSessions(const LanSessions&) = delete;
    LanSessions& operator=(const LanSessions&) = delete;
    // Session threads use stage_ through a raw pointer, so they have to be joined before the
    // members are destroyed. After an explicit cut_and_join this finds no entries.
    ~LanSessions() { cut_and_join(); }

    // Starts the session thread for a connection whose first message has come; it enters the
    // handshake stage, where the oldest of a crowd is cut to make room.
    void start(const ServiceShare& share, const network::ArrivedConnection& connection, const logbooks::StopFlag& listener_stop) {
        reap();
        // shutdown works on the connection behind both descriptors, so the duplicate is enough to
        // cut a session, while closing the duplicate alone would leave it running.
        const int watch = ::fcntl(connection.socket, F_DUPFD_CLOEXEC, 0);
        if (watch < 0) throw system_error(errno);
        // Entered and cut on this thread only, which closes `watch` only after the session ended.
        std::shared_ptr<network::HandshakeStage::Place> place =
            stage_.enter(connection.remote, [watch] { ::shutdown(watch, SHUT_RDWR); });
        try {
            network::HandshakeStage* stage = &stage_;
            // On a failed start the place and the duplicate are given back here; the connection's
            // own socket is closed by start_lan_session.
            entries_.push_back(Entry{logbooks::ServiceThread::spawn("vantrel-session",
                                                                    [share, connection, listener_stop, stage, place] {
                                                                        run_lan_session(share, connection, listener_stop, *stage,
                                                                                        place);
                                                                    }),
                                     watch});
        } catch (...) {
            stage_.leave(place);
            ::close(watch);
            throw;
        }
    }

    // Joins the sessions that have ended.
    void reap() {
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (!it->thread.finished()) {
                ++it;
                continue;
            }
            // The thread has finished, so the join does not hold up the listener. The duplicate
            // must stay open until serve_admitted has left the stage: closed earlier, its number
            // could go to another connection, and a late cut would shut down that one.
            it->thread.join();
            ::close(it->watch);
            it = entries_.erase(it);
        }
    }

    // Cuts every running session (its next read ends the stream) and waits for all of them.
    void cut_and_join() {
        // Shutting down in a pass of its own lets the sessions end side by side, so the wait is
        // about that of the slowest one and not the sum of them.
        for (Entry& e : entries_) ::shutdown(e.watch, SHUT_RDWR);
        for (Entry& e : entries_) {
            e.thread.join();
            ::close(e.watch);
        }
        entries_.clear();
    }

private:
    struct Entry {
        logbooks::ServiceThread thread;
        int watch;
    };
    network::HandshakeStage stage_;
    std::list<Entry> entries_;
};

// A connection whose first message has come: a thread of its own for the rest of the handshake.
void start_lan_session(const ServiceShare& share, LanSessions& sessions, const network::ArrivedConnection& connection,
                       const logbooks::StopFlag& own) {
    try {
        sessions.start(share, connection, own);
    } catch (const std::exception&) {
        ::close(connection.socket);
        share.status->with([](logbooks::SharedStatus& s) {
            s.network_error = Words{"Nie można uruchomić obsługi połączenia.", "Cannot start connection handling."};
        });
        logbooks::notify_changed(share.status);
    }
}

// Accepts what the listener holds, a round's worth at most; false when accepting failed for good.
bool accept_waiting(int listener, network::WaitingConnections& waiting) {
    // The listener does not block, so EAGAIN marks an empty queue and counts as success. The limit
    // per call brings run_lan_listener back to its stop flags and running sessions even when
    // connections keep coming.
    for (size_t round = 0; round < network::kWaitingTotal; ++round) {
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        const int socket = ::accept4(listener, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (socket >= 0) {
            waiting.add(socket, from, std::chrono::steady_clock::now());
            continue;
        }
        // EINTR and ECONNABORTED concern one call or one connection, so accepting resumes on a
        // later turn; an error not listed here makes run_lan_listener give up listening.
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED;
    }
    return true;
}

}  // namespace

Error system_error(int code) { return Error(system_failure_text(code)); }

// Owns the listening socket and runs until a stop flag is raised or accepting fails. A connection
// passes from the kernel's queue to waiting, and with its first message to a session thread. The
// order at the end matters: waiting connections and the listener are closed first so that no new
// session can start, and the sessions are joined last.
void run_lan_listener(const ServiceShare& share, int listener, const logbooks::StopFlag& own) {
    bool interrupted = false;
    LanSessions sessions;
    // Until its first handshake message has come, a connection holds no permit.
    network::WaitingConnections waiting;
    while (!logbooks::raised(share.stopped) && !logbooks::raised(own)) {
        sessions.reap();
        network::WaitingConnections::Round round = waiting.poll(listener, 100ms);
        for (const network::ArrivedConnection& connection : round.arrived) start_lan_session(share, sessions, connection, own);
        // Connections that never sent a first message are strangers: recorded, not told.
        if (!round.failures.empty()) record_stranger_failure(share, {}, Words::same(round.failures.back()));
        if (round.incoming && !accept_waiting(listener, waiting)) {
            interrupted = true;
            break;
        }
    }
    waiting.close_all();
    ::close(listener);
    if (logbooks::raised(share.stopped) || logbooks::raised(own)) {
        // A device waiting for the user's answer would hold its session until the answer's
        // deadline: without its channel it is refused at once.
        share.status->with([](logbooks::SharedStatus& s) { s.pairing_answer.reset(); });
    }
    sessions.cut_and_join();
    // While lan_address is set, start_lan_listener returns without starting anything, so leaving
    // it would make it impossible to turn the listener on again. After a requested stop it is not
    // touched here.
    if (interrupted) {
        share.status->with([](logbooks::SharedStatus& s) {
            s.lan_address.reset();
            s.network_error =
                Words{"Nasłuch LAN został przerwany; włącz go ponownie.", "LAN listening was interrupted; turn it on again."};
        });
        logbooks::notify_changed(share.status);
    }
}

sockaddr_in to_sockaddr(const Ipv4Endpoint& e) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(e.address);
    a.sin_port = htons(e.port);
    return a;
}

// Accepts a dotted address with a port. A host name fails inet_pton, and a missing colon, an empty
// port or a port such as 65536 gives no result either. Port 0 passes, which leaves the choice to
// bind.
std::optional<sockaddr_in> parse_ipv4(const std::string& text) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (inet_pton(AF_INET, text.substr(0, colon).c_str(), &a.sin_addr) != 1) return std::nullopt;
    try {
        const unsigned long port = std::stoul(text.substr(colon + 1));
        if (port > 65535) return std::nullopt;
        a.sin_port = htons(static_cast<uint16_t>(port));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return a;
}

std::string local_text(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) < 0) throw system_error(errno);
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(ntohs(a.sin_port));
}

namespace {

// What the operator can act on; the system's own reason says nothing more to them.
Words announcement_failure_text() {
    return Words{"Nie można ogłosić adresu w sieci lokalnej. Sprawdź zaporę systemową i sieć.",
                 "Cannot announce the address on the local network. Check the system firewall and the network."};
}

}  // namespace

// Announces and receives on one thread, and owns the socket. A turn announces if the interval is
// over, then waits for one datagram: a probe from a device that wants to pair, or another device's
// announcement. The receive limit set by set_discovery brings control back to the loop head. The
// loop is left by break and not by return, so that the last steps still clear running and close
// the socket.
void run_discovery(const DiscoveryRun& run) {
    std::optional<store::Store> store;
    try {
        store.emplace(run.share.open());
    } catch (const std::exception&) {
    }
    const logbooks::StatusHandle& status = run.share.status;
    auto due = std::chrono::steady_clock::now();
    const sockaddr_in target = to_sockaddr(run.target);
    while (store && run.running->load() && !logbooks::raised(run.share.stopped)) {
        if (std::chrono::steady_clock::now() >= due) {
            bool standing = true;
            // Two failures are kept apart: a grant that cannot be loaded leaves standing true and
            // discovery goes on, while a failed check of the device against its grant ends it. The
            // check is repeated before each announcement, so a lost standing is noticed within
            // about one interval.
            try {
                const store::SignedGrant grant = store::load_own_grant(*store);
                try {
                    store::check_device_standing(*store, grant, store::load_device_keys(*store).device.transport_key);
                } catch (const std::exception&) {
                    standing = false;
                }
            } catch (const std::exception&) {
            }
            if (!standing) {
                status->with([](logbooks::SharedStatus& s) { s.discovery.reset(); });
                break;
            }
            // Read anew each round, since the listener may have started or stopped meanwhile.
            // Without a LAN address nothing is announced, but datagrams are still received.
            const std::optional<std::string> lan = status->with([](const logbooks::SharedStatus& s) { return s.lan_address; });
            const std::optional<std::string> address = lan ? advertised_address(*lan, run.target) : std::nullopt;
            bool failed = false;
            if (address) {
                try {
                    network::send_announcement(*store, run.socket, reinterpret_cast<const sockaddr*>(&target), sizeof target,
                                               *address, run.lifetime, now_unix_seconds());
                } catch (const network::SystemError& e) {
                    failed = !network::transient_socket_error(e.code);
                } catch (const Error&) {
                    failed = true;
                }
            }
            const Words failure_text = announcement_failure_text();
            bool changed = false;
            // changed is set on a real difference, so a steady state does not notify on each
            // round. A round without a failure removes network_error if it is exactly the
            // announcement text; errors written by others stay.
            status->with([&](logbooks::SharedStatus& s) {
                if (s.discovery && s.discovery->announced != address) {
                    s.discovery->announced = address;
                    changed = true;
                }
                if (failed) {
                    if (s.network_error != failure_text) s.network_error = failure_text, changed = true;
                } else if (s.network_error == failure_text) {
                    s.network_error.reset();
                    changed = true;
                }
            });
            if (changed) logbooks::notify_changed(status);
            // Counted from the end of the work, so a slow round delays the next one and does not
            // cause a burst to catch up.
            due = std::chrono::steady_clock::now() + run.interval;
        }

        char buffer[network::kMaxAnnouncementBytes];
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        const ssize_t n = ::recvfrom(run.socket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n < 0) {
            if (network::transient_socket_error(errno) || errno == EINTR) continue;
            status->with([](logbooks::SharedStatus& s) {
                s.discovery.reset();
                s.network_error = Words{"Wykrywanie w sieci lokalnej zostało przerwane; włącz je ponownie.",
                                        "Local network discovery was interrupted; turn it on again."};
            });
            break;
        }
        const std::string_view datagram(buffer, static_cast<size_t>(n));
        // The kind of a datagram is not known beforehand: it is read as a probe first, and one
        // that fails to parse is tried as an announcement below.
        std::optional<network::PairingProbe> probe;
        try {
            probe = network::read_pairing_probe_json(datagram);
        } catch (const std::exception&) {
        }
        if (probe) {
            try {
                Uuid::parse(probe->vantrel_pairing);
            } catch (const std::exception&) {
                continue;
            }
            const std::optional<uint16_t> port = status->with([](const logbooks::SharedStatus& s) -> std::optional<uint16_t> {
                if (!logbooks::pairing_window_open(s, std::chrono::steady_clock::now()) ||
                    s.pairing_attempts >= logbooks::kMaxPairingAttempts || s.pairing_request || !s.lan_address)
                    return std::nullopt;
                const auto parsed = parse_ipv4(*s.lan_address);
                if (!parsed) return std::nullopt;
                return ntohs(parsed->sin_port);
            });
            if (!port) continue;
            try {
                const store::PublicIdentity identity = store::load_identity(store->connection());
                const std::string offer = network::write_pairing_offer(
                    network::PairingOffer{probe->vantrel_pairing, identity.device.id, identity.device.name, *port});
                ::sendto(run.socket, offer.data(), offer.size(), 0, reinterpret_cast<sockaddr*>(&from), from_len);
            } catch (const std::exception&) {
            }
            continue;
        }
        // Read before receive_announcement, which may store the peer; afterwards the list could no
        // longer show what is new. If reading fails the list is empty and the peer counts as new.
        std::vector<network::Peer> known;
        try {
            known = network::load_peers(store->connection());
        } catch (const std::exception&) {
        }
        std::optional<network::Peer> peer;
        try {
            peer = network::receive_announcement(*store, datagram, now_unix_seconds());
        } catch (const network::UnknownAnnouncer& unknown) {
            // An announcer not yet known is kept as an introduction. At the limit new devices are
            // dropped, while one already in the map can still update its address.
            status->with([&](logbooks::SharedStatus& s) {
                if (s.introductions.size() < logbooks::kMaxIntroductions || s.introductions.count(unknown.peer.device))
                    s.introductions[unknown.peer.device] = unknown.peer.address;
            });
            continue;
        } catch (const std::exception&) {
            continue;
        }
        bool changed = std::find(known.begin(), known.end(), *peer) == known.end();
        status->with([&](logbooks::SharedStatus& s) {
            if (!s.discovery) return;
            if (!s.discovery->last_seen) changed = true;
            s.discovery->last_seen = now_unix_seconds();
        });
        if (changed) logbooks::notify_changed(status);
    }
    run.running->store(false);
    logbooks::notify_changed(status);
    ::close(run.socket);
}

namespace {

void mark_pairing_authenticated(const logbooks::StatusHandle& status) {
    status->with([](logbooks::SharedStatus& s) { s.pairing_run = logbooks::kPairingWaitsForHost; });
    logbooks::notify_changed(status);
}

}  // namespace

// Runs a pairing to its end on the detached thread. An exception becomes words in pairing_result,
// and a success leaves them empty. Both ways pass through the last block, which frees pairing_run
// for the next request.
void run_pairing_request(const ServiceShare& share, std::shared_ptr<route::RouteHandle> route, const std::string& address,
                         const std::optional<std::string>& own, crypto::SecretBuffer code) {
    Words failure;
    try {
        store::Store store = share.open();
        std::unique_ptr<network::Transport> transport;
        if (route) {
            // The stream starts with the route's 30 s; the pairing moves it once the proofs are in.
            transport = route::RouteDialer(route).dial(address);
        } else {
            try {
                transport = network::tcp_transport(network::connect_tcp(address), network::session_times().pairing_initial);
            } catch (const Error& e) {
                throw Error("direct-tcp route to " + address + " failed", e);
            }
        }
        const Uuid host = network::pair_with_code(store, std::move(transport), own, code.view(),
                                                  [&] { mark_pairing_authenticated(share.status); });
        // The pairing already stands at this point, so a failure to note the peer's address or the
        // use of the route must not report it as failed.
        try {
            network::remember_peer(store, network::Peer{host, address});
            if (route) logbooks::use_internet_route(store.connection());
        } catch (const std::exception&) {
        }
    } catch (const std::exception& e) {
        failure = words_of(e);
    }
    // Idle and result change together, so a reader who sees idle also finds the result of this
    // run.
    share.status->with([&](logbooks::SharedStatus& s) {
        s.pairing_run = logbooks::kPairingIdle;
        s.pairing_result = failure;
    });
    // The route is released here, off the route's own thread.
    route.reset();
    logbooks::notify_changed(share.status);
}

// Returns whether it has notified; finish_session counts on that to avoid a second notification.
// The same failure repeated changes nothing and stays quiet.
bool record_session_failure(const ServiceShare& share, const Words& failure) {
    // A session cut because the services stopped did not fail on its own; a later success
    // clears neither text.
    if (logbooks::raised(share.stopped)) return false;
    const bool changed = share.status->with([&](logbooks::SharedStatus& s) {
        const bool differs = s.network_error != failure || s.connection_diagnostic != failure;
        s.network_error = failure;
        s.connection_diagnostic = failure;
        return differs;
    });
    if (changed) logbooks::notify_changed(share.status);
    return changed;
}

void record_stranger_failure(const ServiceShare& share, const std::string& remote, const Words& failure) {
    if (logbooks::raised(share.stopped)) return;
    // The user reads a general sentence in network_error while the actual reason goes to
    // connection_diagnostic. An empty remote, as run_lan_listener passes for connections without a
    // first message, gives the wording without an address.
    const Words text = in_both_languages([&] {
        return remote.empty()
                   ? bilingual(
                         "Połączenie z tym komputerem skończyło się, zanim pokazało, że to urządzenie tego dziennika; "
                         "zostało zamknięte.",
                         "A connection to this computer ended before it showed it is a device of this logbook; it was closed.")
                   : bilingual("Połączenie z " + remote +
                                   " skończyło się, zanim pokazało, że to urządzenie tego dziennika; zostało zamknięte.",
                               "A connection from " + remote +
                                   " ended before it showed it is a device of this logbook; it was closed.");
    });
    share.status->with([&](logbooks::SharedStatus& s) {
        s.network_error = text;
        s.connection_diagnostic = failure;
    });
}

// Runs serve and turns its outcome into a SessionEnd. serve is handed a function to call once the
// peer has proved itself. That function asks the stage first and takes a permit second, so a
// connection already cut to make room does not use up a permit.
SessionEnd serve_admitted(const ServiceShare& share, network::HandshakeStage& stage,
                          const std::shared_ptr<network::HandshakeStage::Place>& place,
                          const std::function<void(const network::Admit& admit)>& serve) {
    SessionEnd end;
    try {
        serve([&] {
            if (!stage.admit(place)) throw Error("connection closed to make room for others");
            if (!share.permits->try_acquire()) throw network::SessionsBusy();
            // Set after try_acquire has succeeded, so a refusal leaves held false and
            // finish_session has no permit to release.
            end.held = true;
        });
    } catch (const network::SessionsBusy&) {
        end.busy = true;
    } catch (const std::exception& e) {
        end.failure = words_of(e);
    }
    // Reached after success and after either catch. A place left behind would keep a cut function
    // for a descriptor that is about to be closed.
    stage.leave(place);
    return end;
}

// A connection without a permit is treated as a stranger: its failure is recorded without a
// notification. With a permit there is one notification, sent by record_session_failure when the
// texts changed and from here otherwise, and the permit is given back last.
void finish_session(const ServiceShare& share, const std::optional<Words>& failure, bool permit_held, const std::string& remote) {
    if (!permit_held) {
        if (failure) record_stranger_failure(share, remote, *failure);
        return;
    }
    if (!failure || !record_session_failure(share, *failure)) logbooks::notify_changed(share.status);
    share.permits->release();
}

}  // namespace vantrel::requests
