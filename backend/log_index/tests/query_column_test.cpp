// The free-text search's column of texts.
#include <gtest/gtest.h>

#include "log_index/index_entries.h"
#include "log_index/query_column.h"
#include "log_index/text_table.h"

namespace vantrel::log_index {
namespace {

// The search finds exactly the contacts one of whose texts holds the needle, before and after
// texts are replaced (longer, shorter, emptied), never a needle spanning two texts.
TEST(QueryColumn, FindsWhatOneTextHolds) {
    QueryColumn column;
    std::vector<std::string> texts;
    for (uint32_t i = 0; i < 9000; ++i) {
        std::string t = "dl" + std::to_string(i % 97) + "x";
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
    auto plain = [&](std::string_view needle) {
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < texts.size(); ++i) {
            bool hit = false;
            size_t from = 0;
            while (from <= texts[i].size()) {
                const size_t nul = texts[i].find('\0', from);
                const std::string_view part =
                    std::string_view(texts[i]).substr(from, nul == std::string::npos ? std::string::npos : nul - from);
                hit = hit || part.find(needle) != std::string_view::npos;
                if (nul == std::string::npos) break;
                from = nul + 1;
            }
            if (hit) out.push_back(i);
        }
        return out;
    };
    for (uint32_t i = 0; i < texts.size(); i += 7) {
        texts[i] = i % 2 ? "" : "sp4" + std::to_string(i) + std::string(i % 50, 'z');
        column.set(i, texts[i]);
    }
    EXPECT_EQ(column.text(14), texts[14]);
    for (const char* needle : {"dl9", "x20m", "sp4", "qrp", "z", "1x", "ft8 q"})
        EXPECT_EQ(found(needle), plain(needle)) << needle;
    EXPECT_TRUE(found("x20").empty());
}

// Filled at once, as an opening fills it, the column holds and finds what setting each text in
// turn leaves, across its buffers' bounds, and takes later changes the same.
TEST(QueryColumn, FilledAtOnceAsSetOneByOne) {
    for (const size_t n : {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, size_t{9001}}) {
        std::vector<std::string> texts;
        for (size_t i = 0; i < n; ++i) texts.push_back(i % 11 ? "sp" + std::to_string(i % 300) + "ab" : "");
        const std::vector<std::string_view> views(texts.begin(), texts.end());
        QueryColumn set, filled;
        for (uint32_t i = 0; i < n; ++i) set.set(i, texts[i]);
        filled.fill(views);
        if (n > 5000) {
            set.set(4100, "changed dl1");
            filled.set(4100, "changed dl1");
        }
        auto found = [](const QueryColumn& column, std::string_view needle) {
            std::vector<uint32_t> out;
            column.search(needle, [&](uint32_t item) { out.push_back(item); });
            return out;
        };
        for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(filled.text(i), set.text(i)) << n << " texts, " << i;
        for (const char* needle : {"sp1", "2ab", "dl1", "b"}) EXPECT_EQ(found(filled, needle), found(set, needle)) << needle;
    }
}

// Texts numbered at once take the numbers id() gives them one by one; a text twice leaves the
// table empty, so that nothing half-numbered is used.
TEST(TextTable, FilledAtOnceAsNumberedOneByOne) {
    const struct {
        std::vector<std::string> texts;
        bool whole;
    } cases[] = {
        {{}, true},
        {{"SP1ABC", "", "20m", "a much longer text than any short one held in place"}, true},
        {{"SP1ABC", "20m", "SP1ABC"}, false},
        {{"", ""}, false},
    };
    for (const auto& c : cases) {
        std::vector<std::string_view> views(c.texts.begin(), c.texts.end());
        TextTable filled;
        EXPECT_EQ(filled.fill(views), c.whole);
        if (!c.whole) {
            EXPECT_EQ(filled.size(), 0u);
            continue;
        }
        ASSERT_EQ(filled.size(), c.texts.size());
        for (uint32_t i = 0; i < c.texts.size(); ++i) {
            EXPECT_EQ(filled.text(i), c.texts[i]);
            EXPECT_EQ(filled.find(c.texts[i]), i);
        }
        EXPECT_EQ(filled.id("new"), c.texts.size());
    }
    // Many texts, past the table's first size.
    std::vector<std::string> many;
    for (int i = 0; i < 50000; ++i) many.push_back("T" + std::to_string(i));
    TextTable filled;
    ASSERT_TRUE(filled.fill(std::vector<std::string_view>(many.begin(), many.end())));
    for (uint32_t i = 0; i < many.size(); i += 7) EXPECT_EQ(filled.find(many[i]), i);
    many.push_back("T17");
    EXPECT_FALSE(filled.fill(std::vector<std::string_view>(many.begin(), many.end())));
}

// Entries' ids put in at once on several threads are found as those inserted one by one; an
// id held twice, within one thread's range or across two, is refused.
TEST(EntryIds, FilledAtOnceFindsWhatInsertedOneByOneFinds) {
    auto id_of = [](uint64_t n) {
        Uuid u;
        for (size_t i = 0; i < 16; ++i) u.bytes[i] = static_cast<uint8_t>((n * 0x9e3779b97f4a7c15ull) >> (8 * (i % 8)) ^ i);
        for (size_t i = 0; i < 8; ++i) u.bytes[i] = static_cast<uint8_t>(n >> (8 * i));
        return u;
    };
    const struct {
        size_t entries, workers;
        std::optional<std::pair<size_t, size_t>> same;  // entries given one id
    } cases[] = {
        {0, 4, {}},
        {1, 4, {}},
        {70000, 1, {}},
        {70000, 4, {}},
        {70000, 4, {{10, 11}}},
        {70000, 4, {{5, 69990}}},
        {70000, 1, {{5, 69990}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.entries) + " entries on " + std::to_string(c.workers) + " threads");
        std::vector<LogEntry> entries(c.entries);
        for (size_t i = 0; i < c.entries; ++i) entries[i].id = id_of(i);
        if (c.same) entries[c.same->second].id = entries[c.same->first].id;
        EntryIds filled(&entries), inserted(&entries);
        const bool whole = filled.fill(c.entries, c.workers);
        EXPECT_EQ(whole, !c.same.has_value());
        if (!whole) continue;
        for (uint32_t i = 0; i < c.entries; ++i) inserted.insert(i);
        EXPECT_EQ(filled.size(), c.entries);
        for (uint64_t n = 0; n < c.entries + 100; ++n) ASSERT_EQ(filled.find(id_of(n)), inserted.find(id_of(n))) << n;
        // It takes later entries one by one as before.
        entries.push_back(LogEntry{});
        entries.back().id = id_of(1u << 30);
        filled.insert(static_cast<uint32_t>(c.entries));
        EXPECT_EQ(filled.find(id_of(1u << 30)), std::optional<uint32_t>(static_cast<uint32_t>(c.entries)));
    }
}

}  // namespace
}  // namespace vantrel::log_index
