// The shared containers of the view cache: a copy sees what the original held, a change to
// one is never seen by the other, and untouched entries stay the very same objects.
#include "desktop/view_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrel::desktop {
namespace {

Uuid id_of(size_t n) {
    Uuid id;
    for (size_t b = 0; b < 8; ++b) id.bytes[15 - b] = static_cast<uint8_t>(n >> (8 * b));
    return id;
}

ViewList::value_type view_of(size_t n, bool deleted = false) {
    store::QsoView v;
    v.id = id_of(n);
    v.deleted = deleted;
    return std::make_shared<const store::QsoView>(std::move(v));
}

TEST(ViewList, CopiesShareUntilChangedAndNeverSeeEachOthersChanges) {
    constexpr size_t kCount = 2000;  // several chunks, the last one partly filled
    ViewList original;
    ViewIndex index;
    for (size_t n = 0; n < kCount; ++n) {
        ASSERT_TRUE(index.emplace(id_of(n), original.size()));
        original.push_back(view_of(n));
    }
    EXPECT_FALSE(index.emplace(id_of(7), 99));  // already present: nothing changes
    EXPECT_EQ(index.at(id_of(7)), 7u);
    ASSERT_EQ(original.size(), kCount);
    ASSERT_EQ(index.size(), kCount);

    ViewList copy = original;
    ViewIndex copy_index = index;
    struct Change {
        size_t position;
        bool replace;
    };
    for (const Change& c : std::vector<Change>{{0, true}, {255, true}, {256, true}, {kCount - 1, true}, {0, false}}) {
        if (c.replace) copy.set(c.position, view_of(c.position, true));
    }
    for (size_t n = kCount; n < kCount + 300; ++n) {
        ASSERT_TRUE(copy_index.emplace(id_of(n), copy.size()));
        copy.push_back(view_of(n));
    }

    // The original is as it was.
    EXPECT_EQ(original.size(), kCount);
    EXPECT_EQ(index.size(), kCount);
    EXPECT_EQ(index.find(id_of(kCount + 1)), index.end());
    size_t seen = 0;
    for (const auto& v : original) {
        EXPECT_FALSE(v->deleted) << seen;
        EXPECT_EQ(v->id, id_of(seen));
        ++seen;
    }
    EXPECT_EQ(seen, kCount);

    // The copy has its changes, and shares what it did not touch.
    EXPECT_EQ(copy.size(), kCount + 300);
    EXPECT_EQ(copy_index.size(), kCount + 300);
    for (size_t p : {size_t{0}, size_t{255}, size_t{256}, kCount - 1}) {
        EXPECT_TRUE(copy[p]->deleted) << p;
        EXPECT_FALSE(original[p]->deleted) << p;
    }
    EXPECT_EQ(copy[1], original[1]);
    EXPECT_EQ(copy[1000], original[1000]);
    for (size_t n = 0; n < kCount + 300; ++n) {
        const auto found = copy_index.find(id_of(n));
        ASSERT_NE(found, copy_index.end()) << n;
        EXPECT_EQ(found->second, n);
        EXPECT_EQ(copy[found->second]->id, id_of(n));
    }
    EXPECT_THROW(copy.at(kCount + 300), Error);
    EXPECT_THROW(copy_index.at(id_of(kCount + 300)), Error);
    EXPECT_TRUE(ViewIndex{}.find(id_of(1)) == ViewIndex{}.end());
    EXPECT_TRUE(ViewList{}.empty());
}

}  // namespace
}  // namespace vantrel::desktop
