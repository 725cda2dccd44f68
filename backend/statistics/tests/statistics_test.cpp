// Confirmation tests, grid squares, band orders, locator distances and the log statistics.
#include <gtest/gtest.h>

#include <algorithm>

#include "json/writer.h"
#include "statistics/confirmations.h"
#include "statistics/log_statistics.h"
#include "statistics/tally.h"
#include "testing/contact.h"

namespace vantrel::statistics {
namespace {

// Calls the shared builder with what most tests vary. The call stays the builder's own unless a
// test sets one, so the four contacts of RowsCardsAndEntities count as one call.
model::Qso contact(std::string start, std::string band = "20m", std::string mode = "CW") {
    return vantrel::testing::contact({.start_utc = std::move(start), .band = std::move(band), .mode = std::move(mode)});
}

// Runs the one-pass count with a fixed `today`, so that results don't depend on the clock. Marks
// go with contacts by index, and `marks` may be shorter than `qsos`: the contacts past its end get
// a null pointer.
LogStatistics stats_of(const std::vector<model::Qso>& qsos, std::string_view home = "", Date today = {2026, 6, 14},
                       const std::vector<std::vector<std::string>>& marks = {}) {
    std::vector<CountedContact> counted;
    // Pointers into both vectors are stored here, not copies, so the two must outlive the call to
    // log_statistics.
    for (size_t i = 0; i < qsos.size(); ++i) counted.push_back({&qsos[i], i < marks.size() ? &marks[i] : nullptr});
    return log_statistics(counted, home, today);
}

// A record field confirms with Y or V, trimmed and in either case. The whole value is compared:
// "YES" begins with Y and still doesn't confirm.
TEST(Confirmation, FieldsAndMarks) {
    struct Case {
        const char* value;
        bool confirms;
    } cases[] = {{"Y", true}, {"v", true}, {" Y ", true}, {"YES", false}, {"N", false}, {"R", false}, {"", false}};
    for (const Case& c : cases) {
        model::Qso q = contact("2026-01-01T00:00:00Z");
        q.fields["QSL_RCVD"] = c.value;
        EXPECT_EQ(is_confirmed_by(Channel::Card, q, {}), c.confirms) << c.value;
        EXPECT_EQ(confirmed_by_record_fields(q), c.confirms) << c.value;
    }
    const model::Qso q = contact("2026-01-01T00:00:00Z");
    EXPECT_FALSE(is_confirmed_by(Channel::Card, q, {}));
    EXPECT_TRUE(is_confirmed_by(Channel::Qrz, q, {"QRZ"}));
    // Marks, unlike field values, are matched in their exact case.
    EXPECT_FALSE(is_confirmed_by(Channel::Qrz, q, {"qrz"}));
    // "Plik" is the mark of the QslFile channel, found here though it isn't first in the list.
    EXPECT_TRUE(is_confirmed_by(Channel::QslFile, q, {"QRZ", "Plik"}));
}

TEST(GridSquares, OfLocatorsAndContacts) {
    EXPECT_EQ(grid_square_of(" jo91xx "), "JO91");
    // Just the first four characters are judged: Z lies past X, the last subsquare letter, yet the
    // square is still read.
    EXPECT_EQ(grid_square_of("JO91ZZ"), "JO91");
    EXPECT_EQ(grid_square_of("JO9"), std::nullopt);
    // Field letters run from A to R, so S is refused although the length and the digits fit.
    EXPECT_EQ(grid_square_of("SS00"), std::nullopt);
    model::Qso q = contact("2026-01-01T00:00:00Z");
    q.gridsquare = "jo91ab";
    // JO91 repeats the square of `gridsquare` and must be counted once, JO92 has a space to trim,
    // and "x" is no locator and is dropped.
    q.fields["VUCC_GRIDS"] = "JO91, JO92,x";
    EXPECT_EQ(qso_grid_squares(q), (std::vector<std::string>{"JO91", "JO92"}));
    EXPECT_TRUE(qso_grid_squares(contact("2026-01-01T00:00:00Z")).empty());
}

TEST(BandOrder, TablePositionThenBytes) {
    std::vector<std::string> bands{"20M", "2m", "160m", "xyz", "20m", "", "11m"};
    std::stable_sort(bands.begin(), bands.end(), compare_bands_by_position);
    // Known bands run from the longest wave down, with 20M and 20m at the same position. Names not
    // in the table follow them in byte order: the empty one, then 11m, then xyz.
    EXPECT_EQ(bands, (std::vector<std::string>{"160m", "20M", "20m", "2m", "", "11m", "xyz"}));
    EXPECT_TRUE(compare_bands_by_position("40m", "20m"));
}

TEST(Locator, CentresAndDistances) {
    auto c = locator_centre("JO91");
    ASSERT_TRUE(c);
    // J is 9 and O is 14, counted from A. Latitude: 14 * 10 - 90 + 1 = 51 for the southern edge,
    // plus half a degree. Longitude: 9 * 20 - 180 + 9 * 2 = 18 for the western edge, plus one
    // degree, as a square is two degrees wide.
    EXPECT_DOUBLE_EQ(c->latitude, 51.5);
    EXPECT_DOUBLE_EQ(c->longitude, 19.0);
    EXPECT_FALSE(locator_centre("JO9"));
    EXPECT_FALSE(locator_centre("SO91"));
    EXPECT_EQ(great_circle_km(*c, *c), 0u);
    // JO90 lies directly south of JO91, so the distance is one degree of latitude, about 111 km.
    EXPECT_EQ(great_circle_km(*locator_centre("JO90"), *c), 111u);
}

TEST(LogStatistics, EmptyLog) {
    const LogStatistics s = stats_of({});
    // An empty log still has each key: lists are empty arrays, while `dxcc`, keyed by entity, is
    // an empty object.
    EXPECT_EQ(json::sorted(to_value(s)),
              R"({"bands":[],"calls":0,"confirmations":{"card":0,"cards_awaited":0,"cards_sent":0,"confirmed":0,)"
              R"("eqsl":0,"file":0,"lotw":0,"qrz":0},"dxcc":{},"modes":[],"qsos":0,"squares":0,"today":0,"vhf":[],)"
              R"("years":[],"years_on_air":0})");
}

TEST(LogStatistics, YearsAndYearsOnAir) {
    const LogStatistics s = stats_of({contact("2019-03-01T00:00:00Z"), contact("2022-01-01T00:00:00Z")});
    // Years run from the first contact's to the last one's, with the gap filled by zero rows:
    // 2019, 2020, 2021, 2022. They don't reach on to `today`, which is in 2026.
    ASSERT_EQ(s.years.size(), 4u);
    EXPECT_EQ(s.years[1].year, 2020);
    EXPECT_EQ(s.years[1].count, 0u);
    // Only full years count: on the day before the anniversary it is still 5, and on the day
    // itself 6.
    EXPECT_EQ(stats_of({contact("2020-06-15T00:00:00Z")}, "", {2026, 6, 14}).years_on_air, 5u);
    EXPECT_EQ(stats_of({contact("2020-06-15T00:00:00Z")}, "", {2026, 6, 15}).years_on_air, 6u);
    EXPECT_EQ(stats_of({contact("20x0-06-15T00:00:00Z")}).years_on_air, 0u);
}

TEST(LogStatistics, RowsCardsAndEntities) {
    model::Qso a = contact("2026-06-14T10:00:00Z", "20M", "ssb"), b = contact("2026-01-01T00:00:00Z", "20m", "SSB"),
               c = contact("2026-01-01T00:00:00Z", "11m", "CW"), d = contact("2026-01-01T00:00:00Z", "40m", "FT8");
    a.fields = {{"DXCC", "291"}, {"QSL_SENT", "Y"}, {"QSL_RCVD", "N"}};
    // "0291" must fall under the same entity as "291". This contact is confirmed by card, LoTW and
    // QRZ at once, yet adds just one to `confirmed`.
    b.fields = {{"DXCC", "0291"}, {"LOTW_QSL_RCVD", "Y"}, {"QSL_SENT", "y"}, {"QSL_RCVD", "V"}};
    d.fields = {{"DXCC", "291"}};
    // 1000 gives no entity, so `dxcc` below holds 291 alone.
    c.fields = {{"DXCC", "1000"}};
    const LogStatistics s = stats_of({a, b, c, d}, "", {2026, 6, 14}, {{}, {"QRZ"}});
    ASSERT_EQ(s.bands.size(), 3u);
    EXPECT_EQ(s.bands[0].band, "40m");
    EXPECT_EQ(s.bands[1].band, "20m");
    EXPECT_EQ(s.bands[1].total, 2u);
    EXPECT_EQ(s.bands[1].phone, 2u);
    EXPECT_EQ(s.bands[1].today, 1u);
    // 11m isn't in the band table but still gets a row, after the known bands.
    EXPECT_EQ(s.bands[2].band, "11m");
    EXPECT_EQ(s.modes[0].mode, "SSB");
    EXPECT_EQ(s.modes[0].total, 2u);
    EXPECT_EQ(s.today, 1u);
    EXPECT_EQ(s.confirmations.cards_sent, 2u);
    // Both a and b had a card sent; b's has been answered with V, so a's alone is awaited.
    EXPECT_EQ(s.confirmations.cards_awaited, 1u);
    EXPECT_EQ(s.confirmations.confirmed, 1u);
    EXPECT_EQ(s.confirmations.lotw, 1u);
    EXPECT_EQ(s.confirmations.qrz, 1u);
    ASSERT_EQ(s.dxcc.size(), 1u);
    // One confirmed contact is enough for the band: b confirms 20m although a, on the same band,
    // is unconfirmed.
    EXPECT_EQ(s.dxcc.at("291").at("20m"), DxccStatus::Confirmed);
    EXPECT_EQ(s.dxcc.at("291").at("40m"), DxccStatus::Worked);
    EXPECT_EQ(s.calls, 1u);
}

TEST(LogStatistics, VhfSquaresAndOdx) {
    model::Qso near = contact("2026-01-01T00:00:00Z", "2m"), far = contact("2026-01-02T00:00:00Z", "2m"),
               tie = contact("2026-01-03T00:00:00Z", "2m"), vucc = contact("2026-01-04T00:00:00Z", "6m"),
               eight = contact("2026-01-05T00:00:00Z", "8m");
    // JO91 is one square north of the home JO90. JO81 is one north and one west, hence farther,
    // and `far` and `tie` share it: the earlier contact must be the ODX.
    near.gridsquare = "JO91";
    far.gridsquare = "jo81";
    far.call = "FAR";
    tie.gridsquare = "JO81";
    tie.call = "TIE";
    vucc.fields["VUCC_GRIDS"] = "JO91,JO92";
    eight.gridsquare = "JO91";
    const LogStatistics s = stats_of({near, far, tie, vucc, eight}, "JO90");
    // The 8m contact has a locator but gets no VHF row.
    ASSERT_EQ(s.vhf.size(), 2u);
    EXPECT_EQ(s.vhf[0].band, "6m");
    EXPECT_EQ(s.vhf[0].squares, 2u);
    // VUCC_GRIDS adds squares but no distance: without a `gridsquare` there is no ODX.
    EXPECT_FALSE(s.vhf[0].odx);
    EXPECT_EQ(s.vhf[1].band, "2m");
    ASSERT_TRUE(s.vhf[1].odx);
    EXPECT_EQ(s.vhf[1].odx->call, "FAR");
    EXPECT_EQ(s.vhf[1].odx->gridsquare, "JO81");
    EXPECT_FALSE(stats_of({near}).vhf[0].odx);  // no home locator: no distance
}

// A tally that contacts were added to, taken out of (some added again, with other marks) and
// whose home moved equals one pass over the contacts that remain, with the last home.
TEST(Tally, TakingContactsOutUndoesThem) {
    std::vector<model::Qso> qsos;
    // Bands and modes come in mixed case and with spaces, so that adding and taking out must reach
    // the same row: "2m" and "2M" are one band.
    const char* const bands[] = {"2m", "20M", "6m", " 70cm", "40m", "2M"};
    const char* const modes[] = {"CW", "ssb", "FT8", "SSTV", " cw"};
    for (int i = 0; i < 60; ++i) {
        model::Qso q = contact(
            "20" + std::to_string(19 + i % 5) + "-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10) + "T00:00:00Z",
            bands[i % 6], modes[i % 5]);
        q.call = "DL" + std::to_string(i % 7) + "X";
        // Every fourth contact has no locator. The digits run from 10 to 39, so they are always
        // two.
        if (i % 4) q.gridsquare = std::string(i % 3 ? "JO" : "jn") + std::to_string(10 + i % 30);
        if (i % 9 == 2) q.my_gridsquare = "KO02";
        // Not blank, so the home locator doesn't stand in for it, but not a locator either: such a
        // contact has no distance, whatever the home.
        if (i % 11 == 5) q.my_gridsquare = "??";
        if (i % 5 == 1) q.fields["DXCC"] = std::to_string(i % 3 ? 291 : 230);
        if (i % 6 == 0) q.fields["QSL_RCVD"] = "Y";
        if (i % 7 == 3) q.fields["QSL_SENT"] = "y";
        if (i % 8 == 1) q.fields["VUCC_GRIDS"] = "JO91,KO02";
        qsos.push_back(std::move(q));
    }
    // Contacts 10 to 14 share one start, one locator and so one distance: the first of them is the ODX.
    for (int i = 10; i < 15; ++i) qsos[i].gridsquare = "IO91", qsos[i].band = "2m", qsos[i].my_gridsquare.clear();
    std::vector<std::vector<std::string>> marks(qsos.size());
    for (size_t i = 0; i < qsos.size(); i += 4) marks[i] = {"QRZ"};
    const Date today{2021, 2, 12};
    const std::string prefix = day_prefix(today);

    // The reference answer: the kept contacts counted from nothing by log_statistics. Both sides
    // are compared as canonical JSON, so a difference in any figure shows.
    auto one_pass = [&](const std::vector<size_t>& kept, std::string_view home) {
        std::vector<model::Qso> rest;
        std::vector<std::vector<std::string>> rest_marks;
        for (size_t i : kept) rest.push_back(qsos[i]), rest_marks.push_back(marks[i]);
        return json::canonical(to_value(stats_of(rest, home, today, rest_marks)));
    };
    std::vector<Contribution> contributions;
    // The index serves as the order and stays with a contact when others go, so equal distances
    // are decided as in the one pass, which reads the kept contacts by rising index.
    for (size_t i = 0; i < qsos.size(); ++i) contributions.push_back(contribution_of(qsos[i], static_cast<int64_t>(i)));
    auto qrz = [&](size_t i) { return !marks[i].empty() && marks[i][0] == "QRZ"; };
    // A tally doesn't keep the earliest start or today's contacts; its caller must work them out
    // from the contacts that remain.
    auto finish = [&](const Tally& tally, const std::vector<size_t>& kept) {
        std::optional<std::string> earliest;
        std::vector<const Contribution*> todays;
        for (size_t i : kept) {
            // ISO starts of one form sort as text in order of time, so no parsing is needed.
            if (!earliest || qsos[i].start_utc < *earliest) earliest = qsos[i].start_utc;
            if (starts_on(qsos[i].start_utc, prefix)) todays.push_back(&contributions[i]);
        }
        return json::canonical(to_value(tally.finish(today, earliest, todays)));
    };

    Tally tally;
    tally.set_home("JO90");
    std::vector<size_t> all;
    for (size_t i = 0; i < qsos.size(); ++i) tally.add(contributions[i], qrz(i), false), all.push_back(i);
    EXPECT_EQ(finish(tally, all), one_pass(all, "JO90"));
    std::vector<size_t> kept;
    for (size_t i = 0; i < qsos.size(); ++i) {
        // Contact 10 goes besides every third one: it is the first of the equal distances, and
        // with it gone 11 is the first.
        if (i % 3 == 0 || i == 10) tally.remove(contributions[i], qrz(i), false);
        else kept.push_back(i);
    }
    EXPECT_EQ(finish(tally, kept), one_pass(kept, "JO90"));
    // Marks change: a contact goes out with its old marks and comes back with its new ones.
    tally.remove(contributions[1], qrz(1), false);
    // `one_pass` and `qrz` read `marks` by reference, so this must come after the contact was
    // taken out with its old marks. "Plik" isn't QRZ, so `qrz(1)` stays false and the file flag is
    // passed by hand as `i == 1` from here on.
    marks[1] = {"Plik"};
    tally.add(contributions[1], false, false);
    tally.remove(contributions[1], false, false);
    tally.add(contributions[1], false, true);
    // The contacts without a locator of their own get new distances from the new home without
    // being taken out and added again.
    tally.set_home("KN09");
    EXPECT_EQ(finish(tally, kept), one_pass(kept, "KN09"));
    tally.set_home("");
    EXPECT_EQ(finish(tally, kept), one_pass(kept, ""));
    // Two tallies of two halves, merged, equal one of the whole.
    Tally first, second;
    // Neither half has a home locator, as merge asks of the tally it takes in. The equal distances
    // are split too, 11 and 13 in one half and 14 in the other, so the first must be found by
    // order across both.
    for (size_t i : kept) (i % 2 ? first : second).add(contributions[i], qrz(i), i == 1);
    first.merge(std::move(second));
    first.set_home("KN09");
    EXPECT_EQ(finish(first, kept), one_pass(kept, "KN09"));
    // Packed and read back for a home, as an opening reads it, whatever home it was packed at;
    // read back, it packs as it was and takes contacts out as the tally it came from (the
    // ranking of its distances made anew for that home).
    for (const char* home : {"KN09", "JO90", "", "??"}) {
        std::optional<Tally> back = Tally::unpacked(first.packed(), home);
        ASSERT_TRUE(back) << home;
        EXPECT_EQ(finish(*back, kept), one_pass(kept, home)) << home;
        EXPECT_EQ(back->packed(), first.packed()) << home;
        std::vector<size_t> fewer;
        for (size_t i : kept) {
            // 11 goes by name and 13 by its remainder, which leaves 14 as the last of the five
            // equal distances. The flags must be those the contact was added with, or other counts
            // would be lowered.
            if (i % 4 == 1 || i == 11) back->remove(contributions[i], qrz(i), i == 1);
            else fewer.push_back(i);
        }
        EXPECT_EQ(finish(*back, fewer), one_pass(fewer, home)) << home;
        for (size_t i : kept)
            if (i % 4 == 1 || i == 11) back->add(contributions[i], qrz(i), i == 1);
        EXPECT_EQ(finish(*back, kept), one_pass(kept, home)) << home;
        // Read back for another home and moved to this one, it ranks its distances from this one.
        std::optional<Tally> moved = Tally::unpacked(first.packed(), "IO91");
        ASSERT_TRUE(moved) << home;
        moved->set_home(home);
        EXPECT_EQ(finish(*moved, kept), one_pass(kept, home)) << home;
        EXPECT_EQ(moved->packed(), first.packed()) << home;
    }
    // Rows whose count falls to zero must disappear, not stay as zero rows, for the result to
    // equal that of an empty log.
    for (size_t i : kept) tally.remove(contributions[i], qrz(i), i == 1);
    EXPECT_EQ(finish(tally, {}), one_pass({}, ""));
}

// Read back and then changed without its farthest contact going, a tally packs and answers as one
// counted from what it holds: one of its contacts taken out, one edited (out and back in with
// another locator), one farther than its ODX brought in and taken out again; and so once its
// farthest contact goes.
TEST(Tally, ReadBackAndChangedItAnswersAsOneCountedOfWhatItHolds) {
    // Seen from JO90, KP20 is the farthest square here, held by contacts 2 and 6. Contact 2 is
    // therefore the ODX until it goes.
    const char* const grids[] = {"JO91", "JO80", "KP20", "JN99", "KO00", "JO90", "KP20", "JO71"};
    std::vector<Contribution> held;
    for (int i = 0; i < 8; ++i) {
        model::Qso q = contact("2021-02-0" + std::to_string(1 + i) + "T00:00:00Z", "2m", "FT8");
        q.call = "SP" + std::to_string(i) + "X";
        q.gridsquare = grids[i];
        held.push_back(contribution_of(q, i));
    }
    model::Qso edited = contact("2021-02-04T00:00:00Z", "2m", "FT8");
    edited.call = "SP3X";
    edited.gridsquare = "JO62";
    model::Qso far = contact("2021-03-01T00:00:00Z", "2m", "FT8");
    far.call = "CT1X";
    far.gridsquare = "IM58";
    // The edited contact keeps order 3, the place of the one it replaces; order 100 lies behind
    // all the held ones.
    const Contribution edit = contribution_of(edited, 3), farther = contribution_of(far, 100);
    // The packed bytes are compared along with the statistics, so a leftover in the counts fails
    // the test even where the statistics don't show it.
    const auto answer = [](const Tally& t) {
        return json::canonical(to_value(t.finish(Date{2021, 3, 2}, std::nullopt, {}))) + "\n" + t.packed();
    };
    const auto counted = [&](const std::vector<const Contribution*>& of) {
        Tally t;
        t.set_home("JO90");
        for (const Contribution* c : of) t.add(*c, false, false);
        return answer(t);
    };
    Tally whole;
    whole.set_home("JO90");
    for (const Contribution& c : held) whole.add(c, false, false);
    std::optional<Tally> back = Tally::unpacked(whole.packed(), "JO90");
    ASSERT_TRUE(back);
    back->remove(held[1], false, false);
    back->remove(held[3], false, false);
    // Order 3 now stands both among the packed candidates, noted as taken out, and beside them as
    // a node. Only the node may be counted and packed.
    back->add(edit, false, false);
    std::vector<const Contribution*> now = {&held[0], &edit, &held[2], &held[4], &held[5], &held[6], &held[7]};
    EXPECT_EQ(answer(*back), counted(now));
    // A node beside the packed candidates is now the farthest; once it is removed, the packed ODX
    // must be the answer again.
    back->add(farther, false, false);
    now.push_back(&farther);
    EXPECT_EQ(answer(*back), counted(now));
    ASSERT_NE(answer(*back).find("CT1X"), std::string::npos);
    back->remove(farther, false, false);
    now.pop_back();
    EXPECT_EQ(answer(*back), counted(now));
    // KP20 twice: the first of them is the ODX; taken out, the second is.
    back->remove(held[2], false, false);
    now.erase(now.begin() + 2);
    EXPECT_EQ(answer(*back), counted(now));
    ASSERT_NE(answer(*back).find("SP6X"), std::string::npos);
}

}  // namespace
}  // namespace vantrel::statistics
