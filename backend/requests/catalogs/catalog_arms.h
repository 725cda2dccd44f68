#pragma once
// The reference-catalog kinds ("catalogs", "install_catalog", "remove_catalog") and the notes
// kinds ("scan_notes", "apply_notes"), and the catalog part of
// a reference mark.
#include <memory>
#include <string_view>

#include "json/value.h"
#include "logbooks/state.h"
#include "requests/request.h"
#include "store/store.h"

namespace vantrel::requests {

json::Value catalogs_arm(logbooks::DesktopState& state);
json::Value install_catalog_arm(logbooks::DesktopState& state, const InstallCatalogRequest& request);
json::Value remove_catalog_arm(logbooks::DesktopState& state, const RemoveCatalogRequest& request);
json::Value scan_notes_arm(logbooks::DesktopState& state, const ScanNotesRequest& request);
json::Value apply_notes_arm(logbooks::DesktopState& state, const ApplyNotesRequest& request);

// null when no installed catalog covers `program`, else {listed, retired, source} for `code`
// (trimmed, ASCII upper-cased). Catalog indexes are cached in the state by summary digest.
json::Value catalog_mark(logbooks::DesktopState& state, store::Store& store, std::string_view program,
                         std::string_view code);

}  // namespace vantrel::requests
