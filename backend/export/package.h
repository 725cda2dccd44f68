#pragma once
// The two steps of an export package against one logbook: preparing keeps the built package as
// the logbook's preview; publishing proves the log still yields it and writes it into a folder
// made for it. Files are only ever created, never replaced.
#include <filesystem>
#include <string>
#include <string_view>

#include "export/records.h"
#include "store/store.h"

namespace vantrel::exporting {

// The new preview's manifest. Throws vantrel::Error.
Manifest prepare_export(store::Store& store, const rules::RuleSource& source, std::string_view recipe,
                        const Selection& selection);
// The stored preview's manifest, once its files are written into `directory`.
Manifest publish_export(store::Store& store, const Uuid& preview, const std::string& directory);

// Every ADIF file in name order, then "rules.json" and "manifest.json", into an existing folder.
void write_export_package(const Manifest& manifest, const rules::RuleSource& rule,
                          const std::map<std::string, std::string>& contents, const std::filesystem::path& directory);

}  // namespace vantrel::exporting
