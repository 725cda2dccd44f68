/*
 * Typed payloads for preparing and publishing an export package, with the decoders that fill them
 * from JSON content. Publishing carries only a preview id and a directory, so source, recipe and
 * selection are given at the prepare step alone.
 */
#pragma once
// The fields of the export package kinds, read from the envelope's content.
#include <string>

#include "export/records.h"
#include "base/uuid.h"
#include "json/value.h"
#include "rules/rule_source.h"

namespace vantrel::requests {

struct PrepareExportRequest {
    rules::RuleSource source;
    std::string recipe;
    exporting::Selection selection;
    bool operator==(const PrepareExportRequest&) const = default;
};

struct PublishExportRequest {
    Uuid preview;
    std::string directory;
    bool operator==(const PublishExportRequest&) const = default;
};

PrepareExportRequest decode_prepare_export_request(const json::Value& content);
PublishExportRequest decode_publish_export_request(const json::Value& content);
exporting::Selection decode_selection(const json::Value& v);

}  // namespace vantrel::requests
