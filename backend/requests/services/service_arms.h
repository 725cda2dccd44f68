#pragma once
// The handlers of the services room: QRZ, eQSL, LoTW and the callsign lookups, and the service
// links they are given.
#include <cstdint>

#include "eqsl/eqsl.h"
#include "json/value.h"
#include "logbooks/state.h"
#include "lotw/lotw.h"
#include "requests/services/service_payloads.h"
#include "requests/services/lookup_payloads.h"

namespace vantrel::requests {

// QRZ: logbook accounts and the logbook record kinds.
json::Value qrz_accounts_arm(logbooks::DesktopState& state);
json::Value set_qrz_arm(logbooks::DesktopState& state, const SetQrzRequest& request);
json::Value clear_qrz_arm(logbooks::DesktopState& state, const ClearQrzRequest& request);
json::Value qrz_confirm_arm(logbooks::DesktopState& state, const QrzConfirmRequest& request);
json::Value qrz_send_missing_arm(logbooks::DesktopState& state, const QrzSendMissingRequest& request);
json::Value qrz_compare_arm(logbooks::DesktopState& state);
json::Value qrz_import_missing_arm(logbooks::DesktopState& state, const QrzImportMissingRequest& request);
json::Value qrz_trash_spares_arm(logbooks::DesktopState& state, const QrzTrashSparesRequest& request);

// eQSL: accounts and the flows.
json::Value eqsl_accounts_arm(logbooks::DesktopState& state);
json::Value set_eqsl_arm(logbooks::DesktopState& state, const SetEqslRequest& request);
json::Value clear_eqsl_arm(logbooks::DesktopState& state, const ClearEqslRequest& request);
json::Value eqsl_waiting_arm(logbooks::DesktopState& state);
json::Value eqsl_send_arm(logbooks::DesktopState& state, const EqslSendRequest& request);
json::Value eqsl_receive_arm(logbooks::DesktopState& state);

// LoTW: accounts, the TQSL choice, what waits, the upload through TQSL, and the download.
json::Value lotw_accounts_arm(logbooks::DesktopState& state);
json::Value set_lotw_arm(logbooks::DesktopState& state, const SetLotwRequest& request);
json::Value clear_lotw_arm(logbooks::DesktopState& state, const ClearLotwRequest& request);
json::Value set_tqsl_arm(logbooks::DesktopState& state, const SetTqslRequest& request);
json::Value lotw_sending_arm(logbooks::DesktopState& state);
json::Value lotw_send_arm(logbooks::DesktopState& state, const LotwSendRequest& request);
json::Value lotw_receive_arm(logbooks::DesktopState& state, const LotwReceiveRequest& request);

// How long TQSL may run: 900 s, lowered by VANTREL_SERVICE_TIMEOUT_S when that is set.
int64_t tqsl_time_limit();

// Callsign lookups: lookup, set_lookup, move_lookup, clear_lookup.
json::Value lookup_arm(logbooks::DesktopState& state, const LookupRequest& request);
json::Value set_lookup_arm(logbooks::DesktopState& state, const SetLookupRequest& request);
json::Value move_lookup_arm(logbooks::DesktopState& state, const MoveLookupRequest& request);
json::Value clear_lookup_arm(logbooks::DesktopState& state, const ClearLookupRequest& request);

// The HTTPS links to the services and the stored eQSL accounts as the flows use them.
lotw::Transport& lotw_transport();
eqsl::Service& eqsl_service();
eqsl::Senders load_eqsl_senders(store::Store& store);

}  // namespace vantrel::requests
