/*
 * Removes a logbook's files and keys in an order that lets an early failure be undone, and derives
 * the summary shown beforehand from the snapshot. The keys' ids are read while the store still
 * exists; then the services stop, the database is released, the files are parked and deleted, and
 * the keys go last. A failed check or move puts the parked files back, but the services stay
 * stopped. Once the parked files are being deleted, nothing is restored.
 */
#include "logbooks/removal.h"

#include <sqlite3.h>

#include <optional>
#include <system_error>
#include <vector>

#include "base/error.h"
#include "base/language.h"
#include "base/uuid.h"
#include "logbooks/data_folder.h"
#include "logbooks/store_access.h"
#include "store/sqlite.h"

namespace vantrel::logbooks {

namespace fs = std::filesystem;

namespace {

// The database and the files SQLite may keep beside it. They have to move as one set: a database
// parted from its write-ahead log or its rollback journal can lose committed changes or be left
// inconsistent.
constexpr std::string_view kStoreFiles[] = {"vantrel.sqlite3", "vantrel.sqlite3-wal", "vantrel.sqlite3-shm",
                                            "vantrel.sqlite3-journal"};

// Looks at the name itself without following a symbolic link, so a dangling link still counts as
// present. A failing lookup counts as absent.
bool name_exists(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    return !ec && status.type() != fs::file_type::not_found;
}

std::string files_in_use_message() {
    return bilingual("nie można usunąć plików dziennika; zamknij inne programy, które go używają, i spróbuj ponownie",
                     "cannot remove the logbook's files; close other programs using it and try again");
}

void check_no_pairing_run(DesktopState& state) {
    const bool pairing = state.status->with([](const SharedStatus& s) { return s.pairing_run != kPairingIdle; });
    if (pairing)
        throw Error(bilingual("parowanie jest w toku; poczekaj na jego wynik", "pairing is in progress; wait for its outcome"));
}

// Puts the parked files back in the order they were moved; nothing here may fail the caller.
void roll_back(const fs::path& folder, const fs::path& parking, const std::vector<std::string_view>& moved,
               const MoveFile& move) {
    for (std::string_view name : moved) {
        // Each file has its own try, so one that cannot go back does not keep the later ones
        // parked.
        try {
            move(parking / name, folder / name);
        } catch (...) {
        }
    }
    std::error_code ec;
    fs::remove(parking, ec);  // only when empty
}

}  // namespace

void rename_file(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) throw Error(ec.message());
}

void check_database_free(const fs::path& database) {
    store::Connection connection = store::Connection::open(database, store::Connection::Mode::ReadWrite);
    // With no busy timeout, a lock held elsewhere fails the check at once instead of stalling the
    // removal.
    sqlite3_busy_timeout(connection.raw(), 0);
    // A writer elsewhere holds the write lock.
    connection.exec("BEGIN IMMEDIATE");
    // One frame in the write-ahead log, changing nothing: a reader's open snapshot then keeps the
    // checkpoint from copying it back, even one that reads from the database file alone.
    {
        int64_t version = 0;
        {
            store::Statement read = connection.prepare("PRAGMA user_version");
            if (read.step()) version = read.integer(0);
        }
        connection.exec("PRAGMA user_version = " + std::to_string(version));
    }
    connection.exec("COMMIT");
    // A reader or writer elsewhere keeps the write-ahead log from being folded back completely.
    {
        store::Statement checkpoint = connection.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
        // SQLite reports a blocked checkpoint as a row whose first column is 1, not as a failed
        // statement, so the error has to be raised here.
        if (checkpoint.step() && checkpoint.integer(0) != 0) throw Error("database is locked");
    }
    // Without a write-ahead log, the exclusive lock also fails on a connection that is only
    // reading. It is taken purely as a test and given back at once.
    connection.exec("BEGIN EXCLUSIVE");
    connection.exec("ROLLBACK");
}

void delete_logbook_data(DesktopState& state, const MoveFile& move) {
    const fs::path& folder = state.folder;
    // Filled before anything is stopped or moved, because the ids come from the store that is
    // about to be deleted.
    std::vector<Uuid> keys;
    if (name_exists(folder / kStoreFile)) {
        check_no_pairing_run(state);
        store::Store store = open_logbook_store(state);
        keys = logbook_keys(store.connection());
    }

    // The services' threads are joined before the database is released, so that none of them is
    // still working with it while the files move.
    stop_services(state);
    try {
        stop_lan_listener(state);
    } catch (...) {
    }

    release_database(state);
    if (!keys.empty()) {
        // Parking inside the logbook's own folder lets the moves be plain renames, and the random
        // name keeps clear of a folder left by an earlier try.
        const fs::path parking = folder / ("removed-" + Uuid::random_v4().str());
        std::error_code ec;
        // create_directory returns false without an error code when the folder already exists,
        // hence the text supplied here.
        if (!fs::create_directory(parking, ec) || ec) throw Error(ec ? ec.message() : std::string("File exists"));

        std::vector<std::string_view> moved;
        try {
            // Linux lets a file held open be renamed, so a connection that is still open
            // elsewhere would never make a move fail: look for one first.
            check_database_free(folder / kStoreFile);
            for (std::string_view name : kStoreFiles) {
                if (!name_exists(folder / name)) continue;
                move(folder / name, parking / name);
                // Recorded only after the move succeeded, so the rollback touches just what was
                // parked: if the third move throws, the first two files go back.
                moved.push_back(name);
            }
        } catch (const std::exception& e) {
            roll_back(folder, parking, moved, move);
            throw Error(files_in_use_message(), Error(e.what()));
        }

        // The point of no return. A failure here throws before the loop over the keys, so the keys
        // stay in secure storage while remains of the files may still lie in the parking folder.
        fs::remove_all(parking, ec);
        if (ec) throw Error(ec.message());
    }

    {
        std::error_code ec;
        fs::remove(folder, ec);  // only when empty; the data folder of "main" usually is not
    }

    size_t failed = 0;
    // One key that cannot be removed does not stop the others. The failures are counted and
    // reported at the end, when the files are already gone, so the message says that the logbook
    // itself is removed.
    for (const Uuid& key : keys) {
        try {
            state.secure_storage->remove(key);
        } catch (...) {
            ++failed;
        }
    }
    if (failed > 0) {
        const std::string n = std::to_string(failed);
        throw Error(english() ? "the logbook is removed, but " + n + " keys stayed in the system keychain"
                              : "dziennik usunięty, ale " + n + " kluczy zostało w systemowym pęku kluczy");
    }
}

void discard_unfinished_logbook(DesktopState& state) {
    if (name_exists(state.folder / kStoreFile)) {
        // The inner block ends this store's life before delete_logbook_data opens the store again
        // and then tests that no other connection holds the file.
        bool set_up = false;
        {
            store::Store store = open_logbook_store(state);
            set_up = is_set_up(store.connection());
        }
        if (set_up)
            throw Error(bilingual("ten komputer należy już do tego dziennika; nie zostanie usunięty",
                                  "this computer already belongs to this logbook; it is not removed"));
    }
    delete_logbook_data(state);
}

json::Value to_value(const LogbookRemoval& r) {
    json::Value v = json::Value::object();
    v.add("name", json::Value::string(r.name));
    v.add("contacts", json::Value::from_u64(r.contacts));
    v.add("devices", json::Value::from_u64(r.devices));
    v.add("elsewhere", json::Value::from_bool(r.elsewhere));
    v.add("holds_key", json::Value::from_bool(r.holds_key));
    return v;
}

namespace {

// Accepts null and values that are not objects, so lookups can be nested and a gap at any level
// simply gives null.
const json::Value* member(const json::Value* v, std::string_view key) { return v && v->is_object() ? v->find(key) : nullptr; }

std::optional<std::string> text_of(const json::Value* v) {
    if (v && v->is_string()) return v->str;
    return std::nullopt;
}

}  // namespace

// A missing or mistyped member leaves its field at the default instead of failing. For example,
// with this device, a revoked one and one other in the list, devices is 1; elsewhere is true if
// that other one has a confirmed_at and pending 0, and false if pending is 2.
LogbookRemoval logbook_removal_from_snapshot(const json::Value& snapshot) {
    LogbookRemoval r;
    if (auto name = text_of(member(&snapshot, "logbook"))) r.name = *name;
    if (const json::Value* active = member(member(&snapshot, "counts"), "active"); active && active->type == json::Type::U64)
        r.contacts = active->u64;
    const std::optional<std::string> own = text_of(member(member(&snapshot, "device"), "id"));
    if (const json::Value* devices = member(&snapshot, "devices"); devices && devices->is_array()) {
        for (const json::Value& d : devices->items) {
            const json::Value* revoked = member(&d, "revoked");
            if (revoked && revoked->type == json::Type::Bool && revoked->boolean) continue;
            // Without a known own id nothing is skipped here, and this device's entry would be
            // counted like the others.
            if (own && text_of(member(member(&d, "device"), "id")) == own) continue;
            ++r.devices;
            const json::Value* sync = member(&d, "sync");
            const json::Value* confirmed = member(sync, "confirmed_at");
            const json::Value* pending = member(sync, "pending");
            // One counted device that has confirmed and has nothing pending is enough; later
            // devices never set the flag back to false.
            if (confirmed && !confirmed->is_null() && pending && pending->is_integer() && pending->u64 == 0 &&
                pending->type == json::Type::U64)
                r.elsewhere = true;
        }
    }
    if (const json::Value* key = member(&snapshot, "can_invite"); key && key->type == json::Type::Bool)
        r.holds_key = key->boolean;
    return r;
}

LogbookRemoval build_logbook_removal(DesktopState& state) {
    if (!state.requests) throw Error("the snapshot is not available");
    return logbook_removal_from_snapshot(state.requests->snapshot(state));
}

}  // namespace vantrel::logbooks
