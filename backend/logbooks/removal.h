#pragma once
// Removing a logbook's data: its store files and the credential-store entries it keeps, after
// its services have been stopped; the discarding of a logbook that was never set up; and the
// summary the interface shows before a removal.
#include <filesystem>
#include <functional>
#include <string>

#include "json/value.h"
#include "logbooks/state.h"

namespace vantrel::logbooks {

// Moves one file; throws vantrel::Error with the system's text.
using MoveFile = std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)>;
void rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Stops the logbook's services and deletes its store files (parked in a "removed-<uuid>"
// folder first, so that a file that cannot be moved puts the others back) and then its
// credential-store entries. `move` is the file move used for parking (tests pass another).
void delete_logbook_data(DesktopState& state, const MoveFile& move = rename_file);

// Deletes a logbook that was never set up; refuses one whose store holds a collection.
void discard_unfinished_logbook(DesktopState& state);

// Fails with the database's error when another connection holds the database busy (a write
// transaction, or a reader that keeps the journal from being folded back).
void check_database_free(const std::filesystem::path& database);

// The reply of "logbook_removal": {"name","contacts","devices","elsewhere","holds_key"}.
struct LogbookRemoval {
    std::string name;
    uint64_t contacts = 0;
    uint64_t devices = 0;
    bool elsewhere = false;
    bool holds_key = false;  // admits devices: holds the key and was not revoked itself
};
json::Value to_value(const LogbookRemoval& removal);

// Derived from the snapshot's JSON value ("logbook", "counts"."active", "devices", "device",
// "can_invite").
LogbookRemoval logbook_removal_from_snapshot(const json::Value& snapshot);

// From the state's snapshot (through its request port); fails with "the snapshot is not
// available" in a state without one, or with the snapshot's error.
LogbookRemoval build_logbook_removal(DesktopState& state);

}  // namespace vantrel::logbooks
