#pragma once
// One log index entry per contact: what the table's sorts, facets, news, map and statistics need
// of it, held compactly, and the table that finds an entry by its contact's id.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/uuid.h"
#include "log_index/text_table.h"
#include "statistics/tally.h"

namespace vantrel::log_index {

enum class Page : uint8_t { Active = 0, Trash = 1, Conflicts = 2 };

// Confirmation channels, bit i for statistics::kChannels[i]: card, LoTW and eQSL by the
// contact's own fields, QRZ and file by the marks.
inline constexpr uint8_t kByFields = 1 | 2 | 4, kQrzMark = 8, kFileMark = 16;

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
    EntryBlock(EntryBlock&& other) noexcept : bytes_(std::exchange(other.bytes_, 0)) {}
    EntryBlock& operator=(EntryBlock&& other) noexcept {
        std::swap(bytes_, other.bytes_);
        return *this;
    }
    ~EntryBlock();

    // A block laid out at `at` by lay_out, held there and not freed by it: an opening lays the
    // blocks of many entries out in one room (a block each was a tenth of its time), which
    // outlives them.
    static EntryBlock in_room(const std::byte* at);
    // The bytes a block of these parts takes in a room, a multiple of 4; and the block laid out
    // at `at`, 4-aligned, which has that many.
    static size_t room_for(size_t reference_keys, size_t own_references, size_t news_references, size_t tally);
    static void lay_out(std::byte* at, std::span<const uint32_t> reference_keys, std::span<const TextPair> own_references,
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
    static constexpr uintptr_t kInRoom = 1;
    const std::byte* bytes() const { return reinterpret_cast<const std::byte*>(bytes_ & ~kInRoom); }
    const Head* head() const { return reinterpret_cast<const Head*>(bytes()); }
    // The head, then the keys, the own and the news references, then the share's bytes; its
    // lowest bit set when they lie in a room it does not own.
    uintptr_t bytes_ = 0;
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
    // Into an empty table, entries 0 to `n` - 1 at once, on `workers` threads; false (the table
    // then of no use) when two of them hold the same id.
    bool fill(size_t n, size_t workers);
    size_t size() const { return size_; }

private:
    static constexpr uint32_t kEmpty = UINT32_MAX;
    static uint64_t hash_of(const Uuid& id);
    void rehash(size_t slots);

    const std::vector<LogEntry>* entries_;
    std::vector<uint32_t> slots_;
    size_t size_ = 0;
};

}  // namespace vantrel::log_index
