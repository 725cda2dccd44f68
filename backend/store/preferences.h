#pragma once
// Three preferences of this device's copy of a logbook, kept in `meta`: the ordered callsign
// lookup accounts (with the move from the earlier single-account key), the revoked devices the
// operator has hidden, and the preferred relay of the Internet route.
//
// Each runs on the connection it is given without a transaction of its own.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/secure_storage.h"
#include "json/decode.h"
#include "base/uuid.h"
#include "json/value.h"
#include "store/sqlite.h"

namespace vantrel::store {

enum class Provider : uint8_t { qrz, ham_qth };
std::string_view provider_name(Provider provider);  // "qrz", "ham_qth"

// One callsign-lookup account; its password lives in the credential-store entry `secret`.
struct LookupAccount {
    Provider provider = Provider::qrz;
    std::string username;
    Uuid secret;
    bool operator==(const LookupAccount&) const = default;
};

json::Value to_value(const LookupAccount& account);
// "struct LookupAccount": all three keys required, undeclared keys refused, or the array form.
const json::Record<LookupAccount>& lookup_account_record();
Provider read_provider_json(const json::Decoder& d, const json::Value& v);

// "lookup_accounts" as stored (even when empty); else "lookup_account" as a one-item list;
// else nothing. Writes nothing.
std::vector<LookupAccount> load_lookup_accounts(Connection& connection);
// Writes the list, then deletes the earlier key. A failure of the delete is reported although
// the list is stored.
void put_lookup_accounts(Connection& connection, const std::vector<LookupAccount>& accounts);
// Drops the provider's accounts (every account when none is given), stores the rest, then
// removes the dropped accounts' credential-store entries in list order; the first failure of
// the credential store is reported and the entries after it are left.
void remove_lookup_account(Connection& connection, crypto::SecureStorage& storage, std::optional<Provider> provider);
std::optional<LookupAccount> first_lookup_account(Connection& connection);

// The hidden devices; empty when the key is absent.
std::set<Uuid> get_hidden_devices(Connection& connection);
// Only a device with a stored revocation may be hidden or shown again.
void set_device_hidden(Connection& connection, const Uuid& device, bool hidden);

// Stores the relay text as given, or deletes "relay" when none is given.
void set_relay(Connection& connection, const std::optional<std::string>& relay);

}  // namespace vantrel::store
