// The match keys and searches, and the presence filters over a founded logbook.
#include <gtest/gtest.h>

#include "base/error.h"
#include "base/language.h"
#include "projection/local_changes.h"
#include "projection/tests/writers_fixture.h"
#include "projection/view_read.h"
#include "qrz/matching.h"
#include "qrz/presence.h"
#include "testing/contact.h"

namespace vantrel::qrz {
namespace {

// The defaults give one station on 20m CW, so a test names only the values that matter to it.
model::Qso contact(std::string call, std::string start, std::string band = "20m", std::string mode = "CW",
                   std::string station = "SO9XKW") {
    return vantrel::testing::contact({.station = std::move(station),
                                      .call = std::move(call),
                                      .start_utc = std::move(start),
                                      .band = std::move(band),
                                      .mode = std::move(mode)});
}

// The pointers refer to elements of the given list, which must stay alive and must not be resized
// while they are used. Positions in the result equal positions in the list.
std::vector<const model::Qso*> pointers(const std::vector<model::Qso>& list) {
    std::vector<const model::Qso*> out;
    for (const model::Qso& q : list) out.push_back(&q);
    return out;
}

TEST(MatchKeys, ExactAndLoose) {
    // Carries a /P suffix, seconds and an upper-case band, so the first case below matches only if
    // all three are normalised.
    const model::Qso base = contact("Q1ABC/P", "2024-05-01T12:34:05Z", "20M");
    struct Case {
        model::Qso other;
        bool exact;
    };
    // A mode and a submode that disagree, to show which of them the loose key uses.
    model::Qso usb_ft8 = contact("Q1ABC", "2024-05-01T12:34:00Z", "20m", "USB");
    usb_ft8.submode = "FT8";
    const std::vector<Case> cases = {
        {contact("Q1ABC", "2024-05-01T12:34:55Z"), true},      // suffix and seconds ignored
        {contact("Q1ABC/MM", "2024-05-01T12:34:00Z"), false},  // /MM is not portable
        {contact("Q1ABC", "2024-05-01T12:35:00Z"), false},
        {contact("Q1ABC", "2024-05-01T12:34:00Z", " 20m"), false},  // the exact key does not trim
        {contact("Q1ABC", "2024-05-01T12:34:00Z", "20m", "SSB", "so9xkw"), false},
    };
    for (const Case& c : cases) EXPECT_EQ(exact_match_key(base) == exact_match_key(c.other), c.exact) << c.other.call;
    // The loose key leaves out the start, so even "x" is accepted there, and unlike the exact key
    // it trims the band.
    EXPECT_EQ(loose_match_key(base), loose_match_key(contact("Q1ABC", "x", " 20m ")));
    // The fourth element holds the mode group. USB becomes SSB, and the FT8 submode does not
    // override it.
    EXPECT_EQ(loose_match_key(usb_ft8)[3], "SSB");
    // Two short starts share the empty minute text.
    EXPECT_EQ(exact_match_key(contact("Q1ABC", "2024")), exact_match_key(contact("Q1ABC", "2024-05")));
}

// Searches one small log in three ways, each wider or narrower in time and band. Expected results
// are positions in the list, so reordering the log changes the expected numbers.
TEST(MatchSearches, NearBareSameDay) {
    // Positions run from 0 to 5 in reading order, left to right. The last contact has an
    // unreadable start and must never be found.
    const std::vector<model::Qso> log = {
        contact("Q1ABC", "2024-05-01T12:01:00Z"),        contact("Q1ABC", "2024-05-01T11:59:00Z"),
        contact("Q1ABC/P", "2024-05-01T20:00:00Z"),      contact("Q1ABC", "2024-05-01T12:00:00Z", "40m"),
        contact("Q1ABC", "2024-05-01T23:59:00Z", "15m"), contact("Q1ABC", "garbage")};
    const auto list = pointers(log);
    const NearIndex near(list);
    const StationCallIndex by_call(list);

    // +1 and -1 around the contact: the one listed first wins.
    auto hit = near.find(contact("Q1ABC", "2024-05-01T12:00:30Z"));
    ASSERT_TRUE(hit);
    // The start 12:00:30 counts as minute 12:00, so positions 0 at 12:01 and 1 at 11:59 are both
    // one minute away. Position 3 is at exactly 12:00 but on another band.
    EXPECT_EQ(hit->position, 0u);
    EXPECT_EQ(hit->minutes, 1);
    // The closest contact on the band is at 12:01, three minutes away, which is too far for this
    // search.
    EXPECT_FALSE(near.find(contact("Q1ABC", "2024-05-01T12:04:00Z")));

    struct Case {
        std::string start, band;
        std::optional<size_t> bare, same_day;
    };
    // Both searches keep to the band and prefer the closest start. For 19:00 on 20m, position 2 at
    // 20:00 is one hour away and position 0 almost seven, so the same-day search gives 2. The bare
    // search may cross midnight, as position 4 shows, while the same-day search may not.
    const std::vector<Case> cases = {
        {"2024-05-01T12:16:00Z", "20m", 0, 0},             // 15 minutes
        {"2024-05-01T12:17:00Z", "20m", std::nullopt, 0},  // 16 minutes: same day only
        {"2024-05-01T19:00:00Z", "20m", std::nullopt, 2},
        {"2024-05-02T00:01:00Z", "15m", 4, std::nullopt},  // 2 minutes, but the next day
        {"2024-05-01T12:03:00Z", "40m", 3, 3},
        {"not a time", "20m", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const model::Qso q = contact("Q1ABC", c.start, c.band);
        const auto bare = by_call.find_bare(q);
        const auto day = by_call.find_same_day(q);
        // Reduces each hit to its position, so that finding nothing and finding the wrong contact
        // are both covered by one comparison.
        EXPECT_EQ(bare ? std::optional<size_t>(bare->position) : std::nullopt, c.bare) << c.start;
        EXPECT_EQ(day ? std::optional<size_t>(day->position) : std::nullopt, c.same_day) << c.start;
    }
    // Days are rounded down: the minute before 1970 belongs to day -1, where plain integer
    // division would give 0.
    EXPECT_EQ(minute_day(-1), -1);
    EXPECT_EQ(start_minute("1969-12-31T23:59:30Z"), 0);  // truncated toward zero
}

// Gives each test a new logbook of its own. The interface language is fixed to English because the
// tests compare message texts.
struct Presence : ::testing::Test {
    projection::testing::Founded f;
    void SetUp() override { set_interface_language(Language::English); }
    std::vector<Uuid> add(std::vector<model::Qso> qsos) {
        return projection::append_events(f.store, std::move(qsos), {}, f.projection);
    }
    // Names the current head as the one the deletion replaces. It reads only the first variant, so
    // the contact must not be in conflict.
    void trash(const Uuid& id) {
        const store::QsoView view = projection::get_view(f.store, id);
        projection::save_corrections(f.store, {{{view.variants[0].head}, id, store::Change::deletion()}}, {}, f.projection);
    }
    // Turns contacts into "call start" texts, which keeps their order and makes a failed
    // comparison readable.
    static std::vector<std::string> starts(const std::vector<model::Qso>& list) {
        std::vector<std::string> out;
        for (const model::Qso& q : list) out.push_back(q.call + " " + q.start_utc);
        return out;
    }
};

TEST_F(Presence, AbsentAndUnmatched) {
    const auto ids = add({contact("Q1AA", "2024-05-01T12:00:00Z"), contact("Q1BB", "2024-05-01T12:00:00Z")});
    trash(ids[1]);
    // Each candidate stands for one way of relating to the log, in which Q1AA is live and Q1BB is
    // in the trash, both at 12:00.
    const std::vector<model::Qso> candidates = {contact("Q1AA", "2024-05-01T12:00:20Z"),    // live key
                                                contact("Q1BB/P", "2024-05-01T12:00:00Z"),  // trash key
                                                contact("Q1AA", "2024-05-01T12:02:00Z"),    // near
                                                contact("Q1AA", "2024-05-01T12:03:00Z"),    // bare
                                                contact("Q1AA", "2024-05-01T12:20:00Z"),    // same day
                                                contact("Q1AA", "2024-05-02T12:00:00Z"),    // next day
                                                contact("Q1AA", "2024-05-02T12:00:30Z"),    // a kept candidate's key
                                                contact("Q1AA", "unreadable")};
    // Only equal exact keys are dropped: the same minute as a live contact, as a trashed one, or
    // as a candidate already kept. The start 12:00:30 on 2 May goes because 12:00:00 that day came
    // first. The order of the candidates is preserved.
    EXPECT_EQ(starts(keep_absent_contacts(f.store, candidates)),
              (std::vector<std::string>{"Q1AA 2024-05-01T12:02:00Z", "Q1AA 2024-05-01T12:03:00Z", "Q1AA 2024-05-01T12:20:00Z",
                                        "Q1AA 2024-05-02T12:00:00Z", "Q1AA unreadable"}));
    // This filter also drops the starts 2, 3 and 20 minutes away from the live contact. The next
    // day stays, and so does the unreadable start, which no time search can match.
    EXPECT_EQ(starts(keep_unmatched_contacts(f.store, candidates)),
              (std::vector<std::string>{"Q1AA 2024-05-02T12:00:00Z", "Q1AA unreadable"}));
}

TEST_F(Presence, CurrentContactsOf) {
    const auto ids = add({contact("Q1AA", "2024-05-01T12:00:00Z"), contact("Q1BB", "2024-05-01T12:00:00Z")});
    const auto got = current_contacts_of(f.store, {ids.begin(), ids.end()});
    ASSERT_EQ(got.size(), 2u);
    // The result is in ascending order of id.
    EXPECT_LT(got[0].first, got[1].first);
    trash(ids[1]);
    try {
        // One trashed contact fails the whole call, although the other is still live.
        current_contacts_of(f.store, {ids.begin(), ids.end()});
        ADD_FAILURE() << "a trashed contact is refused";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Resolve the conflict or restore the QSO first.");
    }
    try {
        // An id that was never added is told apart from a trashed one by its message.
        current_contacts_of(f.store, {Uuid::parse("00000000-0000-4000-8000-000000000009")});
        ADD_FAILURE() << "an unknown id is refused";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "QSO not found");
    }
}

}  // namespace
}  // namespace vantrel::qrz
