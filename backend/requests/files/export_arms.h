#pragma once
// The arms of the export package kinds.
#include "json/value.h"
#include "logbooks/state.h"
#include "requests/files/export_payloads.h"

namespace vantrel::requests {

json::Value prepare_export_arm(logbooks::DesktopState& state, const PrepareExportRequest& request);
json::Value publish_export_arm(logbooks::DesktopState& state, const PublishExportRequest& request);

}  // namespace vantrel::requests
