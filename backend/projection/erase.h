#pragma once
// Erasing contacts from the trash for good and the trash list.
//
// An erasure is a signed purge event per contact that lists every stored event of it; the
// projection then rebuilds, dropping the content of those events and the records that point
// at the contact. Afterwards the write-ahead log is folded into the database file and cut to
// nothing, so the erased content does not linger beside it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/uuid.h"
#include "model/qso.h"
#include "projection/view_read.h"
#include "store/projection_port.h"
#include "store/checkpoint.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "store/view.h"

namespace vantrel::projection {

inline constexpr std::string_view kEraseAbsentMessage = "cannot erase an absent QSO";
inline constexpr std::string_view kOnlyTrashMessage = "only a QSO in the trash can be erased";
inline constexpr std::string_view kIncompleteTrashMessage = "the trash entry to erase is not complete here; synchronize first";
using store::kCheckpointAttempts;
using store::kCheckpointBusyMessage;
using store::kCheckpointPauseMs;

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

using store::checkpoint_wal;

// The contacts in the trash, each with its latest content by (timestamp text, sequence), by id.
// A contact whose stored history holds no content is left out.
std::map<Uuid, model::Qso> load_trash(store::Store& store);
// The same content of one contact, or none when its stored history holds no content.
std::optional<model::Qso> trashed_content(store::Connection& connection, const Uuid& contact);

}  // namespace vantrel::projection
