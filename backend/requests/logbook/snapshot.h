#pragma once
// The snapshot: the one picture of a logbook that the interface draws its screens from, built
// from the live status of the logbook's state and one read transaction on its store.
#include "json/value.h"
#include "logbooks/state.h"
#include "logbooks/sync_preferences.h"
#include "store/sqlite.h"

namespace vantrel::requests {

// Throws the text of the first failing read; a logbook without a database file still gets a
// snapshot (live parts only). Its "notice" is the state's count of change notices as the build
// began.
json::Value build_snapshot(logbooks::DesktopState& state);
// The snapshot replying to a request, whose "notice" is read through the request's own notice:
// in the reply of a request that reports a change, the number of that notice.
json::Value build_snapshot(logbooks::DesktopState& state, logbooks::OwnNotice& own);

}  // namespace vantrel::requests
