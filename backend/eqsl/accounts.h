#pragma once
// The logbook's eQSL accounts: kept in meta "eqsl_accounts_v1" keyed by user name, each naming
// its password's credential-store entry. The password is never in meta, a reply or a message.
#include <string>
#include <string_view>
#include <vector>

#include "crypto/secret.h"
#include "base/uuid.h"
#include "store/service_records.h"
#include "store/store.h"

namespace vantrel::eqsl {

using Account = store::eqsl::Account;

struct AccountRow {
    std::string user;
    std::string nickname;
    bool operator==(const AccountRow&) const = default;
};

// Ascending user order; none when the row is missing.
std::vector<AccountRow> list_eqsl_accounts(store::Store& store);
// Every account with its user name, in user order.
std::vector<std::pair<std::string, Account>> load_eqsl_accounts(store::Store& store);
std::vector<Uuid> eqsl_account_secret_ids(store::Store& store);

// The user trimmed and upper-cased, the password as given, the nickname trimmed; checked before
// anything is read. Replaces an account of the same user (its old password entry is removed).
// Does not contact eQSL. The caller wipes its copy of the password.
void set_eqsl_account(store::Store& store, std::string_view user, std::string_view password, std::string_view nickname);
// The user byte for byte; an unknown one changes nothing.
void clear_eqsl_account(store::Store& store, std::string_view user);

// The account's password from the credential store; the buffer wipes itself.
crypto::SecretBuffer eqsl_password(store::Store& store, const Account& account);

}  // namespace vantrel::eqsl
