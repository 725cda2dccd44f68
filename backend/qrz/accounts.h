#pragma once
// The logbook's connected QRZ logbooks: meta "qrz_logbook_accounts_v1" keyed by callsign, each
// naming the credential-store entry of its API key. Keys are never listed, logged or shown.
#include <string>
#include <string_view>
#include <vector>

#include "crypto/secret.h"
#include "store/service_records.h"
#include "store/store.h"
#include "web/web.h"

namespace vantrel::qrz {

using Account = store::qrz::Account;

// The callsigns, ascending; none when the row is missing.
std::vector<std::string> list_qrz_accounts(store::Store& store);
// Every account with its callsign, in callsign order.
std::vector<std::pair<std::string, Account>> load_qrz_accounts(store::Store& store);
// Removes the account stored under exactly `call`, then its key; an unknown call changes nothing.
void clear_qrz_account(store::Store& store, std::string_view call);
// Stores a checked key under a new credential-store entry for `call` (already normalised).
void store_qrz_account(store::Store& store, const std::string& call, std::string_view key);
// Connects a QRZ logbook: the call trimmed and upper-cased, the key trimmed, both checked (the
// call first), the key proved by one STATUS call, and only then stored.
void set_qrz_account(store::Store& store, web::QrzTransport& transport, std::string_view call, std::string_view key);

// The account's API key; the buffer wipes itself.
crypto::SecretBuffer qrz_key(store::Store& store, const Account& account);

}  // namespace vantrel::qrz
