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
void set_qrz_arm(logbooks::DesktopState& state, const SetQrzRequest& request);
void clear_qrz_arm(logbooks::DesktopState& state, const ClearQrzRequest& request);
json::Value qrz_confirm_arm(logbooks::DesktopState& state, const QrzConfirmRequest& request);
json::Value qrz_send_missing_arm(logbooks::DesktopState& state, const QrzSendMissingRequest& request);
json::Value qrz_compare_arm(logbooks::DesktopState& state);
json::Value qrz_import_missing_arm(logbooks::DesktopState& state, const QrzImportMissingRequest& request);
json::Value qrz_trash_spares_arm(logbooks::DesktopState& state, const QrzTrashSparesRequest& request);

// eQSL: accounts and the flows.
json::Value eqsl_accounts_arm(logbooks::DesktopState& state);
void set_eqsl_arm(logbooks::DesktopState& state, const SetEqslRequest& request);
void clear_eqsl_arm(logbooks::DesktopState& state, const ClearEqslRequest& request);
json::Value eqsl_waiting_arm(logbooks::DesktopState& state);
json::Value eqsl_send_arm(logbooks::DesktopState& state, const EqslSendRequest& request);
json::Value eqsl_receive_arm(logbooks::DesktopState& state);

// LoTW: accounts, the TQSL choice, what waits, the upload through TQSL, and the download.
json::Value lotw_accounts_arm(logbooks::DesktopState& state);
void set_lotw_arm(logbooks::DesktopState& state, const SetLotwRequest& request);
void clear_lotw_arm(logbooks::DesktopState& state, const ClearLotwRequest& request);
void set_tqsl_arm(logbooks::DesktopState& state, const SetTqslRequest& request);
json::Value lotw_sending_arm(logbooks::DesktopState& state);
json::Value lotw_send_arm(logbooks::DesktopState& state, const LotwSendRequest& request);
json::Value lotw_receive_arm(logbooks::DesktopState& state, const LotwReceiveRequest& request);

// How long TQSL may run: 900 s, lowered by VANTREL_SERVICE_TIMEOUT_S when that is set.
int64_t tqsl_time_limit();

// Callsign lookups: lookup, set_lookup, move_lookup, clear_lookup.
json::Value lookup_arm(logbooks::DesktopState& state, const LookupRequest& request);
void set_lookup_arm(logbooks::DesktopState& state, const SetLookupRequest& request);
void move_lookup_arm(logbooks::DesktopState& state, const MoveLookupRequest& request);
void clear_lookup_arm(logbooks::DesktopState& state, const ClearLookupRequest& request);

// The HTTPS links to the services and the stored eQSL accounts as the flows use them.
lotw::Transport& lotw_transport();
eqsl::Service& eqsl_service();
eqsl::Senders load_eqsl_senders(store::Store& store);

}  // namespace vantrel::requests
