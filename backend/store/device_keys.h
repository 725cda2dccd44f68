#pragma once
// This device's secrets, proved against the identity kept in the database, and its standing
// in its collection: what every signing and serving path checks before it acts.
//
// Nothing here writes; a failure leaves the store as it was.
#include <optional>
#include <string>
#include <string_view>

#include "crypto/secret.h"
#include "crypto/secure_storage.h"
#include "base/uuid.h"
#include "store/collection.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace vantrel::store {

inline constexpr std::string_view kNotJoinedMessage = "device has not joined a collection";
inline constexpr std::string_view kDeviceRevokedMessage = "device revoked";
inline constexpr std::string_view kInvalidDeviceMessage = "invalid device";

// The device record and its secrets (64 hex characters each), wiped when dropped. The device
// is the collection administrator, and can enroll peers, exactly when it holds the
// administrator's secret.
struct DeviceKeys {
    Device device;
    crypto::SecretBuffer signing_secret;
    crypto::SecretBuffer transport_secret;
    std::optional<crypto::SecretBuffer> authority_secret;

    bool is_administrator() const { return authority_secret.has_value(); }
};

// Reads the secrets named by the stored identity and checks that they give its keys (and, on
// the administrator device, the context's authority key).
DeviceKeys load_device_keys(Store& store);

// The stored collection context; any failure to read it is "device has not joined a
// collection" over the reading error.
Context require_context(Connection& connection);
inline Context require_context(Store& store) { return require_context(store.connection()); }

// This device's own signed grant, or "no device grant".
SignedGrant load_own_grant(Store& store);

// Refuses a device whose grant does not verify under the collection, does not carry
// `transport_key`, or that has been revoked.
void check_device_standing(Store& store, const SignedGrant& grant, std::string_view transport_key);

// A key holder that knows its own device is revoked no longer speaks for the collection: it
// refuses to revoke, invite and enroll with "this computer was removed from the logbook's
// devices; only a computer still in it can do this" (in the interface language). Peers could
// not tell it apart, since revocations and grants carry only the authority's signature.
std::string removed_device_message();
void refuse_if_removed(Connection& connection, const Uuid& own_device);

// Checks one signed grant against the collection: signed by its authority, for its collection,
// a device with an id, a name of 1 to 64 bytes and two well-formed public keys. No side effect.
void verify_grant(const SignedGrant& grant, const Context& context);

// A service account's password kept in the credential store under `entry`: its bytes, which
// must be UTF-8 text ("the password in the keychain is damaged" otherwise, in the interface
// language). The bytes read are wiped on every path.
crypto::SecretBuffer read_service_password(crypto::SecureStorage& storage, const Uuid& entry);

}  // namespace vantrel::store
