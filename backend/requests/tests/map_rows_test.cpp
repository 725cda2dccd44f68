// The map_rows reply on one processor and on several.
#include <gtest/gtest.h>

#include "json/writer.h"
#include "json/ascii.h"
#include "projection/parallel.h"
#include "requests/tests/log_reads_fixture.h"

namespace vantrel::requests {
namespace {

// The first load of the views is spread over threads on a large log: the map's reply is the
// same to the byte as on one processor, its stations in key order.
TEST(MapRows, OneProcessorOrSeveralGiveTheSameReply) {
    Logbook lb;
    {
        std::vector<model::Qso> batch;
        for (uint32_t i = 0; i < 12000; ++i) {
            char start[32];
            std::snprintf(start, sizeof start, "2026-01-%02uT%02u:%02u:00Z", 1 + i % 28, (i / 28) % 24, i % 3);
            model::Qso q =
                contact(start, i % 3 ? "20m" : "2M", "CW",
                        i % 4 ? std::map<std::string, std::string>{} : std::map<std::string, std::string>{{"QSL_RCVD", "Y"}});
            q.call = "DL" + std::to_string(i % 700) + (i % 2 ? "X" : "/P");
            if (i % 11)
                q.gridsquare = i % 3 ? "jo" + std::to_string(10 + i % 13) + "ab" : "JO" + std::to_string(10 + i % 13) + "AB";
            batch.push_back(std::move(q));
        }
        store::Store store = logbooks::open_logbook_store(*lb.state);
        projection::append_events(store, std::move(batch), {}, projection_port());
    }
    const char* const requests[] = {R"({"command":"map_rows","query":""})",
                                    R"({"command":"map_rows","query":"dl1","bands":["2m"]})",
                                    R"({"command":"rows","page":"active","sort":"call","limit":300,"only_new":true})"};
    std::vector<std::string> replies[2];
    for (unsigned processors : {1u, 8u}) {
        projection::ForcedProcessorCount forced(processors);
        // A fresh state: the views are loaded anew.
        lb.state = logbooks::new_desktop_state(lb.dir, std::make_shared<crypto::MemoryStorage>());
        for (const char* r : requests)
            replies[processors > 1].push_back(json::sorted(run_request(*lb.state, request_from_value(json::parse_value(r)))));
    }
    ASSERT_EQ(replies[0].size(), replies[1].size());
    for (size_t i = 0; i < replies[0].size(); ++i) EXPECT_TRUE(replies[0][i] == replies[1][i]) << requests[i];
    const json::Value map = json::parse_value(replies[0][0]);
    EXPECT_EQ(map.find("total")->u64, 12003u);
    const json::Value* calls = map.find("calls");
    const json::Value* grids = map.find("grids");
    ASSERT_TRUE(calls && grids);
    ASSERT_EQ(calls->items.size(), grids->items.size());
    ASSERT_EQ(map.find("counts")->items.size(), calls->items.size());
    ASSERT_EQ(map.find("channels")->items.size(), calls->items.size());
    ASSERT_GT(calls->items.size(), 8192u);
    for (size_t i = 1; i < calls->items.size(); ++i) {
        const auto key = [&](size_t at) { return std::make_pair(calls->items[at].str, ascii_upper(grids->items[at].str)); };
        ASSERT_LT(key(i - 1), key(i)) << i;
    }
}

}  // namespace
}  // namespace vantrel::requests
