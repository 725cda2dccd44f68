/*
 * Issues collection tickets and redeems them on the joining device. Issuing records the token's
 * digest and expiry, then hands the plain token back inside the ticket. Joining runs the local
 * checks first, then dials, sends `Pair` over the session and expects `Paired` in return. The
 * store is given the join only after every check on that answer has passed, so the order of the
 * steps matters.
 */
#include "network/invitation.h"

#include <sodium.h>

#include "crypto/hash.h"
#include "crypto/hex.h"
#include "crypto/keys.h"
#include "json/decode.h"
#include "base/error.h"
#include "json/writer.h"
#include "network/messages.h"
#include "store/device_keys.h"
#include "store/membership.h"
#include "store/meta.h"
#include "store/sqlite.h"

namespace vantrel::network {
namespace {

using json::Value;

// The same field list drives both `to_value` and `ticket_from_text`, so a member added to `Ticket`
// must be listed here as well or it is neither written nor read.
const json::Record<Ticket>& ticket_record() {
    static const json::Record<Ticket> rec{
        "Ticket",
        {
            json::field("protocol", &Ticket::protocol, json::rule::text()),
            json::field("address", &Ticket::address, json::rule::text()),
            json::field("context", &Ticket::context, json::record_rule(store::context_record())),
            json::field("server", &Ticket::server, json::record_rule(store::device_record())),
            json::field("token", &Ticket::token, json::rule::text()),
            json::field("expires", &Ticket::expires, json::rule::i64()),
        },
    };
    return rec;
}

}  // namespace

Value to_value(const Ticket& ticket) { return json::write_record(ticket_record(), ticket); }

std::string ticket_to_text(const Ticket& ticket) { return json::indented(to_value(ticket)); }

Ticket ticket_from_text(std::string_view text) { return json::parse_record_text(text, ticket_record()); }

Ticket issue_invitation(store::Store& store, std::string_view address, uint32_t lifetime, int64_t now) {
    const store::DeviceKeys keys = store::load_device_keys(store);
    if (!keys.is_administrator()) throw Error("only collection administrator can issue invitations");
    // The lifetime is unsigned, so 0 is the one value the lower bound refuses; 3600 still passes
    // and 3601 does not.
    if (lifetime < 1 || lifetime > kMaxInvitationLifetime) throw Error("invitation lifetime must be 1..3600 seconds");
    const store::Context context = store::require_context(store);

    // libsodium has to be initialised before its random generator is used.
    crypto::ensure_sodium();
    uint8_t raw[32];
    randombytes_buf(raw, sizeof raw);
    std::string token = crypto::to_hex(raw, sizeof raw);
    // `sodium_memzero` is not optimised away, as a plain `memset` on a buffer about to die may be.
    sodium_memzero(raw, sizeof raw);

    Ticket ticket;
    ticket.protocol = std::string(kProtocolTag);
    ticket.address = std::string(address);
    ticket.context = context;
    ticket.server = keys.device;
    // With `now` 1000 and a lifetime of 600 this is 1600; `join_with_ticket` still takes the
    // ticket at 1600 and refuses it at 1601.
    ticket.expires = now + lifetime;
    // Only the digest of the token's text is kept: a copy of the database redeems nothing.
    store::Statement insert = store.connection().prepare("INSERT INTO invites(token_hash,expires) VALUES (?,?)");
    // The digest covers the hex text, not the 32 raw bytes, so a received token must be hashed as
    // text to match.
    insert.bind_text(1, crypto::sha256_hex(token));
    insert.bind_int64(2, ticket.expires);
    insert.step();
    // Moved only after the digest is taken, because a moved-from string no longer holds the token.
    ticket.token = std::move(token);
    return ticket;
}

void join_with_ticket(store::Store& store, const Ticket& ticket, std::string_view fingerprint, Dialer& dialer,
                      const std::optional<std::string>& own_address, int64_t now) {
    if (own_address) check_peer_address(*own_address);
    if (ticket.protocol != kProtocolTag || ticket.expires < now) throw Error("invalid or expired ticket");
    // Byte for byte: the fingerprint is always written in lowercase.
    if (crypto::key_fingerprint(ticket.context.authority) != fingerprint) throw Error("authority fingerprint mismatch");
    const store::Device& server = ticket.server;
    if (server.id.is_nil() || !store::valid_device_name(server.name)) throw Error(std::string(store::kInvalidDeviceMessage));
    // The parsed keys are dropped; the calls matter for the error a malformed key raises before
    // anything is dialled.
    crypto::parse_public_key(server.signing_key);
    crypto::parse_public_key(server.transport_key);
    std::optional<store::Context> current;
    try {
        current = store::get_context(store.connection());
    } catch (const std::exception&) {
    }
    // Joining the same collection again is allowed; only a stored context that differs from the
    // ticket's is refused.
    if (current && *current != ticket.context) throw Error("device already belongs to another collection");
    const store::DeviceKeys keys = store::load_device_keys(store);

    std::unique_ptr<Transport> transport;
    try {
        transport = dialer.dial(ticket.address);
    } catch (const std::exception& e) {
        throw Error(std::string(dialer.kind()) + " route to " + ticket.address + " failed", e);
    }
    // The handshake is made toward the transport key named in the ticket, not toward whatever key
    // answers at the address.
    Session session = noise_initiate(std::move(transport), keys.transport_secret.view(), server.transport_key);
    write_message(session, Pair{std::string(kProtocolTag), ticket.token, keys.device, own_address});
    Message answer = read_message(session);
    // Any other kind, an `ErrorMessage` included, ends the join with the same error.
    const auto* paired = std::get_if<Paired>(&answer);
    if (!paired) throw Error("unexpected pairing response");
    if (paired->context != ticket.context) throw Error("pairing context mismatch");
    // An empty grant list is refused here too, since `none_of` holds for an empty range.
    if (std::none_of(paired->grants.begin(), paired->grants.end(),
                     [&](const store::SignedGrant& g) { return g.body.device == server; }))
        throw Error("missing server grant");
    store::save_join(store, paired->context, paired->grants);
    remember_peer(store, Peer{server.id, ticket.address});
}

}  // namespace vantrel::network
