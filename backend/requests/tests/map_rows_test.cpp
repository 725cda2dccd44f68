// The map_rows reply on one processor and on several.
#include <gtest/gtest.h>

#include "base/language.h"
#include "json/writer.h"
#include "base/ascii.h"
#include "projection/parallel.h"
#include "log_index/index_holder.h"
#include "log_index/map_squares.h"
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
            replies[processors > 1].push_back(json::sorted(handle_request(*lb.state, request_from_value(json::parse_value(r)))));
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

// An area lists no more stations than a view can draw, fewer than the world: every square of it
// keeps the same share, its most worked stations (equal counts in key order), listed in key
// order as the area's own stations cut with every band asked for; closer in, a square keeps more.
TEST(MapRows, AnAreaListsAShareOfItsSquaresWithinItsOwnCap) {
    Logbook lb;
    const log_index::ForcedMapStationCap forced(40);  // an area lists 10, or one a square
    {
        std::vector<model::Qso> batch;
        auto add = [&](const std::string& call, const std::string& grid, size_t times) {
            for (size_t t = 0; t < times; ++t) {
                model::Qso q = contact("2026-01-0" + std::to_string(1 + t % 9) + "T10:00:00Z", "20m", "CW", {});
                q.call = call;
                q.gridsquare = grid;
                batch.push_back(std::move(q));
            }
        };
        for (size_t j = 0; j < 12; ++j) add(std::string("DA0") + char('A' + j), "JO10", j + 1);
        for (size_t j = 0; j < 2; ++j) add(std::string("DB0") + char('A' + j), "JO20ab", 1);
        for (size_t j = 0; j < 6; ++j) add(std::string("DC0") + char('A' + j), "JO30", j == 5 ? 2 : 1);
        for (size_t j = 0; j < 5; ++j) add(std::string("W1") + char('A' + j), "FN31", 1);
        store::Store store = logbooks::open_logbook_store(*lb.state);
        projection::append_events(store, std::move(batch), {}, projection_port());
    }
    auto map = [&](const std::string& fields) {
        return json::parse_value(json::sorted(handle_request(
            *lb.state, request_from_value(json::parse_value(R"({"command":"map_rows","query":"")" + fields + "}")))));
    };
    auto calls = [](const json::Value& reply) {
        std::vector<std::string> out;
        for (const json::Value& v : reply.find("calls")->items) out.push_back(v.str);
        return out;
    };
    const json::Value world = map("");
    EXPECT_EQ(calls(world).size(), 25u);
    EXPECT_EQ(world.find("omitted")->u64, 0u);
    const struct {
        const char* area;
        std::vector<std::string> listed;
        uint64_t omitted;
    } cases[] = {
        {R"(["JO00","JO99"])", {"DA0I", "DA0J", "DA0K", "DA0L", "DB0A", "DB0B", "DC0A", "DC0B", "DC0C", "DC0F"}, 10},
        {R"(["JO10","JO29"])", {"DA0E", "DA0F", "DA0G", "DA0H", "DA0I", "DA0J", "DA0K", "DA0L", "DB0A", "DB0B"}, 4},
        {R"(["JO30","JO30"])", {"DC0A", "DC0B", "DC0C", "DC0D", "DC0E", "DC0F"}, 0},
    };
    for (const auto& c : cases) {
        const json::Value reply = map(std::string(R"(,"area":)") + c.area);
        EXPECT_EQ(calls(reply), c.listed) << c.area;
        EXPECT_EQ(reply.find("omitted")->u64, c.omitted) << c.area;
        EXPECT_EQ(reply.find("squares")->find("grids")->items.size(), 4u) << c.area;
        EXPECT_EQ(json::compact(reply), json::compact(map(std::string(R"(,"bands":["20m","40m","2m"],"area":)") + c.area)))
            << c.area;
    }
}

// Squares of every continent and a locator that is none: every square comes whatever
// area is asked, the stations only of the area (across the antimeridian too), and an area that
// is not two squares is refused in words.
TEST(MapRows, EverySquareComesAndTheStationsFollowTheArea) {
    Logbook lb;
    const std::vector<std::pair<std::string, std::string>> stations = {
        {"SP1A", "JO91ab"}, {"SP1A", "JO91AB"}, {"DL2B", "JS91"}, {"W1C", "FN31pr"}, {"VK2D", "QF56od"},
        {"PY1E", "GG66"},   {"ZS1F", "KG33"},   {"JA1G", "PM95"}, {"KH6H", "BL11"},  {"ZL1I", "RF80"},
    };
    {
        std::vector<model::Qso> batch;
        for (size_t i = 0; i < stations.size(); ++i) {
            model::Qso q = contact(
                "2026-01-01T0" + std::to_string(i % 10) + ":00:00Z", "20m", "CW",
                i == 4 ? std::map<std::string, std::string>{{"LOTW_QSL_RCVD", "Y"}} : std::map<std::string, std::string>{});
            q.call = stations[i].first;
            q.gridsquare = stations[i].second;
            batch.push_back(std::move(q));
        }
        store::Store store = logbooks::open_logbook_store(*lb.state);
        projection::append_events(store, std::move(batch), {}, projection_port());
    }
    auto map = [&](const std::string& area) {
        return json::parse_value(json::sorted(handle_request(
            *lb.state, request_from_value(json::parse_value(R"({"command":"map_rows","query":"","area":)" + area + "}")))));
    };
    auto texts = [](const json::Value& list) {
        std::vector<std::string> out;
        for (const json::Value& v : list.items) out.push_back(v.str);
        return out;
    };
    const std::vector<std::string> squares = {"BL11", "FN31", "GG66", "JO91", "JS91", "KG33", "PM95", "QF56", "RF80"};
    for (const char* area : {"[]", R"(["JN00","KO99"])", R"(["RA00","BR99"])"}) {
        const json::Value reply = map(area);
        const json::Value& sq = *reply.find("squares");
        EXPECT_EQ(texts(*sq.find("grids")), squares) << area;
        EXPECT_EQ(sq.find("counts")->items.at(3).u64, 2u) << area;  // JO91: one station twice
        EXPECT_EQ(sq.find("stations")->items.at(3).u64, 1u) << area;
        EXPECT_EQ(sq.find("channels")->items.at(7).u64, 2u) << area;  // QF56 by LoTW
        EXPECT_EQ(reply.find("omitted")->u64, 0u) << area;
        EXPECT_EQ(reply.find("total")->u64, 13u) << area;  // and the fixture's three without a locator
        EXPECT_EQ(reply.find("unlocated")->u64, 3u) << area;
    }
    EXPECT_EQ(texts(*map("[]").find("calls")),
              (std::vector<std::string>{"DL2B", "JA1G", "KH6H", "PY1E", "SP1A", "VK2D", "W1C", "ZL1I", "ZS1F"}));
    // The locator that is none lies in no area.
    EXPECT_EQ(texts(*map(R"(["JN00","KO99"])").find("calls")), (std::vector<std::string>{"SP1A"}));
    // From 160° E eastwards across the antimeridian to 140° W: Hawaii and New Zealand.
    EXPECT_EQ(texts(*map(R"(["RA00","BR99"])").find("calls")), (std::vector<std::string>{"KH6H", "ZL1I"}));
    for (const char* bad : {R"(["JO91"])", R"(["JO91","KO"])", R"(["KO99","JN00"])", R"(["ZZ00","JN00"])"}) {
        EXPECT_EQ(refusal([&] { map(bad); }), "obszar mapy to dwa kwadraty lokatora: południowo-zachodni i północno-wschodni")
            << bad;
        set_interface_language(Language::English);
        EXPECT_EQ(refusal([&] { map(bad); }), "the map's area is two locator squares: the south-west and the north-east one")
            << bad;
        set_interface_language(Language::Polish);
    }
}

// A view of the world that draws squares is sent every square and no station of a crowded map,
// each counted as omitted, with or without a band or a search; an area read lists its stations
// still, and so does the world of few stations (one band of it here).
TEST(MapRows, TheWorldsSquaresComeWithoutItsManyStations) {
    Logbook lb;
    const log_index::ForcedMapStationCap forced(40);  // a world of more than 5 stations sends none
    {
        std::vector<model::Qso> batch;
        const char* const grids[] = {"JO91ab", "JO91cd", "FN31pr", "QF56od", "KG33", "JS91", "PM95"};
        for (size_t i = 0; i < 7; ++i) {
            model::Qso q = contact("2026-01-01T0" + std::to_string(i) + ":00:00Z", i % 2 ? "40m" : "20m", "CW", {});
            q.call = "DL" + std::to_string(i) + "X";
            q.gridsquare = grids[i];
            batch.push_back(std::move(q));
        }
        store::Store store = logbooks::open_logbook_store(*lb.state);
        projection::append_events(store, std::move(batch), {}, projection_port());
    }
    auto map = [&](const std::string& fields) {
        return json::parse_value(json::sorted(
            handle_request(*lb.state, request_from_value(json::parse_value(R"({"command":"map_rows",)" + fields + "}")))));
    };
    const struct {
        const char* fields;
        size_t listed;
        uint64_t omitted;
        size_t squares;
        uint64_t total;  // with the fixture's contacts without a locator
    } cases[] = {
        {R"("query":"","squares_only":true)", 0, 7, 6, 10},
        {R"("query":"","squares_only":false)", 7, 0, 6, 10},
        {R"("query":"","squares_only":true,"bands":["20m"])", 4, 0, 4, 5},
        {R"("query":"","squares_only":true,"bands":["40m"])", 3, 0, 3, 4},
        {R"("query":"dl","squares_only":true)", 0, 7, 6, 10},
        {R"("query":"dl3","squares_only":true)", 1, 0, 1, 1},
        {R"("query":"","squares_only":true,"area":["JN00","KO99"])", 2, 0, 6, 10},
    };
    for (const auto& c : cases) {
        // Twice: the world's reply made ready after the first read serves the second alike.
        for (int again = 0; again < 2; ++again) {
            const json::Value reply = map(c.fields);
            EXPECT_EQ(reply.find("calls")->items.size(), c.listed) << c.fields;
            EXPECT_EQ(reply.find("grids")->items.size(), c.listed) << c.fields;
            EXPECT_EQ(reply.find("counts")->items.size(), c.listed) << c.fields;
            EXPECT_EQ(reply.find("channels")->items.size(), c.listed) << c.fields;
            EXPECT_EQ(reply.find("omitted")->u64, c.omitted) << c.fields;
            EXPECT_EQ(reply.find("squares")->find("grids")->items.size(), c.squares) << c.fields;
            EXPECT_EQ(reply.find("total")->u64, c.total) << c.fields;
        }
    }
    // The world's full reply after a squares-only one is the one made ready for it.
    EXPECT_EQ(json::compact(map(R"("query":"")")), json::compact(map(R"("query":"","squares_only":false)")));
}

// The world's squares alone are written from the squares' counts while the stations are not laid
// out, the same to the byte as from a layout: the first map of a large log waits for no layout of
// its every station, which that reply does not list.
TEST(MapRows, TheWorldsSquaresAloneComeWithoutLayingTheStationsOut) {
    Logbook lb;
    const log_index::ForcedMapStationCap forced(40);  // a world of more than 5 stations sends none
    const char* const grids[] = {"JO91ab", "JO91cd", "FN31pr", "QF56od", "KG33", "JS91", "PM95", "jo91XY", "AA00", "RR99"};
    auto save = [&](size_t from, size_t to) {
        std::vector<model::Qso> batch;
        for (size_t i = from; i < to; ++i) {
            model::Qso q = contact(
                "2026-01-01T0" + std::to_string(i % 10) + ":00:00Z", i % 2 ? "40m" : "20m", "CW",
                i % 3 ? std::map<std::string, std::string>{} : std::map<std::string, std::string>{{"LOTW_QSL_RCVD", "Y"}});
            q.call = "DL" + std::to_string(i) + "X";
            if (i % 5 != 4) q.gridsquare = grids[(i * 3 + i / 12) % 10];
            batch.push_back(std::move(q));
        }
        store::Store store = logbooks::open_logbook_store(*lb.state);
        projection::append_events(store, std::move(batch), {}, projection_port());
    };
    const auto read = [&](const char* fields) {
        return json::sorted(handle_request(
            *lb.state, request_from_value(json::parse_value(std::string(R"({"command":"map_rows",)") + fields + "}"))));
    };
    const auto cuts = [&] { return log_index::log_index_holder(*lb.state)->index.map_layout_counts().cuts_afresh; };
    const char* const alone = R"("query":"","squares_only":true)";
    save(0, 12);
    const json::Value before = json::parse_value(read(alone));
    EXPECT_EQ(before.find("calls")->items.size(), 0u);
    EXPECT_EQ(before.find("omitted")->u64, 10u);
    EXPECT_EQ(before.find("squares")->find("grids")->items.size(), 7u);
    // More contacts, new squares among them: their squares alone still need no layout.
    save(12, 24);
    const std::string after = read(alone);
    EXPECT_EQ(json::parse_value(after).find("omitted")->u64, 20u);
    EXPECT_EQ(json::parse_value(after).find("total")->u64, 27u);
    EXPECT_GT(json::parse_value(after).find("squares")->find("grids")->items.size(), 7u);
    EXPECT_EQ(cuts(), 0u);
    // The world with its stations lays them out; its squares alone are then written from that
    // layout, to the same bytes, and so are they in a state opened afresh.
    read(R"("query":"")");
    EXPECT_EQ(cuts(), 1u);
    EXPECT_EQ(read(alone), after);
    lb.state = logbooks::new_desktop_state(lb.dir, std::make_shared<crypto::MemoryStorage>());
    EXPECT_EQ(read(alone), after);
    EXPECT_EQ(cuts(), 0u);
}

// An area's read of the whole log takes each of its squares' first stations from the layout; it
// lists what a read of the area's every station, cut one by one, lists (every band asked for
// takes that road): over the world, a crowded Europe, across the antimeridian, an empty sea, the
// poles and one square, under a tight cap and a loose one; and again after more contacts of old
// stations, after new stations and new squares, and after new stations in old squares came in.
TEST(MapRows, AnAreaListsWhatItsStationsCutOneByOneList) {
    Logbook lb;
    const char* const grids[] = {"JO91", "jo91ab", "JO91AB12", "JN58", "KO02", "IO91", "IN30", "LP99",   "AL00",   "RL90", "RA05",
                                 "BR99", "AA00",   "RR99",     "JA00", "JR09", "JS91", "ZZ99", "KP20xx", "FN31pr", "QF56"};
    // Squares new to the log, one no square at all, and old squares, for the stations that come
    // later.
    const char* const later[] = {"JO91", "KN22", "XY12", "AR00", "RA99", "JO92"};
    auto add = [&](size_t from, size_t stations, const char* band) {
        std::vector<model::Qso> batch;
        for (size_t i = from; i < from + stations; ++i) {
            // Crowded squares first, with counts that tie, so that the cut's ranking decides.
            const size_t g = i % 3 ? i % 6 : i % std::size(grids);
            const char* grid = i < 400 ? grids[g] : later[i % std::size(later)];
            for (size_t t = 0; t < 1 + (i * 7) % 4; ++t) {
                model::Qso q =
                    contact("2026-02-0" + std::to_string(1 + t) + "T10:00:00Z", band, "CW",
                            i % 5 ? std::map<std::string, std::string>{} : std::map<std::string, std::string>{{"QSL_RCVD", "Y"}});
                q.call = "S" + std::to_string(i % 97) + "X" + std::to_string(i / 97);
                q.gridsquare = grid;
                batch.push_back(std::move(q));
            }
        }
        store::Store store = logbooks::open_logbook_store(*lb.state);
        projection::append_events(store, std::move(batch), {}, projection_port());
    };
    add(0, 400, "20m");
    auto map = [&](const std::string& fields) {
        return json::compact(json::parse_value(json::sorted(handle_request(
            *lb.state, request_from_value(json::parse_value(R"({"command":"map_rows","query":"")" + fields + "}"))))));
    };
    const char* const areas[] = {
        R"(["AA00","RR99"])",  // the world
        R"(["IN30","LP99"])",  // Europe, crowded
        R"(["RA00","AR99"])",  // across the antimeridian
        R"(["RL90","AL00"])",  // the two columns beside it
        R"(["DE00","EF99"])",  // the south Pacific: nothing there
        R"(["AR09","RR99"])",  // the north pole's row
        R"(["AA00","RA90"])",  // the south pole's row
        R"(["JO91","JO91"])",  // one square
        R"(["JO55","JO55"])",  // one square, none worked there
    };
    const auto check = [&](const char* when) {
        for (size_t cap : {size_t{40}, size_t{400}}) {
            const log_index::ForcedMapStationCap forced(cap);
            for (const char* area : areas) {
                const std::string got = map(std::string(R"(,"area":)") + area);
                EXPECT_EQ(got, map(std::string(R"(,"bands":["40m","20m","2m"],"area":)") + area))
                    << when << " " << cap << " " << area;
            }
        }
    };
    check("at first");
    {
        // The world of a tight cap cuts Europe: the check above compares cuts, not whole lists.
        const log_index::ForcedMapStationCap forced(40);
        const json::Value europe = json::parse_value(map(R"(,"area":["IN30","LP99"])"));
        EXPECT_GT(europe.find("omitted")->u64, 0u);
        EXPECT_GE(europe.find("calls")->items.size(), 5u);  // a station of every square worked there
        EXPECT_LE(europe.find("calls")->items.size(), 10u);
    }
    add(0, 40, "20m");  // old stations worked again: their squares ranked anew, no station new
    check("after old stations were worked again");
    add(380, 60, "40m");  // twenty stations worked again, forty new, and squares new to the log
    check("after more came in");
    add(430, 30, "20m");  // ten stations worked again and twenty new, in squares worked already
    check("after new stations came into old squares");
}

}  // namespace
}  // namespace vantrel::requests
