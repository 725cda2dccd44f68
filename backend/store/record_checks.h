#pragma once
// Checks of the signed collection records that reach the store from outside (revocations,
// peer links, presets, settings, routes, the signer of a match proof), and what the writers of
// presets, settings and routes share: this device's standing, the stored versions of each table, the timestamp of a new version,
// and the route-address forms a published route needs.
//
// No check writes; each throws vantrel::Error with the first rule the record breaks.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/uuid.h"
#include "store/collection.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "store/versioned.h"

#include "store/route_address.h"

namespace vantrel::store {

inline constexpr std::string_view kPeerLinkFormat = "vantrel.peer-link/1";
inline constexpr std::string_view kUnexpectedSignerMessage = "unexpected signing key";

// ---- Received records ----------------------------------------------------------------------

// Signed by the collection's authority under "vantrel/revocation/1", for its collection.
void check_revocation_record(const SignedRevocation& revocation, const Context& context);

// The link's own rules: format, identity key, label length, a UTC "Z" time.
void check_peer_link_record(const SignedPeerLink& link);
// Its own rules, the collection, a signer that is a granted device's signing key, the signature.
void verify_link_record(Connection& connection, const SignedPeerLink& link, const Context& context);

// The record's rules, the collection, the writer's stored grant, that grant's key as the signer
// byte for byte, the signature under it.
void verify_preset_record(Connection& connection, const SignedPreset& preset, const Context& context);
void verify_setting_record(Connection& connection, const SignedSetting& setting, const Uuid& collection);
void verify_route_record(Connection& connection, const SignedRoute& route, const Uuid& collection);

// A signer that is the signing key of some device holding a grant in `grants`, byte for byte;
// "unexpected signing key" otherwise.
void check_granted_signer(Connection& connection, std::string_view signer);

// ---- Shared by the writers -----------------------------------------------------------------

// This device's own grant, verified under the collection, carrying its transport key, not
// revoked. The errors of those reads and tests pass unchanged.
void check_own_standing(Store& store);

// The stored versions of a table, every row read and given its id. Versions written by a device
// that was later revoked are included: the newest-version rule looks at no other field.
std::vector<StoredVersion<PresetRecord>> preset_versions(Connection& connection);
std::vector<StoredVersion<SettingRecord>> setting_versions(Connection& connection);
std::vector<StoredVersion<RouteRecord>> route_versions(Connection& connection);

// The `updated_at` of a new version: `now_millis`, or one millisecond after the latest of the
// `earlier` times when that is not before it, so the new version is later than every version
// it follows even when this device's clock lags. Texts that are no RFC 3339 time are passed
// over. Written with three fraction digits and "Z".
std::string next_version_time(int64_t now_millis, const std::vector<std::string_view>& earlier);

// ---- Route addresses -----------------------------------------------------------------------

// The address of a stored route version: at most 1024 bytes, a readable route address,
// at least one relay ("route address names no relay"), nothing but relays ("route address may
// name relays only").
void check_relay_route_address(std::string_view address);

}  // namespace vantrel::store
