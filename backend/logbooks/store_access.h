#pragma once
// How this module reaches a logbook's store: opening it from the state, the set-up test, the
// logbook's name and the credential-store entries that belong to it.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/uuid.h"
#include "logbooks/state.h"
#include "store/projection_hooks.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace vantrel::logbooks {

inline constexpr std::string_view kSetUpQuery = "SELECT EXISTS(SELECT 1 FROM meta WHERE id='context')";
inline constexpr std::string_view kDefaultLogbookName = "Osobisty";

// The projection that rebuilds a database when opening migrates it: the request port's, or a
// plain projection::Projection in a state without one.
std::shared_ptr<store::ProjectionHooks> projection_hooks(const DesktopState& state);

// The logbook's store, opened in its folder with its credential store; the store's error.
// The first successful opening also keeps the database open (keep_database_open), and a store
// dropped hands its connection back: the next opening takes it while the file is still the same
// one, instead of opening anew. That the file is at the current version with its identity is
// checked as the connection comes back after writing, and again at its first use (inside that
// use's transaction) only when another connection committed since; an unfit one fails that use
// with the opening's error and is not lent again.
store::Store open_logbook_store(const DesktopState& state);

// What an opening that migrates an older file reports as it goes: the logbook's progress
// notices, or nothing while no one listens.
store::Progress opening_progress(const DesktopState& state);

// While one connection stays open, closing the others neither checkpoints nor deletes the
// write-ahead log, so a request pays for its own commit only, not for folding the log back and
// creating it again. The idle connection holds no transaction; it is opened again when the
// file in the folder is no longer the one it holds. Released by release_database before the
// files are moved or removed, and with the state.
void keep_database_open(const DesktopState& state);
void release_database(const DesktopState& state);

// Whether the logbook belongs to a collection (the meta row "context" exists).
bool is_set_up(store::Connection& connection);

// The latest collection setting "logbook_name", else the older meta text, else "Osobisty".
std::string get_logbook_name(store::Connection& connection);

// The name of a logbook that is set up; none when its store file is missing or it is not set
// up; the store's error when it cannot be opened or read.
std::optional<std::string> logbook_name(const DesktopState& state);

// Every credential-store entry the logbook keeps, in this order: the identity's secrets, the
// lookup accounts (list order), the QRZ logbook, eQSL and LoTW accounts (each by its map's
// key order) and the program author key. The first read error is thrown.
std::vector<Uuid> logbook_keys(store::Connection& connection);

}  // namespace vantrel::logbooks
