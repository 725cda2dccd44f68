/*
 * Turns the JSON content of claim and confirmation-file requests into typed structs. Each public
 * decoder passes the content and one field table to decode_payload, so what a payload may hold is
 * settled in the tables and not in the decoders. A table ties a JSON name to a struct member and
 * to the function that reads it; nested values go through the two local adapters. The tables are
 * built on first use and shared by later calls.
 */
#include "requests/catalogs/claim_payloads.h"

#include "requests/request_fields.h"

namespace vantrel::requests {
namespace {

using json::Presence;
using json::Value;

// Has the decoder-and-value signature that json::field takes, so a list of records can stand as
// one field.
std::vector<qsl_file::QslSelection> decode_selections(const json::Decoder& d, const Value& v) {
    std::vector<qsl_file::QslSelection> out;
    // Items are kept in the order given and repeats are not merged; an empty list gives an empty
    // vector.
    for (const Value& item : d.sequence(v)) out.push_back(json::read_record(d, item, qsl_file::qsl_selection_record()));
    return out;
}

// Adapts the record that the claim code keeps for a divergence, so its field names are defined
// there and not a second time here.
claim::Divergence decode_divergence(const json::Decoder& d, const Value& v) {
    return json::read_record(d, v, claim::divergence_record());
}

// Passed twice to json::field for the fields a sender may leave out, here grid and accepted.
constexpr Presence kAbsent = Presence::Absent;

// Each kind's fields.
const json::Record<IssueClaimRequest>& issue_claim_fields() {
    // A function-local static is initialised once, even when two threads call at the same time. It
    // must stay static, because the function returns a reference to it.
    static const json::Record<IssueClaimRequest> rec{
        "variant Request::IssueClaim",
        {json::field("qso", &IssueClaimRequest::qso, decode_uuid_field),
         json::field("grid", &IssueClaimRequest::grid, decode_optional_string_field, kAbsent, kAbsent)}};
    return rec;
}
const json::Record<ExportClaimRequest>& export_claim_fields() {
    static const json::Record<ExportClaimRequest> rec{"variant Request::ExportClaim",
                                                      {json::field("claim", &ExportClaimRequest::claim, decode_uuid_field)}};
    return rec;
}
const json::Record<LinkPeerRequest>& link_peer_fields() {
    static const json::Record<LinkPeerRequest> rec{"variant Request::LinkPeer",
                                                   {json::field("identity", &LinkPeerRequest::identity, decode_string_field),
                                                    json::field("label", &LinkPeerRequest::label, decode_string_field)}};
    return rec;
}
const json::Record<ImportClaimRequest>& import_claim_fields() {
    static const json::Record<ImportClaimRequest> rec{
        "variant Request::ImportClaim", {json::field("envelope", &ImportClaimRequest::envelope, decode_string_field)}};
    return rec;
}
const json::Record<ConfirmMatchRequest>& confirm_match_fields() {
    // The own claim is read as a Uuid but the peer's as a plain string, so the form of peer_claim
    // is not checked by this table.
    static const json::Record<ConfirmMatchRequest> rec{
        "variant Request::ConfirmMatch",
        {json::field("claim", &ConfirmMatchRequest::claim, decode_uuid_field),
         json::field("peer_claim", &ConfirmMatchRequest::peer_claim, decode_string_field),
         json::field("accepted", &ConfirmMatchRequest::accepted, decode_divergence, kAbsent, kAbsent)}};
    return rec;
}
const json::Record<QslExportRequest>& export_qsl_fields() {
    static const json::Record<QslExportRequest> rec{"variant Request::ExportQsl",
                                                    {json::field("ids", &QslExportRequest::ids, decode_uuid_list_field),
                                                     json::field("path", &QslExportRequest::path, decode_path_field)}};
    return rec;
}
const json::Record<QslFileNameRequest>& qsl_file_name_fields() {
    static const json::Record<QslFileNameRequest> rec{"variant Request::QslFileName",
                                                      {json::field("ids", &QslFileNameRequest::ids, decode_uuid_list_field)}};
    return rec;
}
const json::Record<QslExportRequest>& export_qsl_folder_fields() {
    // Shares its struct with the single-file export, but the JSON name is "directory" and the
    // value lands in path. With export_qsl_fields in its place a folder payload would be searched
    // for "path".
    static const json::Record<QslExportRequest> rec{"variant Request::ExportQslFolder",
                                                    {json::field("ids", &QslExportRequest::ids, decode_uuid_list_field),
                                                     json::field("directory", &QslExportRequest::path, decode_path_field)}};
    return rec;
}
const json::Record<PreviewQslRequest>& preview_qsl_fields() {
    static const json::Record<PreviewQslRequest> rec{"variant Request::PreviewQsl",
                                                     {json::field("text", &PreviewQslRequest::text, decode_string_field)}};
    return rec;
}
const json::Record<AcceptQslRequest>& accept_qsl_fields() {
    // No field here is marked with kAbsent, so an empty choice is sent as an empty list rather
    // than by dropping "selected".
    static const json::Record<AcceptQslRequest> rec{"variant Request::AcceptQsl",
                                                    {json::field("text", &AcceptQslRequest::text, decode_string_field),
                                                     json::field("selected", &AcceptQslRequest::selected, decode_selections),
                                                     json::field("recognize", &AcceptQslRequest::recognize, decode_bool_field)}};
    return rec;
}

}  // namespace

IssueClaimRequest decode_issue_claim_request(const Value& content) { return decode_payload(content, issue_claim_fields()); }

ExportClaimRequest decode_export_claim_request(const Value& content) { return decode_payload(content, export_claim_fields()); }

LinkPeerRequest decode_link_peer_request(const Value& content) { return decode_payload(content, link_peer_fields()); }

ImportClaimRequest decode_import_claim_request(const Value& content) { return decode_payload(content, import_claim_fields()); }

ConfirmMatchRequest decode_confirm_match_request(const Value& content) { return decode_payload(content, confirm_match_fields()); }

QslExportRequest decode_export_qsl_request(const Value& content) { return decode_payload(content, export_qsl_fields()); }

QslFileNameRequest decode_qsl_file_name_request(const Value& content) { return decode_payload(content, qsl_file_name_fields()); }

QslExportRequest decode_export_qsl_folder_request(const Value& content) {
    // Returns the same type as decode_export_qsl_request; nothing in the result tells a folder
    // from a file, so the caller has to keep the request kind.
    return decode_payload(content, export_qsl_folder_fields());
}

PreviewQslRequest decode_preview_qsl_request(const Value& content) { return decode_payload(content, preview_qsl_fields()); }

AcceptQslRequest decode_accept_qsl_request(const Value& content) { return decode_payload(content, accept_qsl_fields()); }

}  // namespace vantrel::requests
