// An index read back from the record a build left answers while its map's stations are still
// being counted behind its opening, exactly as it answers once they are, and as the index that
// left the record.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/language.h"
#include "json/writer.h"
#include "log_index/held_index.h"
#include "log_index/index_state.h"
#include "log_index/log_index.h"
#include "log_index/log_index_arrivals.h"
#include "log_index/log_index_stamp.h"
#include "log_index/tests/index_fixture.h"
#include "projection/local_changes.h"
#include "projection/parallel.h"
#include "projection/view_read.h"
#include "store/sqlite.h"

namespace vantrel::log_index {
namespace {

// Contacts of many stations over many squares, some without a locator, some stations worked
// again, on several bands and modes.
std::vector<model::Qso> worked(size_t n, size_t from) {
    const char* const bands[] = {"20m", "40m", "2m", "6m"};
    const char* const modes[] = {"CW", "SSB", "FT8"};
    std::vector<model::Qso> out;
    for (size_t i = from; i < from + n; ++i) {
        model::Qso q = contact("2025-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10) + "T00:00:00Z", bands[i % 4],
                               modes[i % 3], {{"DXCC", std::to_string(200 + i % 7)}});
        q.call = "DL" + std::to_string(i % 97) + "AB";
        if (i % 5 != 0) q.gridsquare = std::string{char('A' + i % 18), char('A' + i / 18 % 18)} + std::to_string(i % 10) + "5";
        out.push_back(std::move(q));
    }
    return out;
}

// What the table's pages answer: by time and by call, a band's page, the trash.
std::string page_reads(const LogIndex& index, store::Store& store) {
    store::Transaction tx(store.connection(), store::Transaction::Begin::Deferred);
    std::string out;
    for (RowsSort sort : {RowsSort::Time, RowsSort::Call}) {
        RowsRequest request{.sort = sort, .limit = 1000};
        out += json::sorted(index.rows(store.connection(), request, {})) + "\n";
        request.filter.bands = {"2m"};
        out += json::sorted(index.rows(store.connection(), request, {})) + "\n";
    }
    out += json::sorted(index.rows(store.connection(), RowsRequest{.page = RowsPage::Trash, .limit = 1000}, {})) + "\n";
    return out;
}

// The statistics, today and on a day the log has contacts of.
std::string statistics_reads(const LogIndex& index, store::Store& store) {
    store::Transaction tx(store.connection(), store::Transaction::Begin::Deferred);
    std::string out;
    for (const statistics::Date day : {statistics::Date{2025, 6, 1}, statistics::Date{2025, 3, 13}})
        out += json::sorted(index.statistics(store.connection(), {}, day)) + "\n";
    return out;
}

// What the table's reads answer: its pages and the statistics.
std::string table_reads(const LogIndex& index, store::Store& store) {
    return page_reads(index, store) + statistics_reads(index, store);
}

// What the map's reads answer: the whole world (dots and squares), a band, an area.
std::string map_reads(const LogIndex& index, store::Store& store) {
    store::Transaction tx(store.connection(), store::Transaction::Begin::Deferred);
    std::string out;
    for (const MapRowsRequest& request :
         {MapRowsRequest{}, MapRowsRequest{.squares_only = true}, MapRowsRequest{.bands = {"40m"}},
          MapRowsRequest{.area = {"AA00", "JR99"}}, MapRowsRequest{.query = "DL1"}})
        out += json::sorted(index.map_rows(store.connection(), request)) + "\n";
    return out;
}

// What the counts behind an opening answer: the log's counts, stations' histories and countries'
// slots.
std::string count_reads(const LogIndex& index, store::Store& store) {
    store::Transaction tx(store.connection(), store::Transaction::Begin::Deferred);
    std::string out = json::sorted(index.log_stats("2025-01-10")) + "\n";
    for (const char* call : {"DL1AB", "DL7AB", "DL96AB", "DL200AB"}) {
        const LogIndex::Station station = index.station(store.connection(), call);
        out += call;
        for (size_t i = 0; i < station.contacts.size(); ++i)
            out += " " + station.contacts[i].first.str() + ":" + std::to_string(station.channels[i]);
        out += "\n";
    }
    for (int entity = 199; entity <= 207; ++entity)
        for (const auto& [slot, counts] : index.country_slots(std::to_string(entity)))
            out += std::to_string(entity) + " " + slot.first + "/" + slot.second + " " + std::to_string(counts.first) + "/" +
                   std::to_string(counts.second) + "\n";
    return out;
}

TEST(IndexOpening, ReadsWhileTheMapsStationsAreCountedAnswerAsAfter) {
    Logbook lb;
    projection::append_events(lb.store, worked(400, 0), {}, lb.projection);
    HeldLogIndex built;
    built.catch_up(lb.store);  // leaves its record in the logbook's file
    ASSERT_FALSE(built.from_record());
    ASSERT_FALSE(map_reads(built, lb.store).empty());
    // The record as the log stands, then behind it by contacts the opening follows (with new
    // stations and stations worked again) and one trashed.
    for (const size_t more : {size_t{0}, size_t{60}}) {
        SCOPED_TRACE(more);
        if (more) {
            projection::append_events(lb.store, worked(more, 380), {}, lb.projection);
            const auto view = projection::get_view(lb.store, lb.ids[1]);
            projection::apply_qso_change(lb.store, lb.ids[1], store::Change::deletion(), {view.variants[0].head}, lb.projection);
            built.catch_up(lb.store);
        }
        const std::string table = table_reads(built, lb.store), map = map_reads(built, lb.store);
        HeldLogIndex opened;
        HeldStations held;  // released before the index goes, whatever fails
        opened.catch_up(lb.store);
        ASSERT_TRUE(opened.from_record());
        // The table answers while the stations are held back.
        EXPECT_EQ(table_reads(opened, lb.store), table);
        // The map's read waits for them, then answers as the index that was built.
        std::string read_map;
        std::thread reader([&] { read_map = map_reads(opened, lb.store); });
        held.release();
        reader.join();
        EXPECT_EQ(read_map, map);
        EXPECT_EQ(table_reads(opened, lb.store), table);
        // A change after the opening is taken in as by the built index.
        projection::append_events(lb.store, worked(3, 1000 + more), {}, lb.projection);
        built.catch_up(lb.store);
        opened.catch_up(lb.store);
        EXPECT_EQ(map_reads(opened, lb.store), map_reads(built, lb.store));
        EXPECT_EQ(table_reads(opened, lb.store), table_reads(built, lb.store));
    }
}

// A read of the map that comes while the record is read back has the stations counted as soon
// as the entries are in and the map laid out, before the work behind the opening for the table:
// at the record's state and behind it, with the stations held back (the table still answers
// meanwhile) or not, the map, the table and a change after answer as the built index.
TEST(IndexOpening, StationsCountedForAWaitingMapReadAnswerAsTheBuiltIndex) {
    Logbook lb;
    projection::append_events(lb.store, worked(400, 0), {}, lb.projection);
    HeldLogIndex built;
    built.catch_up(lb.store);
    size_t added = 0;
    for (const bool behind : {false, true})
        for (const bool hold : {false, true}) {
            SCOPED_TRACE(std::string(behind ? "behind the record" : "at the record") + (hold ? ", held" : ""));
            if (behind) {
                // The record stays where it was: the opening follows these contacts.
                projection::append_events(lb.store, worked(60, 380 + added), {}, lb.projection);
                added += 60;
            } else {
                // A build from the views leaves its record at the log's state.
                HeldLogIndex fresh;
                fresh.state().refuse_record();
                fresh.catch_up(lb.store);
                ASSERT_FALSE(fresh.from_record());
            }
            built.catch_up(lb.store);
            const std::string table = table_reads(built, lb.store), map = map_reads(built, lb.store);
            std::atomic<bool> wanted{true};
            HeldLogIndex opened;
            opened.watch_map_wanted(&wanted);
            std::optional<HeldStations> held;
            if (hold) held.emplace();
            opened.catch_up(lb.store);
            ASSERT_TRUE(opened.from_record());
            if (hold) {
                EXPECT_EQ(table_reads(opened, lb.store), table);
            }
            std::string read_map;
            std::thread reader([&] { read_map = map_reads(opened, lb.store); });
            held.reset();
            reader.join();
            EXPECT_EQ(read_map, map);
            EXPECT_EQ(table_reads(opened, lb.store), table);
            projection::append_events(lb.store, worked(3, 3000 + added), {}, lb.projection);
            added += 3;
            built.catch_up(lb.store);
            opened.catch_up(lb.store);
            EXPECT_EQ(map_reads(opened, lb.store), map_reads(built, lb.store));
            EXPECT_EQ(table_reads(opened, lb.store), table_reads(built, lb.store));
        }
}

// A change that comes while the work behind the opening is held waits for it, and leaves the
// stations to the map's first read, which counts it once.
TEST(IndexOpening, AChangeBeforeTheStationsAreCountedIsCountedOnce) {
    Logbook lb;
    projection::append_events(lb.store, worked(300, 0), {}, lb.projection);
    HeldLogIndex built;
    built.catch_up(lb.store);
    HeldLogIndex opened;
    HeldStations held;
    opened.catch_up(lb.store);
    ASSERT_TRUE(opened.from_record());
    projection::append_events(lb.store, worked(5, 2000), {}, lb.projection);
    std::thread changer([&] { opened.catch_up(lb.store); });
    held.release();
    changer.join();
    built.catch_up(lb.store);
    EXPECT_EQ(map_reads(opened, lb.store), map_reads(built, lb.store));
    EXPECT_EQ(table_reads(opened, lb.store), table_reads(built, lb.store));
}

// Stations of a few contacts each on several bands, some confirmed by card, LoTW or eQSL, some
// without a locator.
std::vector<model::Qso> stations_worked(size_t n) {
    const char* const bands[] = {"20m", "40m", "2m", "6m"};
    const char* const marks[] = {"QSL_RCVD", "LOTW_QSL_RCVD", "EQSL_QSL_RCVD"};
    std::vector<model::Qso> out;
    for (size_t i = 0; i < n; ++i) {
        const size_t s = i % 3001;
        std::map<std::string, std::string> fields;
        if (i % 5 == 0) fields[marks[i % 3]] = "Y";
        model::Qso q = contact("2024-0" + std::to_string(1 + i % 9) + "-" + std::to_string(10 + i % 19) + "T00:00:00Z",
                               bands[i % 4], "CW", std::move(fields));
        q.call = "SP" + std::to_string(s % 211) + "X";
        if (s % 11 != 0)
            q.gridsquare =
                std::string{char('A' + s % 18), char('A' + s / 18 % 18)} + std::to_string(s % 10) + std::to_string(s / 7 % 10);
        out.push_back(std::move(q));
    }
    return out;
}

// A large log's stations are counted in ranges of its contacts on several processors, and
// answer as those taken in one by one on one processor: every station's contacts and
// confirmations, every square's and band's counts, in their order. Both an opening's first map
// read and a first build count so.
TEST(IndexOpening, TheStationsCountedInRangesAnswerAsThoseTakenInOneByOne) {
    // Stations of many contacts each, some of them trashed, and contacts without a locator.
    struct Log {
        Logbook lb;
        void start() { projection::append_events(lb.store, worked(5, 20000), {}, lb.projection); }
        void fill() {
            const std::vector<Uuid> ids = projection::append_events(lb.store, stations_worked(14000), {}, lb.projection);
            for (const size_t i : {3, 4000, 9001}) {
                const auto view = projection::get_view(lb.store, ids[i]);
                projection::apply_qso_change(lb.store, ids[i], store::Change::deletion(), {view.variants[0].head}, lb.projection);
            }
        }
    };
    Log log;
    std::string one;
    {
        projection::ForcedProcessorCount forced(1);
        HeldLogIndex built;
        log.start();
        built.catch_up(log.lb.store);
        ASSERT_FALSE(map_reads(built, log.lb.store).empty());
        log.fill();
        built.catch_up(log.lb.store);  // leaves its record in the logbook's file
        one = map_reads(built, log.lb.store);
    }
    projection::ForcedProcessorCount forced(4);
    HeldLogIndex opened;
    opened.catch_up(log.lb.store);
    ASSERT_TRUE(opened.from_record());
    EXPECT_EQ(map_reads(opened, log.lb.store), one);
    Log other;
    other.start();
    other.fill();
    HeldLogIndex built;
    built.catch_up(other.lb.store);
    ASSERT_FALSE(built.from_record());
    EXPECT_EQ(map_reads(built, other.lb.store), one);
}

}  // namespace
}  // namespace vantrel::log_index

namespace vantrel::log_index {
namespace {

// The world's squares alone: many stations (more than the few a reply lists), and as few as it
// lists, where the squares come with their stations.
std::string world_squares(const LogIndex& index, store::Store& store) {
    store::Transaction tx(store.connection(), store::Transaction::Begin::Deferred);
    return json::sorted(index.map_rows(store.connection(), MapRowsRequest{.query = " ", .squares_only = true})) + "\n";
}

// The map's first squares after an opening are tallied from the entries while the search texts
// and the stations are still held back, and answer as the built index does: of the log the record
// names and of one the opening followed past it (stations new and worked again, one trashed,
// contacts without a locator). Too few stations to leave out, the read waits for them.
TEST(IndexOpening, TheWorldsSquaresAnswerBeforeTheStationsAreCounted) {
    Logbook lb;
    const std::vector<Uuid> ids = projection::append_events(lb.store, worked(400, 0), {}, lb.projection);
    HeldLogIndex built;
    built.catch_up(lb.store);
    struct Case {
        size_t cap, more;
    };
    for (const Case c : {Case{80, 0}, Case{80, 60}, Case{40'000, 0}}) {
        SCOPED_TRACE(::testing::Message() << c.cap << " " << c.more);
        const ForcedMapStationCap forced(c.cap);
        if (c.more) {
            projection::append_events(lb.store, worked(c.more, 380), {}, lb.projection);
            const auto view = projection::get_view(lb.store, ids[7]);
            projection::apply_qso_change(lb.store, ids[7], store::Change::deletion(), {view.variants[0].head}, lb.projection);
            built.catch_up(lb.store);
        }
        const std::string squares = world_squares(built, lb.store);
        // Left out, all of them, or listed.
        ASSERT_EQ(json::parse_value(squares).find("omitted")->u64 > 0, c.cap == 80) << squares;
        HeldLogIndex opened;
        HeldSearch search;
        HeldStations stations;
        opened.catch_up(lb.store);
        ASSERT_TRUE(opened.from_record());
        store::Store own = store::open_store(lb.temp.path, lb.storage, lb.projection);
        std::future<std::string> read = std::async(std::launch::async, [&] { return world_squares(opened, own); });
        if (c.cap == 80) {
            EXPECT_EQ(read.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the squares waited";
        } else {
            EXPECT_EQ(read.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
        }
        stations.release();
        search.release();
        EXPECT_EQ(read.get(), squares);
        EXPECT_EQ(world_squares(opened, lb.store), squares);
    }
}

// The squares tallied from the entries before the stations are counted are let go by a change,
// followed from the store or taken in from an append: the next read tallies the log as it is
// then (new squares, stations worked again, contacts without a locator), and the map once
// counted answers as the built index.
TEST(IndexOpening, TheWorldsSquaresBeforeTheStationsAreCountedFollowAChange) {
    Logbook lb;
    projection::append_events(lb.store, worked(400, 0), {}, lb.projection);
    const ForcedMapStationCap forced(80);
    HeldLogIndex built;
    built.catch_up(lb.store);
    size_t from = 5000;
    for (const bool taken_in : {false, true}) {
        SCOPED_TRACE(taken_in ? "taken in" : "followed");
        HeldLogIndex opened;
        opened.catch_up(lb.store);
        ASSERT_TRUE(opened.from_record());
        ASSERT_EQ(world_squares(opened, lb.store), world_squares(built, lb.store));
        LogIndexArrivals arrivals;
        const store::ViewsWritten written = [&](std::vector<store::WrittenView>& slice) { arrivals.add(slice); };
        const projection::LocalAuthor author = projection::load_local_author(lb.store);
        store::Transaction tx(lb.store.connection(), store::Transaction::Begin::Immediate);
        const LogIndexStamp before = read_log_index_stamp(lb.store.connection());
        projection::append_events_in_transaction(lb.store, author, worked(40, from), {}, lb.projection, &written);
        const LogIndexStamp after = read_log_index_stamp(lb.store.connection());
        tx.commit();
        from += 777;
        if (taken_in) ASSERT_TRUE(opened.take_in(before, after, std::move(arrivals)));
        else opened.catch_up(lb.store);
        built.catch_up(lb.store);
        const std::string squares = world_squares(built, lb.store);
        EXPECT_EQ(world_squares(opened, lb.store), squares);
        EXPECT_EQ(map_reads(opened, lb.store), map_reads(built, lb.store));
        EXPECT_EQ(world_squares(opened, lb.store), squares);
    }
}

}  // namespace
}  // namespace vantrel::log_index

namespace vantrel::log_index {
namespace {

// The counts no table read looks at are made behind an opening, after the changes it follows
// (new contacts, one trashed): the reads of them wait, then answer as the built index does, and
// so after a change that came while they were still being made.
TEST(IndexOpening, TheCountsMadeBehindItAnswerAsTheBuiltIndex) {
    Logbook lb;
    projection::append_events(lb.store, worked(300, 0), {}, lb.projection);
    HeldLogIndex built;
    built.catch_up(lb.store);
    const std::vector<Uuid> more = projection::append_events(lb.store, worked(40, 290), {}, lb.projection);
    const auto view = projection::get_view(lb.store, more[3]);
    projection::apply_qso_change(lb.store, more[3], store::Change::deletion(), {view.variants[0].head}, lb.projection);
    HeldLogIndex opened;
    {
        HeldStations held;
        opened.catch_up(lb.store);
        ASSERT_TRUE(opened.from_record());
        built.catch_up(lb.store);
        std::string read;
        std::thread reader([&] { read = count_reads(opened, lb.store); });
        held.release();
        reader.join();
        EXPECT_EQ(read, count_reads(built, lb.store));
    }
    HeldLogIndex again;
    {
        HeldStations held;
        again.catch_up(lb.store);
        ASSERT_TRUE(again.from_record());
        projection::append_events(lb.store, worked(4, 3000), {}, lb.projection);
        std::thread changer([&] { again.catch_up(lb.store); });
        held.release();
        changer.join();
    }
    built.catch_up(lb.store);
    EXPECT_EQ(count_reads(again, lb.store), count_reads(built, lb.store));
    EXPECT_EQ(table_reads(again, lb.store), table_reads(built, lb.store));
}

}  // namespace
}  // namespace vantrel::log_index

namespace vantrel::log_index {
namespace {

// What `read` answers while the search texts are held back, which it must not wait for: let go
// after a minute, so that a read that waits fails the test rather than hangs it.
std::string answered_while_held(HeldSearch& held, const std::function<std::string()>& read, const char* what) {
    std::future<std::string> reply = std::async(std::launch::async, read);
    const bool answered = reply.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(answered) << what << " waited for the texts";
    if (!answered) held.release();
    return reply.get();
}

// What finds contacts by their ids: a page of chosen contacts, and the entries of some ids (one
// not in the log).
std::string id_reads(const LogIndex& index, store::Store& store, const std::vector<Uuid>& ids) {
    store::Transaction tx(store.connection(), store::Transaction::Begin::Deferred);
    RowsRequest request{.limit = 1000};
    request.filter.ids = ids;
    std::string out = json::sorted(index.rows(store.connection(), request, {})) + "\n";
    std::vector<Uuid> asked = ids;
    asked.push_back(Uuid::parse("00000000-0000-4000-8000-000000000000"));
    for (const store::QsoView& view : index.views_of(store.connection(), index.entries_of(asked))) out += view.id.str() + " ";
    return out;
}

// An index read back at the state its record names fills its entries by id behind its opening:
// the table answers before they are filled, a read by ids waits for them, and a save made then
// waits too and is taken in once.
TEST(IndexOpening, TheIdsFilledBehindItAnswerAsTheBuiltIndex) {
    Logbook lb;
    const std::vector<Uuid> ids = projection::append_events(lb.store, worked(300, 0), {}, lb.projection);
    const std::vector<Uuid> chosen = {ids[0], ids[17], ids[299], lb.ids[1]};
    HeldLogIndex built;
    built.catch_up(lb.store);
    const std::string table = table_reads(built, lb.store), by_id = id_reads(built, lb.store, chosen);
    {
        HeldLogIndex opened;
        HeldStations held;
        opened.catch_up(lb.store);
        ASSERT_TRUE(opened.from_record());
        // The read by ids starts first, on a connection of its own; the table's reads answer
        // meanwhile.
        store::Store own = store::open_store(lb.temp.path, lb.storage, lb.projection);
        std::string read;
        std::thread reader([&] { read = id_reads(opened, own, chosen); });
        EXPECT_EQ(table_reads(opened, lb.store), table);
        held.release();
        reader.join();
        EXPECT_EQ(read, by_id);
    }
    HeldLogIndex opened;
    std::vector<Uuid> saved;
    {
        HeldStations held;
        opened.catch_up(lb.store);
        ASSERT_TRUE(opened.from_record());
        saved = projection::append_events(lb.store, worked(2, 5000), {}, lb.projection);
        std::thread saver([&] { opened.catch_up(lb.store); });
        held.release();
        saver.join();
    }
    built.catch_up(lb.store);
    ASSERT_EQ(opened.size(), built.size());
    const std::vector<Uuid> now = {ids[0], saved[0], saved[1], lb.ids[2]};
    EXPECT_EQ(id_reads(opened, lb.store, now), id_reads(built, lb.store, now));
    EXPECT_EQ(table_reads(opened, lb.store), table_reads(built, lb.store));
}

// The pages by time, which an opening answers before the search texts and the other orders are
// put together: both ways, further on, of a band, the trash.
std::string time_reads(const LogIndex& index, store::Store& store) {
    store::Transaction tx(store.connection(), store::Transaction::Begin::Deferred);
    std::string out;
    for (const bool descending : {false, true}) {
        RowsRequest request{.descending = descending, .offset = 3, .limit = 1000};
        out += json::sorted(index.rows(store.connection(), request, {})) + "\n";
        request.filter.bands = {"2m"};
        out += json::sorted(index.rows(store.connection(), request, {})) + "\n";
    }
    out += json::sorted(index.rows(store.connection(), RowsRequest{.page = RowsPage::Trash, .limit = 1000}, {})) + "\n";
    return out;
}

// What reads the search texts: searches (among chosen contacts, of a band, in the trash, by
// call), the statistics and the map of a search; and what reads the orders but the one by time:
// the sorts by call, band and mode both ways and a locator's filter. Each begins with a read that
// looks at nothing else.
std::string search_reads(const LogIndex& index, store::Store& store, const std::vector<Uuid>& chosen, bool texts) {
    store::Transaction tx(store.connection(), store::Transaction::Begin::Deferred);
    std::vector<RowsRequest> requests;
    if (texts) {
        RowsRequest search{.limit = 1000};
        search.filter.query = "dl";
        search.filter.ids = chosen;
        requests.push_back(search);
        search.filter.ids.clear();
        search.filter.query = "dl1";
        requests.push_back(search);
        search.filter.bands = {"40m"};
        requests.push_back(search);
        search.filter.bands.clear();
        search.page = RowsPage::Trash;
        requests.push_back(search);
        requests.push_back({.sort = RowsSort::Call, .limit = 1000, .filter = {.query = "dl2"}});
    } else {
        for (RowsSort sort : {RowsSort::Call, RowsSort::Band, RowsSort::Mode})
            for (const bool descending : {false, true})
                requests.push_back({.sort = sort, .descending = descending, .offset = 7, .limit = 50});
        requests.push_back({.limit = 1000, .filter = {.grid = "c"}});
        requests.push_back({.limit = 1000, .filter = {.query = "dl1", .grid = "c"}});
    }
    std::string out;
    for (const RowsRequest& request : requests) out += json::sorted(index.rows(store.connection(), request, {})) + "\n";
    if (texts) {
        StatisticsRequest statistics;
        statistics.filter.query = "dl2";
        out += json::sorted(index.statistics(store.connection(), statistics, statistics::Date{2025, 6, 1})) + "\n";
        out += json::sorted(index.map_rows(store.connection(), MapRowsRequest{.query = "DL3"})) + "\n";
    }
    return out;
}

// An index read back at the state its record names puts its search texts and all orders but the
// one by time together behind its opening: the pages by time answer before, what reads the rest
// waits for it and answers as the built index, and a save made meanwhile waits too.
TEST(IndexOpening, ASearchBeforeItsTextsArePutTogetherAnswersAsTheBuiltIndex) {
    Logbook lb;
    const std::vector<Uuid> ids = projection::append_events(lb.store, worked(300, 0), {}, lb.projection);
    const auto view = projection::get_view(lb.store, ids[11]);
    projection::apply_qso_change(lb.store, ids[11], store::Change::deletion(), {view.variants[0].head}, lb.projection);
    const std::vector<Uuid> chosen = {ids[1], ids[10], ids[11], ids[98], ids[250], lb.ids[0]};
    HeldLogIndex built;
    built.catch_up(lb.store);
    auto both = [&](const LogIndex& index) {
        return search_reads(index, lb.store, chosen, true) + search_reads(index, lb.store, chosen, false);
    };
    // Searches of the whole log, with no ids or locator: these look in the record's own texts
    // while the column is put together.
    auto plain = [&](const LogIndex& index, store::Store& store) {
        store::Transaction tx(store.connection(), store::Transaction::Begin::Deferred);
        std::string out;
        for (const RowsRequest& request :
             {RowsRequest{.limit = 1000, .filter = {.query = "dl1"}},
              RowsRequest{.limit = 1000, .filter = {.query = "DL4", .bands = {"40m"}}},
              RowsRequest{.page = RowsPage::Trash, .limit = 1000, .filter = {.query = "dl1"}},
              RowsRequest{.sort = RowsSort::Call, .descending = true, .offset = 2, .limit = 20, .filter = {.query = "dl2"}},
              RowsRequest{.limit = 1000, .filter = {.query = "zz"}}})
            out += json::sorted(index.rows(store.connection(), request, {})) + "\n";
        return out;
    };
    // The map's reads with no query look at none of the texts either.
    auto maps = [&](const LogIndex& index, store::Store& store) {
        store::Transaction tx(store.connection(), store::Transaction::Begin::Deferred);
        std::string out;
        for (const MapRowsRequest& request :
             {MapRowsRequest{.area = {"AA00", "JR99"}}, MapRowsRequest{.query = " ", .bands = {"40m"}}})
            out += json::sorted(index.map_rows(store.connection(), request)) + "\n";
        return out;
    };
    const std::string by_time = time_reads(built, lb.store), searched = both(built), plainly = plain(built, lb.store),
                      mapped = maps(built, lb.store);
    {
        HeldLogIndex opened;
        HeldSearch held;
        opened.catch_up(lb.store);
        ASSERT_TRUE(opened.from_record());
        EXPECT_EQ(time_reads(opened, lb.store), by_time);
        store::Store own_plain = store::open_store(lb.temp.path, lb.storage, lb.projection);
        EXPECT_EQ(answered_while_held(
                      held, [&] { return plain(opened, own_plain); }, "a plain search"),
                  plainly);
        EXPECT_EQ(answered_while_held(
                      held, [&] { return maps(opened, own_plain); }, "a map read with no query"),
                  mapped);
        // The texts' reads and the orders' each on a connection of their own: held back, both wait
        // (one that did not would answer before what it reads is there).
        store::Store own_texts = store::open_store(lb.temp.path, lb.storage, lb.projection);
        store::Store own_orders = store::open_store(lb.temp.path, lb.storage, lb.projection);
        std::future<std::string> texts =
            std::async(std::launch::async, [&] { return search_reads(opened, own_texts, chosen, true); });
        std::future<std::string> orders =
            std::async(std::launch::async, [&] { return search_reads(opened, own_orders, chosen, false); });
        EXPECT_EQ(texts.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
        EXPECT_EQ(orders.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
        held.release();
        EXPECT_EQ(texts.get() + orders.get(), searched);
    }
    HeldLogIndex opened;
    {
        HeldSearch held;
        opened.catch_up(lb.store);
        ASSERT_TRUE(opened.from_record());
        projection::append_events(lb.store, worked(3, 700), {}, lb.projection);
        std::thread saver([&] { opened.catch_up(lb.store); });
        held.release();
        saver.join();
    }
    built.catch_up(lb.store);
    ASSERT_EQ(opened.size(), built.size());
    EXPECT_EQ(both(opened), both(built));
    EXPECT_EQ(time_reads(opened, lb.store), time_reads(built, lb.store));
}

// An opening a few changes past its record (contacts new, edited to another call, start, band
// and locator, one trashed, one given back) also puts its search texts, its orders but the one by
// time and its statistics together behind it: the pages by time and the statistics answer before
// the texts are in, a plain search looks in the texts as they were changed, what reads the rest
// answers as the built index, and a save after waits for it and is taken in once.
TEST(IndexOpening, PastItsRecordTheTextsAndOrdersPutTogetherBehindItAnswerAsTheBuiltIndex) {
    Logbook lb;
    const std::vector<model::Qso> contacts = worked(300, 0);
    const std::vector<Uuid> ids = projection::append_events(lb.store, contacts, {}, lb.projection);
    auto change = [&](const Uuid& id, const std::function<std::optional<model::Qso>(model::Qso)>& edit) {
        const auto view = projection::get_view(lb.store, id);
        const std::optional<model::Qso> q = edit(view.variants[0].change.qso);
        projection::apply_qso_change(lb.store, id, q ? store::Change::put(*q) : store::Change::deletion(),
                                     {view.variants[0].head}, lb.projection);
    };
    change(ids[40], [](model::Qso) { return std::nullopt; });
    HeldLogIndex built;
    built.catch_up(lb.store);  // leaves its record at this state
    ASSERT_FALSE(built.from_record());
    projection::append_events(lb.store, worked(4, 700), {}, lb.projection);
    change(ids[3], [](model::Qso q) {
        q.call = "ZZ9ZZ";
        return q;
    });
    change(ids[5], [](model::Qso q) {
        q.start_utc = "2020-01-01T00:00:00Z";
        q.band = "2m";
        return q;
    });
    change(ids[6], [](model::Qso q) {
        q.gridsquare = "CC33";
        return q;
    });
    change(ids[10], [](model::Qso q) {
        q.gridsquare.clear();
        return q;
    });
    change(ids[12], [](model::Qso) { return std::nullopt; });
    {
        const auto view = projection::get_view(lb.store, ids[40]);
        projection::apply_qso_change(lb.store, ids[40], store::Change::restore(contacts[40]), {view.variants[0].head},
                                     lb.projection);
    }
    built.catch_up(lb.store);
    const std::vector<Uuid> chosen = {ids[3], ids[5], ids[12], ids[40], ids[250], lb.ids[0]};
    auto both = [&](const LogIndex& index) {
        return search_reads(index, lb.store, chosen, true) + search_reads(index, lb.store, chosen, false);
    };
    auto plain = [&](const LogIndex& index, store::Store& store) {
        store::Transaction tx(store.connection(), store::Transaction::Begin::Deferred);
        std::string out;
        for (const char* query : {"zz9", "dl3", "cc33"})
            out +=
                json::sorted(index.rows(store.connection(), RowsRequest{.limit = 1000, .filter = {.query = query}}, {})) + "\n";
        return out;
    };
    const std::string by_time = time_reads(built, lb.store), searched = both(built), plainly = plain(built, lb.store),
                      statistics = statistics_reads(built, lb.store);
    ASSERT_NE(plainly.find(ids[3].str()), std::string::npos);
    HeldLogIndex opened;
    {
        HeldSearch held;
        opened.catch_up(lb.store);
        ASSERT_TRUE(opened.from_record());
        ASSERT_EQ(opened.size(), built.size());
        EXPECT_EQ(time_reads(opened, lb.store), by_time);
        EXPECT_EQ(statistics_reads(opened, lb.store), statistics);
        store::Store own = store::open_store(lb.temp.path, lb.storage, lb.projection);
        EXPECT_EQ(answered_while_held(
                      held, [&] { return plain(opened, own); }, "a plain search"),
                  plainly);
        // Held back, what reads the orders waits (one that did not would answer from orders not
        // yet put in).
        std::future<std::string> orders =
            std::async(std::launch::async, [&] { return search_reads(opened, own, chosen, false); });
        EXPECT_EQ(orders.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
        held.release();
        EXPECT_EQ(search_reads(opened, lb.store, chosen, true) + orders.get(), searched);
    }
    change(ids[7], [](model::Qso q) {
        q.call = "AA1AA";
        return q;
    });
    built.catch_up(lb.store);
    opened.catch_up(lb.store);
    EXPECT_EQ(both(opened), both(built));
    EXPECT_EQ(time_reads(opened, lb.store), time_reads(built, lb.store));
    // Opened past its record again, with a save made while the work behind it is held.
    HeldLogIndex again;
    {
        HeldSearch held;
        again.catch_up(lb.store);
        ASSERT_TRUE(again.from_record());
        change(ids[8], [](model::Qso q) {
            q.call = "AA2AA";
            q.gridsquare = "DD44";
            return q;
        });
        std::thread saver([&] { again.catch_up(lb.store); });
        held.release();
        saver.join();
    }
    built.catch_up(lb.store);
    EXPECT_EQ(both(again), both(built));
    EXPECT_EQ(time_reads(again, lb.store) + statistics_reads(again, lb.store),
              time_reads(built, lb.store) + statistics_reads(built, lb.store));
}

}  // namespace
}  // namespace vantrel::log_index

namespace vantrel::log_index {
namespace {

// An index read back at the state its record names reads its statistics back behind its
// opening: the pages answer before they are read back, a statistics read waits for them and
// answers as the built index, and a save made then waits too and is counted once.
TEST(IndexOpening, TheStatisticsReadBehindItAnswerAsTheBuiltIndex) {
    Logbook lb;
    projection::append_events(lb.store, worked(300, 0), {}, lb.projection);
    HeldLogIndex built;
    built.catch_up(lb.store);
    const std::string pages = page_reads(built, lb.store), figures = statistics_reads(built, lb.store);
    {
        HeldLogIndex opened;
        HeldTally held;
        opened.catch_up(lb.store);
        ASSERT_TRUE(opened.from_record());
        // The statistics' read starts first, on a connection of its own; the pages answer
        // meanwhile.
        store::Store own = store::open_store(lb.temp.path, lb.storage, lb.projection);
        std::string read;
        std::thread reader([&] { read = statistics_reads(opened, own); });
        EXPECT_EQ(page_reads(opened, lb.store), pages);
        held.release();
        reader.join();
        EXPECT_EQ(read, figures);
    }
    HeldLogIndex opened;
    {
        HeldTally held;
        opened.catch_up(lb.store);
        ASSERT_TRUE(opened.from_record());
        projection::append_events(lb.store, worked(3, 7000), {}, lb.projection);
        // The save is taken in on a connection of its own while the built index takes it in.
        store::Store own = store::open_store(lb.temp.path, lb.storage, lb.projection);
        std::thread saver([&] { opened.catch_up(own); });
        built.catch_up(lb.store);
        EXPECT_NE(page_reads(built, lb.store), pages);
        held.release();
        saver.join();
    }
    EXPECT_EQ(statistics_reads(opened, lb.store), statistics_reads(built, lb.store));
    EXPECT_EQ(table_reads(opened, lb.store), table_reads(built, lb.store));
}

}  // namespace
}  // namespace vantrel::log_index

namespace vantrel::log_index {
namespace {

// A record damaged where its check does not look, opened at the state it names: the pages by
// time answer as the built index, the read that waits for the damaged part says what is wrong in
// its own language, and the next catch-up builds the index anew.
TEST(IndexOpening, ARecordUnsoundBehindItsCheckIsSaidByTheReadThatWaits) {
    struct Case {
        RecordDamage::Kind kind;
        const char* english;
        const char* polish;
    };
    const Case cases[] = {
        {RecordDamage::Kind::ContactTwice, "the log index's record holds a contact twice",
         "zapis indeksu dziennika zawiera tę samą łączność dwa razy"},
        {RecordDamage::Kind::Statistics, "the log index's record holds statistics it cannot read",
         "zapis indeksu dziennika zawiera statystyki, których nie można odczytać"},
        {RecordDamage::Kind::Orders, "the log index's record holds orders that do not fit its contacts",
         "zapis indeksu dziennika zawiera kolejności, które nie pasują do jego łączności"},
    };
    for (const Case& c : cases)
        for (const Language language : {Language::English, Language::Polish}) {
            SCOPED_TRACE(c.english);
            Logbook lb;
            const std::vector<Uuid> ids = projection::append_events(lb.store, worked(40, 0), {}, lb.projection);
            HeldLogIndex built;
            built.catch_up(lb.store);
            const std::string pages = time_reads(built, lb.store);
            const std::string all = table_reads(built, lb.store);
            auto by_call = [&](const LogIndex& index) {
                store::Transaction tx(lb.store.connection(), store::Transaction::Begin::Deferred);
                return json::sorted(index.rows(lb.store.connection(), {.sort = RowsSort::Call, .limit = 1000}, {}));
            };
            const std::string called = by_call(built);
            damage_record(lb.store.connection(), {.kind = c.kind, .id = ids[3], .twin = ids[17]});
            HeldLogIndex opened;
            opened.catch_up(lb.store);
            ASSERT_TRUE(opened.from_record());
            // A contact given another's id shows it; the rest shows what the built index does.
            if (c.kind != RecordDamage::Kind::ContactTwice) {
                EXPECT_EQ(time_reads(opened, lb.store), pages);
            }
            // The locators' order damaged, a sort by call waits for its own order alone.
            if (c.kind == RecordDamage::Kind::Orders) {
                EXPECT_EQ(by_call(opened), called);
            }
            const MadeIn made_in(language);
            try {
                store::Transaction tx(lb.store.connection(), store::Transaction::Begin::Deferred);
                if (c.kind == RecordDamage::Kind::ContactTwice)
                    opened.rows(lb.store.connection(), {.filter = {.ids = {ids[3]}}}, {});
                else if (c.kind == RecordDamage::Kind::Statistics)
                    opened.statistics(lb.store.connection(), {}, statistics::Date{2025, 6, 1});
                else opened.rows(lb.store.connection(), {.filter = {.grid = "c"}}, {});
                ADD_FAILURE() << "the damage was not said";
            } catch (const Error& e) {
                EXPECT_EQ(e.message(), language == Language::English ? c.english : c.polish);
            }
            opened.catch_up(lb.store);
            EXPECT_FALSE(opened.from_record());
            EXPECT_EQ(table_reads(opened, lb.store), all);
        }
}

}  // namespace
}  // namespace vantrel::log_index

namespace vantrel::log_index {
namespace {

// A record of several pieces, read side by side with the statistics unpacked from its tail before
// the rest is in: the statistics answer as the built index's, and damaged ones are said by their
// read, as in a record of one piece.
TEST(IndexOpening, TheStatisticsOfARecordInPiecesAnswerAsTheBuiltIndex) {
    Logbook lb;
    std::vector<model::Qso> qsos = worked(4500, 0);
    // Long comments make the record several pieces long.
    for (size_t i = 0; i < qsos.size(); ++i) qsos[i].comment = std::string(4000, char('a' + i % 26)) + std::to_string(i);
    const std::vector<Uuid> ids = projection::append_events(lb.store, std::move(qsos), {}, lb.projection);
    HeldLogIndex built;
    built.catch_up(lb.store);
    {
        store::Statement pieces = lb.store.connection().prepare("SELECT count(*) FROM log_index_cache");
        ASSERT_TRUE(pieces.step());
        ASSERT_GE(pieces.integer(0), 4);
    }
    const std::string statistics = statistics_reads(built, lb.store);
    HeldLogIndex opened;
    opened.catch_up(lb.store);
    ASSERT_TRUE(opened.from_record());
    EXPECT_EQ(statistics_reads(opened, lb.store), statistics);
    EXPECT_EQ(table_reads(opened, lb.store), table_reads(built, lb.store));

    damage_record(lb.store.connection(), {.kind = RecordDamage::Kind::Statistics, .id = ids[3], .twin = ids[17]});
    HeldLogIndex damaged;
    damaged.catch_up(lb.store);
    ASSERT_TRUE(damaged.from_record());
    const MadeIn made_in(Language::English);
    try {
        store::Transaction tx(lb.store.connection(), store::Transaction::Begin::Deferred);
        damaged.statistics(lb.store.connection(), {}, statistics::Date{2025, 6, 1});
        ADD_FAILURE() << "the damage was not said";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "the log index's record holds statistics it cannot read");
    }
    damaged.catch_up(lb.store);
    EXPECT_FALSE(damaged.from_record());
    EXPECT_EQ(statistics_reads(damaged, lb.store), statistics);
}

}  // namespace
}  // namespace vantrel::log_index
