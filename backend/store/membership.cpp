/*
 * Writes who belongs to a collection as signed records. Enrolling and revoking need the authority
 * secret of this device's keys and run the checks that depend on stored rows inside the same
 * immediate transaction as their writes, so no other connection can change those rows in between.
 * Joining instead takes a finished grant set, verifies it whole and only then stores it with its
 * context. The records written here are read back through the by-id readers of the meta code.
 */
#include "store/membership.h"

#include <string>
#include <utility>

#include "crypto/hash.h"
#include "crypto/hex.h"
#include "crypto/keys.h"
#include "crypto/sign.h"
#include "base/error.h"
#include "base/time.h"
#include "store/device_keys.h"
#include "store/meta.h"
#include "store/tables.h"

namespace vantrel::store {

namespace {

// An invitation must exist, be within its time and not be taken by another device. The same
// device may redeem it again.
void check_invitation(Connection& connection, std::string_view token_hash, std::string_view newcomer_digest) {
    // The row is found by the token's hash, so the caller hashes the token first and the plain
    // token never reaches this query.
    Statement query = connection.prepare("SELECT expires,used_by FROM invites WHERE token_hash=?");
    query.bind_text(1, token_hash);
    if (!query.step()) throw Error("invalid invitation");
    const int64_t expires = query.integer(0);
    std::optional<std::string> used_by;
    // A NULL used_by means nobody has redeemed the invitation yet; it is kept apart from a stored
    // digest.
    if (!query.is_null(1)) used_by = query.text(1);
    // The last second still counts: with expires 1000, a redemption at 1000 passes and one at 1001
    // is refused.
    if (now_unix_seconds() > expires) throw Error("invitation expired");
    if (used_by && *used_by != newcomer_digest) throw Error("invitation already used by another device");
}

// Every rebuild checks the grants as one set: a second device with the same key pair, or one
// grant too many, would make every later check of the whole log fail.
void check_grant_set_admits(Connection& connection, const Device& newcomer) {
    const std::vector<SignedGrant> grants = load_grants(connection);
    bool granted = false;
    for (const SignedGrant& grant : grants) {
        const Device& device = grant.body.device;
        // The newcomer's own earlier grant is not compared for keys, otherwise enrolling the same
        // device again would be refused as a duplicate of itself.
        if (device.id == newcomer.id) {
            granted = true;
            continue;
        }
        // Both keys must match for a duplicate; sharing only one of them does not refuse the
        // newcomer.
        if (device.signing_key == newcomer.signing_key && device.transport_key == newcomer.transport_key)
            throw Error(std::string(kDuplicateKeysMessage));
    }
    // The limit applies only to an id without a grant: with 63 stored the newcomer becomes the
    // 64th, with 64 it is refused, while a device already granted passes even at 64.
    if (!granted && grants.size() >= kMaxGrants) throw Error(std::string(kCollectionLimitMessage));
}

}  // namespace

std::vector<SignedGrant> enroll_peer(Store& store, const Device& newcomer, std::optional<std::string_view> token) {
    if (newcomer.id.is_nil() || !valid_device_name(newcomer.name)) throw Error(std::string(kInvalidDeviceMessage));
    // The parsed keys are dropped, so these two calls serve only as a check, made before the
    // transaction takes the write lock.
    crypto::parse_public_key(newcomer.signing_key);
    crypto::parse_public_key(newcomer.transport_key);

    const DeviceKeys keys = load_device_keys(store);
    if (!keys.authority_secret) throw Error("this device cannot enroll peers");
    const Context context = require_context(store);

    Connection& connection = store.connection();
    // Immediate takes the write lock at the start. Two enrollments therefore cannot both find 63
    // grants, or both find the same invitation unused, and then both write.
    in_transaction(connection, Transaction::Begin::Immediate, [&](Connection& c) {
        refuse_if_removed(c, keys.device.id);
        const std::string digest = device_digest(newcomer);
        std::string token_hash;
        if (token) {
            // Without a token the hash stays empty and neither the check nor the update below uses
            // it.
            token_hash = crypto::sha256_hex(*token);
            check_invitation(c, token_hash, digest);
        }
        // A stored revocation bars the id from being granted again, even with a valid invitation.
        if (get_revocation(c, newcomer.id)) throw Error(std::string(kDeviceRevokedMessage));
        check_grant_set_admits(c, newcomer);

        const SignedGrant grant =
            crypto::sign_record(Grant{context.collection, newcomer}, keys.authority_secret->view(), crypto::tag::kGrant);
        put_grant(c, newcomer.id.str(), grant);
        // Marking the invitation together with the grant keeps them in step: a failure undoes
        // both, and the stored digest is what lets this same device redeem the invitation again.
        if (token) execute_sql(c, "UPDATE invites SET used_by=? WHERE token_hash=?", digest, token_hash);
    });
    return load_grants(connection);
}

void save_join(Store& store, const Context& context, const std::vector<SignedGrant>& grants) {
    if (grants.empty() || grants.size() > kMaxGrants) throw Error("invalid grant set size");
    const DeviceKeys keys = load_device_keys(store);

    std::optional<Context> stored;
    try {
        stored = get_context(store.connection());
    } catch (const Error&) {
        // An unreadable context is no membership; the join writes a good one.
    }
    // Joining the same context again is allowed and goes on to store the received grants; only a
    // different one is refused.
    if (stored && *stored != context) throw Error("already belongs to another collection");

    const SignedGrant* own = nullptr;
    for (const SignedGrant& grant : grants) {
        // The whole device is compared, not just its id, so a grant with this id but another name
        // or key does not count as its own.
        if (grant.body.device == keys.device) {
            own = &grant;
            break;
        }
    }
    if (!own) throw Error("missing own grant");
    verify_grant(*own, context);
    // Every grant is verified before the transaction opens, so one bad grant among many means none
    // is stored.
    for (const SignedGrant& grant : grants) verify_grant(grant, context);

    in_transaction(store.connection(), Transaction::Begin::Immediate, [&](Connection& c) {
        put_context(c, context);
        for (const SignedGrant& grant : grants) put_grant(c, grant.body.device.id.str(), grant);
    });
}

SignedRevocation revoke_device(Store& store, const Uuid& device, ProjectionPort& projection) {
    const DeviceKeys keys = load_device_keys(store);
    if (device == keys.device.id) throw Error("cannot revoke current administrator");
    if (!keys.authority_secret) throw Error("only collection administrator can revoke");
    const Context context = require_context(store);

    return in_transaction(store.connection(), Transaction::Begin::Immediate, [&](Connection& c) {
        refuse_if_removed(c, keys.device.id);
        // Only a device that holds a grant here can be revoked; an unknown id fails before
        // anything is signed.
        if (!get_grant(c, device)) throw Error("unknown device");
        // Sequence 0 without a hash stands when no head of the device is known. With a head at
        // sequence 12, the record carries 12 and that event's digest in hex.
        Revocation revocation{context.collection, device, 0, std::nullopt};
        if (const std::optional<DeviceHead> head = projection.device_head(c, device)) {
            revocation.through_sequence = head->sequence;
            revocation.through_hash = crypto::to_hex(head->digest);
        }
        // The frontier is part of the signed record, so it has to be filled in before this call.
        SignedRevocation signed_revocation =
            crypto::sign_record(std::move(revocation), keys.authority_secret->view(), crypto::tag::kRevocation);
        const std::string id = device.str();
        // A revocation that another key holder made first, with a larger frontier, stays: it
        // is what every device keeps, and the one returned.
        if (!put_revocation(c, id, signed_revocation)) signed_revocation = *get_revocation(c, device);

        Statement forget = c.prepare("DELETE FROM peers WHERE id=?");
        forget.bind_text(1, id);
        forget.step();

        // The rebuild comes after the revocation is stored and on the same connection, so it works
        // on the new state; if it throws, the revocation and the forgotten peer are undone too.
        projection.rebuild_projection(c, context);
        return signed_revocation;
    });
}

}  // namespace vantrel::store
