/*
 * Keeps a logbook's eQSL accounts as a map from user name to nickname and secret id. Reads take a
 * copy of the whole map through read_map, while changes go through the store's general
 * service-account functions, which are given the eQSL getter and putter. The password is passed
 * beside the account record and is later fetched by the record's secret id.
 */
#include "eqsl/accounts.h"

#include "base/error.h"
#include "base/language.h"
#include "model/text.h"
#include "base/ascii.h"
#include "store/account_map.h"
#include "store/meta.h"

namespace vantrel::eqsl {
namespace {

std::map<std::string, Account> read_map(store::Store& store) {
    return store::get_eqsl_accounts(store.connection()).value_or(std::map<std::string, Account>{});
}

// Expects the name already trimmed and upper-cased: "sp1abc/p" arrives as "SP1ABC/P" and passes,
// while "SP1-ABC" fails on its hyphen. The length limit counts bytes, which equal characters for
// the names that pass.
bool valid_user(std::string_view user) {
    if (user.empty() || user.size() > 32) return false;
    for (char c : user)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/')) return false;
    return true;
}

// Below U+0020 or U+007F..U+009F, in UTF-8 text.
bool has_control(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x20 || b == 0x7F) return true;
        // U+0080..U+009F take two bytes in UTF-8, C2 and then 80..9F. The second byte has to be
        // checked, because C2 A0 (U+00A0) and above are printable or spacing characters.
        if (b == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

}  // namespace

std::vector<std::pair<std::string, Account>> load_eqsl_accounts(store::Store& store) {
    std::vector<std::pair<std::string, Account>> out;
    for (auto& [user, account] : read_map(store)) out.emplace_back(user, account);
    return out;
}

std::vector<AccountRow> list_eqsl_accounts(store::Store& store) {
    std::vector<AccountRow> out;
    for (const auto& [user, account] : read_map(store)) out.push_back({user, account.nickname});
    return out;
}

std::vector<Uuid> eqsl_account_secret_ids(store::Store& store) {
    std::vector<Uuid> out;
    for (const auto& [user, account] : read_map(store)) out.push_back(account.secret);
    return out;
}

void set_eqsl_account(store::Store& store, std::string_view user_in, std::string_view password, std::string_view nickname_in) {
    // Normalised before the check because this form becomes the map key; differently cased
    // spellings of one name then replace the same account.
    const std::string user = ascii_upper(model::trim_unicode_whitespace(user_in));
    const std::string nickname(model::trim_unicode_whitespace(nickname_in));
    if (!valid_user(user))
        throw Error(bilingual("Podaj nazwę użytkownika eQSL — zwykle to Twój znak.",
                              "Enter the eQSL user name — usually your callsign."));
    // Not trimmed, so spaces at either end count as part of the password.
    if (password.empty() || password.size() > 128) throw Error(bilingual("Podaj hasło do eQSL.", "Enter the eQSL password."));
    // An empty nickname is accepted; a tab or line break inside it is refused, while one at the
    // ends has already been trimmed off.
    if (nickname.size() > 64 || has_control(nickname))
        throw Error(bilingual("QTH nickname może mieć najwyżej 64 znaki.", "The QTH nickname may have at most 64 characters."));
    Account account;
    account.nickname = nickname;
    store::set_service_account(store, user, account, password, store::get_eqsl_accounts, store::put_eqsl_accounts);
}

// No trimming or upper-casing happens here, so the caller must pass the name as the account lists
// return it.
void clear_eqsl_account(store::Store& store, std::string_view user) {
    store::clear_service_account(store, user, store::get_eqsl_accounts, store::put_eqsl_accounts);
}

crypto::SecretBuffer eqsl_password(store::Store& store, const Account& account) { return store.storage().get(account.secret); }

}  // namespace vantrel::eqsl
