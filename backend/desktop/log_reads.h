#pragma once
// What the read requests derive from the view cache and keep beside it: the log news of the
// cache generation and the confirmation marks of the receipts against the cached views. Both
// are rebuilt only when the cache is replaced (or the stored receipts row changes).
#include <memory>

#include "desktop/log_news.h"
#include "desktop/view_cache.h"
#include "logbooks/state.h"
#include "qrz/receipts.h"
#include "store/store.h"

namespace vantrel::desktop {

// Looked up once per contact by the filters: a hash map.
using ConfirmationMarks = std::unordered_map<Uuid, std::vector<std::string>, UuidHash>;

// The log news of this cache.
std::shared_ptr<const NewsIndex> log_news_of(logbooks::DesktopState& state,
                                             const std::shared_ptr<const ViewCache>& cache);

// The marks of the whole log, computed against this cache's views. Reads the receipts row each
// time (to notice a change) but parses it and fingerprints contacts only when it or the cache
// changed. Fails with the store's text when the row cannot be read.
std::shared_ptr<const ConfirmationMarks> confirmation_marks_of(logbooks::DesktopState& state, store::Store& store,
                                                               const std::shared_ptr<const ViewCache>& cache);

// The marks of one contact (empty when it has none).
const std::vector<std::string>& marks_for(const ConfirmationMarks& marks, const Uuid& id);

}  // namespace vantrel::desktop
