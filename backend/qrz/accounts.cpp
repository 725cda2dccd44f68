#include "qrz/accounts.h"

#include "store/account_map.h"
#include "store/meta.h"

namespace vantrel::qrz {

std::vector<std::pair<std::string, Account>> load_qrz_accounts(store::Store& store) {
    std::vector<std::pair<std::string, Account>> out;
    if (auto accounts = store::get_qrz_accounts(store.connection()))
        for (auto& [call, account] : *accounts) out.emplace_back(call, account);
    return out;
}

std::vector<std::string> list_qrz_accounts(store::Store& store) {
    std::vector<std::string> out;
    for (const auto& [call, account] : load_qrz_accounts(store)) out.push_back(call);
    return out;
}

void clear_qrz_account(store::Store& store, std::string_view call) {
    store::clear_service_account(store, call, store::get_qrz_accounts, store::put_qrz_accounts);
}

void store_qrz_account(store::Store& store, const std::string& call, std::string_view key) {
    store::set_service_account(store, call, Account{}, key, store::get_qrz_accounts, store::put_qrz_accounts);
}

crypto::SecretBuffer qrz_key(store::Store& store, const Account& account) { return store.storage().get(account.secret); }

}  // namespace vantrel::qrz
