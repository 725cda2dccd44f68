#pragma once
// The arms of the claim kinds: issue, give out, link a peer, take in a peer's claim, confirm a
// match, and the peers view.
#include "json/value.h"
#include "logbooks/state.h"
#include "requests/request.h"
#include "store/store.h"

namespace vantrel::requests {

json::Value issue_claim_arm(logbooks::DesktopState& state, const IssueClaimRequest& request);
json::Value export_claim_arm(logbooks::DesktopState& state, const ExportClaimRequest& request);
json::Value link_peer_arm(logbooks::DesktopState& state, const LinkPeerRequest& request);
json::Value import_claim_arm(logbooks::DesktopState& state, const ImportClaimRequest& request);
json::Value confirm_match_arm(logbooks::DesktopState& state, const ConfirmMatchRequest& request);
json::Value peers_arm(logbooks::DesktopState& state);

// The confirmation-file kinds.
json::Value export_qsl_arm(logbooks::DesktopState& state, const QslExportRequest& request);
json::Value qsl_file_name_arm(logbooks::DesktopState& state, const QslFileNameRequest& request);
json::Value export_qsl_folder_arm(logbooks::DesktopState& state, const QslExportRequest& request);
json::Value preview_qsl_arm(logbooks::DesktopState& state, const PreviewQslRequest& request);
json::Value accept_qsl_arm(logbooks::DesktopState& state, const AcceptQslRequest& request);

// Fails with the bilingual text in a listener's logbook: file, QRZ and LoTW confirmations are
// for two-way contacts only.
void refuse_listener_logbook(store::Store& store);

}  // namespace vantrel::requests
