/*
 * Reads the two export package payloads from JSON content through static field tables and
 * decode_payload. The selection has a decoder of its own, which the prepare table calls and which
 * the header also offers to other callers.
 */
#include "requests/files/export_payloads.h"

#include "requests/files/rule_payloads.h"
#include "requests/request_fields.h"

namespace vantrel::requests {

// Takes a fresh payload_decoder() with with_null_spelled_out applied, not the decoder of the
// calling table, so that setting covers the selection and leaves the sibling fields alone.
exporting::Selection decode_selection(const json::Value& v) {
    return exporting::read_selection(payload_decoder().with_null_spelled_out(), v);
}

// The lambdas for source and selection ignore the table's decoder because their readers accept
// only a value; recipe passes it on.
PrepareExportRequest decode_prepare_export_request(const json::Value& content) {
    static const json::Record<PrepareExportRequest> rec{
        "variant Request::PrepareExport",
        {
            json::field("source", &PrepareExportRequest::source,
                        [](const json::Decoder&, const json::Value& v) { return decode_rule_source(v); }),
            json::field("recipe", &PrepareExportRequest::recipe,
                        [](const json::Decoder& d, const json::Value& v) { return decode_string_field(d, v); }),
            json::field("selection", &PrepareExportRequest::selection,
                        [](const json::Decoder&, const json::Value& v) { return decode_selection(v); }),
        },
    };
    return decode_payload(content, rec);
}

// The directory is read by the plain string rule, not by decode_path_field as the ADIF paths are.
PublishExportRequest decode_publish_export_request(const json::Value& content) {
    static const json::Record<PublishExportRequest> rec{
        "variant Request::PublishExport",
        {
            json::field("preview", &PublishExportRequest::preview,
                        [](const json::Decoder& d, const json::Value& v) { return decode_uuid_field(d, v); }),
            json::field("directory", &PublishExportRequest::directory,
                        [](const json::Decoder& d, const json::Value& v) { return decode_string_field(d, v); }),
        },
    };
    return decode_payload(content, rec);
}

}  // namespace vantrel::requests
