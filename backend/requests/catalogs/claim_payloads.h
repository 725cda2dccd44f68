/*
 * Declares plain structs that carry request payloads from their JSON decoders to the code that
 * answers them. They hold values and no behaviour, and two request kinds share QslExportRequest.
 */
#pragma once
// The payloads of the claim and confirmation-file kinds, and their decoders (see request_fields.h for
// what a decoder is given).
#include <optional>
#include <string>
#include <vector>

#include "claim/matching.h"
#include "base/uuid.h"
#include "json/value.h"
#include "qsl_file/qsl_file.h"

namespace vantrel::requests {

struct IssueClaimRequest {
    Uuid qso;
    // Empty optional when the sender gives no grid.
    std::optional<std::string> grid;
};
struct ExportClaimRequest {
    Uuid claim;
};
struct LinkPeerRequest {
    std::string identity, label;
};
struct ImportClaimRequest {
    std::string envelope;
};
struct ConfirmMatchRequest {
    Uuid claim;
    // Kept as text, unlike the own claim above, which is a Uuid.
    std::string peer_claim;
    claim::Divergence accepted;  // nothing accepted unless given
};
struct QslExportRequest {
    std::vector<Uuid> ids;
    // The target file for one export kind and the target directory for the other; which of them it
    // is depends on the decoder that filled it.
    std::string path;
};
struct QslFileNameRequest {
    std::vector<Uuid> ids;
};
struct PreviewQslRequest {
    std::string text;
};
struct AcceptQslRequest {
    std::string text;
    std::vector<qsl_file::QslSelection> selected;
    // The default covers a struct built in code.
    bool recognize = false;
};

IssueClaimRequest decode_issue_claim_request(const json::Value& content);
ExportClaimRequest decode_export_claim_request(const json::Value& content);
LinkPeerRequest decode_link_peer_request(const json::Value& content);
ImportClaimRequest decode_import_claim_request(const json::Value& content);
ConfirmMatchRequest decode_confirm_match_request(const json::Value& content);
QslExportRequest decode_export_qsl_request(const json::Value& content);
QslFileNameRequest decode_qsl_file_name_request(const json::Value& content);
QslExportRequest decode_export_qsl_folder_request(const json::Value& content);
PreviewQslRequest decode_preview_qsl_request(const json::Value& content);
AcceptQslRequest decode_accept_qsl_request(const json::Value& content);

}  // namespace vantrel::requests
