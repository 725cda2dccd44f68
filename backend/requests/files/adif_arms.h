#pragma once
// The arms of the ADIF and Cabrillo kinds.
#include <vector>

#include "json/value.h"
#include "logbooks/state.h"
#include "model/qso.h"
#include "requests/files/adif_payloads.h"

namespace vantrel::requests {

json::Value import_adif_arm(logbooks::DesktopState& state, const ImportAdifRequest& request);
json::Value export_adif_arm(logbooks::DesktopState& state, const ExportAdifRequest& request);
json::Value adif_file_name_arm(logbooks::DesktopState& state, const AdifFileNameRequest& request);
json::Value contest_sessions_arm(logbooks::DesktopState& state);
json::Value cabrillo_arm(logbooks::DesktopState& state, const CabrilloRequest& request);

// The file name proposed for an export of the logbook named `name`.
std::string adif_file_name(std::string_view name, std::string_view date, std::optional<uint64_t> count);

}  // namespace vantrel::requests
