#pragma once
// The catalog's mark of one reference, shown beside the log's own marks.
#include <string_view>

#include "json/value.h"
#include "logbooks/state.h"
#include "store/store.h"

namespace vantrel::requests {

// The catalog part of a reference mark: null when no installed catalog covers `program`, else
// {listed, retired, source} for `code` (trimmed, ASCII upper-cased). Catalog indexes are cached
// in the state by summary digest.
json::Value catalog_mark(logbooks::DesktopState& state, store::Store& store, std::string_view program, std::string_view code);

}  // namespace vantrel::requests
