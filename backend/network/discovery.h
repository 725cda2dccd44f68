#pragma once
// LAN discovery datagrams: the signed `Announcement` of where a device accepts sessions, and
// the pairing probe and offer. An announcement is accepted only from a granted, unrevoked
// member of this collection, signed by that member's key, fresh (issued at most 30 s ahead of
// our clock, still valid in its `expires_at` second, lifetime 1..60 s) and not our own; its
// sender is then remembered as a peer.
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/signed.h"
#include "json/decode.h"
#include "base/uuid.h"
#include "network/sync_records.h"
#include "store/store.h"

namespace vantrel::network {

inline constexpr size_t kMaxAnnouncementBytes = 4096;
inline constexpr int64_t kAnnouncementSkewSeconds = 30;
inline constexpr uint32_t kMaxAnnouncementLifetime = 60;

struct Announcement {
    std::string protocol;
    Uuid collection;
    Uuid device;
    std::string address;
    int64_t issued_at = 0;
    int64_t expires_at = 0;
    bool operator==(const Announcement&) const = default;
};
using SignedAnnouncement = crypto::Signed<Announcement>;

json::Value to_value(const Announcement& announcement);
const json::Record<Announcement>& announcement_record();
// The compact datagram text; the whole datagram must be one signed announcement.
std::string write_signed_announcement_json(const SignedAnnouncement& announcement);
SignedAnnouncement read_announcement_json(std::string_view text);

// The refusal of a fresh announcement of this collection whose device has no grant stored here
// (a computer restored from the recovery kit, one paired elsewhere): its signature cannot be
// checked yet, so its address is worth only an introduction (`sync_with_address`), which proves
// who answers there.
class UnknownAnnouncer : public Error {
public:
    explicit UnknownAnnouncer(Peer peer)
        : Error("announcement device is not an authorized collection member"), peer(std::move(peer)) {}
    Peer peer;
};

SignedAnnouncement build_announcement(store::Store& store, std::string_view address, uint32_t lifetime, int64_t now);
// Builds, checks the size and sends one datagram; a system failure carries errno.
void send_announcement(store::Store& store, int socket, const sockaddr* target, socklen_t target_size, std::string_view address,
                       uint32_t lifetime, int64_t now);
Peer accept_announcement(store::Store& store, const SignedAnnouncement& announcement, int64_t now);
Peer receive_announcement(store::Store& store, std::string_view datagram, int64_t now);

// The failure of a system call in a discovery step, with its errno kept.
class SystemError : public Error {
public:
    SystemError(std::string message, int code) : Error(std::move(message)), code(code) {}
    int code;
};
// Connection refused, connection reset, would block and timed out.
bool transient_socket_error(int code);

struct PairingProbe {
    std::string vantrel_pairing;
};
struct PairingOffer {
    std::string vantrel_pairing;
    Uuid device;
    std::string name;
    uint16_t port = 0;
};
std::string write_pairing_probe(const PairingProbe& probe);
std::string write_pairing_offer(const PairingOffer& offer);
// Exactly the declared keys, each once; anything else is no such datagram (the reader's error).
PairingProbe read_pairing_probe_json(std::string_view text);
PairingOffer read_pairing_offer_json(std::string_view text);

}  // namespace vantrel::network
