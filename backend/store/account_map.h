#pragma once
// The change of one service's account map in `meta` with its credential-store entry, kept
// consistent when two changes run at once or one fails halfway: the read, change and write run in
// one BEGIN IMMEDIATE transaction; a new secret is put just before it and removed again when the
// transaction fails; a replaced or removed account's secret is removed only after COMMIT.
// Nothing here touches the network.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/secure_storage.h"
#include "base/error.h"
#include "base/uuid.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace vantrel::store {

// `get(connection)` → optional map, `put(connection, map)`. `account.secret` is set to a fresh
// UUID under which `secret` is put. Gives the new secret's id.
template <class Account, class Get, class Put>
Uuid set_service_account(Store& store, const std::string& key, Account account, std::string_view secret, Get get, Put put) {
    Connection& c = store.connection();
    crypto::SecureStorage& storage = store.storage();
    account.secret = Uuid::random_v4();
    storage.put(account.secret, secret);
    std::optional<Account> replaced;
    try {
        Transaction tx(c, Transaction::Begin::Immediate);
        auto accounts = get(c).value_or(typename decltype(get(c))::value_type{});
        if (auto it = accounts.find(key); it != accounts.end()) replaced = it->second;
        accounts.insert_or_assign(key, account);
        put(c, accounts);
        tx.commit();
    } catch (...) {
        // A secret no stored account names would stay in the credential store for good.
        try {
            storage.remove(account.secret);
        } catch (...) {
        }
        throw;
    }
    if (replaced) storage.remove(replaced->secret);
    return account.secret;
}

// Removes the entry stored under exactly `key`; an absent key writes nothing. Whether one was
// removed.
template <class Get, class Put>
bool clear_service_account(Store& store, std::string_view key, Get get, Put put) {
    Connection& c = store.connection();
    Uuid secret;
    {
        Transaction tx(c, Transaction::Begin::Immediate);
        auto accounts = get(c).value_or(typename decltype(get(c))::value_type{});
        auto it = accounts.find(std::string(key));
        if (it == accounts.end()) return false;
        secret = it->second.secret;
        accounts.erase(it);
        put(c, accounts);
        tx.commit();
    }
    store.storage().remove(secret);
    return true;
}

}  // namespace vantrel::store
