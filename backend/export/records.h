#pragma once
// The records of an export package: the scope the operator asked for, the contacts, files and
// blocking problems it holds, its manifest, and the stored preview that ties them to the rule
// source and the file texts. Written in declared order; read back from the stored preview.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adif/userdef.h"
#include "json/decode.h"
#include "base/uuid.h"
#include "json/value.h"
#include "rules/rule_pack.h"
#include "rules/rule_source.h"

namespace vantrel::exporting {

inline constexpr std::string_view kManifestFormat = "vantrel.export/1";
inline constexpr std::string_view kEngine = "corbisk-export/1";

struct Selection {
    std::string station_callsign;
    std::vector<std::string> activity_ids;
    std::optional<std::vector<Uuid>> qso_ids;  // none: no limit by id; an empty list takes nothing
    rules::Filter filter;
    bool operator==(const Selection&) const = default;
};

struct SourceRecord {
    Uuid id;
    std::vector<std::string> heads;
    std::string qso_digest;
    bool operator==(const SourceRecord&) const = default;
};

struct ExportIssue {
    Uuid id;
    std::string call;
    std::string reason;
    bool operator==(const ExportIssue&) const = default;
};

struct ExportFile {
    std::string name;
    std::vector<std::string> group;
    uint64_t records = 0;
    std::string digest;
    std::vector<Uuid> source_ids;
    bool operator==(const ExportFile&) const = default;
};

struct Manifest {
    std::string format;
    Uuid id;
    Uuid collection;
    std::string created_at;
    std::string engine;
    std::string rule_digest;
    std::string rule_source_digest;
    std::string trust;
    std::string recipe;
    Selection selection;
    std::string input_digest;
    std::vector<SourceRecord> sources;
    std::vector<ExportFile> files;
    std::vector<ExportIssue> issues;
    uint64_t excluded = 0;
    bool ready = false;
    bool operator==(const Manifest&) const = default;
};

struct PreparedExport {
    Manifest manifest;
    rules::RuleSource rule;
    std::map<std::string, std::string> contents;  // file name to ADIF text
    // The logbook's USERDEF declarations the files were written with, so that publishing builds
    // the same headers although an import may have added declarations since.
    std::vector<adif::UserDefinedField> userdefs;
    bool operator==(const PreparedExport&) const = default;
};

// Value forms in declared order; json::compact, json::indented and json::canonical write them.
json::Value to_value(const Selection& s);
json::Value to_value(const Manifest& m);
json::Value sources_value(const std::vector<SourceRecord>& sources);
json::Value files_value(const std::vector<ExportFile>& files);

// The compact stored form: "manifest", "rule", "contents", and "userdefs" when there are any
// (a preview stored without them was written with none).
std::string write_prepared_export(const PreparedExport& p);
// "manifest.json": indented, "format" first, no line feed at the end.
std::string write_manifest_file(const Manifest& m);

// `Selection` refuses keys it does not define; the other records read and drop them.
const json::Record<Selection>& selection_record();
const json::Record<Manifest>& manifest_record();
Selection read_selection(const json::Decoder& d, const json::Value& v);
Manifest read_manifest_json(std::string_view text);
// The stored preview text; messages end " at line L column C".
PreparedExport read_prepared_export_json(std::string_view text);

}  // namespace vantrel::exporting
