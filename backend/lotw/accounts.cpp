// The LoTW accounts and upload settings in `meta`, read leniently, changed in one write
// transaction each so that two requests at once cannot lose an account or a mark.
#include "eqsl/eqsl.h"
#include "base/error.h"
#include "base/language.h"
#include "json/writer.h"
#include "lotw/lotw.h"
#include "model/text.h"
#include "base/ascii.h"
#include "store/meta.h"

namespace vantrel::lotw {
namespace {

using json::Presence;
using json::Value;

constexpr Presence A = Presence::Absent;

std::map<std::string, std::string> read_locations(const json::Decoder& d, const Value& v) { return d.string_map(v, "a map"); }

// The locations in key order, as the map holds them.
Value locations_value(const std::map<std::string, std::string>& locations) {
    Value v = Value::object();
    for (const auto& [call, name] : locations) v.add(call, Value::string(name));
    return v;
}

// The keys are logins rather than fixed names, so the map is walked by hand and each value is read
// as an Account record. If a login appears twice, the later one wins.
Accounts read_accounts(const json::Decoder& d, const Value& v) {
    d.check(v);
    if (v.type != json::Type::Object) d.invalid_type(v, "a map");
    Accounts out;
    for (const json::Member& m : v.members) {
        if (!m.key_valid) d.syntax_error();
        d.check(m.value);
        out.insert_or_assign(m.key, json::read_record(d, m.value, account_record()));
    }
    // Checked after the members, so a fault in one of them is reported before the missing end of
    // the text.
    if (v.truncated) d.syntax_error();
    return out;
}

// Accepts 1 to 32 characters: ASCII letters, digits, and the three signs that follow in the
// condition.
bool valid_user(std::string_view user) {
    if (user.empty() || user.size() > 32) return false;
    for (char c : user)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '/' || c == '_'))
            return false;
    return true;
}

}  // namespace

const json::Record<Account>& account_record() {
    static const json::Record<Account> rec{
        "Account",
        {json::field("secret", &Account::secret, json::rule::uuid()),
         json::field("since", &Account::since, json::rule::text(), A, A)},
        true,
    };
    return rec;
}

const json::Record<Upload>& upload_record() {
    static const json::Record<Upload> rec{
        "Upload",
        {json::field("tqsl", &Upload::tqsl, json::rule::text(), A, A),
         json::field("locations", &Upload::locations, read_locations, locations_value, A, A)},
        true,
    };
    return rec;
}

Accounts parse_accounts(std::string_view text) { return json::parse_record_text(text, read_accounts); }
Upload parse_upload(std::string_view text) { return json::parse_record_text(text, upload_record()); }

// The map is sorted by login, so equal accounts give the same text whatever order they were added
// in.
std::string write_accounts(const Accounts& accounts) {
    Value v = Value::object();
    for (const auto& [user, a] : accounts) v.add(user, json::write_record(account_record(), a));
    return json::compact(v);
}

std::string write_upload(const Upload& upload) { return json::compact(json::write_record(upload_record(), upload)); }

std::optional<Accounts> get_lotw_accounts(store::Connection& c) {
    return store::get_json(c, store::Table::meta, store::meta_keys::lotw_accounts, parse_accounts);
}
void put_lotw_accounts(store::Connection& c, const Accounts& accounts) {
    // The text is already JSON, and the view passes it on as text. The temporary string behind it
    // lives until the call returns.
    store::put_meta(c, store::meta_keys::lotw_accounts, std::string_view(write_accounts(accounts)));
}
std::optional<Upload> get_lotw_upload(store::Connection& c) {
    return store::get_json(c, store::Table::meta, store::meta_keys::lotw_upload, parse_upload);
}
void put_lotw_upload(store::Connection& c, const Upload& upload) {
    store::put_meta(c, store::meta_keys::lotw_upload, std::string_view(write_upload(upload)));
}

// Saves a new password under a new id, points the account at it in one transaction, and removes
// the old password only after the commit. A failure on the way leaves the earlier account and its
// password as they were.
void set_lotw_account(store::Store& store, std::string_view user_in, std::string password) {
    const std::string user = ascii_upper(model::trim_unicode_whitespace(user_in));
    // Overwrites this copy of the password on every way out, including the throws of the two
    // checks below.
    struct Wipe {
        std::string& s;
        ~Wipe() { std::fill(s.begin(), s.end(), '\0'); }
    } wipe{password};
    if (!valid_user(user))
        throw Error(bilingual("Podaj login LoTW — zwykle to Twój znak.", "Enter the LoTW login — usually your callsign."));
    // The password is not trimmed, and the limit counts bytes, so a letter such as "ł" takes two.
    if (password.empty() || password.size() > 128) throw Error(bilingual("Podaj hasło do LoTW.", "Enter the LoTW password."));
    store::Connection& c = store.connection();
    const Uuid secret = Uuid::random_v4();
    std::optional<Uuid> replaced;
    bool put = false;
    try {
        // Immediate takes the write lock before the accounts are read, so no other writer can
        // change them between the reading and the writing.
        store::Transaction tx(c, store::Transaction::Begin::Immediate);
        Accounts accounts = get_lotw_accounts(c).value_or(Accounts{});
        store.storage().put(secret, password);
        // Set only once the password is stored, so that the handler below does not try to remove
        // an entry that was never made.
        put = true;
        Account account{secret, ""};
        if (auto it = accounts.find(user); it != accounts.end()) {
            // The download mark is carried over, so a changed password does not make the account
            // look as if nothing had been downloaded yet.
            account.since = it->second.since;
            replaced = it->second.secret;
        }
        accounts.insert_or_assign(user, account);
        put_lotw_accounts(c, accounts);
        tx.commit();
    } catch (const Error&) {
        if (put) {
            // An error while cleaning up is swallowed so that the caller sees the first one, which
            // is thrown again below.
            try {
                store.storage().remove(secret);
            } catch (const Error&) {
            }
        }
        throw;
    }
    // Left until after the commit: before it, a rolled-back write would leave the account pointing
    // at a password that is gone.
    if (replaced) store.storage().remove(*replaced);
}

// The login is compared exactly as given, without trimming or capitals, so it must have the form
// that set_lotw_account stored.
void clear_lotw_account(store::Store& store, const std::string& user) {
    store::Connection& c = store.connection();
    Uuid removed;
    {
        store::Transaction tx(c, store::Transaction::Begin::Immediate);
        Accounts accounts = get_lotw_accounts(c).value_or(Accounts{});
        const auto it = accounts.find(user);
        // An unknown login is no error: nothing was written, and the transaction ends without a
        // commit.
        if (it == accounts.end()) return;
        // Copied before the erase, which makes the iterator invalid.
        removed = it->second.secret;
        accounts.erase(it);
        put_lotw_accounts(c, accounts);
        tx.commit();
    }
    // The row goes first and the password second, so no stored account ever names a password that
    // has already been removed here.
    store.storage().remove(removed);
}

// Reads the whole record and writes it back with one member changed, so the station locations
// survive. A blank path is stored as empty, which means that the program is searched for.
void set_tqsl_path(store::Store& store, std::string_view path) {
    store::Connection& c = store.connection();
    store::Transaction tx(c, store::Transaction::Begin::Immediate);
    Upload upload = get_lotw_upload(c).value_or(Upload{});
    upload.tqsl = std::string(model::trim_unicode_whitespace(path));
    put_lotw_upload(c, upload);
    tx.commit();
}

Value list_lotw_accounts(store::Store& store) {
    const Accounts accounts = get_lotw_accounts(store.connection()).value_or(Accounts{});
    Value rows = Value::array();
    // Only the login and the mark go into a row, so the id of the password does not leave with the
    // list.
    for (const eqsl::MapRow& r : eqsl::account_rows(accounts, [](const Account& a) { return a.since; })) {
        Value row = Value::object();
        row.add("user", Value::string(r.user));
        row.add("since", Value::string(r.text));
        rows.push(std::move(row));
    }
    return rows;
}

// These are the ids of the entries in the credential store, not the passwords. With no accounts
// stored, an empty map is passed on.
std::vector<Uuid> lotw_account_secrets(store::Store& store) {
    return eqsl::account_secrets(get_lotw_accounts(store.connection()).value_or(Accounts{}));
}

}  // namespace vantrel::lotw
