#pragma once
// The arms of the claim kinds: issue, give out, link a peer, take in a peer's claim, confirm a
// match, and the peers view.
#include "json/value.h"
#include "logbooks/state.h"
#include "requests/request.h"
#include "store/store.h"

namespace vantrel::requests {

json::Value issue_claim_arm(logbooks::DesktopState& state, const RequestContent& content);
json::Value export_claim_arm(logbooks::DesktopState& state, const RequestContent& content);
json::Value link_peer_arm(logbooks::DesktopState& state, const RequestContent& content);
json::Value import_claim_arm(logbooks::DesktopState& state, const RequestContent& content);
json::Value confirm_match_arm(logbooks::DesktopState& state, const RequestContent& content);
json::Value peers_arm(logbooks::DesktopState& state);

// The confirmation-file kinds.
json::Value export_qsl_arm(logbooks::DesktopState& state, const RequestContent& content);
json::Value qsl_file_name_arm(logbooks::DesktopState& state, const RequestContent& content);
json::Value export_qsl_folder_arm(logbooks::DesktopState& state, const RequestContent& content);
json::Value preview_qsl_arm(logbooks::DesktopState& state, const RequestContent& content);
json::Value accept_qsl_arm(logbooks::DesktopState& state, const RequestContent& content);

// Reads the content of a claim or confirmation-file kind by its fields' types while the request
// is decoded, so that a malformed payload is refused before anything runs; false for any other
// kind. The arms read the same content again for their values.
bool check_claim_payload(RequestKind kind, const json::Value& content);

// Fails with the bilingual text in a listener's logbook: file, QRZ and LoTW confirmations are
// for two-way contacts only.
void refuse_listener_logbook(store::Store& store);

}  // namespace vantrel::requests
