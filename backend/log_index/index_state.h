#pragma once
// The log reads' index of a logbook: what the contact table, its map and statistics, the entry
// screen's history and marks need of every contact, kept in memory in a compact form and
// brought up to date from the store's change feed by what changed.
//
// Each contact is one entry (its place is fixed for the life of the index). The table's four
// sort orders are counted orders whose blocks count their entries per cell, a cell being one
// combination of what the table's facets and flags look at (page, band, mode, profile, its
// name, confirmation, news); a page with facet filters is then found by counts rather than by
// a pass over the log, and the facets come from the cells' counts. The news of every contact
// is kept as, per news key, the contacts holding it in time order: a contact has a kind of news
// when it is the first of its key. The statistics of the whole log, the map's stations, the
// history by station and country, and the reference counts are running counts beside them.
//
// Views are not held decoded: a reply reads the texts of the rows it returns from the store,
// in the same read transaction as the index was found current in. A build leaves a compact
// record of its entries in the logbook's file, which the next opening reads back instead of
// decoding every view (log_index_record.cpp); at every state it reaches it also keeps there
// the table's first page, which an opening answers from while the index is built behind it.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/uuid.h"
#include "json/value.h"
#include "log_index/counted_order.h"
#include "log_index/index_entries.h"
#include "log_index/held_index.h"
#include "log_index/log_index.h"
#include "log_index/log_index_arrivals.h"
#include "log_index/log_news.h"
#include "log_index/log_query.h"
#include "log_index/map_squares.h"
#include "log_index/opening_page.h"
#include "log_index/query_column.h"
#include "log_index/text_table.h"
#include "log_index/view_text.h"
#include "model/qso.h"
#include "statistics/tally.h"
#include "store/presets.h"
#include "store/projection_port.h"
#include "store/service_records.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "store/view.h"

namespace vantrel::log_index {

// Installs the trigger that keeps the lineage, once per file; a file that cannot be written is
// left without (its records are then never read back).
void ensure_log_index_lineage(store::Connection& connection);

// Views a catch-up from the stored record may read before the record is written anew.
inline constexpr size_t kRecordLag = 10000;

// A room made aligned to the system's large pages, freed as it was made.
struct FreeLargeRoom {
    void operator()(std::byte* room) const;
};
using LargeRoom = std::unique_ptr<std::byte[], FreeLargeRoom>;

// The whole index in memory, behind LogIndex's face; only the index's own files see it.
class IndexState {
public:
    IndexState();
    IndexState(const IndexState&) = delete;
    IndexState& operator=(const IndexState&) = delete;
    using Progress = HeldLogIndex::Progress;
    using Station = LogIndex::Station;
    using MapLayoutCounts = HeldLogIndex::MapLayoutCounts;

    // What LogIndex's face offers, said there.
    bool built() const { return built_; }
    bool current(const LogIndexStamp& stamp) const { return built_ && stamp == stamp_; }
    void catch_up(store::Store& store, const std::atomic<bool>* stop = nullptr, const Progress& progress = {});
    bool take_in(const LogIndexStamp& before, const LogIndexStamp& after, LogIndexArrivals arrivals);
    json::Value rows(store::Connection& connection, const RowsRequest& request, const std::vector<store::Preset>& presets) const;
    // The page found for a request, before its texts are read (the rows reply, the opening page).
    RowsPageParts rows_parts(store::Connection& connection, const RowsRequest& request) const;
    json::Value map_rows(store::Connection& connection, const MapRowsRequest& request) const;
    json::Value statistics(store::Connection& connection, const StatisticsRequest& request, statistics::Date today) const;
    json::Value log_stats(std::string_view day) const;
    Station station(store::Connection& connection, std::string_view main_call) const;
    std::map<std::pair<std::string, std::string>, std::pair<uint64_t, uint64_t>> country_slots(std::string_view entity) const;
    uint64_t reference_count(std::string_view program, std::string_view code) const;
    std::vector<uint32_t> filtered_live(store::Connection& connection, const LogFilter& filter) const;
    std::vector<uint32_t> entries_of(const std::vector<Uuid>& ids) const;
    std::vector<store::QsoView> views_of(store::Connection& connection, const std::vector<uint32_t>& items) const;
    std::vector<std::string> import_keys() const;
    std::vector<uint32_t> trashed() const;
    std::vector<uint32_t> newest_live(size_t n, const std::function<bool(const Uuid&)>& skip) const;
    std::vector<std::pair<Uuid, model::Qso>> contest_contacts(store::Connection& connection) const;
    std::vector<std::string> news_against_log(const model::Qso& qso) const;
    uint64_t todays_with_own(std::string_view day, std::string_view program, std::string_view code) const;
    uint64_t todays_in_activation(std::string_view day, std::string_view call, const std::vector<model::Reference>& own) const;
    size_t size() const { return entries_.size(); }
    uint64_t builds() const { return builds_; }
    bool from_record() const { return from_record_; }
    uint64_t taken_in() const { return taken_in_; }
    void refresh_map() const;
    MapLayoutCounts map_layout_counts() const;
    // What an index read back from its record puts together behind its catch-up (below), started.
    // Its map's stations are left for the first read that waits for them (what reads the map),
    // which counts them then; a change meanwhile leaves them alone. A failure to count them is
    // thrown by every wait.
    void lay_out_stations_behind();
    void await_stations() const;
    // What the whole map's reads (no query, no bands) wait for: the map laid out by the count, or
    // else the stations.
    void await_map() const;
    // Whether they are still left so, and no count of them begun: a change then need not wait
    // for them.
    bool stations_uncounted() const;
    // After a change, the stations still left for their first read take the entries as they are.
    void defer_stations();
    // The world's squares alone (squares only; no query, bands or area) while the map's stations
    // are still counted behind an opening: tallied straight from the entries, as the stations
    // would answer once counted. Nothing once they are, or when they are few enough to be listed.
    std::optional<json::Value> squares_before_stations(const MapRowsRequest& request) const;
    // Whether the read needs no more than the world's squares: none of the search texts.
    static bool world_squares_alone(const MapRowsRequest& request);
    // Likewise the history by station and country, the log's counts and the reference counts:
    // what the table's reads never look at, counted behind the catch-up beside the stations.
    void await_counts() const;
    // Likewise the entries by id of an index read back at the state its record names: the table's
    // pages, searches and sorts never look an id up. Filled beside the stations; whatever finds an
    // entry by its id, or changes anything, waits for them. A contact held twice is thrown by every
    // wait.
    void await_ids() const;
    // And the statistics of an index read back at the state its record names, unpacked from it on
    // a thread of their own while the rest is read and after: what reads them, or changes
    // anything, waits for them; a record whose statistics cannot be read is thrown by every wait.
    void await_tally() const;
    // Likewise the search texts, and the orders but the one by time, of an index read back at the
    // state its record names: the first pages by time never look at them, and they are put
    // together behind its opening, side by side. A plain search meanwhile looks in the record's
    // own texts; other searches wait for the texts, a sort for its own order, a locator's filter
    // for the locators' order, and every change for all of them; a record the orders do not fit
    // is thrown by every wait for an order that does not.
    void await_search() const;
    void await_orders() const;
    void await_order(RowsSort sort) const;
    void await_grid_order() const;
    // The next catch-up builds the index from the views, not from the record kept in the file.
    void refuse_record() { record_refused_ = true; }
    // Where a read of the map says it has come (want_log_map): a record read back then has its
    // map's stations counted as soon as its entries are in, and the map laid out, before what is
    // put together behind the opening for the table (count_stations_now).
    void watch_map_wanted(const std::atomic<bool>* wanted) { map_wanted_ = wanted; }

private:
    struct Cell {
        Page page = Page::Active;
        bool contact = false, confirmed = false, news = false;
        uint32_t band = kNoText, mode = kNoText, activity = kNoText, name = kNoText;
        uint64_t count = 0;
        std::set<int64_t> named;  // rowids of its contacts, when the cell has a name
        using Key = std::tuple<Page, bool, bool, bool, uint32_t, uint32_t, uint32_t, uint32_t>;
        Key key() const { return {page, contact, confirmed, news, band, mode, activity, name}; }
    };
    struct SortTraits {
        const IndexState* index = nullptr;
        RowsSort sort = RowsSort::Time;
        bool less(uint32_t a, uint32_t b) const { return index->row_less(sort, a, b); }
        uint32_t cell(uint32_t item) const { return index->entries_[item].cell; }
    };
    struct GridTraits {
        const IndexState* index = nullptr;
        bool less(uint32_t a, uint32_t b) const { return index->grid_less(a, b); }
        uint32_t cell(uint32_t) const { return 0; }
    };
    using Order = CountedOrder<SortTraits>;
    struct StationKey {
        uint32_t call = kNoText, grid = kNoText;
    };
    struct StationLess {
        const TextTable* texts = nullptr;
        bool operator()(const StationKey& a, const StationKey& b) const;
    };

    static std::string reference_key(std::string_view program, std::string_view code);
    bool row_less(RowsSort sort, uint32_t a, uint32_t b) const;
    bool grid_less(uint32_t a, uint32_t b) const;
    std::string_view sort_text(RowsSort sort, const LogEntry& e) const;
    const Order& order(RowsSort sort) const { return orders_[static_cast<size_t>(sort)]; }
    Order& order(RowsSort sort) { return orders_[static_cast<size_t>(sort)]; }

    // Texts parsed per range below which a thread is not worth it.
    static constexpr size_t kParseRange = 2048;

    void reset();
    // Room for `more` entries beyond those held, made at once when it is lacking (and then at
    // least half as much again, so that entries coming one by one do not move every time).
    void make_room(size_t more);
    // Takes in what changed since the index's stamp; returns how many views it read. It reads
    // the changed rows into their entries, then applies what they changed.
    size_t follow(store::Connection& connection, const LogIndexStamp& stamp);
    struct Changes;
    Changes read_changes(store::Connection& connection, const LogIndexStamp& stamp);
    size_t apply_changes(store::Connection& connection, const LogIndexStamp& stamp, Changes read);
    // The record kept in the logbook's file (log_index_record.cpp): written after a build,
    // read in place of one when it was made at a state the change feed can follow to `now`.
    std::string snapshot_text() const;
    bool load_snapshot(store::Connection& connection, const LogIndexStamp& now);
    void save_snapshot(store::Connection& connection) const;
    // The opening page of the index's state, written over the one kept before.
    void save_opening_page(store::Connection& connection) const;
    // Throws when a build was asked to stop.
    void check_stop() const;
    void build_orders();
    // The orders' items sorted, the grid's last (reading only the entries and texts), and the
    // orders given them.
    std::vector<std::vector<uint32_t>> sort_orders() const;
    void assign_orders(std::vector<std::vector<uint32_t>>& sorted);
    // What an entry takes from its view, worked out away from the index (on the threads of a large
    // catch-up, or while an append writes its views); committing it only numbers its texts.
    struct Prepared {
        Uuid id;
        Page page = Page::Active;
        bool live = false, contact = false, plain = true, qrz = false, contest = false;
        uint8_t channels = 0;
        uint32_t text_size = 0;
        std::string start, grid, call, mode, band_sort, band_key, mode_key, activity, query, station;
        std::optional<std::string> activity_name, remembered;
        std::string main_call, group, mode_upper;
        std::optional<std::string> entity, station_grid;
        std::vector<std::string> reference_keys;
        std::vector<std::pair<std::string, std::string>> own_references;
        ContactNewsKeys news;
        std::string tally;  // packed_contribution
    };
    friend class LogIndexArrivals;
    using ReceiptLookup = std::unordered_map<Uuid, const store::qrz::Receipt*, UuidHash>;
    static Prepared prepare(const store::QsoView& view, const std::optional<model::Qso>& remembered, std::string_view stored_text,
                            int64_t rowid, const ReceiptLookup& receipts);
    void commit(uint32_t item, Prepared&& prepared);
    void detach(uint32_t item);
    void attach(uint32_t item);
    // Without `count_statistics`, the statistics are left as they are (read back with the record).
    // Without `stations`, the map's stations are left for add_stations.
    void attach_all(const std::vector<uint32_t>& items, const std::function<void()>& news = {},
                    const std::function<void()>& meanwhile = {}, bool count_statistics = true, bool stations = true);
    // An index read back from its record put together as a first build puts it: its news
    // joined, then the cells, while the stations, the running counts, the statistics (unless
    // the record kept them) and the orders' sorting go on beside them; the orders then take
    // their cells.
    void assemble_whole(const std::vector<uint32_t>& items, bool count_statistics = true, bool stations = true);
    // The news of the live entries among `items` put in at once, into an index that holds no
    // news yet: each key's holders in time order, as apply_joining leaves them.
    void join_all_news(const std::vector<uint32_t>& items);
    // Entries whose news keys have joined go into the orders and counts, whole (as a first
    // build) or one by one; then the others whose news they moved (`affected`) change cells.
    void attach_batch(const std::vector<uint32_t>& items, bool whole, std::vector<uint32_t>& affected);
    void count_live(const LogEntry& e, uint32_t item, int64_t n);
    // Its three parts, each touching counts of its own: an opening counts them side by side.
    void count_by_station(const LogEntry& e, uint32_t item, int64_t n);
    void count_by_country(const LogEntry& e, int64_t n);
    void count_in_log(const LogEntry& e, uint32_t item, int64_t n);
    void recell(uint32_t item);
    uint32_t cell_of(const LogEntry& e);
    void news_leave(uint32_t item, std::unordered_map<uint32_t, std::vector<uint32_t>>& leaving);
    void news_join(uint32_t item, std::unordered_map<uint32_t, std::vector<uint32_t>>& joining);
    void apply_leaving(std::unordered_map<uint32_t, std::vector<uint32_t>>& leaving, std::vector<uint32_t>& affected);
    void apply_joining(std::unordered_map<uint32_t, std::vector<uint32_t>>& joining, std::vector<uint32_t>& affected);
    bool news_less(uint32_t a, uint32_t b) const;
    bool first_of(uint32_t key, uint32_t item) const;
    std::vector<std::string> news_kinds(const LogEntry& e) const;
    std::vector<uint32_t> todays(std::string_view day) const;
    std::optional<std::string> earliest_live() const;
    std::string view_text(store::Connection& connection, const LogEntry& e) const;
    // The texts of many entries, read in the order of their rows.
    std::vector<std::string> view_texts(store::Connection& connection, const std::vector<uint32_t>& items) const;
    void fetch_texts(store::Connection& connection, const std::vector<uint32_t>& items, size_t begin, size_t end,
                     std::vector<std::string>& texts) const;
    // The live (or row) contact of an entry read back from the store, for the rare needle the
    // query column cannot answer.
    std::optional<model::Qso> stored_contact(store::Connection& connection, uint32_t item) const;
    bool needle_holds(store::Connection& connection, uint32_t item, const std::string& needle) const;
    template <class Visit>
    void each_needle_hit(store::Connection& connection, const std::string& needle, Visit&& visit) const;
    void count_station(const LogEntry& e, int64_t n);
    // The map's counts of the live entries among `items`: their stations, squares and bands.
    // With `laid_out`, a count into an empty map asked for its layout (layout_asked_) also lays
    // the whole map out from the stations' rows before putting the stations into their own map,
    // and says so through it.
    void add_stations(const std::vector<uint32_t>& items, std::promise<bool>* laid_out = nullptr);
    struct LocatedContact {
        uint64_t key;  // call's rank << 32 | locator's rank
        uint32_t item;
        uint8_t channels;
        bool operator<(const LocatedContact& o) const { return key != o.key ? key < o.key : item < o.item; }
    };
    // The squares of the locators a count meets: `square_of` holds one number a text used (by
    // its rank among `used`, the texts used in byte order), kLocatorToNumber for each locator
    // met, and is given each of those its square's number among the squares returned.
    static constexpr uint32_t kNotLocator = UINT32_MAX, kLocatorToNumber = UINT32_MAX - 1;
    struct SquareCount;
    std::vector<SquareCount*> number_squares(const std::vector<uint32_t>& used, std::vector<uint32_t>& square_of);
    // Into an empty map: the stations' rows and their squares' counts first (kept for the next
    // layout), the layout itself where `laid_out` asks for it, then the stations' own map.
    void add_whole_map(const std::vector<LocatedContact>& located, const std::vector<uint32_t>& used,
                       std::promise<bool>* laid_out);

    bool built_ = false;
    bool from_record_ = false;
    const std::atomic<bool>* stop_ = nullptr;
    const Progress* progress_ = nullptr;
    std::optional<LogIndexStamp> opening_stamp_;  // of the opening page last written
    uint64_t builds_ = 0;
    uint64_t taken_in_ = 0;
    LogIndexStamp stamp_;
    TextTable texts_;
    std::vector<LogEntry> entries_;
    // The rooms an opening laid the entries' blocks out in, a few large ones a decoding thread;
    // a block changed since is held on its own, and the room keeps what it had until the index goes.
    std::vector<std::vector<LargeRoom>> block_rooms_;  // a decoding thread's each
    EntryIds by_id_{&entries_};
    std::vector<Cell> cells_;
    std::map<Cell::Key, uint32_t> cell_ids_;
    std::vector<Order> orders_;
    CountedOrder<GridTraits> grid_order_;
    QueryColumn query_;
    std::unordered_map<uint32_t, std::string> remembered_;  // trash entries: their content's reply text
    // News: per key, the live contacts holding it in time order.
    std::unordered_map<uint32_t, std::vector<uint32_t>> holders_;
    // Marks.
    std::map<Uuid, store::qrz::Receipt> receipts_;
    std::set<Uuid> proof_contacts_, file_confirmed_;
    // Running counts of the live contacts.
    statistics::Tally tally_;
    std::string home_;
    uint64_t live_ = 0;
    // The stations' nodes from pools of their own: hundreds of thousands of them, each taken from
    // a heap that the opening had just cut up took a third of the stations' count.
    std::pmr::unsynchronized_pool_resource station_nodes_;
    std::pmr::map<StationKey, std::vector<uint32_t>, StationLess> stations_;
    // The located live contacts by square (map_square_of): contacts, stations, and contacts per
    // confirmation channel (bit i of the channels), so that a square's channels follow removals.
    struct SquareCount {
        uint64_t contacts = 0, stations = 0;
        std::array<uint64_t, 5> channels{};
    };
    std::unordered_map<std::string, SquareCount> squares_;
    void count_square(std::string_view grid, uint8_t channels, int64_t n, bool station);
    // The unfiltered map as laid out last, while no station changed since (fresh): its stations
    // flat in key order with their squares' numbers, its squares, and the whole world's reply
    // lists. Once a reply has asked for them, a change lays them out again straight away, so that
    // the reads after a change find them ready. Readers share the index: the mutex is over them.
    struct MapStationRow {
        uint32_t call = kNoText, grid = kNoText, square = 0;
        uint8_t channels = 0;
        uint64_t count = 0;
        bool listed = false;  // in the whole world's lists as last written
    };
    // A station as an area's read writes it, beside its square's others: the read does not
    // reach into the layout's rows, which lie all over a large log's memory.
    struct SquareMember {
        uint32_t row = 0;    // the station's place in the layout's key order
        uint32_t count = 0;  // saturated: no station is worked four thousand million times
        // Where its call and its locator, each quoted as the reply has it, lie side by side in
        // the squares' own texts; kTextsUnwritten until an area lists it.
        uint32_t text_at = 0;
        uint16_t call_size = 0, grid_size = 0;
        uint8_t channels = 0;
    };
    // The whole world's lists of a run of neighbouring stations, so that a change writes again
    // only the runs holding a station it touched or one that the cut now takes or leaves.
    struct MapPiece {
        uint32_t rows = 0;
        bool dirty = true;
        std::string calls, channels, counts, grids;
    };
    // The squares member's lists of a run of neighbouring squares, written again only when one
    // of its squares changed.
    struct SquarePiece {
        bool dirty = true;
        std::string channels, counts, grids, stations;
    };
    // A station in its square's ranking for the world's cut: most worked first, equal counts in
    // key order.
    struct RankedStation {
        uint64_t count = 0;
        StationKey key;
    };
    struct MapLayout {
        std::vector<MapStationRow> stations;
        std::vector<std::string> squares;        // by number, in byte order
        std::vector<SquareCount> counts;         // by number
        std::string squares_text;                // the reply's squares member
        std::vector<SquarePiece> square_pieces;  // its lists by runs of squares, in order
        std::string world_lists;                 // the reply's station lists for the whole world, and
        uint64_t world_omitted = 0;              // the stations they leave out
        std::vector<MapPiece> pieces;            // the world's lists by runs of stations, in order
        // While the world's lists are cut (more stations than a reply lists): each square's
        // stations ranked, the first `share` of each listed; how many that lists, and how many
        // squares hold more, tell whether a change moved the share.
        bool cut = false;
        size_t share = 0;
        uint64_t within_share = 0, above_share = 0;
        std::vector<std::vector<RankedStation>> ranked;  // by square number
    };
    // What a layout that followed the changes touched: each changed station as it was laid out
    // (its square's number as the squares are now, kGoneSquare when that square went, and its
    // count) and as it is now; the squares whose counts changed, unless squares came or went.
    static constexpr uint32_t kGoneSquare = UINT32_MAX;
    struct StationMove {
        StationKey key;
        std::optional<std::pair<uint32_t, uint64_t>> was;
        std::optional<MapStationRow> now;
    };
    struct MapChanges {
        std::vector<StationMove> stations;
        bool squares_renumbered = false;
        std::vector<uint32_t> squares;
    };
    void lay_out_whole_map() const;
    // The stations and squares laid out from the whole log, and only those of the stations that
    // changed since, so that a save's layout is not the whole log's sorting and lookups again.
    void lay_out_stations_afresh() const;
    // The stations as a whole count of an empty map left them, in key order, each with its
    // square (counted_squares_) and the rest of its row, while no station has changed since:
    // what the next layout takes rather than walking the map and the contacts again.
    mutable std::vector<MapStationRow> counted_stations_;
    mutable std::vector<const SquareCount*> counted_squares_;
    void drop_counted_stations() const;
    MapChanges follow_station_changes() const;
    // A station's row: its square's number among `squares`, its contacts' count and channels.
    MapStationRow map_station_row(const StationKey& key, const std::vector<uint32_t>& members,
                                  const std::vector<std::string>& squares) const;
    // The same with its square's number known.
    MapStationRow map_station_row(const StationKey& key, const std::vector<uint32_t>& members, uint32_t square) const;
    // The stations changed since the last layout (as keys, repeats and all), while they are few
    // enough to follow one by one; until the first layout, and once they are many, the next one
    // lays the stations out afresh.
    void note_station_change(const StationKey& key);
    mutable std::vector<StationKey> station_changes_;
    mutable bool stations_afresh_ = true;
    // The whole world's reply (no query, no bands, no area) from the laid-out map; under its lock.
    // `squares_alone`: without its stations, all of them counted as omitted.
    std::string whole_world_reply(bool squares_alone = false) const;
    // The same reply of the squares alone, written from their counts without a layout.
    std::string squares_alone_reply() const;
    // And from the entries, before the stations are counted ("" when they are few enough to be
    // listed); made once per opening, under its lock.
    std::string tally_squares_from_entries() const;
    mutable std::mutex early_squares_mutex_;
    mutable std::optional<std::string> early_squares_;
    // The whole log's contacts on the map by band, and those without a locator.
    struct MapTotals {
        std::map<std::string, uint64_t> band_counts;
        uint64_t total = 0, unlocated = 0;
    };
    MapTotals whole_log_map_totals() const;
    // The reply's text from its parts, its members in ascending key order.
    static std::string map_reply_text(const std::map<std::string, uint64_t>& band_counts, std::string_view lists,
                                      uint64_t omitted, std::string_view squares, uint64_t total, uint64_t unlocated);
    // Any change of the index drops the prepared reply before it changes anything.
    void drop_ready_reply();
    // The reply's squares member and station lists for stations in key order (those outside
    // `area` left out, the rest cut to the cap of the world or of an area), squares by number.
    static std::string squares_member(const std::vector<std::string>& names, const std::vector<SquareCount>& counts);
    std::string station_lists(const std::vector<MapStationRow>& stations, const std::vector<std::string>& squares,
                              const MapArea& area, uint64_t& omitted) const;
    // The same for the whole log's stations as laid out, within `area`.
    std::string area_lists(const MapArea& area, uint64_t& omitted) const;
    // The reply's station lists of the stations at `listed`, in that order.
    std::string lists_text(const std::vector<MapStationRow>& stations, const std::vector<uint32_t>& listed) const;
    // The same for the members of an area's squares, in the order given.
    std::string members_text(const std::vector<SquareMember>& listed) const;
    // The stations grouped by square for the reads of an area, from the layout.
    void group_square_members() const;
    static constexpr uint32_t kTextsUnwritten = UINT32_MAX;
    void write_member_texts(SquareMember& m) const;
    // The places of the stations listed, in order, and how many in the area are left out.
    static std::vector<uint32_t> listed_rows(const std::vector<MapStationRow>& stations, const std::vector<std::string>& squares,
                                             const MapArea& area, uint64_t& omitted);
    void append_station(const MapStationRow& row, std::string& calls, std::string& channels, std::string& counts,
                        std::string& grids) const;
    // The world's lists from its pieces, those marked or whose stations the cut takes or leaves
    // now written again. With the changes a layout followed, the cut is picked again only in the
    // squares they touched (and, where the share moved, at every square's edge).
    void write_world_lists(const MapChanges* changes) const;
    // The world's cut picked from every station, and the ranking the next changes follow; and the
    // cut after `moves` from that ranking, false when it is to be picked afresh (the cut begins or
    // ends, or the ranking is not as laid out). Both mark each station they list or unlist
    // through `touch`, with its place.
    void cut_world_afresh(const std::function<void(size_t)>& touch) const;
    bool follow_world_cut(const std::vector<StationMove>& moves, const std::function<void(size_t)>& touch) const;
    // The squares member from its pieces, those holding a changed square written again; all of
    // them without the changes, or when squares came or went.
    void write_squares_text(const MapChanges* changes) const;
    mutable std::mutex whole_map_mutex_;
    mutable MapLayout whole_map_;
    mutable bool whole_map_fresh_ = false, whole_map_wanted_ = false;
    // The whole world's reply written after the last change, for the first such read after it:
    // handing it over spares that read a copy of its megabytes, which right after a save come
    // from memory the save's own work pushed out of the processor's caches. Under the same lock.
    mutable std::optional<std::string> ready_world_;
    // Layouts that found the pieces or the ranking not as the changes should have left them, and
    // picked them afresh instead (no reply shows it: the tests do); and whole cuts picked afresh.
    mutable uint64_t map_repairs_ = 0, world_cuts_ = 0;
    // Layouts of the whole map so far, and the stations grouped by square (each square's from
    // `square_starts_`, most worked first, equal counts in key order, with their counts) as the
    // layout numbered `square_members_layout_` left them, for the reads of an area: an area's
    // cut is then the first few of each of its squares, whatever the log holds. Under the map's
    // lock.
    mutable uint64_t map_layouts_ = 0, square_members_layout_ = UINT64_MAX;
    mutable bool grouped_in_layout_ = false;  // grouped afresh by the layout under way
    mutable std::vector<uint32_t> square_starts_;
    // The square numbered at each cell of the world (row by row from the south-west, kNoSquare
    // where none was worked), so that an area visits only its own cells; and the squares that
    // are no cell (fields), asked of the area by name.
    static constexpr uint32_t kNoSquare = UINT32_MAX;
    mutable std::vector<uint32_t> square_at_cell_;
    mutable std::vector<uint32_t> squares_off_cells_;
    mutable std::vector<SquareMember> square_members_;
    // The members' quoted texts in the members' order (a station that came since the grouping
    // at the end): an area's read copies them from the few hundred kilobytes of its own squares'
    // first stations rather than from the log's whole table of texts.
    mutable std::string square_texts_;
    std::unordered_map<uint32_t, uint64_t> map_bands_, unlocated_;  // by band key
    std::unordered_map<uint32_t, std::vector<uint32_t>> by_main_;
    std::unordered_map<uint32_t, std::map<std::pair<uint32_t, uint32_t>, std::pair<uint64_t, uint64_t>>> countries_;
    std::unordered_map<uint32_t, uint64_t> log_bands_, log_modes_;  // by band_sort, mode_upper
    std::unordered_map<uint32_t, uint64_t> reference_counts_;
    std::map<int64_t, uint32_t> contests_;  // by rowid
    // An index read back from its record is whole but for its map's stations, which the first
    // read that needs them counts (lay_out_stations_behind), so that the table's first reads do
    // not wait for them. Until then a change leaves them alone (the count takes the entries as
    // they are by then).
    std::atomic<bool> stations_deferred_{false};
    bool counts_deferred_ = false, ids_deferred_ = false;
    bool record_refused_ = false;
    // What puts the search texts and the other orders together, kept by load_snapshot until the
    // catch-up ends.
    std::function<void()> search_behind_, orders_behind_;
    // Meanwhile the changes the catch-up follows past the record go to the texts the column is
    // made from, and the orders but the one by time take the items it moved once each is in.
    std::function<void(uint32_t, std::string_view)> search_text_behind_;
    bool orders_pending_ = false;
    std::vector<uint32_t> moved_behind_;
    // Likewise the statistics' changes, taken into the statistics once they are read back.
    struct TallyChange {
        statistics::Contribution contribution;
        bool qrz = false, file = false;
        int n = 0;  // 1 in, -1 out
        void apply(statistics::Tally& tally) const;
    };
    bool tally_pending_ = false;
    std::vector<TallyChange> tally_behind_;
    void change_tally(const LogEntry& e, int n);
    bool order_in_front(size_t o) const;
    void note_moved(uint32_t item);
    void set_search_text(uint32_t item, std::string_view text);
    // The contacts' search texts as the record holds them, while their column is put together:
    // what a plain search looks in meanwhile (it keeps the record's bytes). Let go of once the
    // column is whole.
    mutable std::mutex early_query_mutex_;
    std::shared_ptr<const std::vector<std::string_view>> early_query_;
    std::shared_ptr<const std::vector<std::string_view>> early_query() const;
    mutable std::shared_future<void> search_ready_, orders_ready_;
    // Each order's own, by sort, the locators' last: set as each is put together.
    mutable std::array<std::shared_future<void>, 5> order_ready_;
    mutable std::shared_future<bool> ids_ready_, tally_ready_;  // false: the record did not hold them soundly
    mutable std::shared_future<void> counts_ready_;
    mutable std::shared_future<void> stations_ready_;
    mutable std::shared_future<bool> map_laid_out_;
    // Whether a read that lists stations asked for them (await_map, count_stations_now): a count
    // that the world's squares alone began lays nothing out.
    mutable std::atomic<bool> layout_asked_{false};
    // Whether a count of the stations left for their first read has begun (or is asked for), and
    // the thread counting them behind the map's first squares: last, so that it ends first.
    mutable std::atomic<bool> stations_claimed_{false};
    void count_stations_behind() const;
    // While a read of the map waits: the stations counted now on a thread of their own, then the
    // whole map laid out; what the opening puts together behind it for the table waits for them
    // (map_first_), as the map's read would wait for that work's share of the processors.
    const std::atomic<bool>* map_wanted_ = nullptr;
    bool map_wanted() const { return map_wanted_ && map_wanted_->load(); }
    void count_stations_now();
    std::shared_future<bool> map_first_;
    mutable std::future<void> stations_behind_;
};

// Holds back the map's stations, the counts and the ids behind them of every index read back from its
// record while it lives, so that a test can read such an index before they are counted. Not nested; not for production paths.
class HeldStations {
public:
    HeldStations();
    ~HeldStations();
    HeldStations(const HeldStations&) = delete;
    HeldStations& operator=(const HeldStations&) = delete;
    void release();
};

// Holds back the statistics of every index read back at the state its record names while it
// lives, so that a test can read such an index before they are read back from the record. Not
// nested; not for production paths.
class HeldTally {
public:
    HeldTally();
    ~HeldTally();
    HeldTally(const HeldTally&) = delete;
    HeldTally& operator=(const HeldTally&) = delete;
    void release();
};
// Where the statistics' read-back waits while a test holds it.
void wait_while_tally_held();

// Likewise the search texts and the orders but the one by time, apart from the rest, so that a
// test can read the first pages by time before they are put together.
class HeldSearch {
public:
    HeldSearch();
    ~HeldSearch();
    HeldSearch(const HeldSearch&) = delete;
    HeldSearch& operator=(const HeldSearch&) = delete;
    void release();
};
// A damage to the record kept in a logbook's file that its check does not see (the check is made
// again after it), so that a test can open an index whose record only its own reading finds
// unsound: `twin`'s id made `id`, the statistics made unreadable, the grid's order given an item
// beyond the contacts. Not for production paths.
struct RecordDamage {
    enum class Kind { ContactTwice, Statistics, Orders };
    Kind kind = Kind::ContactTwice;
    Uuid id, twin;
};
void damage_record(store::Connection& connection, const RecordDamage& damage);

// Thrown by the orders' work behind an opening when the record's orders do not fit its
// contacts; the read that waits for them says so in its own language.
struct OrdersUnfit {};

}  // namespace vantrel::log_index
