// The pieces of the log reads: news of contacts, the filter, the rows order, the direct view
// writer, the log screens' payload decoders, and selections against a real logbook.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>

#include "crypto/memory_storage.h"
#include "requests/log/index/counted_order.h"
#include "requests/dispatch.h"
#include "requests/log/index/log_news.h"
#include "requests/log/index/query_column.h"
#include "requests/read_payloads.h"
#include "requests/log/row_filter.h"
#include "requests/log/rows_order.h"
#include "requests/log/selection.h"
#include "requests/log/view_text.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/writer.h"
#include "model/text.h"
#include "logbooks/store_access.h"
#include "projection/erase.h"
#include "projection/local_changes.h"
#include "projection/parallel.h"

namespace vantrel::requests {
namespace {

namespace fs = std::filesystem;

// Only start, band, mode and extra fields vary between tests; the calls stay fixed. Values such as
// DXCC, CQZ and STATE travel in the fields map, while the grid and references are set on the
// result afterwards.
model::Qso contact(std::string start, std::string band = "20m", std::string mode = "CW",
                   std::map<std::string, std::string> fields = {}) {
    model::Qso q;
    q.station_callsign = "SP1ABC";
    q.call = "DL1XYZ";
    q.operator_ = "SP1ABC";
    q.start_utc = std::move(start);
    q.band = std::move(band);
    q.mode = std::move(mode);
    q.fields = std::move(fields);
    return q;
}

// Builds a view with one variant under an id that differs only in its last byte, so id_byte also
// sets the order of two views. With deleted set, q is dropped and the variant holds a deletion
// instead.
std::shared_ptr<const store::QsoView> live_view(const model::Qso& q, uint8_t id_byte, bool deleted = false) {
    auto v = std::make_shared<store::QsoView>();
    v->id.bytes[15] = id_byte;
    v->deleted = deleted;
    v->variants.push_back(store::Variant{std::string(64, 'a'), Uuid{}, deleted ? store::Change::deletion()
                                                                              : store::Change::put(q)});
    return v;
}

TEST(LogNews, KindsInOrderAgainstWhatCameBefore) {
    WorkedSets sets;
    // The band and mode are as new as the entity here, yet the expected list has no BAND or MODE:
    // a new DXCC stands for both. The lower case grid and reference check that case does not
    // matter.
    model::Qso first = contact("2026-01-01T00:00:00Z", "20m", "CW", {{"DXCC", "230"}, {"CQZ", "05"}});
    first.gridsquare = "jo91ab";
    first.references.push_back({"pota", "x-1", model::Side::Remote});
    EXPECT_EQ(log_news(sets, first), (std::vector<std::string>{"POTA", "DXCC", "GRID", "STREFA"}));
    // log_news only judges and log_news_twin records, so the twin call has to follow the judging.
    // Once recorded, the same contact brings nothing new.
    log_news_twin(sets, first);
    EXPECT_TRUE(log_news(sets, first).empty());

    // Each row is judged against the sets of the first contact alone, as nothing is recorded in
    // the loop; that is why entity 291 is news in two rows. "0230" and "+230" both read as 230, a
    // known entity, so only the band or the mode is new. JO91 is known from jo91ab, so on 2m it is
    // GRID_BAND, while on 40m or 11m it is nothing. Zones 41 and -3, entity 0 and the three
    // character grid JO9 are ignored, and "New York" is no state code.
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

TEST(LogNews, IndexJudgesInTimeOrder) {
    // The views are passed as later, trashed, earlier, so input order must not decide. The trashed
    // one is the oldest, but it may neither get news nor take the entity away from the earlier
    // live contact, which is left as the only entry.
    const auto later = live_view(contact("2026-01-02T00:00:00Z", "20m", "CW", {{"DXCC", "230"}}), 1);
    const auto earlier = live_view(contact("2026-01-01T00:00:00Z", "20m", "CW", {{"DXCC", "230"}}), 2);
    const auto trashed = live_view(contact("2025-01-01T00:00:00Z", "20m", "CW", {{"DXCC", "230"}}), 3, true);
    const NewsIndex index = build_log_news({later, trashed, earlier});
    ASSERT_EQ(index.news.size(), 1u);
    EXPECT_EQ(index.news.at(earlier->id), std::vector<std::string>{"DXCC"});
}

// The index built on threads equals judging one contact after another with log_news and
// log_news_twin in time order, on a log where every kind of news occurs and repeats.
TEST(LogNews, IndexEqualsTheContactByContactWalk) {
    // Mixed case, empty values, padding, a name too long for a code and a code with a digit are
    // here on purpose: the index and the plain walk have to read each of them alike.
    const char* const bands[] = {"20m", "2m", "70CM", "40M", "", "6m"};
    const char* const modes[] = {"CW", "ssb", "FT8", ""};
    const char* const states[] = {"NY", "ca", " tx ", "New York", "N1"};
    std::vector<std::shared_ptr<const store::QsoView>> views;
    for (uint32_t i = 0; i < 6000; ++i) {
        char start[32];
        // Many equal starts: the id decides their order.
        std::snprintf(start, sizeof start, "2026-%02u-%02uT%02u:00:00Z", 1 + i % 12, 1 + (i / 12) % 28, (i / 7) % 24);
        std::map<std::string, std::string> fields;
        // Each seventh contact has no entity and other multiples of five get 291; the rest spread
        // over 1 to 60, so entities repeat often.
        if (i % 7 != 3) fields["DXCC"] = std::to_string(i % 5 == 0 ? 291 : 1 + (i * 31) % 60);
        // For multiples of three this gives 1, 4 and so on up to 40 and then 43, which lies past
        // the last CQ zone.
        if (i % 3 == 0) fields["CQZ"] = std::to_string(1 + i % 45);
        if (i % 4 == 1) fields["STATE"] = states[i % 5];
        model::Qso q = contact(start, bands[i % 6], modes[i % 4], fields);
        // Gives squares such as KO20 for i = 10; contacts with i % 5 equal to 4 have no grid.
        if (i % 5 != 4) q.gridsquare = std::string(1, char('A' + i % 18)) + "O" + std::to_string(10 + i % 90);
        // Together with the next line some contacts name one park twice in different case: i = 18
        // gets both pota sp-18 and POTA SP-18. A contact like that must not count it as two.
        if (i % 6 == 0) q.references.push_back({i % 12 ? "pota" : "SP-FF", "sp-" + std::to_string(i % 40), model::Side::Remote});
        if (i % 9 == 0) q.references.push_back({"POTA", "SP-" + std::to_string(i % 30), model::Side::Remote});
        if (i % 10 == 0) q.references.push_back({"SOTA", "x", model::Side::Local});
        auto v = std::make_shared<store::QsoView>();
        // The two low bytes alone keep the ids distinct, since i stays below 65536. They must be
        // distinct because news is keyed by id and equal starts are ordered by it.
        v->id.bytes[12] = static_cast<uint8_t>(i >> 16);
        v->id.bytes[13] = static_cast<uint8_t>((i * 7) >> 8);
        v->id.bytes[14] = static_cast<uint8_t>(i >> 8);
        v->id.bytes[15] = static_cast<uint8_t>(i);
        // Unlike in live_view, a deleted view here still holds a put of its contact. The plain
        // walk leaves it to live_qso whether such a view takes part.
        v->deleted = i % 50 == 7;
        v->variants.push_back(store::Variant{std::string(64, 'a'), Uuid{}, store::Change::put(q)});
        views.push_back(std::move(v));
    }
    std::vector<std::shared_ptr<const store::QsoView>> order;
    for (const auto& v : views)
        if (live_qso(*v)) order.push_back(v);
    // Starts share one fixed width form, so comparing them as text compares them in time.
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        const std::string &x = live_qso(*a)->start_utc, &y = live_qso(*b)->start_utc;
        return x != y ? x < y : a->id < b->id;
    });
    WorkedSets sets;
    NewsMap news;
    for (const auto& v : order) {
        // Judge first, then record: the other way round each contact would find its own values
        // already worked and nothing would be news. Contacts without news get no entry, which is
        // also what the index must do for the maps to be equal.
        std::vector<std::string> kinds = log_news(sets, *live_qso(*v));
        if (!kinds.empty()) news.emplace(v->id, std::move(kinds));
        log_news_twin(sets, *live_qso(*v));
    }
    // Keeps the comparison below from passing on two nearly empty maps.
    ASSERT_GT(news.size(), 100u);
    for (unsigned processors : {1u, 4u}) {
        // The forced count holds as long as this object lives, so it has to be declared before the
        // index is built.
        projection::ForcedProcessorCount forced(processors);
        const NewsIndex index = build_log_news(views);
        EXPECT_EQ(index.news, news) << processors;
        // The sets are compared as well, because a value recorded wrongly would not show in the
        // news if no later contact met it.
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

TEST(LogNews, WwffFamily) {
    // Case is ignored and KFF shows that one letter before FF is enough. A bare FF, a prefix that
    // is too long, and a space or dash inside are refused.
    for (const char* yes : {"WWFF", "wwff", "SPFF", "dlff", "KFF"}) EXPECT_TRUE(is_wwff_program(yes)) << yes;
    for (const char* no : {"FF", "POTA", "SP FF", "ABCDEFFF", "SP-FF"}) EXPECT_FALSE(is_wwff_program(no)) << no;
}

TEST(RowFilter, QueryFacetsAndGrid) {
    model::Qso q = contact("2026-01-01T00:00:00Z", "20m", "FT8", {{"APP_VANTREL_ACTIVITY_ID", "abc"}});
    q.call = "DL1ABC";
    q.gridsquare = "JO91ab";
    q.comment = "Łódź";
    q.references.push_back({"POTA", "SP-0001", model::Side::Remote});
    EXPECT_TRUE(matches_query(q, "dl1"));
    EXPECT_TRUE(matches_query(q, "ft8"));
    // A reference is searched as program and code joined by a colon, so one query can name both.
    EXPECT_TRUE(matches_query(q, "pota:sp-0001"));
    // The query folds case beyond ASCII, unlike admits_text below, where "Ä" does not admit "ä".
    EXPECT_TRUE(matches_query(q, "łódź"));
    EXPECT_FALSE(matches_query(q, "sp2"));
    // A facet value has to equal the whole text apart from ASCII case, so "20" does not admit
    // "20m". An empty list means no choice was made and admits everything.
    EXPECT_TRUE(admits_text({"20M"}, "20m"));
    EXPECT_FALSE(admits_text({"20"}, "20m"));
    EXPECT_TRUE(admits_text({}, "x"));
    EXPECT_FALSE(admits_text({"Ä"}, "ä"));

    const ConfirmationMarks marks;
    const NewsMap news;
    const auto view = live_view(q, 1);
    // News and marks stay empty, so the contact counts as neither new nor confirmed in all the
    // checks below.
    auto passes = [&](LogFilter f) { return head_matches_row_filter(PreparedFilter(f), *view, news, marks); };
    EXPECT_TRUE(passes(LogFilter{.query = "  "}));
    // The grid filter is a prefix without regard to case: jo9 fits JO91ab, while JO91abc is longer
    // than the contact's grid and cannot fit.
    EXPECT_TRUE(passes(LogFilter{.grid = "jo9"}));
    EXPECT_FALSE(passes(LogFilter{.grid = "JO91abc"}));
    // The two flags are joined by "and", not "or", so asking for both turns the contact away.
    EXPECT_FALSE(passes(LogFilter{.unconfirmed = true, .confirmed = true}));
    EXPECT_TRUE(passes(LogFilter{.activities = {"ABC"}}));
    // An empty string in the list is a real choice that this contact's activity "abc" fails; it
    // does not act like an empty list.
    EXPECT_FALSE(passes(LogFilter{.activities = {""}}));
    EXPECT_FALSE(passes(LogFilter{.only_new = true}));
    // The view is shared as const, so the conflict flag goes on a copy. A conflicted view passes
    // the 40m facet although its contact is on 20m, yet it fails the query "dl", which its call
    // DL1ABC would match.
    auto conflicted = std::make_shared<store::QsoView>(*view);
    conflicted->conflict = true;
    const PreparedFilter bands(LogFilter{.bands = {"40m"}});
    EXPECT_TRUE(head_matches_row_filter(bands, *conflicted, news, marks));
    EXPECT_FALSE(head_matches_row_filter(PreparedFilter(LogFilter{.query = "dl"}), *conflicted, news, marks));
}

TEST(RowsOrder, KeysTextThenIdAndTheExactReverse) {
    // Bands are ordered as text, not by wavelength: "160m" comes before "20m", and "20m" before
    // "2m" because '0' sorts below 'm'.
    const char* texts[] = {"2m", "160m", "10m", "20m", "20m"};
    std::vector<RowSortKey> keys;
    for (uint8_t i = 0; i < 5; ++i) {
        RowSortKey k{0, texts[i], Uuid{}, nullptr};
        // Ids fall as i rises, so the two 20m rows enter with ids 7 and 6 and must come out as 6
        // and 7. Without the id as a tie break their order would depend on the input.
        k.id.bytes[15] = static_cast<uint8_t>(10 - i);
        keys.push_back(k);
    }
    for (uint8_t i = 0; i < 2; ++i) {
        // The leading 1 outranks the text: these rows come last in ascending order, although their
        // empty text would sort before every band.
        RowSortKey k{1, {}, Uuid{}, nullptr};
        k.id.bytes[15] = static_cast<uint8_t>(20 + i);
        keys.push_back(k);
    }
    std::vector<RowSortKey> up = keys, down = keys;
    order_page(up, false, 0, up.size());
    order_page(down, true, 0, down.size());
    std::vector<std::string> order;
    for (const RowSortKey& k : up) order.push_back(std::string(k.text) + "/" + std::to_string(k.id.bytes[15]));
    EXPECT_EQ(order, (std::vector<std::string>{"10m/8", "160m/9", "20m/6", "20m/7", "2m/10", "/20", "/21"}));
    // Descending order must reverse the ids of equal texts too, so that both directions are one
    // list read from its two ends.
    std::reverse(down.begin(), down.end());
    for (size_t i = 0; i < up.size(); ++i) EXPECT_EQ(up[i].id, down[i].id);
    std::vector<RowSortKey> partial = keys;
    // Only the first two places are asked for, so only they are checked; the rest of the vector
    // may be in any order.
    order_page(partial, true, 0, 2);
    EXPECT_EQ(partial[0].id.bytes[15], 21);
    EXPECT_EQ(partial[1].id.bytes[15], 20);
    // A later page holds the same keys as the whole sort, in order, whatever came before it.
    for (size_t begin = 0; begin <= keys.size(); ++begin)
        for (size_t end = begin; end <= keys.size() + 1; ++end)
            for (bool descending : {false, true}) {
                // order_page rearranges the vector in place, so each range starts again from the
                // unsorted keys.
                std::vector<RowSortKey> page = keys;
                order_page(page, descending, begin, end);
                // The range may end one past the last key, so the check stops at whichever end
                // comes first.
                for (size_t i = begin; i < std::min(end, keys.size()); ++i) {
                    const size_t at = descending ? keys.size() - 1 - i : i;
                    EXPECT_EQ(page[i].id, up[at].id) << begin << "-" << end << (descending ? " down" : " up");
                }
            }
}

// A counted order through inserts, erasures and moves between cells (enough to split and drop
// blocks) gives every page, from either end and under any choice of cells, as a plain sorted
// list filtered item by item does.
TEST(CountedOrder, PagesEqualTheFilteredSortedList) {
    std::vector<uint32_t> key(6000), cell(6000);
    // The traits point at the tables instead of copying them, so a change of a cell below is seen
    // by the order at once. With 6000 items and keys under 500 ties are common; falling back on
    // the item number gives each item one definite place.
    struct Traits {
        const std::vector<uint32_t>* keys;
        const std::vector<uint32_t>* cells;
        bool less(uint32_t a, uint32_t b) const { return (*keys)[a] != (*keys)[b] ? (*keys)[a] < (*keys)[b] : a < b; }
        uint32_t cell(uint32_t item) const { return (*cells)[item]; }
    };
    CountedOrder<Traits> order(Traits{&key, &cell});
    std::vector<uint32_t> held;
    uint64_t seed = 7;
    // A linear congruential generator with a fixed seed, so each run makes the same changes. The
    // shift by 33 drops the low bits, which are the least random in such a generator, and leaves
    // 31.
    auto next = [&] { return static_cast<uint32_t>((seed = seed * 6364136223846793005ull + 1442695040888963407ull) >> 33); };
    for (uint32_t i = 0; i < key.size(); ++i) key[i] = next() % 500, cell[i] = next() % 7;
    std::vector<uint32_t> first_half;
    for (uint32_t i = 0; i < 2000; ++i) first_half.push_back(i);
    // The list is sorted by the same less that the order uses before it is handed to assign; the
    // other items go in one by one, so both ways of filling are covered.
    std::sort(first_half.begin(), first_half.end(), [&](uint32_t a, uint32_t b) { return order.traits().less(a, b); });
    order.assign(first_half);
    held = first_half;
    for (uint32_t i = 2000; i < key.size(); ++i) {
        order.insert(i);
        held.push_back(i);
        if (i % 3 == 0) {
            const uint32_t gone = held[next() % held.size()];
            // Erasing names the cell the item is counted under at that moment, which is why the
            // cell table must be up to date after each move.
            ASSERT_TRUE(order.erase(gone, cell[gone]));
            held.erase(std::find(held.begin(), held.end(), gone));
        }
        if (i % 5 == 0) {
            const uint32_t moved = held[next() % held.size()];
            const uint32_t to = next() % 7;
            // The old cell is read from the table for this call, so the table may be changed only
            // afterwards; otherwise the move would seem to start where it ends. The draw may also
            // hit the old cell, a move to the same place.
            order.recell(moved, cell[moved], to);
            cell[moved] = to;
        }
    }
    const uint32_t gone = held.front();
    ASSERT_TRUE(order.erase(gone, cell[gone]));
    held.erase(held.begin());
    // A second erase of the same item must report that there was nothing to remove.
    EXPECT_FALSE(order.erase(gone, cell[gone]));
    order.settle();
    std::sort(held.begin(), held.end(), [&](uint32_t a, uint32_t b) { return order.traits().less(a, b); });
    ASSERT_EQ(order.size(), held.size());
    // An admitted list has one flag for each of the seven cells. The four lists admit all cells, a
    // single one, a mix of four, and none.
    for (const std::vector<uint8_t>& admitted :
         {std::vector<uint8_t>(7, 1), std::vector<uint8_t>{0, 1, 0, 0, 0, 0, 0}, std::vector<uint8_t>{1, 0, 1, 1, 0, 0, 1},
          std::vector<uint8_t>(7, 0)}) {
        std::vector<uint32_t> wanted;
        for (uint32_t item : held)
            if (admitted[cell[item]]) wanted.push_back(item);
        for (bool from_back : {false, true}) {
            std::vector<uint32_t> list = wanted;
            if (from_back) std::reverse(list.begin(), list.end());
            // The offsets cover the start, the middle, the last three items, the exact end and
            // past the end. The size is tested before subtracting because an unsigned size below
            // three would wrap to a huge offset.
            for (size_t offset : {size_t{0}, size_t{1}, size_t{511}, list.size() / 2, list.size() > 3 ? list.size() - 3 : 0,
                                  list.size(), list.size() + 10})
                for (size_t limit : {size_t{0}, size_t{1}, size_t{25}, size_t{1000}}) {
                    std::vector<uint32_t> got;
                    order.select(admitted, offset, limit, from_back, got);
                    // An offset past the end is clamped and gives an empty page, and the last page
                    // is cut short: 10 items from offset 8 with limit 25 give 2.
                    const size_t begin = std::min(offset, list.size()), end = std::min(list.size(), begin + limit);
                    EXPECT_EQ(got, std::vector<uint32_t>(list.begin() + begin, list.begin() + end))
                        << offset << " " << limit << (from_back ? " from the back" : "");
                }
        }
    }
    // From the first item not below a key, in order.
    std::vector<uint32_t> from_250;
    // The first function tells which items lie before the start, and the second takes an item and
    // returns whether to go on. The item that ends the scan has already been delivered.
    order.scan_from([&](uint32_t item) { return key[item] < 250; }, [&](uint32_t item) {
        from_250.push_back(item);
        return key[item] < 260;
    });
    std::vector<uint32_t> expected;
    // Mirrors that stop rule: an item is added while the last one added is below 260. Keys 258,
    // 261, 261 would therefore give 258 and the first 261.
    for (uint32_t item : held)
        if (key[item] >= 250 && (expected.empty() || key[expected.back()] < 260)) expected.push_back(item);
    EXPECT_EQ(from_250, expected);
}

// The search finds exactly the contacts one of whose texts holds the needle, before and after
// texts are replaced (longer, shorter, emptied), never a needle spanning two texts.
TEST(QueryColumn, FindsWhatOneTextHolds) {
    QueryColumn column;
    std::vector<std::string> texts;
    for (uint32_t i = 0; i < 9000; ++i) {
        std::string t = "dl" + std::to_string(i % 97) + "x";
        // The NUL separates two texts held in one entry. It is added as a character because in a
        // string literal it would end the appended text.
        t += '\0';
        t += i % 5 ? "20m" : "ft8 qrp";
        texts.push_back(t);
        column.set(i, t);
    }
    auto found = [&](std::string_view needle) {
        std::vector<uint32_t> out;
        column.search(needle, [&](uint32_t item) { out.push_back(item); });
        return out;
    };
    // The slow reference: it splits each entry at its NULs and searches the parts one at a time,
    // so it cannot match across a separator.
    auto plain = [&](std::string_view needle) {
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < texts.size(); ++i) {
            bool hit = false;
            size_t from = 0;
            // Equality is allowed so that an empty entry, or an empty part after a final NUL, is
            // still looked at once.
            while (from <= texts[i].size()) {
                const size_t nul = texts[i].find('\0', from);
                const std::string_view part = std::string_view(texts[i]).substr(from, nul == std::string::npos ? std::string::npos : nul - from);
                hit = hit || part.find(needle) != std::string_view::npos;
                if (nul == std::string::npos) break;
                from = nul + 1;
            }
            if (hit) out.push_back(i);
        }
        return out;
    };
    for (uint32_t i = 0; i < texts.size(); i += 7) {
        // Odd items are emptied. Item 0 shrinks from 12 bytes to "sp40", while item 14 grows from
        // 9 bytes to "sp414" and fourteen z, so replaced texts both fit and outgrow their old
        // place.
        texts[i] = i % 2 ? "" : "sp4" + std::to_string(i) + std::string(i % 50, 'z');
        column.set(i, texts[i]);
    }
    EXPECT_EQ(column.text(14), texts[14]);
    for (const char* needle : {"dl9", "x20m", "sp4", "qrp", "z", "1x", "ft8 q"}) EXPECT_EQ(found(needle), plain(needle)) << needle;
    // Stated outright, not only by comparison: "dl1x" followed by "20m" would hold x20 if the
    // separator were skipped.
    EXPECT_TRUE(found("x20").empty());
}

TEST(ViewText, EqualsTheReplyForm) {
    // The fields bring in what a hand written serializer can get wrong: one key that is the start
    // of another, quotes, a line feed, letters outside ASCII and a control character.
    model::Qso q = contact("2026-01-01T00:00:00Z", "20m", "SSB",
                           {{"a b", "1"}, {"a", "\"quoted\"\n"}, {"COMMENT_INTL", "żółw\x01"}});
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
    // The three variants cover the three kinds of change: put, deletion and restore. The random
    // ids do no harm, as both texts are made from this one view.
    view.variants.push_back({std::string(64, 'b'), Uuid::random_v4(), store::Change::put(q)});
    view.variants.push_back({std::string(64, 'c'), Uuid::random_v4(), store::Change::deletion()});
    view.variants.push_back({std::string(64, 'd'), Uuid::random_v4(), store::Change::restore(contact("x"))});
    std::string text;
    append_view_text(text, view);
    EXPECT_EQ(text, json::sorted(store::to_value(view)));
    // The counted size and the text written in place agree with it to the byte.
    CountSink count;
    put_view_text(count, view);
    // An assertion, because the buffer below gets its size from this count.
    ASSERT_EQ(count.n, text.size());
    // The extra '#' stands just behind the text. It must survive the writing, which shows that the
    // sink stopped exactly at the counted size.
    std::string placed(count.n + 1, '#');
    PlaceSink place{placed.data()};
    put_view_text(place, view);
    EXPECT_EQ(place.at, placed.data() + count.n);
    EXPECT_EQ(placed, text + "#");
}

// Returns the message of the Error that f throws, or a text equal to none of the expected messages
// when f succeeds. Exceptions of other types pass through and fail the test.
std::string refusal(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    return "(decoded)";
}

TEST(Payloads, FilterSelectionPageAndSort) {
    using json::parse_value;
    EXPECT_EQ(decode_log_filter(parse_value("{}")), LogFilter{});
    EXPECT_EQ(decode_log_filter(parse_value("[]")), LogFilter{});
    // Structs may also come as a sequence read by position. A short one leaves the rest at their
    // defaults, but one longer than the nine fields is refused below.
    EXPECT_EQ(decode_log_filter(parse_value(R"(["SP", true])")), (LogFilter{.query = "SP", .only_new = true}));
    // Messages are compared whole, so their wording, including the order of the listed field
    // names, is part of what the decoder must keep.
    const std::pair<const char*, const char*> filters[] = {
        {R"({"query":null})", "invalid type: null, expected a string"},
        {R"({"only_new":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"bands":"20m"})", "invalid type: string \"20m\", expected a sequence"},
        {R"({"band":[]})", "unknown field `band`, expected one of `query`, `only_new`, `unconfirmed`, `confirmed`, "
                           "`bands`, `modes`, `activities`, `grid`, `ids`"},
        {"[\"\",false,false,false,[],[],[],\"\",[],1]", "invalid length 10, expected 9 elements in sequence"},
        {"null", "invalid type: null, expected struct LogFilter"},
    };
    for (const auto& [text, message] : filters)
        EXPECT_EQ(refusal([&] { decode_log_filter(parse_value(text)); }), message) << text;
    // A selection is a map with exactly one key; both an empty map and one with two keys get the
    // same refusal.
    const std::pair<const char*, const char*> selections[] = {
        {R"("ids")", "invalid type: unit variant, expected newtype variant"},
        {R"({"ids":[],"filter":{}})", "invalid value: map, expected map with a single key"},
        {"{}", "invalid value: map, expected map with a single key"},
        {R"({"Ids":[]})", "unknown variant `Ids`, expected `ids` or `filter`"},
        {"[]", "invalid type: sequence, expected string or map"},
        {R"({"ids":null})", "invalid type: null, expected a sequence"},
        {R"({"filter":null})", "invalid type: null, expected struct LogFilter"},
    };
    for (const auto& [text, message] : selections)
        EXPECT_EQ(refusal([&] { decode_contact_selection(parse_value(text)); }), message) << text;
    EXPECT_EQ(decode_contact_selection(parse_value(R"({"filter":{}})")).kind, ContactSelection::Kind::Filter);
    for (const char* trash : {R"("trash")", R"({"trash":null})", R"({"trash":{}})"})
        EXPECT_EQ(decode_rows_page(parse_value(trash)), RowsPage::Trash) << trash;
    EXPECT_EQ(refusal([&] { decode_rows_page(parse_value(R"({"trash":0})")); }),
              "invalid type: integer `0`, expected unit");
    EXPECT_EQ(refusal([&] { decode_rows_sort(parse_value(R"("Time")")); }),
              "unknown variant `Time`, expected one of `time`, `call`, `band`, `mode`");
}

TEST(Payloads, RowsAndBulkKinds) {
    auto rows = [](const char* text) {
        // Keys are sorted before decoding, so the first error does not depend on how the sender
        // ordered them. In the case with "extra" and a limit of -1, "extra" sorts before "limit"
        // and its error is the one reported.
        return refusal([&] { decode_rows_request(with_sorted_keys(json::parse_value(text))); });
    };
    EXPECT_EQ(rows(R"({"page":"active","sort":"time","limit":-1})"), "invalid value: integer `-1`, expected usize");
    EXPECT_EQ(rows(R"({"page":"active","sort":"time","limit":25.0})"),
              "invalid type: floating point `25.0`, expected usize");
    EXPECT_EQ(rows(R"({"extra":1,"page":"active","sort":"time","limit":-1})").substr(0, 23), "unknown field `extra`, ");
    EXPECT_EQ(rows(R"({"page":"active","sort":"time","limit":25,"filter":{}})").substr(0, 23),
              "unknown field `filter`,");
    // The filter's nine fields lie flat among those of the request, which makes 14 places in all;
    // for the same reason "filter" itself is an unknown field above.
    EXPECT_EQ(rows(R"(["trash","SP","call",false,0,50,false,false,false,[],[],[],"",[],1])"),
              "invalid length 15, expected 14 elements in sequence");
    // Six elements are enough: page, query and limit are the first, second and sixth, and the
    // filter fields after them take their defaults.
    const RowsRequest r = decode_rows_request(json::parse_value(R"(["trash","SP","call",false,0,50])"));
    EXPECT_EQ(r.page, RowsPage::Trash);
    EXPECT_EQ(r.filter.query, "SP");
    EXPECT_EQ(r.limit, 50u);
    const AssignActivityRequest a = decode_assign_activity_request(json::parse_value(R"([{"ids":[]},null])"));
    EXPECT_FALSE(a.activity);
    // Only the first 20 characters are compared, leaving the UUID parser free in how it words the
    // details.
    EXPECT_EQ(refusal([&] { decode_assign_activity_request(json::parse_value(R"({"selection":{"ids":[]},"activity":"x"})")); })
                  .substr(0, 20),
              "UUID parsing failed:");
    EXPECT_EQ(refusal([&] { decode_mark_confirmation_request(json::parse_value(R"({"channels":["card"],"date":"","selection":{"ids":[]}})")); }),
              "unknown variant `card`, expected one of `card_received`, `card_sent`, `lotw`, `eqsl`");
    const ReferenceMarksRequest m = decode_reference_marks_request(json::parse_value(R"({"draft":null,"own":[],"references":[]})"));
    EXPECT_EQ(m.draft, Draft{});
}

// A real logbook in its own temporary directory with three live contacts, whose ids are kept in
// the order they were appended. The directory is removed with the object.
struct Logbook {
    fs::path dir;
    logbooks::StateHandle state;
    std::vector<Uuid> ids;
    Logbook() {
        // mkdtemp writes the chosen name over the X characters, so the pattern has to be a
        // writable array and not a literal.
        char pattern[] = "/tmp/vantrel-log-reads-XXXXXX";
        dir = mkdtemp(pattern);
        // The dispatcher has to be in place before the init request is run, and init has to finish
        // before the store is opened.
        install_dispatcher();
        state = logbooks::new_desktop_state(dir, std::make_shared<crypto::MemoryStorage>());
        run_request(*state, request_from_value(json::parse_value(R"({"command":"init","name":"PC","join_device":false})")));
        store::Store store = open_logbook_store(*state);
        ids = projection::append_events(store,
                                        {contact("2026-01-01T00:00:00Z"), contact("2026-01-02T00:00:00Z", "40m"),
                                         contact("2026-01-03T00:00:00Z", "2m")},
                                        {}, projection_port());
    }
    ~Logbook() {
        // The state is let go before its directory is deleted. The error_code form keeps
        // remove_all from throwing out of the destructor.
        state.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

TEST(Selection, IdsOnceInRowOrderFiltersLiveOnly) {
    Logbook lb;
    store::Store store = open_logbook_store(*lb.state);
    {
        const auto view = projection::get_view(store, lb.ids[0]);
        // The change names the head it replaces, so the current view is read first to get it.
        projection::apply_qso_change(store, lb.ids[0], store::Change::deletion(), {view.variants[0].head},
                                     projection_port());
    }
    // Four ids, but one is repeated and one belongs to no contact, so two rows remain. They are
    // asked for as 2, 0 and must come back as 0, 2.
    ContactSelection by_ids{ContactSelection::Kind::Ids, {lb.ids[2], lb.ids[0], lb.ids[2], Uuid::random_v4()}, {}};
    auto got = resolve_selection(*lb.state, store, by_ids);
    ASSERT_EQ(got.size(), 2u);
    // In the order of their rows (a contact keeps its place when it changes), the trashed one included.
    EXPECT_EQ(got[0]->id, lb.ids[0]);
    EXPECT_EQ(got[1]->id, lb.ids[2]);
    EXPECT_TRUE(got[0]->deleted);
    // An empty selection is refused with an error, whereas a filter that matches nothing, like 10m
    // below, is valid and gives an empty list.
    EXPECT_EQ(refusal([&] { resolve_selection(*lb.state, store, ContactSelection{}); }), "nie zaznaczono łączności");
    ContactSelection by_filter{ContactSelection::Kind::Filter, {}, LogFilter{}};
    // Selection by filter leaves out the trashed contact, so two of the three remain.
    EXPECT_EQ(resolve_selection(*lb.state, store, by_filter).size(), 2u);
    by_filter.filter.bands = {"2M"};
    got = resolve_selection(*lb.state, store, by_filter);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->id, lb.ids[2]);
    by_filter.filter.bands = {"10m"};
    EXPECT_TRUE(resolve_selection(*lb.state, store, by_filter).empty());
}


// The map and the first load of the views are spread over threads on a large log: their replies
// are the same to the byte as on one processor, stations in key order across the ranges.
TEST(MapRows, OneProcessorOrSeveralGiveTheSameReply) {
    Logbook lb;
    {
        std::vector<model::Qso> batch;
        for (uint32_t i = 0; i < 12000; ++i) {
            char start[32];
            // Contacts 84 apart share day and hour at most by chance, but starts do repeat across
            // the batch, so equal times have to be ordered the same way on one thread and on
            // several.
            std::snprintf(start, sizeof start, "2026-01-%02uT%02u:%02u:00Z", 1 + i % 28, (i / 28) % 24, i % 3);
            model::Qso q = contact(start, i % 3 ? "20m" : "2M", "CW", i % 4 ? std::map<std::string, std::string>{}
                                                                              : std::map<std::string, std::string>{{"QSL_RCVD", "Y"}});
            // Calls repeat every 700 contacts and squares every 13, so a call and square together
            // come back only after 9100. That yields enough different stations to fill several
            // ranges.
            q.call = "DL" + std::to_string(i % 700) + (i % 2 ? "X" : "/P");
            // One square is written in both cases, and each eleventh contact has no grid at all.
            if (i % 11) q.gridsquare = i % 3 ? "jo" + std::to_string(10 + i % 13) + "ab" : "JO" + std::to_string(10 + i % 13) + "AB";
            batch.push_back(std::move(q));
        }
        store::Store store = open_logbook_store(*lb.state);
        projection::append_events(store, std::move(batch), {}, projection_port());
    }
    const char* const requests[] = {R"({"command":"map_rows","query":""})", R"({"command":"map_rows","query":"dl1","bands":["2m"]})",
                                    R"({"command":"rows","page":"active","sort":"call","limit":300,"only_new":true})"};
    std::vector<std::string> replies[2];
    for (unsigned processors : {1u, 8u}) {
        // The count is forced before the new state exists, so that the loading of the views runs
        // under it as well.
        projection::ForcedProcessorCount forced(processors);
        // A fresh state: the views are loaded anew.
        lb.state = logbooks::new_desktop_state(lb.dir, std::make_shared<crypto::MemoryStorage>());
        for (const char* r : requests)
            replies[processors > 1].push_back(json::sorted(run_request(*lb.state, request_from_value(json::parse_value(r)))));
    }
    ASSERT_EQ(replies[0].size(), replies[1].size());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two very large replies; the
    // request is shown instead.
    for (size_t i = 0; i < replies[0].size(); ++i) EXPECT_TRUE(replies[0][i] == replies[1][i]) << requests[i];
    const json::Value map = json::parse_value(replies[0][0]);
    // The 12000 contacts of the batch and the three from the Logbook constructor, those without a
    // grid included.
    EXPECT_EQ(map.find("total")->u64, 12003u);
    const json::Value* stations = map.find("stations");
    // More stations than two of the ranges the texts are read in.
    ASSERT_GT(stations->items.size(), 8192u);
    for (size_t i = 1; i < stations->items.size(); ++i) {
        const auto key = [&](size_t at) {
            return std::make_pair(stations->items[at].find("call")->str, model::ascii_upper(stations->items[at].find("grid")->str));
        };
        // The strict comparison also proves that no station is listed twice. Grids are compared in
        // upper case because the contacts write them in both.
        ASSERT_LT(key(i - 1), key(i)) << i;
    }
}

}  // namespace
}  // namespace vantrel::requests
