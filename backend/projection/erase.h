#pragma once
// Erasing contacts from the trash for good and the trash list.
//
// An erasure is a signed purge event per contact that lists every stored event of it; the
// projection then rebuilds, dropping the content of those events and the records that point
// at the contact. Afterwards the write-ahead log is folded into the database file and cut to
// nothing, so the erased content does not linger beside it.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "json/uuid.h"
#include "model/qso.h"
#include "projection/view_read.h"
#include "store/projection_port.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "store/view.h"

namespace vantrel::projection {

inline constexpr std::string_view kEraseAbsentMessage = "cannot erase an absent QSO";
inline constexpr std::string_view kOnlyTrashMessage = "only a QSO in the trash can be erased";
inline constexpr std::string_view kIncompleteTrashMessage =
    "the trash entry to erase is not complete here; synchronize first";
inline constexpr std::string_view kCheckpointBusyMessage =
    "the erasure is saved, but the write-ahead log could not be emptied because another connection is using the "
    "logbook; erased content may remain in the log file until the next checkpoint";

// How often a checkpoint kept from truncating the log by another connection is tried, and the
// pause between tries (also the longest each try waits for a lock).
inline constexpr int kCheckpointAttempts = 10;
inline constexpr int kCheckpointPauseMs = 50;

// One contact to erase, with the heads its author read (in practice its one deletion).
struct PurgeTarget {
    Uuid id;
    std::vector<std::string> heads;
};

// Erases every target, each of which must be in the trash (deleted, not in conflict) with its
// history complete here, in one transaction: one purge event per target, or none at all. Then
// checkpoints the write-ahead log; a checkpoint that fails is reported although the erasure
// stays committed. Returns the number of purge events written.
uint64_t purge(store::Store& store, const std::vector<PurgeTarget>& targets, store::ProjectionPort& projection);

// Folds the write-ahead log into the database file and truncates it. A reader or writer on
// another connection that keeps it from completing is waited for a bounded number of times;
// if it still blocks, fails with kCheckpointBusyMessage. SQLite errors are passed on.
void checkpoint_wal(store::Connection& connection);

// The contacts in the trash, each with its latest content by (timestamp text, sequence), by id.
// A contact whose stored history holds no content is left out.
std::map<Uuid, model::Qso> load_trash(store::Store& store);

}  // namespace vantrel::projection
