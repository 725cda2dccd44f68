/*
 * Holds the typed form of four request payloads and declares the decoders that build them from
 * JSON content. Each struct is plain data that owns its strings and lists, and optional members
 * keep "not given" apart from an empty or zero value.
 */
#pragma once
// The payloads of the ADIF and Cabrillo kinds: import_adif, export_adif, adif_file_name and
// cabrillo (contest_sessions carries none), with the nested CabrilloOptions.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "adif/cabrillo.h"
#include "base/uuid.h"
#include "json/value.h"
#include "requests/log/log_payloads.h"

namespace vantrel::requests {

struct ImportAdifRequest {
    std::string path;
    std::string station_callsign;
    // Needs its initializer: a bare bool would be indeterminate in a default-initialized request.
    bool dry_run = false;
    std::string encoding;
    std::optional<Uuid> activity;
    // Compares member by member, so a member added later is included without an edit here,
    // provided its type has ==.
    bool operator==(const ImportAdifRequest&) const = default;
};

struct ExportAdifRequest {
    std::string path;
    std::vector<Uuid> ids;
    LogFilter filter;
    bool operator==(const ExportAdifRequest&) const = default;
};

struct AdifFileNameRequest {
    // A count of 0 is still a count and differs from nullopt.
    std::optional<uint64_t> count;
    bool operator==(const AdifFileNameRequest&) const = default;
};

struct CabrilloRequest {
    std::string contest;
    std::string start;
    adif::CabrilloOptions options;
    std::optional<std::string> path;  // none: preview only
    bool operator==(const CabrilloRequest&) const = default;
};

ImportAdifRequest decode_import_adif_request(const json::Value& content);
ExportAdifRequest decode_export_adif_request(const json::Value& content);
AdifFileNameRequest decode_adif_file_name_request(const json::Value& content);
CabrilloRequest decode_cabrillo_request(const json::Value& content);

}  // namespace vantrel::requests
