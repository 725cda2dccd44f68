// The contact table's filter applied to views.
#include <gtest/gtest.h>

#include "log_index/row_filter.h"
#include "log_index/tests/index_fixture.h"

namespace vantrel::log_index {
namespace {

// Builds one contact and checks it at two levels: first the text helpers matches_query and
// admits_text on their own, then head_matches_row_filter on the contact's view. The passes lambda
// prepares each filter afresh and shares one default-made marks object and one empty news map, so
// a result depends on the filter alone.
TEST(RowFilter, QueryFacetsAndGrid) {
    model::Qso q = contact("2026-01-01T00:00:00Z", "20m", "FT8",
                           {{"APP_VANTREL_ACTIVITY_ID", "5e2ba1b9"}, {"APP_VANTREL_ACTIVITY_NAME", "Zawody"}});
    q.call = "DL1ABC";
    q.gridsquare = "JO91ab";
    q.comment = "Łódź";
    q.references.push_back({"POTA", "SP-0001", model::Side::Remote});
    EXPECT_TRUE(matches_query(q, "dl1"));
    EXPECT_TRUE(matches_query(q, "ft8"));
    EXPECT_TRUE(matches_query(q, "pota:sp-0001"));
    EXPECT_TRUE(matches_query(q, "łódź"));
    EXPECT_FALSE(matches_query(q, "sp2"));
    // The activity by its name, never by its hidden id.
    EXPECT_TRUE(matches_query(q, "zawody"));
    EXPECT_FALSE(matches_query(q, "ba1b"));
    EXPECT_TRUE(admits_text({"20M"}, "20m"));
    // A facet value must equal the whole text, not a part of it, though ASCII case is ignored.
    EXPECT_FALSE(admits_text({"20"}, "20m"));
    EXPECT_TRUE(admits_text({}, "x"));
    // Case folds only for ASCII here, unlike the query above, where "łódź" finds "Łódź".
    EXPECT_FALSE(admits_text({"Ä"}, "ä"));

    const ConfirmationMarks marks;
    const NewsMap news;
    const auto view = live_view(q, 1);
    auto passes = [&](LogFilter f) { return head_matches_row_filter(PreparedFilter(f), *view, news, marks); };
    EXPECT_TRUE(passes(LogFilter{.query = "  "}));
    EXPECT_TRUE(passes(LogFilter{.grid = "jo9"}));
    // One character longer than the contact's JO91ab, so it can't match.
    EXPECT_FALSE(passes(LogFilter{.grid = "JO91abc"}));
    EXPECT_FALSE(passes(LogFilter{.unconfirmed = true, .confirmed = true}));
    EXPECT_TRUE(passes(LogFilter{.activities = {"5E2BA1B9"}}));
    // Unlike an empty list, a list holding an empty text still restricts.
    EXPECT_FALSE(passes(LogFilter{.activities = {""}}));
    EXPECT_FALSE(passes(LogFilter{.only_new = true}));
    auto conflicted = std::make_shared<store::QsoView>(*view);
    conflicted->conflict = true;
    const PreparedFilter bands(LogFilter{.bands = {"40m"}});
    // In conflict, the 20m contact passes a 40m band filter, yet a query refuses it even though
    // DL1ABC holds "dl".
    EXPECT_TRUE(head_matches_row_filter(bands, *conflicted, news, marks));
    EXPECT_FALSE(head_matches_row_filter(PreparedFilter(LogFilter{.query = "dl"}), *conflicted, news, marks));
}

}  // namespace
}  // namespace vantrel::log_index
