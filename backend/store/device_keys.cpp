/*
 * Joins the identity kept in the database with the secrets kept in secure storage, and decides
 * whether a device still has a place in its collection. load_device_keys reads the identity first
 * because it names the secret entry, then derives public keys from the secrets and compares them.
 * The standing checks start from the stored context, whose authority key verifies a grant before
 * the grant's fields are compared or its device is looked up among the revocations. A mismatch is
 * thrown as an error, so no partial result is returned.
 */
#include "store/device_keys.h"

#include <string>
#include <utility>

#include "crypto/identity.h"
#include "crypto/keys.h"
#include "crypto/sign.h"
#include "base/error.h"
#include "base/language.h"
#include "json/reader.h"
#include "store/meta.h"

namespace vantrel::store {

DeviceKeys load_device_keys(Store& store) {
    const PublicIdentity identity = load_identity(store.connection());
    const crypto::SecretBuffer text = store.storage().get(identity.secret_id);

    crypto::IdentitySecrets secrets;
    try {
        secrets = crypto::read_identity_secrets_json(text.view());
    } catch (const std::exception&) {
        // The reader's message may quote the entry's bytes.
        throw Error("invalid identity in secure storage");
    }

    crypto::SecretBuffer transport;
    try {
        // The parsed key serves just the comparison below: the x25519 derivation takes the parsed
        // form, while public_key_of_secret takes the text. The caller gets the text form held in
        // `secrets`.
        transport = crypto::parse_secret_key(secrets.transport_secret.view());
    } catch (const std::exception&) {
        throw Error("invalid transport key in secure storage");
    }

    if (crypto::public_key_of_secret(secrets.signing_secret.view()) != identity.device.signing_key)
        throw Error("secure storage signing key does not match profile");
    if (crypto::x25519_public_key_of_seed(transport) != identity.device.transport_key)
        throw Error("secure storage transport key does not match profile");
    // Compared in both directions: an authority secret the profile does not claim is refused just
    // like a claimed one that is missing.
    if (secrets.authority_secret.has_value() != identity.has_authority)
        throw Error("secure storage authority does not match profile");
    // The context is read for administrators alone, so a device without an authority secret does
    // not need a joined collection to load its keys.
    if (secrets.authority_secret) {
        const std::string authority = crypto::public_key_of_secret(secrets.authority_secret->view());
        if (authority != require_context(store).authority) throw Error("secure storage authority key does not match collection");
    }

    return DeviceKeys{identity.device, std::move(secrets.signing_secret), std::move(secrets.transport_secret),
                      std::move(secrets.authority_secret)};
}

Context require_context(Connection& connection) {
    try {
        // Only Error is translated here; other exceptions pass through unchanged.
        return load_context(connection);
    } catch (const Error& e) {
        throw Error(std::string(kNotJoinedMessage), e);
    }
}

SignedGrant load_own_grant(Store& store) {
    const PublicIdentity identity = load_identity(store.connection());
    std::optional<SignedGrant> grant = get_grant(store.connection(), identity.device.id);
    if (!grant) throw Error("no device grant");
    return std::move(*grant);
}

void check_device_standing(Store& store, const SignedGrant& grant, std::string_view transport_key) {
    const Context context = require_context(store);
    verify_grant(grant, context);
    // Comes after verify_grant, so the key compared here and the id looked up next are ones the
    // authority has signed.
    if (transport_key != grant.body.device.transport_key) throw Error("transport key does not match device grant");
    if (get_revocation(store.connection(), grant.body.device.id)) throw Error(std::string(kDeviceRevokedMessage));
}

std::string removed_device_message() {
    return bilingual(
        "ten komputer został usunięty z urządzeń dziennika; zrobić to może tylko komputer, który nadal do nich należy",
        "this computer was removed from the logbook's devices; only a computer still in it can do this");
}

void refuse_if_removed(Connection& connection, const Uuid& own_device) {
    if (get_revocation(connection, own_device)) throw Error(removed_device_message());
}

void verify_grant(const SignedGrant& grant, const Context& context) {
    crypto::verify_record(grant, context.authority, crypto::tag::kGrant);
    const Device& device = grant.body.device;
    if (grant.body.collection != context.collection) throw Error("wrong collection");
    if (device.id.is_nil() || !valid_device_name(device.name)) throw Error(std::string(kInvalidDeviceMessage));
    // Parsed for the exception a malformed key raises; the results are dropped.
    crypto::parse_public_key(device.signing_key);
    crypto::parse_public_key(device.transport_key);
}

crypto::SecretBuffer read_service_password(crypto::SecureStorage& storage, const Uuid& entry) {
    crypto::SecretBuffer bytes = storage.get(entry);
    if (!json::valid_utf8(bytes.view()))
        throw Error(bilingual("hasło w magazynie kluczy jest uszkodzone", "the password in the keychain is damaged"));
    return bytes;
}

}  // namespace vantrel::store
