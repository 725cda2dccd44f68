#pragma once
// The handlers of the files room: ADIF and Cabrillo files, and export packages.
#include <cstddef>
#include <vector>

#include "json/value.h"
#include "logbooks/state.h"
#include "model/qso.h"
#include "requests/files/adif_payloads.h"
#include "requests/files/export_payloads.h"

namespace vantrel::requests {

// ADIF and Cabrillo.
json::Value import_adif_arm(logbooks::DesktopState& state, const ImportAdifRequest& request);
// The contacts of an import's first reading are held for the writing while they take up to this
// many bytes (about 60 000 usual contacts), so that the file is read and converted only once; a
// larger file is read again a batch at a time, so that memory holds one batch.
inline constexpr size_t kHeldContactBytes = size_t{64} << 20;
// import_adif_arm holding up to `held_bytes` of contacts.
json::Value import_adif_holding(logbooks::DesktopState& state, const ImportAdifRequest& request, size_t held_bytes);
json::Value export_adif_arm(logbooks::DesktopState& state, const ExportAdifRequest& request);
json::Value adif_file_name_arm(logbooks::DesktopState& state, const AdifFileNameRequest& request);
json::Value contest_sessions_arm(logbooks::DesktopState& state);
json::Value cabrillo_arm(logbooks::DesktopState& state, const CabrilloRequest& request);

// The file name proposed for an export of the logbook named `name`.
std::string adif_file_name(std::string_view name, std::string_view date, std::optional<uint64_t> count);

// Export packages.
json::Value prepare_export_arm(logbooks::DesktopState& state, const PrepareExportRequest& request);
json::Value publish_export_arm(logbooks::DesktopState& state, const PublishExportRequest& request);

}  // namespace vantrel::requests
