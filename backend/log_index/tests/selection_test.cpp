// Contact selections against a real logbook.
#include <gtest/gtest.h>

#include "projection/erase.h"
#include "log_index/selection.h"
#include "log_index/tests/index_fixture.h"

namespace vantrel::log_index {
namespace {

// Trashes one contact of a real logbook, then resolves selections by ids and by filter against the
// same state. Ids reach the trashed contact, while filters pass over it.
TEST(Selection, IdsOnceInRowOrderFiltersLiveOnly) {
    Logbook lb;
    store::Store& store = lb.store;
    {
        // The deletion names the head it replaces, so the view is read just before.
        const auto view = projection::get_view(store, lb.ids[0]);
        projection::apply_qso_change(store, lb.ids[0], store::Change::deletion(), {view.variants[0].head}, lb.projection);
    }
    // Four ids give two contacts: the repeated one counts once and the random one, held by no
    // contact, is dropped without a refusal.
    ContactSelection by_ids{ContactSelection::Kind::Ids, {lb.ids[2], lb.ids[0], lb.ids[2], Uuid::random_v4()}, {}};
    auto got = resolve_selection(*lb.state, store, by_ids);
    ASSERT_EQ(got.size(), 2u);
    // In the order of their rows (a contact keeps its place when it changes), the trashed one included.
    EXPECT_EQ(got[0]->id, lb.ids[0]);
    EXPECT_EQ(got[1]->id, lb.ids[2]);
    EXPECT_TRUE(got[0]->deleted);
    EXPECT_EQ(refusal([&] { resolve_selection(*lb.state, store, ContactSelection{}); }), "nie zaznaczono łączności");
    ContactSelection by_filter{ContactSelection::Kind::Filter, {}, LogFilter{}};
    EXPECT_EQ(resolve_selection(*lb.state, store, by_filter).size(), 2u);
    by_filter.filter.bands = {"2M"};
    got = resolve_selection(*lb.state, store, by_filter);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->id, lb.ids[2]);
    // A filter that matches nothing gives an empty result, whereas the default selection above is
    // refused.
    by_filter.filter.bands = {"10m"};
    EXPECT_TRUE(resolve_selection(*lb.state, store, by_filter).empty());
}

}  // namespace
}  // namespace vantrel::log_index
