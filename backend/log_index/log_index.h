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
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/uuid.h"
#include "json/value.h"
#include "logbooks/state.h"
#include "model/qso.h"
#include "log_index/counted_order.h"
#include "log_index/log_news.h"
#include "log_index/query_column.h"
#include "log_index/map_squares.h"
#include "log_index/view_text.h"
#include "log_index/log_query.h"
#include "statistics/tally.h"
#include "store/presets.h"
#include "store/projection_port.h"
#include "store/service_records.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "store/view.h"

namespace vantrel::log_index {

inline constexpr uint32_t kNoText = UINT32_MAX;

// Distinct texts by number; a number once given keeps its text. Looked up for every text of
// every contact a build takes in: an open-addressed table of (hash, number) pairs.
class TextTable {
public:
    uint32_t id(std::string_view text);
    std::optional<uint32_t> find(std::string_view text) const;
    const std::string& text(uint32_t id) const { return texts_[id]; }
    // The text, or "" for kNoText.
    std::string_view view(uint32_t id) const { return id == kNoText ? std::string_view{} : std::string_view(texts_[id]); }
    size_t size() const { return texts_.size(); }

private:
    static uint64_t hash_of(std::string_view text);
    // The slot holding the text, or the empty slot where it would go.
    size_t slot_of(std::string_view text, uint64_t hash) const;
    void grow();

    std::deque<std::string> texts_;
    std::vector<uint64_t> slots_;  // 0: empty; else (hash's high 32 bits | 1) << 32 | number
};

enum class Page : uint8_t { Active = 0, Trash = 1, Conflicts = 2 };

// Confirmation channels, bit i for statistics::kChannels[i]: card, LoTW and eQSL by the
// contact's own fields, QRZ and file by the marks.
inline constexpr uint8_t kByFields = 1 | 2 | 4, kQrzMark = 8, kFileMark = 16;

// A text held in place when it is short, on the heap when not: a contact's start and locator
// fit in place, where a std::string took 32 bytes and kept the start on the heap besides.
template <size_t N>
class InlineText {
    static_assert(N >= 16 && N < 256);

public:
    InlineText() { bytes_[N - 1] = 0; }
    InlineText(const InlineText& other) : InlineText() { set(other.view()); }
    InlineText(InlineText&& other) noexcept {
        std::memcpy(bytes_, other.bytes_, N);
        other.bytes_[N - 1] = 0;
    }
    InlineText& operator=(const InlineText& other) {
        if (this != &other) assign(other.view());
        return *this;
    }
    InlineText& operator=(InlineText&& other) noexcept {
        if (this != &other) {
            release();
            std::memcpy(bytes_, other.bytes_, N);
            other.bytes_[N - 1] = 0;
        }
        return *this;
    }
    ~InlineText() { release(); }

    void assign(std::string_view text) {
        release();
        set(text);
    }
    std::string_view view() const {
        if (!far()) return {bytes_, static_cast<unsigned char>(bytes_[N - 1])};
        const char* data = nullptr;
        uint32_t size = 0;
        std::memcpy(&data, bytes_, sizeof data);
        std::memcpy(&size, bytes_ + sizeof data, sizeof size);
        return {data, size};
    }
    operator std::string_view() const { return view(); }
    size_t size() const { return view().size(); }
    bool empty() const { return view().empty(); }

private:
    static constexpr unsigned char kFar = 0xFF;  // in the last byte: the text is on the heap
    bool far() const { return static_cast<unsigned char>(bytes_[N - 1]) == kFar; }
    void set(std::string_view text) {
        if (text.size() < N) {
            std::memcpy(bytes_, text.data(), text.size());
            bytes_[N - 1] = static_cast<char>(text.size());
            return;
        }
        if (text.size() > UINT32_MAX) throw std::length_error("a text too long for the log index");
        char* data = new char[text.size()];
        std::memcpy(data, text.data(), text.size());
        const auto size = static_cast<uint32_t>(text.size());
        std::memcpy(bytes_, &data, sizeof data);
        std::memcpy(bytes_ + sizeof data, &size, sizeof size);
        bytes_[N - 1] = static_cast<char>(kFar);
    }
    void release() {
        if (!far()) return;
        char* data = nullptr;
        std::memcpy(&data, bytes_, sizeof data);
        delete[] data;
        bytes_[N - 1] = 0;
    }

    alignas(8) char bytes_[N];
};

// Two text numbers: a (program, code) of a contact's own reference, a (key, program) of its
// news references.
struct TextPair {
    uint32_t first = kNoText, second = kNoText;
};

// What a live contact holds of varying length, in one block of its own: its distinct remote
// reference keys, its own references, its news references, and its share of the running
// statistics in the index record's encoding (unpacked only where a count moves or a list of
// contacts is counted). Held as three vectors and a block apart they took some 100 bytes a
// contact more; the share held whole, with its texts on the heap, some 400.
class EntryBlock {
public:
    EntryBlock() = default;
    EntryBlock(std::span<const uint32_t> reference_keys, std::span<const TextPair> own_references,
               std::span<const TextPair> news_references, std::string_view tally);

    std::span<const uint32_t> reference_keys() const;
    std::span<const TextPair> own_references() const;
    std::span<const TextPair> news_references() const;  // (news key, program)
    statistics::Contribution unpack() const;
    // The share's encoding, as the index record writes a contribution.
    std::string_view tally_bytes() const;

private:
    struct Head {
        uint32_t keys = 0, own = 0, news = 0, tally = 0;
    };
    const Head* head() const { return reinterpret_cast<const Head*>(bytes_.get()); }
    // The head, then the keys, the own and the news references, then the share's bytes.
    std::unique_ptr<std::byte[]> bytes_;
};

// The share of `c` in the index record's encoding, as an EntryBlock holds it.
std::string packed_contribution(const statistics::Contribution& c);

// The news keys of one live contact, as numbers of the index's texts (kNoText: none); its
// news references are in its block.
struct EntryNewsKeys {
    uint32_t dxcc = kNoText, dxcc_band = kNoText, dxcc_mode = kNoText, grid = kNoText, grid_band = kNoText, zone = kNoText,
             state = kNoText;
    bool band = false, mode = false, vhf = false;
};

struct LogEntry {
    Uuid id;
    int64_t rowid = 0;  // the views row: the order the log reads meet contacts in
    int64_t changed = 0;
    Page page = Page::Active;
    bool contact = false;  // has a row contact: the live one, in the trash the one before deletion
    bool live = false;
    bool plain = true;       // the stored text is already the reply form
    uint32_t text_size = 0;  // bytes of its view's reply text
    bool news = false;
    bool contest = false;  // a live contact with a CONTEST_ID
    uint8_t channels = 0;
    uint32_t cell = 0;
    // Of the row contact: sort texts and facet keys.
    InlineText<24> start;
    InlineText<16> grid;
    uint32_t call = kNoText, mode = kNoText, band_sort = kNoText;  // as written; the band Unicode lower-cased
    uint32_t station = kNoText;                                    // station_callsign as written
    uint32_t band_key = kNoText, mode_key = kNoText;               // ASCII lower / upper case
    uint32_t activity = kNoText, activity_name = kNoText;          // as written; the id "" when none
    // Of the live contact only.
    uint32_t main_call = kNoText, group = kNoText, entity = kNoText, station_grid = kNoText, mode_upper = kNoText;
    EntryNewsKeys news_keys;
    EntryBlock block;
};

// The entries by contact id: an open-addressed table of entry numbers, at most half full, the
// ids read from the entries themselves (some 8 bytes a contact, where a hash map's node and
// bucket took some 56).
class EntryIds {
public:
    explicit EntryIds(const std::vector<LogEntry>* entries) : entries_(entries) {}
    std::optional<uint32_t> find(const Uuid& id) const;
    // Enters entry `item` under the id it holds, which no other entry holds.
    void insert(uint32_t item);
    // Room for `n` entries in all, made at once.
    void reserve(size_t n);
    size_t size() const { return size_; }

private:
    static constexpr uint32_t kEmpty = UINT32_MAX;
    static uint64_t hash_of(const Uuid& id);
    void rehash(size_t slots);

    const std::vector<LogEntry>* entries_;
    std::vector<uint32_t> slots_;
    size_t size_ = 0;
};

// What the index last saw of the store besides the views: when any of it differs the index
// catches up before it answers.
struct LogIndexStamp {
    std::optional<Uuid> version;
    int64_t cursor = 0;
    // The views' lineage: a random text rewritten by the file itself (a trigger on the views)
    // with every batch of changes, so that two copies of one logbook that went their own ways
    // never share it, even when their versions and cursors are equal. Empty in a file that
    // has no trigger yet.
    std::string lineage;
    std::optional<Uuid> receipts_version;
    std::optional<std::string> receipts;  // the row itself, only when it has no version yet
    std::string proofs;
    std::string home;
    bool operator==(const LogIndexStamp&) const = default;
};
LogIndexStamp read_log_index_stamp(store::Connection& connection);
// Installs the trigger that keeps the lineage, once per file; a file that cannot be written is
// left without (its records are then never read back).
void ensure_log_index_lineage(store::Connection& connection);

// A page of the contact table as the rows reply tells it, before the profiles are added to its
// activities: what the index finds for a request, and what the opening page keeps.
struct RowsPageParts {
    struct Row {
        Uuid id;
        int64_t rowid = 0;                             // its stored view
        bool plain = true;                             // the stored text is already the reply form
        uint8_t marks = 0;                             // kQrzMark, kFileMark
        std::optional<std::vector<std::string>> news;  // its kinds of news, when it has news
        std::optional<std::string> remembered;         // in the trash: its content before the deletion
    };
    uint64_t total = 0;
    std::vector<Row> rows;
    std::map<std::string, uint64_t> bands, modes, activities;
    std::map<std::string, std::string> labels;  // activity: the name its last contact naming it gave
};
// The rows reply of rows [begin, end) of `parts`, their texts read from the store.
json::Value rows_reply(store::Connection& connection, const RowsPageParts& parts, size_t begin, size_t end,
                       const std::vector<store::Preset>& presets);

// The table's first page as an opening shows it, kept in the logbook's file by the index at every
// state it reaches, so that an opening answers it before its index is whole: the newest
// kOpeningRows active contacts with the whole log's total and facets, at `stamp`.
inline constexpr size_t kOpeningRows = 250;
struct OpeningPage {
    LogIndexStamp stamp;
    RowsPageParts parts;
};
// The page kept in the file, if there is one of this program's layout and country table.
std::optional<OpeningPage> read_opening_page(store::Connection& connection);
// Whether a request asks for what the opening page holds: the active contacts newest first, with
// no filter.
bool opening_request(const RowsRequest& request);
// The reply to `request` from the page, when the page answers it exactly: the active contacts
// newest first with no filter, and the rows asked for among those it holds.
std::optional<json::Value> opening_rows(store::Connection& connection, const OpeningPage& page, const RowsRequest& request,
                                        const std::vector<store::Preset>& presets);

// New contacts of one append as the projection wrote them, worked out for the index while they
// are written (a slice at a time, on a few threads), so that the index takes them in after the
// commit without reading their views back (log_index_import.cpp).
class LogIndexArrivals {
public:
    LogIndexArrivals();
    ~LogIndexArrivals();
    LogIndexArrivals(LogIndexArrivals&&) noexcept;
    LogIndexArrivals& operator=(LogIndexArrivals&&) noexcept;
    // The views of one slice, as ViewsWritten hands them (moved from).
    void add(std::vector<store::WrittenView>& slice);

private:
    friend class LogIndex;
    struct Items;
    std::unique_ptr<Items> items_;
};

class LogIndex {
public:
    LogIndex();
    LogIndex(const LogIndex&) = delete;
    LogIndex& operator=(const LogIndex&) = delete;

    bool built() const { return built_; }
    bool current(const LogIndexStamp& stamp) const { return built_ && stamp == stamp_; }
    // Brings the index to the store's state in one read transaction of its own. A failure to
    // read leaves it as it was; a failure while changing it leaves it empty, to be built again.
    // A build stops early, leaving the index empty, once `stop` turns true.
    // A whole build reports its views read so far through `progress` (done, total).
    using Progress = std::function<void(uint64_t done, uint64_t total)>;
    void catch_up(store::Store& store, const std::atomic<bool>* stop = nullptr, const Progress& progress = {});
    // Takes in the new contacts of one append, when the index stands at `before`, the state the
    // append's transaction began in, and `after`, the state it committed, differs from it only
    // by those contacts; a large batch goes in as a first build puts its entries in. Returns
    // whether it took them (else the next catch-up reads them). A failure while changing it
    // leaves it empty, to be built again.
    bool take_in(const LogIndexStamp& before, const LogIndexStamp& after, LogIndexArrivals arrivals);

    // The replies; `connection` is inside the read transaction the index was found current in.
    // `today` is the current UTC date, `day` the same as "%Y-%m-%d".
    json::Value rows(store::Connection& connection, const RowsRequest& request, const std::vector<store::Preset>& presets) const;
    RowsPageParts rows_parts(store::Connection& connection, const RowsRequest& request) const;
    json::Value map_rows(store::Connection& connection, const MapRowsRequest& request) const;
    json::Value statistics(store::Connection& connection, const StatisticsRequest& request, statistics::Date today) const;
    json::Value log_stats(std::string_view day) const;
    // contact_history: the station's live contacts, newest first (equal starts in the order the
    // log reads meet them), with their contents and confirmation channels; and an entity's
    // contacts by (band, mode group): (count, confirmed).
    struct Station {
        std::vector<std::pair<Uuid, model::Qso>> contacts;
        std::vector<uint8_t> channels;
    };
    Station station(store::Connection& connection, std::string_view main_call) const;
    std::map<std::pair<std::string, std::string>, std::pair<uint64_t, uint64_t>> country_slots(std::string_view entity) const;
    // reference_marks: live contacts holding a remote reference of this program (family) and code;
    // the news kinds a contact would get against the whole log; today's live contacts holding a
    // local reference (program, code); and those of `call` holding one of `own`'s local ones.
    uint64_t reference_count(std::string_view program, std::string_view code) const;
    // Selections: the live contacts that pass the table's whole filter (its grid as given), and
    // the contacts of these ids (each once, unknown ones left out), both in the order the log
    // reads meet them; and their views as stored.
    std::vector<uint32_t> filtered_live(store::Connection& connection, const LogFilter& filter) const;
    std::vector<uint32_t> entries_of(const std::vector<Uuid>& ids) const;
    std::vector<store::QsoView> views_of(store::Connection& connection, const std::vector<uint32_t>& items) const;
    // The duplicate keys of an import (adif::duplicate_key) of the live contacts and of the
    // trash's contents.
    std::vector<std::string> import_keys() const;
    // The contacts in the trash, in the order the log reads meet them (emptying the trash).
    std::vector<uint32_t> trashed() const;
    // The newest live contacts but those `skip` names, newest start first and equal starts by
    // id, at most `n` (the contacts a claim can be made for).
    std::vector<uint32_t> newest_live(size_t n, const std::function<bool(const Uuid&)>& skip) const;
    // The live contacts with a CONTEST_ID, as the log reads meet them (contest sessions, Cabrillo).
    std::vector<std::pair<Uuid, model::Qso>> contest_contacts(store::Connection& connection) const;
    std::vector<std::string> news_against_log(const model::Qso& qso) const;
    uint64_t todays_with_own(std::string_view day, std::string_view program, std::string_view code) const;
    uint64_t todays_in_activation(std::string_view day, std::string_view call, const std::vector<model::Reference>& own) const;

    size_t size() const { return entries_.size(); }
    // How many times it was built whole (a first read, or a new views_version).
    uint64_t builds() const { return builds_; }
    // Whether its first build was read from the record a build left in the logbook's file.
    bool from_record() const { return from_record_; }
    // How many contacts it took in from appends without reading their views (take_in).
    uint64_t taken_in() const { return taken_in_; }
    // After a change: the whole log's map lists written again, when a reply has asked for them,
    // and the whole world's reply with them, which the next such read takes instead of a copy.
    void refresh_map() const;
    // How many world map layouts repaired pieces or a ranking the changes had left wrong (none
    // but by a mistake), and how many picked the whole world's cut afresh.
    struct MapLayoutCounts {
        uint64_t repairs = 0, cuts_afresh = 0;
    };
    MapLayoutCounts map_layout_counts() const;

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
        const LogIndex* index = nullptr;
        RowsSort sort = RowsSort::Time;
        bool less(uint32_t a, uint32_t b) const { return index->row_less(sort, a, b); }
        uint32_t cell(uint32_t item) const { return index->entries_[item].cell; }
    };
    struct GridTraits {
        const LogIndex* index = nullptr;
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
    void attach_all(const std::vector<uint32_t>& items, const std::function<void()>& news = {},
                    const std::function<void()>& meanwhile = {}, bool count_statistics = true);
    // An index read back from its record put together as a first build puts it: its news
    // joined, then the cells, while the stations, the running counts, the statistics (unless
    // the record kept them) and the orders' sorting go on beside them; the orders then take
    // their cells.
    void assemble_whole(const std::vector<uint32_t>& items, bool count_statistics = true);
    // The news of the live entries among `items` put in at once, into an index that holds no
    // news yet: each key's holders in time order, as apply_joining leaves them.
    void join_all_news(const std::vector<uint32_t>& items);
    // Entries whose news keys have joined go into the orders and counts, whole (as a first
    // build) or one by one; then the others whose news they moved (`affected`) change cells.
    void attach_batch(const std::vector<uint32_t>& items, bool whole, std::vector<uint32_t>& affected);
    void count_live(const LogEntry& e, uint32_t item, int64_t n);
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
    void add_stations(const std::vector<uint32_t>& items);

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
    std::map<StationKey, std::vector<uint32_t>, StationLess> stations_;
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
        // the squares' own texts.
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
    // `square_starts_`, in key order, with their counts) as the layout numbered
    // `square_members_layout_` left them, for the reads of an area. Under the map's lock.
    mutable uint64_t map_layouts_ = 0, square_members_layout_ = UINT64_MAX;
    mutable std::vector<uint32_t> square_starts_;
    // Per square its column and row (-1: a field or no locator, asked of the area by name).
    mutable std::vector<std::pair<int16_t, int16_t>> square_cells_;
    mutable std::vector<SquareMember> square_members_;
    // The members' quoted texts in the members' order: an area's read copies them from the few
    // hundred kilobytes of its own squares rather than from the log's whole table of texts.
    mutable std::string square_texts_;
    std::unordered_map<uint32_t, uint64_t> map_bands_, unlocated_;  // by band key
    std::unordered_map<uint32_t, std::vector<uint32_t>> by_main_;
    std::unordered_map<uint32_t, std::map<std::pair<uint32_t, uint32_t>, std::pair<uint64_t, uint64_t>>> countries_;
    std::unordered_map<uint32_t, uint64_t> log_bands_, log_modes_;  // by band_sort, mode_upper
    std::unordered_map<uint32_t, uint64_t> reference_counts_;
    std::map<int64_t, uint32_t> contests_;  // by rowid
};

// The logbook's index behind its lock, kept in the state, and the build that an opening answered
// from the opening page starts behind it.
struct LogIndexHolder {
    LogIndexHolder() = default;
    LogIndexHolder(const LogIndexHolder&) = delete;
    LogIndexHolder& operator=(const LogIndexHolder&) = delete;
    ~LogIndexHolder();
    std::shared_mutex mutex;
    LogIndex index;
    std::mutex build_mutex;  // over `build`
    std::thread build;
    std::atomic<bool> building{false}, stop{false};
    std::atomic<uint64_t> opening_pages{0};  // rows requests answered from the opening page
};
std::shared_ptr<LogIndexHolder> log_index_holder(logbooks::DesktopState& state);

// What a whole build of the logbook's index reports to the interface: "vantrel-progress" with
// {"done": views read, "stage": "index", "total": views}: the first after 250 ms, then at most
// every 100 ms, and done = total when the index is whole, once any came before; nothing when the
// state has no progress callback.
LogIndex::Progress log_index_progress(logbooks::DesktopState& state);

// After a request that may have changed the log: an index that was built catches up now; one
// never built, or being built, is left for the next read. A failure leaves it to be built again
// by that read.
void follow_log_changes(logbooks::DesktopState& state);
// After an append committed: a built index standing at `before` takes its new contacts in from
// `arrivals` (LogIndex::take_in); any other is left to follow_log_changes.
void take_in_appended(logbooks::DesktopState& state, const LogIndexStamp& before, const LogIndexStamp& after,
                      LogIndexArrivals arrivals);

// The rows request before the logbook's index is whole: the reply from the opening page when it
// answers the request at the store's state, the index then built behind it on a connection of
// its own; none when the index answers or must be waited for.
std::optional<json::Value> rows_before_index(logbooks::DesktopState& state, store::Store& store, const RowsRequest& request);

// Runs `read(index, connection)` on the logbook's index once it is current with the store, in
// one read transaction on the store's connection, and returns what it returns. Readers share
// the index; catching up takes it alone.
template <class Read>
auto with_log_index(logbooks::DesktopState& state, store::Store& store, Read&& read) {
    std::shared_ptr<LogIndexHolder> holder = log_index_holder(state);
    store::Connection& connection = store.connection();
    for (int attempt = 0;; ++attempt) {
        if (attempt < 3) {
            std::shared_lock lock(holder->mutex);
            store::Transaction tx(connection, store::Transaction::Begin::Deferred);
            if (holder->index.current(read_log_index_stamp(connection))) {
                auto result = read(static_cast<const LogIndex&>(holder->index), connection);
                tx.commit();
                return result;
            }
        }
        std::unique_lock lock(holder->mutex);
        holder->index.catch_up(store, nullptr, log_index_progress(state));
        if (attempt >= 2) {
            // Writes keep coming between catching up and reading: read while holding the index.
            store::Transaction tx(connection, store::Transaction::Begin::Deferred);
            if (holder->index.current(read_log_index_stamp(connection))) {
                auto result = read(static_cast<const LogIndex&>(holder->index), connection);
                tx.commit();
                return result;
            }
        }
    }
}

}  // namespace vantrel::log_index
