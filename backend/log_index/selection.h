#pragma once
// Contact selections resolved against the log index, for the bulk changes.
#include <memory>
#include <vector>

#include "logbooks/state.h"
#include "log_index/log_query.h"
#include "store/store.h"
#include "store/view.h"

namespace vantrel::log_index {

// The selected views, in the order the log reads meet them. Ids: every listed id once (unknown ids ignored,
// trashed and conflicted views included); an empty list is refused. Filter: the live views
// that pass the whole filter with the log news and the confirmation marks.
std::vector<std::shared_ptr<const store::QsoView>> resolve_selection(logbooks::DesktopState& state, store::Store& store,
                                                                     const ContactSelection& selection);

}  // namespace vantrel::log_index
