#pragma once
// The handlers of the catalogs room: reference catalogs and notes, claims between peers, and
// confirmation files.
#include <memory>
#include <string_view>

#include "json/value.h"
#include "logbooks/state.h"
#include "requests/catalogs/claim_payloads.h"
#include "requests/programs/program_payloads.h"
#include "store/store.h"

namespace vantrel::requests {

// Reference catalogs ("catalogs", "install_catalog", "remove_catalog") and notes ("scan_notes",
// "apply_notes").
json::Value catalogs_arm(logbooks::DesktopState& state);
json::Value install_catalog_arm(logbooks::DesktopState& state, const InstallCatalogRequest& request);
void remove_catalog_arm(logbooks::DesktopState& state, const RemoveCatalogRequest& request);
json::Value scan_notes_arm(logbooks::DesktopState& state, const ScanNotesRequest& request);
json::Value apply_notes_arm(logbooks::DesktopState& state, const ApplyNotesRequest& request);

// Claims: issue, give out, link a peer, take in a peer's claim, confirm a match, and the peers
// view.
void issue_claim_arm(logbooks::DesktopState& state, const IssueClaimRequest& request);
json::Value export_claim_arm(logbooks::DesktopState& state, const ExportClaimRequest& request);
void link_peer_arm(logbooks::DesktopState& state, const LinkPeerRequest& request);
void import_claim_arm(logbooks::DesktopState& state, const ImportClaimRequest& request);
void confirm_match_arm(logbooks::DesktopState& state, const ConfirmMatchRequest& request);
json::Value peers_arm(logbooks::DesktopState& state);

// Confirmation files.
json::Value export_qsl_arm(logbooks::DesktopState& state, const QslExportRequest& request);
json::Value qsl_file_name_arm(logbooks::DesktopState& state, const QslFileNameRequest& request);
json::Value export_qsl_folder_arm(logbooks::DesktopState& state, const QslExportRequest& request);
json::Value preview_qsl_arm(logbooks::DesktopState& state, const PreviewQslRequest& request);
json::Value accept_qsl_arm(logbooks::DesktopState& state, const AcceptQslRequest& request);

}  // namespace vantrel::requests
