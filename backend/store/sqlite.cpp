#include "store/sqlite.h"
#include "store/packed_text.h"

#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

#include "base/error.h"
#include "store/write_turn.h"
#include "store/sqlite_error.h"

namespace vantrel::store {

namespace detail {

// Idle statements by their SQL text. Kept small: a connection lives for one task.
inline constexpr size_t kStatementCacheLimit = 64;

struct ConnectionState {
    sqlite3* db = nullptr;
    std::unordered_multimap<std::string, sqlite3_stmt*> idle;
    // The writers' turns of this file in this process; none for a read-only connection.
    std::shared_ptr<WriteTurns> turns;
    // How long the current busy wait has slept for another process's writer.
    std::chrono::milliseconds slept{0};
    // Write transactions committed (SQLite's commit hook counts them).
    uint64_t commits = 0;
    // The write-ahead log's name beside the file (read-write connections only); the identity of
    // the one there when the connection first read, which it keeps open from then on; and
    // whether the commit hook just refused a commit because the log there is another now.
    std::string write_ahead_log;
    std::optional<std::pair<dev_t, ino_t>> log_opened;
    bool log_moved = false;
    // The check waiting for the next use, and the Connection that owns this state, for it.
    Connection::Check check;
    Connection* self = nullptr;

    ~ConnectionState() {
        for (auto& [sql, stmt] : idle) sqlite3_finalize(stmt);
        idle.clear();
        if (db) sqlite3_close_v2(db);
    }
};

}  // namespace detail

namespace {

// A busy or locked database is its own kind of failure: the caller may try again later.
// Any other keeps its code, so that a full disk or a damaged file is told for what it is.
[[noreturn]] void throw_result(int rc, std::string message, int system_errno) {
    const int primary = rc & 0xff;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) throw StoreBusy(std::move(message));
    throw SqliteError(std::move(message), rc, system_errno);
}

[[noreturn]] void throw_db(sqlite3* db) {
    if (!db) throw Error("out of memory");
    throw_result(sqlite3_extended_errcode(db), sqlite3_errmsg(db), sqlite3_system_errno(db));
}

std::optional<std::pair<dev_t, ino_t>> identity_at(const std::string& path) {
    struct stat now {};
    if (::stat(path.c_str(), &now) != 0) return std::nullopt;
    return std::make_pair(now.st_dev, now.st_ino);
}

// After a use of the connection, until it has one: the write-ahead log it opened at its first
// read (none before the file is in write-ahead mode).
void note_log_opened(detail::ConnectionState& state) {
    if (state.log_opened || state.write_ahead_log.empty()) return;
    state.log_opened = identity_at(state.write_ahead_log);
}

// Counts the commit, or turns it into a rollback when the write-ahead log at the file's name
// was removed or replaced under the connection: what it wrote would go to a file no longer in
// the folder, acknowledged and then lost at the next kill. One stat a commit.
int on_commit(void* context) {
    auto* state = static_cast<detail::ConnectionState*>(context);
    if (!state->write_ahead_log.empty()) {
        const std::optional<std::pair<dev_t, ino_t>> now = identity_at(state->write_ahead_log);
        if (!state->log_opened) {
            state->log_opened = now;
        } else if (now != state->log_opened) {
            state->log_moved = true;
            return 1;
        }
    }
    ++state->commits;
    return 0;  // the commit goes ahead
}

// The refusal of a commit the hook turned back, in place of SQLite's constraint text.
void throw_if_log_moved(detail::ConnectionState& state) {
    if (!std::exchange(state.log_moved, false)) return;
    throw WriteAheadLogMoved();
}

// The connection's waiting check, taken before it runs so that its own statements do not run
// it again.
void run_check(detail::ConnectionState& state) {
    if (!state.check) return;
    const Connection::Check check = std::exchange(state.check, nullptr);
    check(*state.self);
}

bool is_pragma(sqlite3_stmt* stmt) {
    const char* sql = sqlite3_sql(stmt);
    if (!sql) return false;
    while (*sql == ' ' || *sql == '\t' || *sql == '\n' || *sql == '\r') ++sql;
    return sqlite3_strnicmp(sql, "PRAGMA", 6) == 0;
}

// SQLite's own back-off, in milliseconds.
constexpr std::array<int, 12> kBusyDelays{1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};

// Another connection holds the database. While a writer of this process holds its turn, the
// wait goes on in short slices for as long as that turn lasts (bounded only by the thread's
// write wait limit): a writer without a turn of its own then waits for it, and a reader's
// passing lock is tried again soon. Another process's writer is waited for as SQLite's busy
// timeout would, or for the thread's limit when one is set.
int on_busy(void* context, int count) {
    using std::chrono::milliseconds;
    auto* state = static_cast<detail::ConnectionState*>(context);
    if (count == 0) state->slept = milliseconds(0);
    const std::optional<milliseconds> limit = write_wait_limit();
    if (state->turns && state->turns->held_elsewhere()) {
        milliseconds slice(100);
        if (limit) {
            if (state->slept >= *limit) return 0;
            slice = std::min(slice, *limit - state->slept);
        }
        const auto start = std::chrono::steady_clock::now();
        state->turns->wait_while_held_elsewhere(slice);
        // Only a limit counts this wait; without one it is not the other process's timeout.
        if (limit) state->slept += std::chrono::ceil<milliseconds>(std::chrono::steady_clock::now() - start);
        return 1;
    }
    const milliseconds budget = limit.value_or(milliseconds(kBusyTimeoutMs));
    if (state->slept >= budget) return 0;
    const auto step =
        static_cast<size_t>(count) < kBusyDelays.size() ? kBusyDelays[static_cast<size_t>(count)] : kBusyDelays.back();
    const milliseconds delay = std::min(milliseconds(step), budget - state->slept);
    std::this_thread::sleep_for(delay);
    state->slept += delay;
    return 1;
}

const char* type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_BLOB: return "Blob";
        case SQLITE_NULL: return "Null";
        default: return "Text";
    }
}

[[noreturn]] void invalid_column(sqlite3_stmt* stmt, int column) {
    const char* name = sqlite3_column_name(stmt, column);
    throw Error(std::string("Invalid column type ") + type_name(sqlite3_column_type(stmt, column)) +
                " at index: " + std::to_string(column) + ", name: " + (name ? name : ""));
}

}  // namespace

// ---- Statement -----------------------------------------------------------------------------

Statement::Statement(detail::ConnectionState* owner, sqlite3_stmt* stmt, std::string key)
    : owner_(owner), stmt_(stmt), key_(std::move(key)) {}

Statement::Statement(Statement&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)), key_(std::move(other.key_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
        key_ = std::move(other.key_);
    }
    return *this;
}

Statement::~Statement() { release(); }

void Statement::release() noexcept {
    if (!stmt_) return;
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    if (owner_ && !key_.empty() && owner_->idle.size() < detail::kStatementCacheLimit) {
        try {
            owner_->idle.emplace(std::move(key_), stmt_);
            stmt_ = nullptr;
            return;
        } catch (...) {
            // No room to cache it: finalise instead.
        }
    }
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
}

void Statement::fail() const { throw_db(sqlite3_db_handle(stmt_)); }

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

void Statement::bind_text(int index, std::string_view text) {
    if (text.size() > static_cast<size_t>(INT_MAX)) throw Error("string or blob too big");
    // An empty view may carry a null pointer, which SQLite would bind as NULL.
    const char* data = text.data() ? text.data() : "";
    if (sqlite3_bind_text(stmt_, index, data, static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK) fail();
}

void Statement::bind_blob(int index, std::string_view bytes) {
    if (bytes.size() > static_cast<size_t>(INT_MAX)) throw Error("string or blob too big");
    const char* data = bytes.data() ? bytes.data() : "";
    if (sqlite3_bind_blob(stmt_, index, data, static_cast<int>(bytes.size()), SQLITE_TRANSIENT) != SQLITE_OK) fail();
}

void Statement::bind_int64(int index, int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail();
}

void Statement::bind_null(int index) {
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) fail();
}

bool Statement::step() {
    if (owner_ && owner_->check) run_check(*owner_);
    sqlite3* db = sqlite3_db_handle(stmt_);
    // A write outside a transaction takes its turn like a write transaction does. Pragmas are
    // left to the busy wait: a reader's setting or query must not queue behind an import.
    const bool lone_write = owner_ && owner_->turns && !sqlite3_stmt_busy(stmt_) && !sqlite3_stmt_readonly(stmt_) &&
                            sqlite3_get_autocommit(db) != 0 && !is_pragma(stmt_);
    const int rc = [&] {
        if (!lone_write) return sqlite3_step(stmt_);
        const WriteTurn turn(owner_->turns);
        return sqlite3_step(stmt_);
    }();
    if (rc == SQLITE_ROW || rc == SQLITE_DONE) {
        if (owner_) note_log_opened(*owner_);
        return rc == SQLITE_ROW;
    }
    // The statement's own error; resetting keeps it usable for the cache.
    const int code = sqlite3_extended_errcode(db), system_errno = sqlite3_system_errno(db);
    std::string message = sqlite3_errmsg(db);
    sqlite3_reset(stmt_);
    if (owner_) throw_if_log_moved(*owner_);
    throw_result(code, std::move(message), system_errno);
}

void Statement::reset() { sqlite3_reset(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::string Statement::text(int column) const {
    if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) invalid_column(stmt_, column);
    const unsigned char* data = sqlite3_column_text(stmt_, column);
    if (!data) fail();  // out of memory while converting
    const int size = sqlite3_column_bytes(stmt_, column);
    return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
}

std::string_view Statement::text_view(int column) const {
    if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) invalid_column(stmt_, column);
    const unsigned char* data = sqlite3_column_text(stmt_, column);
    if (!data) fail();
    const int size = sqlite3_column_bytes(stmt_, column);
    return std::string_view(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
}

std::string_view Statement::blob_view(int column) const {
    if (sqlite3_column_type(stmt_, column) != SQLITE_BLOB) invalid_column(stmt_, column);
    const void* data = sqlite3_column_blob(stmt_, column);
    const int size = sqlite3_column_bytes(stmt_, column);
    if (!data && size > 0) fail();
    return std::string_view(static_cast<const char*>(data), static_cast<size_t>(size));
}

std::string Statement::stored_text(int column) const {
    if (sqlite3_column_type(stmt_, column) == SQLITE_BLOB) return unpack_text(blob_view(column));
    return text(column);
}

bool Statement::stored_bytes(int column, std::string& bytes) const {
    const bool packed = sqlite3_column_type(stmt_, column) == SQLITE_BLOB;
    bytes = packed ? std::string(blob_view(column)) : text(column);
    return packed;
}

void Statement::bind_digest(int index, std::string_view hex) {
    if (const std::optional<std::string> bytes = pack_digest(hex)) return bind_blob(index, *bytes);
    bind_text(index, hex);
}

std::string Statement::stored_digest(int column) const {
    if (sqlite3_column_type(stmt_, column) == SQLITE_BLOB) return unpack_digest(blob_view(column));
    return text(column);
}

void Statement::bind_uuid(int index, const Uuid& id) {
    bind_blob(index, std::string_view(reinterpret_cast<const char*>(id.bytes.data()), id.bytes.size()));
}

void Statement::bind_uuid(int index, std::string_view text) {
    if (const std::optional<std::string> bytes = pack_uuid(text)) return bind_blob(index, *bytes);
    bind_text(index, text);
}

std::string Statement::stored_uuid(int column) const {
    if (sqlite3_column_type(stmt_, column) == SQLITE_BLOB) return unpack_uuid(blob_view(column));
    return text(column);
}

int64_t Statement::integer(int column) const {
    if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) invalid_column(stmt_, column);
    return sqlite3_column_int64(stmt_, column);
}

// ---- Connection ----------------------------------------------------------------------------

Connection::Connection(std::unique_ptr<detail::ConnectionState> state) : state_(std::move(state)) { state_->self = this; }

Connection::Connection(Connection&& other) noexcept : state_(std::move(other.state_)) {
    if (state_) state_->self = this;
}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        state_ = std::move(other.state_);
        if (state_) state_->self = this;
    }
    return *this;
}

Connection::~Connection() = default;

namespace {

// SQLite counts its memory under one process-wide mutex by default; the large reads run on
// several connections at once and waited on it for every row. Nothing here reads the counts.
// Set before the library's first use; once it is in use the call is refused and changes nothing.
void configure_library_once() {
    static const bool configured = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)configured;
}

// stored_text(x), stored_digest(x) and stored_uuid(x) in SQL: a stored value as its readers see it, so that a
// question over the packed columns (json_extract over a view, a digest compared) can be asked in
// SQL. A value that is neither packed nor plain gives an SQL error.
template <std::string (*Read)(std::string_view)>
void read_in_sql(sqlite3_context* context, int, sqlite3_value** values) {
    sqlite3_value* value = values[0];
    if (sqlite3_value_type(value) != SQLITE_BLOB) return sqlite3_result_value(context, value);
    const void* data = sqlite3_value_blob(value);
    const int size = sqlite3_value_bytes(value);
    try {
        const std::string text = Read(std::string_view(static_cast<const char*>(data), static_cast<size_t>(size)));
        sqlite3_result_text64(context, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } catch (const std::exception& e) {
        sqlite3_result_error(context, e.what(), -1);
    }
}

std::string unpack_text_in_sql(std::string_view packed) { return unpack_text(packed); }
std::string unpack_digest_in_sql(std::string_view packed) { return unpack_digest(packed); }
std::string unpack_uuid_in_sql(std::string_view packed) { return unpack_uuid(packed); }

void add_reading_functions(sqlite3* db) {
    constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    sqlite3_create_function_v2(db, "stored_text", 1, kFlags, nullptr, read_in_sql<unpack_text_in_sql>, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "stored_digest", 1, kFlags, nullptr, read_in_sql<unpack_digest_in_sql>, nullptr, nullptr,
                               nullptr);
    sqlite3_create_function_v2(db, "stored_uuid", 1, kFlags, nullptr, read_in_sql<unpack_uuid_in_sql>, nullptr, nullptr, nullptr);
}

}  // namespace

Connection Connection::open(const std::filesystem::path& file, Mode mode) {
    configure_library_once();
    auto state = std::make_unique<detail::ConnectionState>();
    const int flags = (mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(file.string().c_str(), &state->db, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = state->db ? sqlite3_errmsg(state->db) : sqlite3_errstr(rc);
        // The state closes the handle.
        throw SqliteError(std::move(message), state->db ? sqlite3_extended_errcode(state->db) : rc,
                          state->db ? sqlite3_system_errno(state->db) : 0);
    }
    if (mode == Mode::ReadWrite) {
        state->turns = write_turns_for(file);
        state->write_ahead_log = file.string() + "-wal";
    }
    sqlite3_commit_hook(state->db, on_commit, state.get());
    add_reading_functions(state->db);
    Connection connection(std::move(state));
    connection.restore_busy_wait();
    return connection;
}

sqlite3* Connection::raw() const { return state_->db; }

bool flush_write_ahead_file(const std::filesystem::path& database_file) {
    std::filesystem::path wal = database_file;
    wal += "-wal";
    const int fd = ::open(wal.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno == ENOENT;
    const bool flushed = ::fdatasync(fd) == 0;
    ::close(fd);
    return flushed;
}

bool flush_write_ahead_file(Connection& connection) {
    const char* file = sqlite3_db_filename(connection.raw(), "main");
    if (!file || !*file) return true;
    return flush_write_ahead_file(std::filesystem::path(file));
}

const std::shared_ptr<WriteTurns>& Connection::write_turns() const { return state_->turns; }

void Connection::restore_busy_wait() {
    const int rc = state_->turns ? sqlite3_busy_handler(state_->db, on_busy, state_.get())
                                 : sqlite3_busy_timeout(state_->db, kBusyTimeoutMs);
    if (rc != SQLITE_OK) throw_db(state_->db);
}

void Connection::exec(std::string_view batch) {
    run_check(*state_);
    const std::string text(batch);
    char* message = nullptr;
    const int rc = sqlite3_exec(state_->db, text.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        std::string error = message ? message : sqlite3_errmsg(state_->db);
        sqlite3_free(message);
        throw_if_log_moved(*state_);
        throw_result(sqlite3_extended_errcode(state_->db), std::move(error), sqlite3_system_errno(state_->db));
    }
    note_log_opened(*state_);
}

Statement Connection::prepare(std::string_view sql) {
    std::string key(sql);
    if (auto it = state_->idle.find(key); it != state_->idle.end()) {
        sqlite3_stmt* stmt = it->second;
        state_->idle.erase(it);
        return Statement(state_.get(), stmt, std::move(key));
    }
    if (sql.size() > static_cast<size_t>(INT_MAX)) throw Error("string or blob too big");
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(state_->db, key.c_str(), static_cast<int>(key.size()), &stmt, &tail) != SQLITE_OK)
        throw_db(state_->db);
    if (!stmt) throw Error("SQL text holds no statement");
    // Cached under its text only once it has proved to be a single statement.
    Statement statement(state_.get(), stmt, std::string());
    // Whatever follows must prepare to nothing (white space, comments, lone semicolons): SQLite
    // itself decides what a second statement is.
    const char* end = key.c_str() + key.size();
    while (tail && tail < end) {
        sqlite3_stmt* next = nullptr;
        const char* after = nullptr;
        const int rc = sqlite3_prepare_v2(state_->db, tail, static_cast<int>(end - tail), &next, &after);
        if (next) sqlite3_finalize(next);
        if (rc != SQLITE_OK || next) throw Error("Multiple statements provided");
        if (!after || after <= tail) break;
        tail = after;
    }
    statement.key_ = std::move(key);
    return statement;
}

int64_t Connection::changes() const { return sqlite3_changes64(state_->db); }

int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(state_->db); }

bool Connection::in_transaction() const { return sqlite3_get_autocommit(state_->db) == 0; }

uint64_t Connection::commits() const { return state_->commits; }

int64_t Connection::data_version() {
    Statement st = prepare("PRAGMA data_version");
    if (!st.step()) throw Error("PRAGMA data_version returned no row");
    return st.integer(0);
}

void Connection::check_at_next_use(Check check) { state_->check = std::move(check); }

Connection::Check Connection::take_check() { return std::exchange(state_->check, nullptr); }

// ---- Transaction ---------------------------------------------------------------------------

namespace {

// Every request begins and ends at least one transaction: the statements are prepared once per
// connection and kept with its others rather than parsed again each time, which also took a
// block of a few kB from the allocator on every read.
void run_control(Connection& connection, std::string_view sql) { connection.prepare(sql).step(); }

}  // namespace

Transaction::Transaction(Connection& connection, Begin begin) : connection_(connection) {
    // A write transaction waits for its turn among this process's writers first; SQLite's lock
    // then only ever waits for another process.
    if (begin == Begin::Immediate && connection_.write_turns()) {
        connection_.write_turns()->acquire();
        turns_ = connection_.write_turns();
    }
    // The connection's waiting check runs inside the transaction, not in a read of its own
    // before it: one read lock taken, and what it checked is what the work reads.
    Connection::Check check = connection_.take_check();
    try {
        run_control(connection_, begin == Begin::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
    } catch (...) {
        connection_.check_at_next_use(std::move(check));  // not run: it waits for the next use
        end_turn();
        throw;
    }
    if (!check) return;
    try {
        check(connection_);
    } catch (...) {
        rollback();
        throw;
    }
}

Transaction::~Transaction() {
    if (!done_) rollback();
}

void Transaction::commit() {
    run_control(connection_, "COMMIT");
    done_ = true;
    end_turn();
}

void Transaction::rollback() noexcept {
    done_ = true;
    if (connection_.in_transaction()) {
        try {
            run_control(connection_, "ROLLBACK");
        } catch (...) {
            // The first error is the one the caller reports.
        }
    }
    end_turn();
}

void Transaction::end_turn() noexcept {
    if (turns_) std::exchange(turns_, nullptr)->release();
}

}  // namespace vantrel::store
