/*
 * Keeps the ordered list of lookup accounts in step with the passwords held in the credential
 * store. The list lives in the database and names each password by a random id, so the two stores
 * have to change in a fixed order. A new password goes in before the list that names it is
 * committed, and an old one goes out after the list has dropped it. Each list change reads and
 * writes inside one immediate transaction. Reading a password back also checks that its bytes are
 * well-formed UTF-8.
 */
#include "base/error.h"
#include "base/language.h"
#include "lookup/lookup.h"

namespace vantrel::lookup {

LookupAccount set_lookup_account(store::Store& store, Provider provider, std::string_view username_in,
                                 const std::string& password) {
    const std::string username = trim(username_in);
    if (username.empty()) throw Error(bilingual("podaj nazwę użytkownika", "enter a user name"));
    if (password.empty()) throw Error(bilingual("podaj hasło", "enter a password"));
    store::Connection& c = store.connection();
    crypto::SecureStorage& storage = store.storage();
    // A fresh id on each call keeps the new password apart from the old one, so a rollback leaves
    // the earlier account with its own password untouched.
    LookupAccount account{provider, username, Uuid::random_v4()};
    std::optional<LookupAccount> replaced;
    bool put = false;
    try {
        // One transaction over the read and the write: two requests at once cannot lose an
        // account or orphan its password.
        store::Transaction tx(c, store::Transaction::Begin::Immediate);
        std::vector<LookupAccount> accounts = store::load_lookup_accounts(c);
        storage.put(account.secret, password);
        // Tells the handler below that there is an entry to take back; when the put itself throws,
        // nothing is removed.
        put = true;
        bool placed = false;
        for (LookupAccount& a : accounts) {
            if (a.provider != provider) continue;
            // The old account is copied before it is overwritten, because its secret id is needed
            // after the commit. Overwriting in place keeps the provider's position in the order in
            // which services are asked.
            replaced = a;
            a = account;
            placed = true;
            break;
        }
        if (!placed) accounts.push_back(account);
        store::put_lookup_accounts(c, accounts);
        tx.commit();
    } catch (const Error&) {
        // A password no stored account names would stay in the keychain for good.
        if (put) {
            try {
                storage.remove(account.secret);
            } catch (const Error&) {
            }
        }
        throw;
    }
    if (replaced) storage.remove(replaced->secret);
    return account;
}

void move_lookup_account(store::Store& store, Provider provider, bool earlier) {
    store::Connection& c = store.connection();
    store::Transaction tx(c, store::Transaction::Begin::Immediate);
    std::vector<LookupAccount> accounts = store::load_lookup_accounts(c);
    size_t at = 0;
    while (at < accounts.size() && accounts[at].provider != provider) ++at;
    if (at == accounts.size()) return;  // nothing written; the transaction rolls back empty
    if (earlier && at == 0) return;
    if (!earlier && at + 1 == accounts.size()) return;
    // Swaps with the neighbour: in a list A, B, moving B earlier finds it at 1 and swaps 1 with 0.
    // The checks above keep both indexes inside the list.
    std::swap(accounts[at], accounts[earlier ? at - 1 : at + 1]);
    store::put_lookup_accounts(c, accounts);
    tx.commit();
}

void remove_lookup_accounts(store::Store& store, std::optional<Provider> provider) {
    store::Connection& c = store.connection();
    std::vector<LookupAccount> removed;
    {
        store::Transaction tx(c, store::Transaction::Begin::Immediate);
        std::vector<LookupAccount> kept;
        for (LookupAccount& account : store::load_lookup_accounts(c)) {
            // Without a provider every account is removed, and an empty list is written.
            if (!provider || account.provider == *provider) removed.push_back(std::move(account));
            else kept.push_back(std::move(account));
        }
        store::put_lookup_accounts(c, kept);
        tx.commit();
    }
    // After the list no longer names them: a failing keychain never leaves an account without
    // its password.
    for (const LookupAccount& account : removed) store.storage().remove(account.secret);
}

std::string reveal_lookup_secret(crypto::SecureStorage& storage, const LookupAccount& account) {
    crypto::SecretBuffer bytes;
    try {
        bytes = storage.get(account.secret);
    } catch (const Error& e) {
        // The missing entry is recognised by its message text, so this comparison depends on that
        // exact constant; other storage errors pass through unchanged.
        if (std::string_view(e.what()) == crypto::storage_messages::kMissing) {
            const std::string label(provider_label(account.provider));
            throw Error(
                bilingual("zapisane hasło usługi " + label + " zniknęło z magazynu kluczy; połącz ją ponownie",
                          "the saved password for " + label + " is missing from the keychain; connect the service again"));
        }
        throw;
    }
    std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Valid UTF-8 only; the buffer wipes itself when it goes.
    size_t i = 0;
    bool valid = true;
    while (i < text.size() && valid) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length: 0xC5 shifted right by 5 is 0x6, so two bytes. A
        // stray continuation byte such as 0x80 matches no pattern and gives 0.
        size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > text.size()) {
            valid = false;
            break;
        }
        // Keeps the payload bits of the lead byte, and each continuation byte adds six more: C5 BC
        // gives 5, then 5 * 64 + 0x3C = 0x17C.
        char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        for (size_t k = 1; k < n; ++k) {
            const auto cont = static_cast<unsigned char>(text[i + k]);
            if ((cont & 0xC0) != 0x80) valid = false;
            cp = (cp << 6) | (cont & 0x3F);
        }
        // Refuses code points written longer than needed (C0 80 decodes to 0, below 0x80), values
        // above 0x10FFFF and surrogates (ED A0 80 decodes to 0xD800).
        if (valid && ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                      (cp >= 0xD800 && cp <= 0xDFFF)))
            valid = false;
        i += n;
    }
    if (!valid) {
        wipe(text);
        throw Error(bilingual("hasło w magazynie kluczy jest uszkodzone", "the password in the keychain is damaged"));
    }
    return text;
}

}  // namespace vantrel::lookup
