#include "logbooks/store_access.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "json/decode.h"
#include "json/error.h"
#include "logbooks/data_folder.h"
#include "projection/port.h"
#include "store/meta.h"
#include "store/schema.h"
#include "store/preferences.h"
#include "store/settings.h"

namespace vantrel::logbooks {

namespace {

namespace fs = std::filesystem;

// The logbook's open database: one idle connection that keeps the write-ahead log in place, and
// the working connections that requests handed back, lent to one request at a time.
struct OpenDatabase {
    OpenDatabase(store::Connection c, dev_t d, ino_t i) : connection(std::move(c)), device(d), inode(i) {}
    store::Connection connection;
    dev_t device = 0;
    ino_t inode = 0;
    std::mutex mutex;
    std::vector<store::Connection> idle;
};

// The credential-store entry of one service account: "secret" is what matters here; the other
// members belong to the service and are passed over.
struct AccountSecret {
    Uuid secret;
};

const json::Record<AccountSecret>& account_secret_record() {
    static const json::Record<AccountSecret> record{
        "Account",
        {json::field("secret", &AccountSecret::secret, json::rule::uuid())},
        true,
    };
    return record;
}

struct AuthorKeyId {
    Uuid id;
};

const json::Record<AuthorKeyId>& author_key_record() {
    static const json::Record<AuthorKeyId> record{
        "AuthorKey",
        {json::field("id", &AuthorKeyId::id, json::rule::uuid())},
        true,
    };
    return record;
}

// A map of accounts keyed by their user name or callsign, as the services store it.
std::map<std::string, Uuid> read_account_secrets(std::string_view text) {
    return json::parse_record_text(text, [](const json::Decoder& d, const json::Value& v) {
        d.check(v);
        if (!v.is_object()) d.invalid_type(v, "a map");
        std::map<std::string, Uuid> secrets;
        for (const json::Member& m : v.members) {
            if (!m.key_valid) d.syntax_error();
            if (secrets.count(m.key)) d.fail_at("duplicate field `" + m.key + "`", m.key_end);
            secrets[m.key] = json::read_record(d, m.value, account_secret_record()).secret;
        }
        if (v.truncated) d.syntax_error();
        return secrets;
    });
}

void append_account_secrets(store::Connection& connection, std::string_view key, std::vector<Uuid>& keys) {
    const std::optional<std::string> text = store::get_json_text(connection, store::Table::meta, key);
    if (!text) return;
    for (const auto& [name, secret] : read_account_secrets(*text)) keys.push_back(secret);
}

}  // namespace

std::shared_ptr<store::ProjectionHooks> projection_hooks(const DesktopState& state) {
    if (state.requests) return std::shared_ptr<store::ProjectionHooks>(state.requests, &state.requests->projection());
    static const std::shared_ptr<store::ProjectionHooks> plain = std::make_shared<projection::Projection>();
    return plain;
}

namespace {

constexpr size_t kIdleConnections = 4;

std::optional<struct stat> database_identity(const DesktopState& state) {
    struct stat now {};
    if (::stat((state.folder / kStoreFile).c_str(), &now) != 0) return std::nullopt;
    return now;
}

bool same_file(const OpenDatabase& kept, const struct stat& now) { return kept.device == now.st_dev && kept.inode == now.st_ino; }

// A connection lent out before, when it is still fit to serve: the file is the one it was opened
// on, at the current version, with its identity readable; else none (it is closed).
std::optional<store::Connection> take_idle(const DesktopState& state) {
    const std::optional<struct stat> now = database_identity(state);
    if (!now) return std::nullopt;
    const std::shared_ptr<OpenDatabase> kept = state.open_database.get<OpenDatabase>();
    if (!kept || !same_file(*kept, *now)) return std::nullopt;
    std::optional<store::Connection> connection;
    {
        std::lock_guard lock(kept->mutex);
        if (kept->idle.empty()) return std::nullopt;
        connection.emplace(std::move(kept->idle.back()));
        kept->idle.pop_back();
    }
    try {
        if (connection->in_transaction() || store::read_user_version(*connection) != store::kSchemaVersion) return std::nullopt;
        (void)store::load_identity(*connection);
    } catch (const std::exception&) {
        return std::nullopt;  // opened afresh, which reports what is wrong
    }
    return connection;
}

// Takes a store's connection back for the next request, unless it is still in a transaction,
// the logbook's files were let go since, or enough are kept already.
store::Store::ConnectionKeeper lend_back(const std::shared_ptr<OpenDatabase>& kept) {
    return [weak = std::weak_ptr<OpenDatabase>(kept)](store::Connection&& connection) {
        const std::shared_ptr<OpenDatabase> holder = weak.lock();
        if (!holder || connection.in_transaction()) return;
        std::lock_guard lock(holder->mutex);
        if (holder->idle.size() < kIdleConnections) holder->idle.push_back(std::move(connection));
    };
}

}  // namespace

store::Store open_logbook_store(const DesktopState& state) {
    if (std::optional<store::Connection> idle = take_idle(state)) {
        store::Store store(state.secure_storage, std::move(*idle));
        if (const auto kept = state.open_database.get<OpenDatabase>()) store.keep_connection_with(lend_back(kept));
        return store;
    }
    const std::shared_ptr<store::ProjectionHooks> hooks = projection_hooks(state);
    store::Store store = store::open_store(state.folder, state.secure_storage, *hooks);
    keep_database_open(state);
    if (const auto kept = state.open_database.get<OpenDatabase>()) store.keep_connection_with(lend_back(kept));
    return store;
}

void keep_database_open(const DesktopState& state) {
    const std::optional<struct stat> now = database_identity(state);
    if (!now) return;
    if (const auto kept = state.open_database.get<OpenDatabase>())
        if (same_file(*kept, *now)) return;
    try {
        auto kept = std::make_shared<OpenDatabase>(
            store::Connection::open(state.folder / kStoreFile, store::Connection::Mode::ReadWrite), now->st_dev, now->st_ino);
        // One read joins the write-ahead log; from then on the connection counts as open there.
        (void)store::read_user_version(kept->connection);
        state.open_database.set(std::move(kept));
    } catch (const std::exception&) {
        // Only a saving: the requests work without it.
    }
}

void release_database(const DesktopState& state) { state.open_database.clear(); }

bool is_set_up(store::Connection& connection) {
    store::Statement st = connection.prepare(kSetUpQuery);
    if (!st.step()) return false;
    return st.integer(0) != 0;
}

std::string get_logbook_name(store::Connection& connection) {
    if (auto name = store::get_setting(connection, store::setting_keys::logbook_name)) return *name;
    if (auto text = store::get_meta_text(connection, store::meta_keys::logbook_name)) return *text;
    return std::string(kDefaultLogbookName);
}

std::optional<std::string> logbook_name(const DesktopState& state) {
    if (!regular_file_exists(state.folder / kStoreFile)) return std::nullopt;
    store::Store store = open_logbook_store(state);
    if (!is_set_up(store.connection())) return std::nullopt;
    return get_logbook_name(store.connection());
}

std::vector<Uuid> logbook_keys(store::Connection& connection) {
    std::vector<Uuid> keys;
    keys.push_back(store::load_identity(connection).secret_id);
    for (const store::LookupAccount& account : store::load_lookup_accounts(connection)) keys.push_back(account.secret);
    // The services keep their maps keyed by callsign or user name; the entry is each account's
    // "secret".
    if (const auto qrz = store::get_qrz_accounts(connection))
        for (const auto& [callsign, account] : *qrz) keys.push_back(account.secret);
    append_account_secrets(connection, store::meta_keys::eqsl_accounts, keys);
    append_account_secrets(connection, store::meta_keys::lotw_accounts, keys);
    if (const auto text = store::get_json_text(connection, store::Table::meta, store::meta_keys::program_author_key))
        keys.push_back(json::parse_record_text(*text, author_key_record()).id);
    return keys;
}

}  // namespace vantrel::logbooks
