/*
 * Reads and writes device preferences as JSON or plain text under keys of `meta`. Accounts and
 * hidden devices are handled as whole lists: a change loads the list, edits it in memory and
 * writes all of it back, so a caller with concurrent writers must hold a transaction around the
 * call. Account readers accept the older single-account key, and the next write of the list
 * replaces it. Passwords stay outside the database; an account carries only the id of its entry.
 */
#include "store/preferences.h"

#include "base/error.h"
#include "base/language.h"
#include "store/meta.h"

namespace vantrel::store {

namespace {

std::vector<LookupAccount> parse_account_list(std::string_view text) {
    return json::parse_record_text(text, json::rule::list(json::record_rule(lookup_account_record())));
}

LookupAccount parse_account(std::string_view text) { return json::parse_record_text(text, lookup_account_record()); }

// Stored duplicates collapse in the set, and the order of the stored list is not kept.
std::set<Uuid> parse_device_set(std::string_view text) {
    std::vector<Uuid> ids = json::parse_record_text(text, json::rule::list(json::rule::uuid()));
    return std::set<Uuid>(ids.begin(), ids.end());
}

}  // namespace

std::string_view provider_name(Provider provider) { return provider == Provider::qrz ? "qrz" : "ham_qth"; }

Provider read_provider_json(const json::Decoder& d, const json::Value& v) {
    // The names stand in the order of the enumerators, because the resulting number is cast
    // straight to Provider.
    return static_cast<Provider>(d.variant(v, {"qrz", "ham_qth"}));
}

json::Value to_value(const LookupAccount& account) {
    json::Value v = json::Value::object();
    v.add("provider", json::Value::string(std::string(provider_name(account.provider))));
    v.add("username", json::Value::string(account.username));
    v.add("secret", json::Value::string(account.secret.str()));
    return v;
}

const json::Record<LookupAccount>& lookup_account_record() {
    static const json::Record<LookupAccount> rec{
        "LookupAccount",
        {json::field("provider", &LookupAccount::provider, read_provider_json),
         json::field("username", &LookupAccount::username, json::rule::text()),
         json::field("secret", &LookupAccount::secret, json::rule::uuid())},
        true};  // keys a later version adds must not lock an older one out of its accounts
    return rec;
}

std::vector<LookupAccount> load_lookup_accounts(Connection& connection) {
    // A stored empty list counts as present and ends the search here, so an account left under the
    // older key does not come back after the last one was removed.
    if (auto list = get_json(connection, Table::meta, meta_keys::lookup_accounts, parse_account_list)) return std::move(*list);
    if (auto single = get_json(connection, Table::meta, meta_keys::lookup_account, parse_account)) return {std::move(*single)};
    return {};
}

void put_lookup_accounts(Connection& connection, const std::vector<LookupAccount>& accounts) {
    json::Value list = json::Value::array();
    for (const LookupAccount& account : accounts) list.push(to_value(account));
    // The list goes first: if the delete below fails, both keys exist and loading prefers the
    // list, so no account is lost.
    put_meta(connection, meta_keys::lookup_accounts, list);
    delete_meta(connection, meta_keys::lookup_account);
}

void remove_lookup_account(Connection& connection, crypto::SecureStorage& storage, std::optional<Provider> provider) {
    std::vector<LookupAccount> kept;
    std::vector<LookupAccount> removed;
    // With no provider given every account lands in `removed`. When none matches, the list is
    // still rewritten, which also moves an account from the older key.
    for (LookupAccount& account : load_lookup_accounts(connection)) {
        if (!provider || account.provider == *provider) removed.push_back(std::move(account));
        else kept.push_back(std::move(account));
    }
    // The list is rewritten before any password goes, so a failing credential store never
    // leaves an account that names a removed entry.
    put_lookup_accounts(connection, kept);
    for (const LookupAccount& account : removed) storage.remove(account.secret);
}

std::optional<LookupAccount> first_lookup_account(Connection& connection) {
    std::vector<LookupAccount> accounts = load_lookup_accounts(connection);
    if (accounts.empty()) return std::nullopt;
    return std::move(accounts.front());
}

std::set<Uuid> get_hidden_devices(Connection& connection) {
    if (auto set = get_json(connection, Table::meta, meta_keys::hidden_devices, parse_device_set)) return std::move(*set);
    return {};
}

void set_device_hidden(Connection& connection, const Uuid& device, bool hidden) {
    // The check covers both directions, so showing a device again needs its revocation too.
    if (!get_revocation(connection, device))
        throw Error(bilingual("tylko odwołane urządzenie można ukryć", "only a revoked device can be hidden"));
    // Hiding a hidden device or showing a visible one leaves the set as it was, but it is still
    // written.
    std::set<Uuid> set = get_hidden_devices(connection);
    if (hidden) set.insert(device);
    else set.erase(device);
    json::Value list = json::Value::array();
    for (const Uuid& id : set) list.push(json::Value::string(id.str()));
    put_meta(connection, meta_keys::hidden_devices, list);
}

void set_relay(Connection& connection, const std::optional<std::string>& relay) {
    // An empty text is stored as a value; only an absent one deletes the key.
    if (relay) put_meta_text(connection, meta_keys::relay, *relay);
    else delete_meta(connection, meta_keys::relay);
}

}  // namespace vantrel::store
