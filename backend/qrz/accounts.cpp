/*
 * Connects, lists and removes QRZ logbook accounts and reads back their keys. A new account passes
 * local checks of callsign and key, then a STATUS request made with that key, and is stored last,
 * so a failure on the way leaves the stored accounts as they were. Account rows live in the
 * store's meta data and the keys in its credential storage, reached through the account's
 * `secret`.
 */
#include "qrz/accounts.h"

#include "crypto/identity.h"
#include "base/error.h"
#include "base/language.h"
#include "model/text.h"
#include "base/ascii.h"
#include "qrz/protocol.h"
#include "store/account_map.h"
#include "store/meta.h"

namespace vantrel::qrz {
namespace {

// ASCII letters and digits plus one extra character; empty text passes, so callers test for
// emptiness themselves.
bool only(std::string_view text, bool lower_too, char extra) {
    for (char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == extra || (lower_too && c >= 'a' && c <= 'z');
        if (!ok) return false;
    }
    return true;
}

}  // namespace

void set_qrz_account(store::Store& store, web::QrzTransport& transport, std::string_view call_in, std::string_view key_in) {
    const std::string call = ascii_upper(model::trim_unicode_whitespace(call_in));
    if (call.empty() || call.size() > 32 || !only(call, false, '/'))
        throw Error(bilingual("Podaj znak dziennika QRZ, łącznie z /P, jeśli go używasz.",
                              "Enter the QRZ logbook callsign, including /P if you use it."));
    // A copy of its own, because `Wipe` overwrites the text on leaving the function, also when a
    // check below throws.
    std::string key(model::trim_unicode_whitespace(key_in));
    struct Wipe {
        std::string& text;
        ~Wipe() { crypto::wipe_string(text); }
    } wipe{key};
    if (key.empty() || key.size() > 128 || !only(key, true, '-'))
        throw Error(bilingual("Podaj klucz Logbook API z ustawień dziennika QRZ.",
                              "Enter the Logbook API key from the QRZ logbook settings."));
    // Must stay ahead of the store call: a refused key throws here and nothing is kept.
    check_qrz_result(qrz_request(transport, key, "STATUS"), key);
    store_qrz_account(store, call, key);
}

std::vector<std::pair<std::string, Account>> load_qrz_accounts(store::Store& store) {
    std::vector<std::pair<std::string, Account>> out;
    // No stored row gives an empty list, not an error.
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
