#pragma once
// The fields of the program and catalog kinds, read from the envelope's content. Only JSON
// kinds and widths are checked here; sizes, forms and whether the named program or catalog
// exists are the serving operations' concern.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/uuid.h"
#include "json/value.h"

namespace vantrel::requests {

struct SignProgramRequest {
    std::string text;
    bool operator==(const SignProgramRequest&) const = default;
};

struct PreviewProgramRequest {
    std::string text, station_callsign;
    bool operator==(const PreviewProgramRequest&) const = default;
};

struct InstallProgramRequest {
    std::string text, station_callsign;
    bool operator==(const InstallProgramRequest&) const = default;
};

struct EvaluateProgramRequest {
    std::string digest, station_callsign;
    bool operator==(const EvaluateProgramRequest&) const = default;
};

struct CompletionEntriesRequest {
    std::string digest, station_callsign;
    bool missing = false;
    std::string query;    // absent: ""
    uint64_t offset = 0;  // absent: 0
    uint64_t limit = 0;
    bool operator==(const CompletionEntriesRequest&) const = default;
};

struct RemoveProgramRequest {
    std::string digest, station_callsign;
    bool operator==(const RemoveProgramRequest&) const = default;
};

struct SetProgramActiveRequest {
    std::string digest, station_callsign;
    bool active = false;
    bool operator==(const SetProgramActiveRequest&) const = default;
};

struct InstallCatalogRequest {
    std::string text;
    bool operator==(const InstallCatalogRequest&) const = default;
};

struct RemoveCatalogRequest {
    std::string program;
    bool operator==(const RemoveCatalogRequest&) const = default;
};

// Looks through the notes of the contacts for the program's references.
struct ScanNotesRequest {
    std::string program;
    bool operator==(const ScanNotesRequest&) const = default;
};

// Writes the chosen references: pairs of a contact id and a reference code.
struct ApplyNotesRequest {
    std::string program;
    std::vector<std::pair<Uuid, std::string>> picks;
    bool operator==(const ApplyNotesRequest&) const = default;
};

SignProgramRequest decode_sign_program_request(const json::Value& content);
PreviewProgramRequest decode_preview_program_request(const json::Value& content);
InstallProgramRequest decode_install_program_request(const json::Value& content);
EvaluateProgramRequest decode_evaluate_program_request(const json::Value& content);
CompletionEntriesRequest decode_completion_entries_request(const json::Value& content);
RemoveProgramRequest decode_remove_program_request(const json::Value& content);
SetProgramActiveRequest decode_set_program_active_request(const json::Value& content);
InstallCatalogRequest decode_install_catalog_request(const json::Value& content);
RemoveCatalogRequest decode_remove_catalog_request(const json::Value& content);
ScanNotesRequest decode_scan_notes_request(const json::Value& content);
ApplyNotesRequest decode_apply_notes_request(const json::Value& content);

}  // namespace vantrel::requests
