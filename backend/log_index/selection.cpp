// Contact selections resolved against the log index.
#include "log_index/selection.h"

#include "base/error.h"
#include "base/language.h"
#include "log_index/log_index.h"

namespace vantrel::log_index {

// The index and the connection are used only inside the callback; what leaves it is a list of
// views held by their own shared pointers.
std::vector<std::shared_ptr<const store::QsoView>> resolve_selection(logbooks::DesktopState& state, store::Store& store,
                                                                     const ContactSelection& selection) {
    return with_log_index(state, store, [&](const LogIndex& index, store::Connection& connection) {
        // Only an empty id list is refused. A filter that matches nothing goes on and gives an
        // empty result.
        if (selection.kind == ContactSelection::Kind::Ids && selection.ids.empty())
            throw Error(bilingual("nie zaznaczono łączności", "no contacts selected"));
        const std::vector<uint32_t> items = selection.kind == ContactSelection::Kind::Ids
                                                ? index.entries_of(selection.ids)
                                                : index.filtered_live(connection, selection.filter);
        std::vector<std::shared_ptr<const store::QsoView>> out;
        // Each view is moved into its shared pointer, hence the non-const reference.
        for (store::QsoView& view : index.views_of(connection, items))
            out.push_back(std::make_shared<const store::QsoView>(std::move(view)));
        return out;
    });
}

}  // namespace vantrel::log_index
