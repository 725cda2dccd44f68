/*
 * Carries out the requests that invite, join, revoke and synchronise devices and that switch the
 * network on and off. Joining and synchronising share one lock on the state, taken without
 * waiting, so a second attempt is refused instead of queued. A full synchronisation serves the
 * known peers from a few threads, each opening its own store, and then turns to devices heard
 * announcing themselves. Its outcomes go both into the shared status and into the reply. The
 * network switches save the preference first and then start or stop the listeners.
 */
#include "requests/devices/device_arms.h"

#include <algorithm>
#include <map>
#include <utility>
#include <exception>
#include <mutex>
#include <thread>

#include "crypto/keys.h"
#include "base/error.h"
#include "base/language.h"
#include "logbooks/store_access.h"
#include "logbooks/sync_preferences.h"
#include "network/invitation.h"
#include "network/messages.h"
#include "network/sync_peers.h"
#include "requests/devices/addresses.h"
#include "requests/devices/route_services.h"
#include "requests/common/projection.h"
#include "requests/request_fields.h"
#include "store/device_keys.h"
#include "store/membership.h"
#include "store/meta.h"
#include "store/preferences.h"
#include "store/route_address.h"
#include "base/time.h"
#include "base/ascii.h"

namespace vantrel::requests {
namespace {

using json::Value;

constexpr uint32_t kInvitationLifetime = 300;
// An upper limit: two peers get two threads, and nine peers share four.
constexpr size_t kSyncWorkers = 4;

// Looks at the prefix alone. Where a route address must also be well formed, the arms call
// parse_route_address.
bool is_route(std::string_view address) { return address.starts_with(network::kRoutePrefix); }

std::string busy_text() {
    return bilingual("trwa inne połączenie; spróbuj ponownie", "another connection is in progress; try again");
}

// Returns or throws at once. The caller must keep the returned lock for as long as the connection
// lasts, since destroying it lets the next one in.
std::unique_lock<std::mutex> take_connection_lock(logbooks::DesktopState& state) {
    std::unique_lock lock(state.connection_guard, std::try_to_lock);
    if (!lock.owns_lock()) throw Error(busy_text());
    return lock;
}

// The stored preferences as every user of them reads them.
logbooks::SyncPreferences effective_preferences(store::Connection& c) { return logbooks::load_sync_preferences(c); }

// Reads, edits and writes back, so a preference that the change does not touch keeps its stored
// value. The store is closed again on return, before the caller starts any network work.
template <class Change>
void change_preferences(logbooks::DesktopState& state, Change change) {
    store::Store store = logbooks::open_logbook_store(state);
    logbooks::SyncPreferences p = effective_preferences(store.connection());
    change(p);
    logbooks::put_sync_preferences(store.connection(), p);
}

// `start_network`: the listener on 7355 and, once the device is in a collection, discovery.
void start_network(logbooks::DesktopState& state) {
    bool joined = false;
    {
        // The store lives only inside this block and is closed before the listener starts.
        store::Store store = logbooks::open_logbook_store(state);
        std::optional<store::SignedGrant> grant;
        // A grant that cannot be loaded is taken as having none. The listener still starts, and
        // only the standing check is skipped.
        try {
            grant = store::load_own_grant(store);
        } catch (const Error&) {
        }
        // Throws for a revoked device, so neither the listener nor discovery is started for it.
        if (grant) store::check_device_standing(store, *grant, store::load_device_keys(store).device.transport_key);
        joined = store::has_context(store.connection());
    }
    start_lan_listener(state, 7355);
    if (joined) set_discovery(state, true);
}

void record_outcome(logbooks::DesktopState& state, const Uuid& device, bool ok, const std::optional<std::string>& error) {
    state.status->with([&](logbooks::SharedStatus& s) {
        logbooks::DeviceSync& entry = s.device_sync[device];
        // Starting from a fresh entry means a success also clears the error left by an earlier
        // attempt.
        entry = logbooks::DeviceSync{};
        entry.ok = ok;
        entry.checked_at = now_unix_seconds();
        entry.error = error;
    });
}

// The whole failure text has to equal kOwnAddressMessage for the first answer. Any other text gets
// the general sentence, with the failure itself at its end.
std::string address_failure_text(std::string_view address, const Error& failure) {
    const std::string why = failure.chain();
    if (why == network::kOwnAddressMessage)
        return bilingual("pod adresem " + std::string(address) + " odpowiada ten komputer",
                         "this computer itself answers at " + std::string(address));
    return bilingual("nie udało się zsynchronizować z komputerem pod adresem " + std::string(address) + ": ",
                     "could not synchronise with the computer at " + std::string(address) + ": ") +
           why;
}

}  // namespace

// The kind of address decides the dialer, and the caller owns the result.
std::unique_ptr<network::Dialer> dialer_for(logbooks::DesktopState& state, std::string_view address) {
    if (is_route(address)) return route_dialer(state, address);
    return std::make_unique<network::DirectTcpDialer>();
}

namespace {

// The devices heard announcing themselves whose grants this logbook lacks: each is introduced
// to in turn, and a success remembers it as a peer. A failure is forgotten with the address (the
// next announcement brings it back): anyone on the network can announce, so it says nothing of
// a device of this logbook.
std::vector<SyncOutcome> sync_introductions(logbooks::DesktopState& state, bool lan,
                                            const std::vector<network::SyncPeer>& listed) {
    // The list is taken and emptied in one locked step. An announcement that arrives during the
    // attempts below therefore lands in the new list and waits for the next synchronisation.
    std::map<Uuid, std::string> heard =
        state.status->with([](logbooks::SharedStatus& s) { return std::exchange(s.introductions, {}); });
    std::vector<SyncOutcome> out;
    // The heard addresses are dropped even when the local network is off, because the list was
    // already emptied above.
    if (!lan) return out;
    for (const auto& [device, address] : heard) {
        // A listed peer is the caller's business, whether it was reached or not, so it is not
        // introduced to as well.
        if (std::any_of(listed.begin(), listed.end(), [&](const network::SyncPeer& p) { return p.device == device; })) continue;
        try {
            // Each device gets its own store and its own try, so one failure does not keep the
            // next device from being tried.
            store::Store store = logbooks::open_logbook_store(state);
            network::DirectTcpDialer dialer;
            const network::IntroducedSync done = network::sync_with_address(store, address, dialer, device);
            network::remember_peer(store, network::Peer{done.device, address});
            record_outcome(state, done.device, true, std::nullopt);
            // The index counts within this list only and is unrelated to the positions in the peer
            // list.
            out.push_back(SyncOutcome{out.size(), done.device, true, std::nullopt});
        } catch (const std::exception&) {
        }
    }
    return out;
}

}  // namespace

std::vector<SyncOutcome> sync_peers_parallel(logbooks::DesktopState& state, const std::vector<network::SyncPeer>& peers,
                                             std::atomic<size_t>& next) {
    // With no peers the count is 0: no thread starts and the result is empty.
    const size_t count = std::min(peers.size(), kSyncWorkers);
    // Each worker writes only to its own slot, and the slots are read after the threads have been
    // joined, so no lock is needed.
    std::vector<std::vector<SyncOutcome>> gathered(count);
    // Holds char and not bool, because vector<bool> packs its flags into shared bytes that threads
    // may not write at the same time.
    std::vector<char> lost(count, 0);
    auto worker = [&](size_t w) {
        try {
            for (;;) {
                // Hands each index to exactly one worker, so a slow peer holds up only the thread
                // serving it. The counter belongs to the caller, and peers before its starting
                // value are skipped.
                const size_t i = next.fetch_add(1);
                // Each worker stops on an index past the end. With three peers and three workers
                // that start from 0, the counter finishes at 6.
                if (i >= peers.size()) return;
                const network::SyncPeer& peer = peers[i];
                std::optional<std::string> error;
                // A failure with one peer becomes that peer's outcome and the worker moves on. The
                // outer catch is for what fails outside this step: an exception that left the
                // thread function would end the whole process.
                try {
                    store::Store store = logbooks::open_logbook_store(state);
                    network::sync_over_routes(store, peer, [&](std::string_view address) { return dialer_for(state, address); });
                } catch (const Error& e) {
                    error = e.chain();
                } catch (const std::exception& e) {
                    error = e.what();
                }
                // Recorded as soon as the peer is done, so the status changes while other peers
                // are still being served.
                record_outcome(state, peer.device, !error, error);
                gathered[w].push_back(SyncOutcome{i, peer.device, !error, error});
            }
        } catch (...) {
            lost[w] = 1;
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(count);
    for (size_t w = 0; w < count; ++w) threads.emplace_back(worker, w);
    for (std::thread& t : threads) t.join();
    // Checked only after every thread has been joined. One lost worker fails the whole call, but
    // the outcomes already recorded in the status remain there.
    if (std::find(lost.begin(), lost.end(), 1) != lost.end())
        throw Error(bilingual("synchronizacja została przerwana", "synchronisation was interrupted"));
    std::vector<SyncOutcome> out;
    for (std::vector<SyncOutcome>& part : gathered)
        for (SyncOutcome& o : part) out.push_back(std::move(o));
    // Workers finish in no fixed order, so one may hold indexes 0 and 3 and another 1 and 2.
    // Sorting brings back the order of the peer list.
    std::sort(out.begin(), out.end(), [](const SyncOutcome& a, const SyncOutcome& b) { return a.index < b.index; });
    return out;
}

// Compares the kinds of address known for a device with the two network switches, and more than
// one reason can apply. A device with only a LAN address, with the local network off and the
// Internet on, gets two sentences: its route is unknown, and the local network is off.
std::string no_address_explanation(const std::vector<std::string>& known, bool lan, bool internet) {
    const bool any_route = std::any_of(known.begin(), known.end(), [](const std::string& a) { return is_route(a); });
    const bool any_lan = std::any_of(known.begin(), known.end(), [](const std::string& a) { return !is_route(a); });
    std::vector<std::string> parts;
    if (internet && !any_route)
        parts.push_back(
            bilingual("Trasa internetowa tego urządzenia jest jeszcze nieznana. Zsynchronizuj je raz w tej samej sieci, z "
                      "włączonym Internetem na obu komputerach, albo wklej jego adres w „Szczegółach połączenia”.",
                      "This device's Internet route is not known yet. Sync it once on the same network with the Internet on on "
                      "both computers, or paste its address in “Connection details”."));
    if (!internet && any_route)
        parts.push_back(bilingual("Internet jest wyłączony w Ustawieniach.", "The Internet is off in Settings."));
    if (!lan && any_lan)
        parts.push_back(bilingual("Sieć lokalna jest wyłączona w Ustawieniach.", "The local network is off in Settings."));
    // Reached, for example, when no address is known and the Internet is off, as none of the
    // reasons above fits then.
    if (parts.empty()) return bilingual("Brak znanego adresu tego urządzenia.", "No known address for this device.");
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : " ") + p;
    return out;
}

// An identity without authority passes here unchecked; the standing of such a device is not looked
// at.
void refuse_removed_key_holder(store::Store& store) {
    const store::PublicIdentity identity = store::load_identity(store.connection());
    if (identity.has_authority) store::refuse_if_removed(store.connection(), identity.device.id);
}

Value invite_arm(logbooks::DesktopState& state, const InviteRequest& request) {
    const std::optional<std::string> given = request.address;
    // All three values come from one locked look at the status, so the default address matches the
    // listeners it is checked against below. The default is worked out from the status already
    // locked and must not lock it again.
    const auto [lan, route, fallback] = state.status->with([&](const logbooks::SharedStatus& s) {
        return std::tuple{s.lan_address, s.internet_address, default_invite_address(state, s)};
    });
    // An address given in the request wins over the default, but it goes through the same checks.
    const std::optional<std::string> chosen = given ? given : fallback;
    if (!chosen)
        throw Error(bilingual("nie można ustalić adresu tego komputera; włącz połączenia lub wpisz adres ręcznie",
                              "cannot determine this computer's address; turn on connections or enter the address by hand"));
    const std::string& address = *chosen;
    if (!lan && !route) throw Error(bilingual("najpierw włącz połączenia", "turn on connections first"));
    if (is_route(address)) {
        // The route is optional, and an unset one equals no text, so this also refuses a route
        // address while no route is running.
        if (address != route)
            throw Error(bilingual("adres zaproszenia musi być adresem uruchomionego endpointu route",
                                  "the invitation address must be the address of a running route endpoint"));
    } else {
        // A LAN address is good while the LAN listener runs, whether or not the route does too.
        if (!lan) throw Error(bilingual("najpierw włącz połączenia", "turn on connections first"));
        const std::optional<TypedSocket> typed = read_typed_socket(address);
        if (!typed)
            throw Error(bilingual("podaj adres IPv4:port lub [IPv6]:port tego komputera",
                                  "give this computer's address as IPv4:port or [IPv6]:port"));
        if (!typed->names_host)
            throw Error(
                bilingual("adres zaproszenia musi wskazywać ten komputer", "the invitation address must point to this computer"));
        const std::optional<TypedSocket> listening = read_typed_socket(*lan);
        // Only the ports are compared. The hosts may differ, because the listener can be bound to
        // the unspecified address while the invitation names a concrete one. A listener on 7355
        // refuses an invitation for 7356.
        if (!listening || listening->port != typed->port)
            throw Error(
                bilingual("port zaproszenia różni się od portu nasłuchu", "the invitation port differs from the listening port"));
    }
    // Opened only once the address has passed, so a bad address is refused without touching the
    // store.
    store::Store store = logbooks::open_logbook_store(state);
    refuse_removed_key_holder(store);
    // The address becomes part of the ticket, and join_arm on the other computer dials it from
    // there.
    const network::Ticket ticket = network::issue_invitation(store, address, kInvitationLifetime, now_unix_seconds());
    Value out = Value::object();
    out.add("ticket", Value::string(network::ticket_to_text(ticket)));
    // Taken from the authority key inside the ticket. The joining side sends it back next to the
    // ticket text.
    out.add("fingerprint", Value::string(crypto::key_fingerprint(ticket.context.authority)));
    out.add("expires", Value::from_i64(ticket.expires));
    return out;
}

void join_arm(logbooks::DesktopState& state, const JoinRequest& request) {
    const auto [text, fingerprint] = request;
    // The size is checked before parsing, so an overlong text is never read as JSON.
    if (text.size() > network::kMaxTicketBytes) throw Error("invitation too large");
    network::Ticket ticket;
    try {
        ticket = network::ticket_from_text(text);
    } catch (const std::exception&) {
        // The parser's own message is replaced, so each malformed ticket gets the same answer.
        throw Error(bilingual("nieprawidłowe zaproszenie JSON", "invalid JSON invitation"));
    }
    // Taken after the ticket is parsed, so a malformed one is reported as such even while another
    // connection runs. The lock is held until the arm returns and covers the whole join.
    const std::unique_lock lock = take_connection_lock(state);
    std::unique_ptr<network::Dialer> dialer = dialer_for(state, ticket.address);
    store::Store store = logbooks::open_logbook_store(state);
    // May be none. The join then goes ahead without an address of this computer to pass on.
    const std::optional<std::string> own = own_address_for(state.status, ticket.address);
    network::join_with_ticket(store, ticket, std::string(trim_ascii_blanks(fingerprint)), *dialer, own, now_unix_seconds());
}

void revoke_arm(logbooks::DesktopState& state, const RevokeRequest& request) {
    const auto [device, name] = request;
    store::Store store = logbooks::open_logbook_store(state);
    const std::optional<store::SignedGrant> grant = store::get_grant(store.connection(), device);
    if (!grant) throw Error(bilingual("to urządzenie nie należy do tego logu", "this device does not belong to this log"));
    // The typed name acts as a confirmation. Blanks around it are ignored, but otherwise it must
    // match the name in the grant exactly, including case.
    if (trim_ascii_blanks(name) != grant->body.device.name)
        throw Error(
            bilingual("nazwa nie zgadza się z odwoływanym urządzeniem", "the name does not match the device being revoked"));
    refuse_removed_key_holder(store);
    try {
        store::revoke_device(store, device, projection_port());
    } catch (const std::exception& e) {
        // The original failure is attached as the cause, so its detail is kept behind the general
        // sentence.
        throw Error(bilingual("nie można odwołać dostępu urządzenia", "cannot revoke the device's access"), e);
    }
}

namespace {

// Hiding and unhiding differ only in the flag, so both arms come through here.
void set_device_hidden_arm(logbooks::DesktopState& state, const Uuid& device, bool hidden) {
    store::Store store = logbooks::open_logbook_store(state);
    store::set_device_hidden(store.connection(), device, hidden);
}

}  // namespace

void hide_device_arm(logbooks::DesktopState& state, const DeviceRequest& request) {
    set_device_hidden_arm(state, request.device, true);
}

void unhide_device_arm(logbooks::DesktopState& state, const DeviceRequest& request) {
    set_device_hidden_arm(state, request.device, false);
}

void remember_arm(logbooks::DesktopState& state, const RememberRequest& request) {
    const auto [device, address] = request;
    if (is_route(address)) {
        try {
            // Called for its exception alone; the parsed result is not needed, and the address is
            // stored as it was typed.
            store::parse_route_address(address);
        } catch (const std::exception&) {
            throw Error(bilingual("nieprawidłowy adres route", "invalid route address"));
        }
        store::Store store = logbooks::open_logbook_store(state);
        network::remember_peer(store, network::Peer{device, address});
        return;
    }
    const std::optional<TypedSocket> typed = read_typed_socket(address);
    if (!typed) throw Error(bilingual("podaj adres IP:port lub adres route", "give the address as IP:port or a route address"));
    // The text reads as a socket address but cannot name a host, for example because its port is
    // 0, hence the separate message.
    if (!typed->names_host) throw Error(bilingual("nieprawidłowy adres peera", "invalid peer address"));
    store::Store store = logbooks::open_logbook_store(state);
    network::remember_peer(store, network::Peer{device, address});
}

Value sync_arm(logbooks::DesktopState& state) {
    logbooks::SyncPreferences preferences;
    std::vector<network::SyncPeer> listed;
    // Declared outside the block so that the lock lasts to the end of the arm, while the block's
    // store is closed before the workers open theirs.
    std::unique_lock<std::mutex> lock;
    {
        store::Store store = logbooks::open_logbook_store(state);
        // Stands outside the try: a failure to load the own grant ends the request but leaves
        // discovery running.
        const store::SignedGrant own = store::load_own_grant(store);
        try {
            store::check_device_standing(store, own, store::load_device_keys(store).device.transport_key);
        } catch (const Error& e) {
            // A revoked device stops announcing itself, and says why nothing was synchronised
            // rather than answering as if every peer had been reached.
            logbooks::stop_discovery(state);
            throw Error(e.message());
        }
        // Taken after the standing check, so a revoked device learns the reason even while another
        // connection is in progress.
        lock = take_connection_lock(state);
        preferences = effective_preferences(store.connection());
        listed = network::list_sync_peers(store);
    }
    // Applies only when there are peers to reach. With none listed and both switches off, the arm
    // carries on and answers with an empty array.
    if (!listed.empty() && !preferences.lan && !preferences.internet)
        throw Error(bilingual("Sieć jest wyłączona. Włącz sieć lokalną lub Internet w Ustawieniach.",
                              "The network is off. Turn on the local network or the Internet in Settings."));
    std::vector<network::SyncPeer> reachable;
    std::vector<std::pair<Uuid, std::string>> unreachable;
    for (const network::SyncPeer& peer : listed) {
        // A copy of the peer with just the addresses whose kind of network is switched on. With
        // the Internet off, a peer known by a LAN and a route address is tried over the LAN, and
        // one known by a route address alone counts as unreachable.
        network::SyncPeer kept{peer.device, {}};
        for (const std::string& a : peer.addresses)
            if (is_route(a) ? preferences.internet : preferences.lan) kept.addresses.push_back(a);
        // The explanation is given the full address list, not the filtered one, so that it can
        // tell an unknown address from one that is switched off.
        if (kept.addresses.empty())
            unreachable.emplace_back(peer.device, no_address_explanation(peer.addresses, preferences.lan, preferences.internet));
        else reachable.push_back(std::move(kept));
    }
    std::atomic<size_t> next{0};
    const std::vector<SyncOutcome> outcomes = sync_peers_parallel(state, reachable, next);
    // These peers were not dialled, but they are recorded as failures so that the status shows the
    // reason for each.
    for (const auto& [device, why] : unreachable) record_outcome(state, device, false, why);
    // Runs after the known peers and is given all the listed ones, including those found
    // unreachable.
    const std::vector<SyncOutcome> introduced = sync_introductions(state, preferences.lan, listed);
    Value out = Value::array();
    // Each item carries an "error" key, null on success. The reply holds the tried peers first,
    // then the unreachable ones, then the introduced devices.
    auto add = [&](const Uuid& device, bool ok, const std::optional<std::string>& error) {
        Value r = Value::object();
        r.add("device", Value::string(device.str()));
        r.add("ok", Value::from_bool(ok));
        r.add("error", error ? Value::string(*error) : Value::null());
        out.push(std::move(r));
    };
    for (const SyncOutcome& o : outcomes) add(o.device, o.ok, o.error);
    for (const auto& [device, why] : unreachable) add(device, false, why);
    for (const SyncOutcome& o : introduced) add(o.device, o.ok, o.error);
    return out;
}

void sync_address_arm(logbooks::DesktopState& state, const SyncAddressRequest& request) {
    const std::string& address = request.address;
    if (is_route(address)) {
        try {
            store::parse_route_address(address);
        } catch (const std::exception&) {
            throw Error(bilingual("nieprawidłowy adres route", "invalid route address"));
        }
    } else {
        const std::optional<TypedSocket> typed = read_typed_socket(address);
        if (!typed || !typed->names_host)
            throw Error(bilingual("podaj adres drugiego komputera jako IP:port (na przykład 192.168.1.20:7355) lub adres route",
                                  "give the other computer's address as IP:port (192.168.1.20:7355, say) or a route address"));
    }
    // Outlives the block below, so the lock covers the connection. The standing check uses a store
    // of its own, which is closed before the one for the connection is opened.
    std::unique_lock<std::mutex> lock;
    {
        store::Store store = logbooks::open_logbook_store(state);
        const store::SignedGrant own = store::load_own_grant(store);
        store::check_device_standing(store, own, store::load_device_keys(store).device.transport_key);
        lock = take_connection_lock(state);
    }
    store::Store store = logbooks::open_logbook_store(state);
    network::IntroducedSync done;
    try {
        // The device behind the address is not known beforehand; it comes back in the result. The
        // temporary dialer lives until this whole statement ends, which is long enough for the
        // call.
        done = network::sync_with_address(store, address, *dialer_for(state, address));
    } catch (const Error& e) {
        throw Error(address_failure_text(address, e));
    } catch (const std::exception& e) {
        // Wrapped in an Error so that both kinds of failure get the same wording.
        throw Error(address_failure_text(address, Error(e.what())));
    }
    // Reached only after a successful synchronisation, so an address that failed is not
    // remembered.
    network::remember_peer(store, network::Peer{done.device, address});
    if (is_route(address)) logbooks::use_internet_route(store.connection());
    record_outcome(state, done.device, true, std::nullopt);
    // The device has just been synchronised, so a pending introduction to it is dropped and the
    // next full synchronisation does not repeat it.
    state.status->with([&](logbooks::SharedStatus& s) { s.introductions.erase(done.device); });
}

void set_sync_preferences_arm(logbooks::DesktopState& state, const SetSyncPreferencesRequest& request) {
    const logbooks::SyncPreferences sent = request.preferences;
    // Both limits are allowed values. A value outside them is refused, not adjusted, and nothing
    // is stored: 60 passes and 59 does not.
    if (sent.retry_seconds < logbooks::kMinRetrySeconds || sent.retry_seconds > logbooks::kMaxRetrySeconds)
        throw Error(bilingual("odstęp ponownej próby synchronizacji musi wynosić od 60 do 3600 sekund",
                              "retry interval must be between 60 and 3600 seconds"));
    store::Store store = logbooks::open_logbook_store(state);
    logbooks::put_sync_preferences(store.connection(), sent);
}

void connect_arm(logbooks::DesktopState& state) {
    // Saved before the network is started, so the choice stands even if the start fails.
    change_preferences(state, [](logbooks::SyncPreferences& p) { p.lan = true; });
    start_network(state);
}

void network_arm(logbooks::DesktopState& state, const NetworkRequest& request) {
    const auto [lan, internet] = request;
    // Both switches are saved together before anything is started or stopped, so they keep the
    // requested values when a step below fails.
    change_preferences(state, [&](logbooks::SyncPreferences& p) {
        p.lan = lan;
        p.internet = internet;
    });
    try {
        // The LAN comes first, and an exception here skips the Internet step.
        if (lan) {
            start_network(state);
        } else {
            // Announcing ends before the listener does, so the device does not go on advertising
            // an address that no longer answers.
            logbooks::stop_discovery(state);
            logbooks::stop_lan_listener(state);
            // Why LAN could not be turned on no longer holds once it is off.
            state.status->with([](logbooks::SharedStatus& s) {
                // The stored error is recognised by its Polish text. An error that came from the
                // Internet side does not match and stays.
                if (s.network_error && is_lan_failure_text(s.network_error->polish)) s.network_error.reset();
            });
        }
        if (internet) start_internet_listener(state);
        else stop_internet_route(state);
    } catch (const Error& e) {
        // The failure goes two ways: the status keeps its words for later display, and the request
        // itself fails with the message.
        state.status->with([&](logbooks::SharedStatus& s) { s.network_error = words_of(e); });
        throw Error(e.message());
    }
}

void relay_arm(logbooks::DesktopState& state, const RelayRequest& request) {
    // Checked first, so while the relay is locked even a request to clear it is refused.
    if (state.relay_is_locked())
        throw Error(bilingual("trasa internetowa już działa; zmiana przekaźnika zadziała po ponownym uruchomieniu aplikacji",
                              "the Internet route is already running; a relay change takes effect after restarting the "
                              "application"));
    const std::optional<std::string> url = request.url;
    // A missing and a blank address both become empty text. The check is then skipped, and
    // set_relay receives no value.
    const std::string relay = url ? std::string(trim_ascii_blanks(*url)) : std::string();
    std::optional<std::string> checked;
    // What the check returns is stored, not the text as typed.
    if (!relay.empty()) checked = store::check_relay_address(relay);
    store::Store store = logbooks::open_logbook_store(state);
    store::set_relay(store.connection(), checked);
}

void listen_internet_arm(logbooks::DesktopState& state) {
    // As with the local network, the preference is saved first and remains set if the listener
    // fails to start.
    change_preferences(state, [](logbooks::SyncPreferences& p) { p.internet = true; });
    start_internet_listener(state);
}

}  // namespace vantrel::requests
