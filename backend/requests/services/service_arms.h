#pragma once
// The arms of the QRZ logbook and eQSL account kinds and of the QRZ logbook record kinds.
#include "json/value.h"
#include "logbooks/state.h"
#include "requests/request.h"

namespace vantrel::requests {

json::Value qrz_accounts_arm(logbooks::DesktopState& state);
json::Value set_qrz_arm(logbooks::DesktopState& state, const SetQrzRequest& request);
json::Value clear_qrz_arm(logbooks::DesktopState& state, const ClearQrzRequest& request);
json::Value qrz_confirm_arm(logbooks::DesktopState& state, const QrzConfirmRequest& request);
json::Value qrz_send_missing_arm(logbooks::DesktopState& state, const QrzSendMissingRequest& request);
json::Value qrz_compare_arm(logbooks::DesktopState& state);
json::Value qrz_import_missing_arm(logbooks::DesktopState& state, const QrzImportMissingRequest& request);
json::Value qrz_trash_spares_arm(logbooks::DesktopState& state, const QrzTrashSparesRequest& request);
json::Value eqsl_accounts_arm(logbooks::DesktopState& state);
json::Value set_eqsl_arm(logbooks::DesktopState& state, const SetEqslRequest& request);
json::Value clear_eqsl_arm(logbooks::DesktopState& state, const ClearEqslRequest& request);

}  // namespace vantrel::requests
