// Contact views written straight into reply text.
#include <gtest/gtest.h>

#include "json/writer.h"
#include "log_index/view_text.h"
#include "log_index/tests/index_fixture.h"

namespace vantrel::log_index {
namespace {

TEST(ViewText, EqualsTheReplyForm) {
    model::Qso q =
        contact("2026-01-01T00:00:00Z", "20m", "SSB", {{"a b", "1"}, {"a", "\"quoted\"\n"}, {"COMMENT_INTL", "żółw\x01"}});
    q.end_utc = "2026-01-01T00:10:00Z";
    q.submode = "USB";
    q.frequency_hz = 14200000;
    q.rst_sent = "59";
    q.gridsquare = "JO91";
    q.my_gridsquare = "JO90";
    q.references = {{"POTA", "SP-1", model::Side::Remote}, {"SOTA", "x", model::Side::Local}};
    q.comment = "back\\slash";
    store::QsoView view;
    view.id = Uuid::parse("6f1c1d1e-0000-4000-8000-000000000001");
    view.conflict = true;
    view.variants.push_back({std::string(64, 'b'), Uuid::random_v4(), store::Change::put(q)});
    view.variants.push_back({std::string(64, 'c'), Uuid::random_v4(), store::Change::deletion()});
    view.variants.push_back({std::string(64, 'd'), Uuid::random_v4(), store::Change::restore(contact("x"))});
    // Shared, the view carries no mark; shown only on this computer, it says so.
    for (const bool unshared : {false, true}) {
        SCOPED_TRACE(unshared);
        view.unshared = unshared;
        std::string text;
        append_view_text(text, view);
        EXPECT_EQ(text, json::sorted(store::to_value(view)));
        EXPECT_EQ(text.find("\"unshared\"") != std::string::npos, unshared);
        EXPECT_EQ(store::parse_qso_view(text), view);
        // The counted size and the text written in place agree with it to the byte.
        CountSink count;
        put_view_text(count, view);
        ASSERT_EQ(count.n, text.size());
        std::string placed(count.n + 1, '#');
        PlaceSink place{placed.data()};
        put_view_text(place, view);
        EXPECT_EQ(place.at, placed.data() + count.n);
        EXPECT_EQ(placed, text + "#");
    }
}

}  // namespace
}  // namespace vantrel::log_index
