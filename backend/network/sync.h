#pragma once
// One synchronisation over an encrypted session, in both roles, and what it is built from: the
// messages as a session reads and writes them, the inventory of what this logbook holds, the
// delta phase in batches, the durable acknowledgement, revocations met on the way, remembered
// peers and the loop over a peer's addresses.
//
// Order in one synchronisation: client Sync; server Revoked (end) or Inventory; client deltas;
// server deltas; client Ack; server Ack. Each side records a `PeerSync` only when both state
// hashes agree. Everything a batch stored stays stored after a later failure. A client that does
// not know the peer yet opens with Introduce, answered by Introduced, before its Sync.
#include <chrono>
#include <functional>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/uuid.h"
#include "network/messages.h"
#include "network/session.h"
#include "network/sync_records.h"
#include "projection/port.h"
#include "projection/sync_support.h"
#include "store/store.h"

namespace vantrel::network {

// The most event text held back while waiting for events it builds on (one message's worth).
inline constexpr size_t kMaxCarriedEventBytes = 8 * 1024 * 1024;
inline constexpr size_t kMaxPeerAddressBytes = 1024;

// ---- Messages on a session ----------------------------------------------------------------

// What an answering side tells its peer when its logbook stayed busy (another writer, an import
// most often) for longer than the session could wait; the one refusal with a reason of its own.
inline constexpr std::string_view kLogbookBusyText = "logbook busy; try again in a moment";

// What an answering side tells its peer when it could not store what the peer sent for want of
// disk space. An older peer shows it as it stands ("peer: disk full; …").
inline constexpr std::string_view kDiskFullText = "disk full; the answering device cannot store what it received";

// The failure shown for a peer that answered kLogbookBusyText, in the interface language.
std::string peer_busy_text();
// … that answered kDiskFullText.
std::string peer_disk_full_text();
// … that refused a join with "device revoked": this device was removed from the logbook.
std::string removed_device_text();
// Whether a failure is the store's want of disk space (also when wrapped on its way up).
bool is_disk_full(const std::exception& failure);
// The failure shown when this side's own logbook could not store or read what a synchronisation
// needed, in the interface language: its disk full, its folder not writable, its file damaged,
// its disk failing. None for a failure that is not the store's own.
std::optional<std::string> own_store_failure_text(const std::exception& failure);
// Both devices count by the same rules and hold the same records, yet their states' hashes
// differ: no retry mends it.
std::string same_rules_differ_text();
// The failure shown when this side's own logbook stayed busy.
std::string own_busy_text();
// How long one write of a synchronisation waits for the logbook, well inside the peer's step
// deadline so that a busy side can still say so.
std::chrono::milliseconds sync_write_wait();

// A received `Error` becomes the failure "peer: <text>"; the refusals with a reason of their own
// become their texts above.
Message read_message(Session& session);
// After a failed write: the text of an `Error` the peer sent before it closed, as read_message
// would give it; none when nothing readable came.
std::optional<std::string> pending_peer_error(Session& session);
void write_message(Session& session, const Message& message);

// ---- Inventories and deltas ---------------------------------------------------------------

projection::KnowledgeVector local_knowledge_vector(store::Connection& connection);
projection::Inventory build_inventory(store::Connection& connection);
// "knowledge vector too large" / "invalid knowledge vector frontier", "inventory too large",
// "invalid inventory hash", in that order.
void check_inventory(const projection::Inventory& inventory);
// This side's batches, the last with `more` false; at least one. Each is written to the peer on
// a thread of its own while the next is read from the store and encoded; the session is free
// again when this returns.
void send_deltas(Session& session, store::Store& store, const projection::Inventory& peer);
// The same from a plan made earlier: the events and records it names, however the log moved on.
void send_planned_deltas(Session& session, store::Store& store, projection::DeltaPlan plan);
// A receive of at least this many events ends with a checkpoint that empties the write-ahead log.
inline constexpr size_t kCheckpointAfterEvents = 10'000;
// The peer's batches, each applied in one transaction in the order sent; events that cannot be
// placed yet are carried into the next batch. The next batch is read and decoded on a thread of
// its own while one is applied (at most two ahead); the session is free again when this returns.
// After kCheckpointAfterEvents or more, the log is checkpointed without waiting for readers.
void receive_deltas(Session& session, store::Store& store, store::ProjectionPort& projection);
// Events of `vector` beyond `other`.
uint64_t count_known_events(const projection::KnowledgeVector& vector, const projection::KnowledgeVector& other);

// ---- The exchange ---------------------------------------------------------------------------

class Dialer {
public:
    virtual ~Dialer() = default;
    virtual std::unique_ptr<Transport> dial(std::string_view address) = 0;
    // The label in a failed dial's context line.
    virtual std::string_view kind() const = 0;
};

class DirectTcpDialer final : public Dialer {
public:
    std::unique_ptr<Transport> dial(std::string_view address) override { return dial_direct_tcp(address); }
    std::string_view kind() const override { return "direct-tcp"; }
};

struct SyncAttempt {
    std::string address;
    Uuid device;
};

struct SyncPeer {
    Uuid device;
    std::vector<std::string> addresses;  // in the order to try
};

// How many exchanges one synchronisation with one address runs at most while the two sides'
// acknowledgements differ.
inline constexpr size_t kSyncExchangeAttempts = 6;

// The client side; returns the agreed state hash. An exchange whose acknowledgements differ is
// run again at once, up to kSyncExchangeAttempts in all, before that failure is told.
std::string sync_with_peer(store::Store& store, const SyncAttempt& peer, Dialer& dialer);
// The server side, from the client's first message on.
// `admitted` runs once the client's grant has been checked, before anything is read or built
// for it.
void serve_sync(store::Store& store, Session& session, const SyncMessage& first, const std::function<void()>& admitted = {});
void record_peer_sync(store::Store& store, const Uuid& device, std::string_view state_hash);

// A computer of this collection known only by where it answers. The two introduce themselves
// first, each showing its grant: the dialled side checks the dialler's as it checks a `Sync`;
// the dialler then takes the peer's only when the collection's authority signed it, nobody
// revoked it, its transport key is the one the handshake proved and, when `expected` names a
// device (the one that announced this address), it is that device's. Nothing of the log passes
// before. Then the synchronisation runs as with a known peer and the peer's grant stays stored.
// The failure of dialling an address where this very computer answers.
inline constexpr std::string_view kOwnAddressMessage = "this address is this computer's own";
struct IntroducedSync {
    Uuid device;
    std::string state_hash;
};
IntroducedSync sync_with_address(store::Store& store, std::string_view address, Dialer& dialer,
                                 const std::optional<Uuid>& expected = std::nullopt);
// The dialled side of an introduction, from the dialler's `Introduce` to the end of the
// synchronisation that follows it.
void serve_introduction(store::Store& store, Session& session, const Introduce& first,
                        const std::function<void()>& admitted = {});

using DialerFor = std::function<std::unique_ptr<Dialer>(std::string_view address)>;
// Each address in turn until one succeeds; every failure rendered with its causes and joined
// by " · "; "no route to this device" without an address.
std::string sync_over_routes(store::Store& store, const SyncPeer& peer, const DialerFor& dialer_for);

// ---- Revocations and peers ------------------------------------------------------------------

// The revocation a server answered this device's Sync with: signed by the authority, naming
// this device; then stored.
void accept_own_revocation(store::Store& store, const store::SignedRevocation& revocation);

// 1..1024 bytes, no code point below U+0020 nor in U+007F..U+009F.
void check_peer_address(std::string_view address);
// A granted, unrevoked device's address, replacing the one remembered before.
void remember_peer(store::Store& store, const Peer& peer);

}  // namespace vantrel::network
