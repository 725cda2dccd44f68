#pragma once
// The arms of the kinds that treat a logbook as a whole: its name, and the recovery kit that
// seals the collection's administrator key.
#include <string>

#include "crypto/recovery_kit.h"
#include "json/value.h"
#include "logbooks/state.h"
#include "requests/payloads.h"

namespace vantrel::requests {

json::Value rename_logbook_arm(logbooks::DesktopState& state, const RenameLogbookRequest& request);
json::Value export_recovery_arm(logbooks::DesktopState& state, const ExportRecoveryRequest& request);
json::Value inspect_recovery_arm(const InspectRecoveryRequest& request);
json::Value restore_recovery_arm(logbooks::DesktopState& state, const RestoreRecoveryRequest& request);

// Reads the kit file at `path`: "cannot read the file <path>" when it cannot be read as UTF-8
// text, "this is not a Vantrel recovery kit: <reader's message>" when it is no kit (both in
// the interface language).
crypto::Kit read_kit_file(const std::string& path);

}  // namespace vantrel::requests
