#pragma once
// The arms of the export package kinds.
#include "desktop/export_payloads.h"
#include "json/value.h"
#include "logbooks/state.h"

namespace vantrel::desktop {

json::Value prepare_export_arm(logbooks::DesktopState& state, const PrepareExportRequest& request);
json::Value publish_export_arm(logbooks::DesktopState& state, const PublishExportRequest& request);

}  // namespace vantrel::desktop
