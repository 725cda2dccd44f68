/*
 * Announces this device to others in short-lived signed datagrams, takes in theirs, and converts
 * pairing probes and offers to and from JSON. An outgoing announcement is built, signed, written
 * as compact JSON and sent as one datagram. An incoming one is parsed, then checked for
 * collection, time, address, grant and signature before its peer is remembered. Both directions
 * need a store that has joined a log, and the caller supplies the current time. Writers and
 * readers share one record description per type, so field names cannot drift apart.
 */
#include "network/discovery.h"

#include <cerrno>
#include <cstring>

#include "crypto/sign.h"
#include "json/writer.h"
#include "network/messages.h"
#include "network/sync.h"
#include "store/device_keys.h"
#include "store/meta.h"
#include "store/membership.h"

namespace vantrel::network {
namespace {

using json::Value;

const json::Record<PairingProbe>& probe_record() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const json::Record<PairingProbe> rec{
        "PairingProbe", {json::field("vantrel_pairing", &PairingProbe::vantrel_pairing, json::rule::text())}};
    return rec;
}

const json::Record<PairingOffer>& offer_record() {
    static const json::Record<PairingOffer> rec{
        "PairingOffer",
        {json::field("vantrel_pairing", &PairingOffer::vantrel_pairing, json::rule::text()),
         json::field("device", &PairingOffer::device, json::rule::uuid()),
         json::field("name", &PairingOffer::name, json::rule::text()),
         json::field("port", &PairingOffer::port, json::rule::u16())}};
    return rec;
}

// Turns every standard exception from loading into the one "not joined" message.
store::Context joined_context(store::Store& store) {
    try {
        return store::load_context(store.connection());
    } catch (const std::exception&) {
        throw Error(std::string(store::kNotJoinedMessage));
    }
}

}  // namespace

Value to_value(const Announcement& a) { return json::write_record(announcement_record(), a); }

const json::Record<Announcement>& announcement_record() {
    static const json::Record<Announcement> rec{"Announcement",
                                                {json::field("protocol", &Announcement::protocol, json::rule::text()),
                                                 json::field("collection", &Announcement::collection, json::rule::uuid()),
                                                 json::field("device", &Announcement::device, json::rule::uuid()),
                                                 json::field("address", &Announcement::address, json::rule::text()),
                                                 json::field("issued_at", &Announcement::issued_at, json::rule::i64()),
                                                 json::field("expires_at", &Announcement::expires_at, json::rule::i64())}};
    return rec;
}

std::string write_signed_announcement_json(const SignedAnnouncement& a) { return crypto::write_signed_compact(a); }

SignedAnnouncement read_announcement_json(std::string_view text) { return crypto::read_signed_json(text, announcement_record()); }

SignedAnnouncement build_announcement(store::Store& store, std::string_view address, uint32_t lifetime, int64_t now) {
    // The lifetime is unsigned, so the lower bound only excludes 0.
    if (lifetime < 1 || lifetime > kMaxAnnouncementLifetime) throw Error("announcement lifetime must be 1..60 seconds");
    check_peer_address(address);
    const store::DeviceKeys keys = store::load_device_keys(store);
    const store::Context context = joined_context(store);
    // The sum is made in 64 bits: now 1000 with lifetime 30 gives issued_at 1000 and expires_at
    // 1030.
    Announcement a{std::string(kProtocolTag), context.collection, keys.device.id, std::string(address), now, now + lifetime};
    // accept_announcement verifies with the same kDiscovery tag; the two must change together.
    return crypto::sign_record(std::move(a), keys.signing_secret.view(), crypto::tag::kDiscovery);
}

void send_announcement(store::Store& store, int socket, const sockaddr* target, socklen_t target_size, std::string_view address,
                       uint32_t lifetime, int64_t now) {
    const std::string text = write_signed_announcement_json(build_announcement(store, address, lifetime, now));
    // The limit applies to the finished text, signature included, not just to the address or body.
    if (text.size() > kMaxAnnouncementBytes) throw Error("announcement exceeds discovery datagram limit");
    if (::sendto(socket, text.data(), text.size(), 0, target, target_size) < 0) {
        // errno is saved at once because the strerror call may change it.
        const int code = errno;
        throw SystemError(std::strerror(code), code);
    }
}

Peer accept_announcement(store::Store& store, const SignedAnnouncement& signed_announcement, int64_t now) {
    const store::Context context = joined_context(store);
    const Announcement& a = signed_announcement.body;
    if (a.protocol != kProtocolTag || a.collection != context.collection)
        throw Error("announcement belongs to another protocol or collection");
    // Clock skew is tolerated only for issued_at: it may lie up to kAnnouncementSkewSeconds ahead
    // of now. An announcement expiring exactly now still passes. The span is capped too, so a
    // sender cannot give itself a longer life than build_announcement allows.
    if (a.issued_at > now + kAnnouncementSkewSeconds || a.expires_at < now || a.expires_at <= a.issued_at ||
        a.expires_at - a.issued_at > static_cast<int64_t>(kMaxAnnouncementLifetime))
        throw Error("announcement is expired or outside the allowed clock skew");
    check_peer_address(a.address);
    // The grant has to come first, since it supplies the key that the signature is checked with.
    const std::optional<store::SignedGrant> grant = store::get_grant(store.connection(), a.device);
    if (!grant) {
        if (a.device == store::load_identity(store.connection()).device.id) throw Error("ignoring own announcement");
        // Thrown before any signature check, so the id and address it carries are only what the
        // sender claims.
        throw UnknownAnnouncer(Peer{a.device, a.address});
    }
    store::check_device_standing(store, *grant, grant->body.device.transport_key);
    crypto::verify_record(signed_announcement, grant->body.device.signing_key, crypto::tag::kDiscovery);
    // Covers a device that holds a grant for itself; the earlier test covers one without. Either
    // way it does not become its own peer.
    if (a.device == store::load_identity(store.connection()).device.id) throw Error("ignoring own announcement");
    Peer peer{a.device, a.address};
    // Comes last so that only an announcement with a verified signature changes the stored peers.
    remember_peer(store, peer);
    return peer;
}

Peer receive_announcement(store::Store& store, std::string_view datagram, int64_t now) {
    SignedAnnouncement a;
    // Only parsing is wrapped, so a rejection by accept_announcement keeps its own message and
    // type.
    try {
        a = read_announcement_json(datagram);
    } catch (const Error& e) {
        throw Error("malformed announcement", e);
    }
    return accept_announcement(store, a, now);
}

bool transient_socket_error(int code) {
    // Written as comparisons because EAGAIN and EWOULDBLOCK are the same number on some platforms,
    // where a switch would have duplicate labels.
    return code == ECONNREFUSED || code == ECONNRESET || code == EAGAIN || code == EWOULDBLOCK || code == ETIMEDOUT;
}

// Probes and offers are written as plain records without a signature, unlike announcements, so
// what is read back is only the sender's claim.
std::string write_pairing_probe(const PairingProbe& probe) { return json::compact(json::write_record(probe_record(), probe)); }
std::string write_pairing_offer(const PairingOffer& offer) { return json::compact(json::write_record(offer_record(), offer)); }

PairingProbe read_pairing_probe_json(std::string_view text) { return json::parse_record_text(text, probe_record()); }
PairingOffer read_pairing_offer_json(std::string_view text) { return json::parse_record_text(text, offer_record()); }

}  // namespace vantrel::network
