// The news of contacts: one contact against what came before, and the index of a whole log.
#include <gtest/gtest.h>

#include <algorithm>

#include "projection/parallel.h"
#include "log_index/log_news.h"
#include "log_index/tests/index_fixture.h"
#include "rules/confirmation.h"

namespace vantrel::log_index {
namespace {

// log_news judges a contact against the sets and log_news_twin adds it to them, so the same
// contact asked again has no news. The first contact is news by its DXCC, and so its band and mode
// are not named separately.
TEST(LogNews, KindsInOrderAgainstWhatCameBefore) {
    WorkedSets sets;
    model::Qso first = contact("2026-01-01T00:00:00Z", "20m", "CW", {{"DXCC", "230"}, {"CQZ", "05"}});
    first.gridsquare = "jo91ab";
    first.references.push_back({"pota", "x-1", model::Side::Remote});
    EXPECT_EQ(log_news(sets, first), (std::vector<std::string>{"POTA", "DXCC", "GRID", "STREFA"}));
    log_news_twin(sets, first);
    EXPECT_TRUE(log_news(sets, first).empty());

    // Each case is judged but not added, so all are measured against the first contact alone.
    // "0230" and "+230" both count as 230, leaving just the band or the mode as news. "JO91"
    // matches the first contact's "jo91ab", while "JO9" is too short to count. Zones 41 and -3
    // give nothing, and "ny" is news with DXCC 291 but not with 230.
    const struct {
        const char* band;
        const char* mode;
        std::map<std::string, std::string> fields;
        const char* grid;
        std::vector<std::string> news;
    } cases[] = {
        {"40m", "CW", {{"DXCC", "0230"}}, "", {"BAND"}},
        {"20m", "SSB", {{"DXCC", "+230"}}, "", {"MODE"}},
        {"2m", "CW", {}, "JO91", {"GRID_BAND"}},
        {"40m", "CW", {}, "JO91", {}},
        {"11m", "CW", {}, "JO91", {}},
        {"20m", "CW", {}, "JO9", {}},
        {"20m", "CW", {{"CQZ", "+5"}}, "", {}},
        {"20m", "CW", {{"CQZ", "41"}}, "", {}},
        {"20m", "CW", {{"CQZ", "-3"}}, "", {}},
        {"20m", "CW", {{"DXCC", "291"}, {"STATE", "ny"}}, "", {"DXCC", "STAN"}},
        {"20m", "CW", {{"DXCC", "230"}, {"STATE", "NY"}}, "", {}},
        {"20m", "CW", {{"DXCC", "291"}, {"STATE", "New York"}}, "", {"DXCC"}},
        {"20m", "CW", {{"DXCC", "0"}}, "", {}},
    };
    for (const auto& c : cases) {
        model::Qso q = contact("2026-01-02T00:00:00Z", c.band, c.mode, c.fields);
        q.gridsquare = c.grid;
        EXPECT_EQ(log_news(sets, q), c.news) << c.band << " " << c.grid;
    }
}

// The views are handed over out of time order, and the trashed one is the oldest of the three.
TEST(LogNews, IndexJudgesInTimeOrder) {
    const auto later = live_view(contact("2026-01-02T00:00:00Z", "20m", "CW", {{"DXCC", "230"}}), 1);
    const auto earlier = live_view(contact("2026-01-01T00:00:00Z", "20m", "CW", {{"DXCC", "230"}}), 2);
    const auto trashed = live_view(contact("2025-01-01T00:00:00Z", "20m", "CW", {{"DXCC", "230"}}), 3, true);
    const NewsIndex index = build_log_news({later, trashed, earlier});
    // One entry shows that a contact without news gets none. Had the trashed contact counted, the
    // one of 1 January would not be the first with 230; had the list order counted, the later one
    // would hold the news.
    ASSERT_EQ(index.news.size(), 1u);
    EXPECT_EQ(index.news.at(earlier->id), std::vector<std::string>{"DXCC"});
}

// The index built on threads equals judging one contact after another with log_news and
// log_news_twin in time order, on a log where every kind of news occurs and repeats.
TEST(LogNews, IndexEqualsTheContactByContactWalk) {
    const char* const bands[] = {"20m", "2m", "70CM", "40M", "", "6m"};
    const char* const modes[] = {"CW", "ssb", "FT8", ""};
    const char* const states[] = {"NY", "ca", " tx ", "New York", "N1"};
    std::vector<std::shared_ptr<const store::QsoView>> views;
    for (uint32_t i = 0; i < 6000; ++i) {
        // Month, day and hour all repeat after 336 contacts, so there are 336 different starts,
        // each shared by 17 or 18 contacts.
        char start[32];
        // Many equal starts: the id decides their order.
        std::snprintf(start, sizeof start, "2026-%02u-%02uT%02u:00:00Z", 1 + i % 12, 1 + (i / 12) % 28, (i / 7) % 24);
        std::map<std::string, std::string> fields;
        // Every seventh contact has no DXCC; the rest hold either 291 or a number from 1 to 60, so
        // values repeat often.
        if (i % 7 != 3) fields["DXCC"] = std::to_string(i % 5 == 0 ? 291 : 1 + (i * 31) % 60);
        if (i % 3 == 0) fields["CQZ"] = std::to_string(1 + i % 45);
        if (i % 4 == 1) fields["STATE"] = states[i % 5];
        model::Qso q = contact(start, bands[i % 6], modes[i % 4], fields);
        if (i % 5 != 4) q.gridsquare = std::string(1, char('A' + i % 18)) + "O" + std::to_string(10 + i % 90);
        if (i % 6 == 0) q.references.push_back({i % 12 ? "pota" : "SP-FF", "sp-" + std::to_string(i % 40), model::Side::Remote});
        // The same reference comes in both letter cases: contact 6 has pota sp-6 and contact 36
        // has POTA SP-6.
        if (i % 9 == 0) q.references.push_back({"POTA", "SP-" + std::to_string(i % 30), model::Side::Remote});
        if (i % 10 == 0) q.references.push_back({"SOTA", "x", model::Side::Local});
        auto v = std::make_shared<store::QsoView>();
        v->id.bytes[12] = static_cast<uint8_t>(i >> 16);
        v->id.bytes[13] = static_cast<uint8_t>((i * 7) >> 8);
        v->id.bytes[14] = static_cast<uint8_t>(i >> 8);
        // The last two bytes hold i, which stays below 65536, so every id is distinct.
        v->id.bytes[15] = static_cast<uint8_t>(i);
        // 120 of the contacts are deleted; live_qso leaves them out of the walk below, and the
        // index has to leave them out as well.
        v->deleted = i % 50 == 7;
        v->variants.push_back(store::Variant{std::string(64, 'a'), Uuid{}, store::Change::put(q)});
        views.push_back(std::move(v));
    }
    std::vector<std::shared_ptr<const store::QsoView>> order;
    for (const auto& v : views)
        if (live_qso(*v)) order.push_back(v);
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        const std::string &x = live_qso(*a)->start_utc, &y = live_qso(*b)->start_utc;
        return x != y ? x < y : a->id < b->id;
    });
    WorkedSets sets;
    NewsMap news;
    for (const auto& v : order) {
        // A contact is judged before it is added; the other way round it would find itself in the
        // sets and have no news.
        std::vector<std::string> kinds = log_news(sets, *live_qso(*v));
        if (!kinds.empty()) news.emplace(v->id, std::move(kinds));
        log_news_twin(sets, *live_qso(*v));
    }
    // Guards against a log with hardly any news, on which the comparison below would prove little.
    ASSERT_GT(news.size(), 100u);
    // The result must not depend on how many processors share the work, so one and four are each
    // forced for a whole build.
    for (unsigned processors : {1u, 4u}) {
        projection::ForcedProcessorCount forced(processors);
        const NewsIndex index = build_log_news(views);
        EXPECT_EQ(index.news, news) << processors;
        // The sets are compared too, since a wrong one would show only in contacts judged later.
        EXPECT_EQ(index.sets.references, sets.references);
        EXPECT_EQ(index.sets.dxcc, sets.dxcc);
        EXPECT_EQ(index.sets.dxcc_band, sets.dxcc_band);
        EXPECT_EQ(index.sets.dxcc_mode, sets.dxcc_mode);
        EXPECT_EQ(index.sets.grid, sets.grid);
        EXPECT_EQ(index.sets.grid_band, sets.grid_band);
        EXPECT_EQ(index.sets.cq_zone, sets.cq_zone);
        EXPECT_EQ(index.sets.state, sets.state);
    }
}

// The names accepted end in FF after one or two letters, in either case. FF alone, a longer name,
// and one with a space or a hyphen are refused.
TEST(LogNews, WwffFamily) {
    for (const char* yes : {"WWFF", "wwff", "SPFF", "dlff", "KFF"}) EXPECT_TRUE(rules::is_wwff_program(yes)) << yes;
    for (const char* no : {"FF", "POTA", "SP FF", "ABCDEFFF", "SP-FF"}) EXPECT_FALSE(rules::is_wwff_program(no)) << no;
}

}  // namespace
}  // namespace vantrel::log_index
