#pragma once
// A thin RAII layer over SQLite: one connection, its cached prepared statements and its
// transactions. Every failure is a vantrel::Error carrying SQLite's own message, unchanged.
//
// A connection belongs to one thread at a time. Statements must not outlive their connection.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/uuid.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vantrel::store {

class WriteTurns;

// A connection waits this long for a lock held by another process (a writer of this process
// is waited for until its turn ends: store/write_turn.h); a failure to get it is StoreBusy.
inline constexpr int kBusyTimeoutMs = 5000;

class Connection;

namespace detail {
struct ConnectionState;
}

class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    // Resets the statement and hands it back to its connection's cache.
    ~Statement();

    int parameter_count() const;
    void bind_text(int index, std::string_view text);
    void bind_blob(int index, std::string_view bytes);
    // A digest or event id given as its 64 lower-case hex digits, bound as the 32 bytes the store
    // keeps; any other text is bound as it is, and so matches no stored digest.
    void bind_digest(int index, std::string_view hex);
    // A UUID as the 16 bytes the store keeps in its derived tables.
    void bind_uuid(int index, const Uuid& id);
    // The same from its lower-case hyphenated text; any other text is bound as it is, and so
    // matches no stored id.
    void bind_uuid(int index, std::string_view text);
    void bind_int64(int index, int64_t value);
    void bind_null(int index);

    // Advances: true when a row is available, false when the statement has finished.
    bool step();
    // Back to the start, bindings kept.
    void reset();

    int column_count() const;
    bool is_null(int column) const;
    // The column's value as text; a value stored as anything but TEXT is refused.
    std::string text(int column) const;
    // The same text in SQLite's own buffer, valid until the statement steps, resets or ends.
    std::string_view text_view(int column) const;
    // A BLOB column's bytes in SQLite's own buffer, under the same terms; anything else is refused.
    std::string_view blob_view(int column) const;
    // A text column that may hold a packed text (store/packed_text.h) as a BLOB: the events'
    // texts since version 11, the views' since 12; a TEXT value is read as it is.
    std::string stored_text(int column) const;
    // The column's bytes as stored, for a reader that unpacks many rows on threads of its own: true
    // when `bytes` are packed (give them to store::unpack_text), false when they are the text.
    bool stored_bytes(int column, std::string& bytes) const;
    // A digest column that may hold a digest's 32 bytes as a BLOB (the views' since version 12):
    // its 64 hex digits; a TEXT value is read as it is.
    std::string stored_digest(int column) const;
    // A UUID column that may hold its 16 bytes as a BLOB (the nodes' since version 14): its
    // lower-case hyphenated form; a TEXT value is read as it is.
    std::string stored_uuid(int column) const;
    // The column as a signed integer; only INTEGER values are accepted.
    int64_t integer(int column) const;

    sqlite3_stmt* raw() const { return stmt_; }

private:
    friend class Connection;
    Statement(detail::ConnectionState* owner, sqlite3_stmt* stmt, std::string key);
    void release() noexcept;
    [[noreturn]] void fail() const;

    detail::ConnectionState* owner_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    std::string key_;  // the SQL text it was cached under; empty: not cached
};

class Connection {
public:
    enum class Mode {
        ReadWrite,  // an existing file, read-write; never creates one
        ReadOnly,   // an existing file, read only
    };

    // Opens the file with the busy timeout set; no other setting is applied.
    static Connection open(const std::filesystem::path& file, Mode mode);

    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Runs a batch of statements (results discarded) in one call.
    void exec(std::string_view batch);
    // A prepared statement for exactly one SQL statement: a text without one, or with a second
    // one after it, is refused. Taken from this connection's cache when an idle statement of the
    // same text is there, and returned to it when released.
    Statement prepare(std::string_view sql);

    // Rows changed by the last INSERT, UPDATE or DELETE on this connection.
    int64_t changes() const;
    // The rowid of the last row inserted on this connection.
    int64_t last_insert_rowid() const;
    // True while a transaction is open on the connection.
    bool in_transaction() const;
    // Write transactions committed on this connection since it was opened, in a transaction or
    // by a lone statement; reads and rollbacks leave it as it was.
    uint64_t commits() const;
    // SQLite's data version: a new value once another connection (of this process or another)
    // committed since this one last read; the connection's own commits leave it as it was.
    int64_t data_version();

    // A check run once, at the connection's next use: inside the transaction a Transaction
    // begins (after its BEGIN, so that the check and the work read one state of the file under
    // one read lock), or before a statement stepped or a batch run outside one. Its error is that
    // use's error. Replaces a check still waiting; an empty one cancels it.
    using Check = std::function<void(Connection&)>;
    void check_at_next_use(Check check);

    sqlite3* raw() const;
    // The turns of this file's writers in this process; empty for a read-only connection.
    const std::shared_ptr<WriteTurns>& write_turns() const;
    // Back to the usual lock wait after a caller set SQLite's own busy timeout for a while.
    void restore_busy_wait();

private:
    friend class Statement;
    friend class Transaction;
    explicit Connection(std::unique_ptr<detail::ConnectionState> state);
    Check take_check();
    std::unique_ptr<detail::ConnectionState> state_;
};

// The write-ahead file of the database at `database_file` flushed to disk: its frames are either
// still there or were moved into the database by a checkpoint, which flushes the database
// itself. True when flushed or when there is none. The database file itself is never opened:
// closing a descriptor of it would drop this process's SQLite locks.
bool flush_write_ahead_file(const std::filesystem::path& database_file);
// The same for the file the connection has open: a commit made without a flush of its own is on
// disk after it.
bool flush_write_ahead_file(Connection& connection);

// A write transaction. Ends with COMMIT through `commit()`; a transaction left uncommitted (an
// exception on the way) is rolled back when still open, and a failing ROLLBACK is ignored so
// that the first error is the one reported. One begun IMMEDIATE holds its turn among this
// process's writers of the file from before BEGIN to after COMMIT or ROLLBACK.
class Transaction {
public:
    enum class Begin { Deferred, Immediate };

    Transaction(Connection& connection, Begin begin);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    void commit();
    // Rolls back now (errors ignored); the transaction is done.
    void rollback() noexcept;

private:
    void end_turn() noexcept;

    Connection& connection_;
    bool done_ = false;
    std::shared_ptr<WriteTurns> turns_;
};

// Runs `body(connection)` in a transaction begun as asked; commits when it returns, rolls
// back and rethrows its error when it throws.
template <class Body>
auto in_transaction(Connection& connection, Transaction::Begin begin, Body&& body) {
    Transaction tx(connection, begin);
    if constexpr (std::is_void_v<decltype(body(connection))>) {
        body(connection);
        tx.commit();
    } else {
        auto result = body(connection);
        tx.commit();
        return result;
    }
}

}  // namespace vantrel::store
