#pragma once
// The handlers of the logbook room: setting this computer up, the kinds that treat a logbook
// as a whole, its country table, and the update check.
#include <string>

#include "crypto/recovery_kit.h"
#include "json/value.h"
#include "logbooks/state.h"
#include "requests/logbook/logbook_payloads.h"

namespace vantrel::requests {

// The snapshot kind has no work: its reply is the snapshot, which the request entry builds for
// every kind that answers with it.
inline void snapshot_arm() {}

// Creates the data folder's logbook: a new collection, or this device waiting to be paired into
// one. The device name is trimmed of ASCII white space; a logbook name that is only such space
// leaves the default name.
void init_arm(logbooks::DesktopState& state, const InitRequest& request);

// Its name, and the recovery kit that seals the collection's administrator key.
void rename_logbook_arm(logbooks::DesktopState& state, const RenameLogbookRequest& request);
json::Value export_recovery_arm(logbooks::DesktopState& state, const ExportRecoveryRequest& request);
json::Value inspect_recovery_arm(const InspectRecoveryRequest& request);
void restore_recovery_arm(logbooks::DesktopState& state, const RestoreRecoveryRequest& request);

// Reads the kit file at `path`: "cannot read the file <path>" when it cannot be read as UTF-8
// text, "this is not a Vantrel recovery kit: <reader's message>" when it is no kit (both in
// the interface language).
crypto::Kit read_kit_file(const std::string& path);

// The country table: callsign_survey and fill_from_callsigns.
json::Value callsign_survey_arm(logbooks::DesktopState& state);
json::Value fill_from_callsigns_arm(logbooks::DesktopState& state);

// The update check: both check that the active logbook's store opens, then work on the data
// folder's update state.
json::Value check_update_arm(logbooks::DesktopState& state, const CheckUpdateRequest& request);
json::Value set_update_check_arm(logbooks::DesktopState& state, const SetUpdateCheckRequest& request);

}  // namespace vantrel::requests
