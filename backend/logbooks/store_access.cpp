#include "logbooks/store_access.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "json/decode.h"
#include "base/error.h"
#include "base/language.h"
#include "logbooks/data_folder.h"
#include "projection/port.h"
#include "store/meta.h"
#include "store/preferences.h"
#include "store/schema.h"
#include "store/settings.h"
#include "store/sqlite_error.h"

namespace vantrel::logbooks {

namespace {

namespace fs = std::filesystem;

// When the pool last found a connection fit to serve (at the current version, with its
// identity): the file's data version then, which moves when another connection commits, and the
// connection's own commits then.
struct Fitness {
    int64_t data_version = 0;
    uint64_t commits = 0;
};

struct IdleConnection {
    store::Connection connection;
    Fitness fitness;
};

// The logbook's open database: one idle connection that keeps the write-ahead log in place, and
// the working connections that requests handed back, lent to one request at a time.
struct OpenDatabase {
    OpenDatabase(store::Connection c, dev_t d, ino_t i) : connection(std::move(c)), device(d), inode(i) {}
    store::Connection connection;
    dev_t device = 0;
    ino_t inode = 0;
    // The write-ahead log the connection joined, which it keeps open: none when there was none.
    std::optional<std::pair<dev_t, ino_t>> log;
    std::mutex mutex;
    std::vector<IdleConnection> idle;
};

// One lending of a connection: its fitness as last found (none for one opened afresh), and
// whether the check at its first use found it unfit. Shared by that check and the keeper.
struct Loan {
    std::optional<Fitness> fitness;
    bool unfit = false;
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

std::optional<std::pair<dev_t, ino_t>> write_ahead_log_identity(const DesktopState& state) {
    struct stat now {};
    if (::stat((state.folder / (std::string(kStoreFile) + "-wal")).c_str(), &now) != 0) return std::nullopt;
    return std::make_pair(now.st_dev, now.st_ino);
}

bool same_file(const OpenDatabase& kept, const struct stat& now) { return kept.device == now.st_dev && kept.inode == now.st_ino; }

// Whether the connection's file is at the current version with its identity readable, as an
// opening checks; the opening's error when not. Reads in the caller's transaction.
Fitness check_fitness(store::Connection& connection) {
    const int64_t version = store::read_user_version(connection);
    store::check_schema_version(version);
    // An older version at the same file would be migrated by an opening; none can here.
    if (version != store::kSchemaVersion) throw Error(std::string(store::kIncompleteProfileMessage));
    try {
        (void)store::load_identity(connection);
    } catch (const Error& e) {
        throw Error(std::string(store::kIncompleteProfileMessage), e);
    }
    return Fitness{connection.data_version(), connection.commits()};
}

// A connection lent out before, while the file is still the one it was opened on; else none.
// What else makes it unfit is checked at its first use, in that use's own transaction: a
// separate read before it cost a read right after a save more than the read itself.
std::optional<IdleConnection> take_idle(const DesktopState& state, const std::shared_ptr<OpenDatabase>& kept) {
    if (!kept) return std::nullopt;
    const std::optional<struct stat> now = database_identity(state);
    if (!now || !same_file(*kept, *now)) return std::nullopt;
    std::lock_guard lock(kept->mutex);
    if (kept->idle.empty()) return std::nullopt;
    std::optional<IdleConnection> taken(std::move(kept->idle.back()));
    kept->idle.pop_back();
    return taken;
}

// At the first use: nothing to read again when no other connection committed since the
// connection was last found fit (its own commits were checked when it was handed back).
void check_at_first_use(store::Connection& connection, const std::shared_ptr<Loan>& loan) {
    connection.check_at_next_use([loan](store::Connection& c) {
        if (c.data_version() == loan->fitness->data_version) return;
        try {
            loan->fitness = check_fitness(c);
        } catch (...) {
            loan->unfit = true;
            throw;
        }
    });
}

// Takes a store's connection back for the next request, unless it is still in a transaction,
// was found unfit, the logbook's files were let go since, or enough are kept already. What the
// loan committed is checked now, while the connection is warm from it, not by the next reader.
store::Store::ConnectionKeeper lend_back(const std::shared_ptr<OpenDatabase>& kept, std::shared_ptr<Loan> loan) {
    return [weak = std::weak_ptr<OpenDatabase>(kept), loan = std::move(loan)](store::Connection&& connection) {
        const std::shared_ptr<OpenDatabase> holder = weak.lock();
        if (!holder || connection.in_transaction() || loan->unfit) return;
        connection.check_at_next_use(nullptr);  // never used: the next loan sets its own
        Fitness fitness;
        if (loan->fitness && loan->fitness->commits == connection.commits()) {
            fitness = *loan->fitness;
        } else {
            try {
                fitness = store::in_transaction(connection, store::Transaction::Begin::Deferred, check_fitness);
            } catch (const std::exception&) {
                return;  // closed; the next opening reports what is wrong
            }
        }
        std::lock_guard lock(holder->mutex);
        if (holder->idle.size() < kIdleConnections) holder->idle.push_back(IdleConnection{std::move(connection), fitness});
    };
}

}  // namespace

store::Store open_logbook_store(const DesktopState& state) {
    {
        const std::shared_ptr<OpenDatabase> kept = state.open_database.get<OpenDatabase>();
        if (std::optional<IdleConnection> idle = take_idle(state, kept)) {
            auto loan = std::make_shared<Loan>(Loan{idle->fitness, false});
            check_at_first_use(idle->connection, loan);
            store::Store store(state.secure_storage, std::move(idle->connection));
            store.keep_connection_with(lend_back(kept, std::move(loan)));
            return store;
        }
    }
    // A connection opened afresh would read the file without what a removed or replaced
    // write-ahead log still holds for the connections open on it: refused in words instead.
    if (const std::shared_ptr<OpenDatabase> kept = state.open_database.get<OpenDatabase>()) {
        const std::optional<struct stat> now = database_identity(state);
        if (now && same_file(*kept, *now) && kept->log && write_ahead_log_identity(state) != kept->log)
            throw store::WriteAheadLogMoved();
    }
    const std::shared_ptr<store::ProjectionHooks> hooks = projection_hooks(state);
    store::Store store = store::open_store(state.folder, state.secure_storage, *hooks, opening_progress(state));
    keep_database_open(state);
    // The opening has just found the file at the current version with its identity: handed back
    // with no commit of its own, the connection needs no second look.
    if (const auto kept = state.open_database.get<OpenDatabase>())
        store.keep_connection_with(lend_back(
            kept, std::make_shared<Loan>(Loan{Fitness{store.connection().data_version(), store.connection().commits()}, false})));
    return store;
}

store::Progress opening_progress(const DesktopState& state) {
    ProgressCallback callback = progress_callback(state.status);
    if (!callback) return {};
    return make_progress_reporter(std::move(callback));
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
        kept->log = write_ahead_log_identity(state);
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
    return bilingual(std::string(kDefaultLogbookName), std::string(store::kDefaultLogbookNameEnglish));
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
