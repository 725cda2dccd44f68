#pragma once
// Items (small integers) in a total order the owner defines, held in blocks that count their
// items per cell, and the blocks in groups that count theirs. The n-th item of those whose cell
// is admitted is found by skipping whole groups and blocks on their counts, so a page costs
// about what it holds, wherever it lies in the order. A change moves one item of one block.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace vantrel::log_index {

// How many items of each cell a block (or a group of blocks) holds: (cell, count), by cell.
class CellTally {
public:
    void add(uint32_t cell, int64_t n) {
        auto it = std::lower_bound(counts_.begin(), counts_.end(), cell,
                                   [](const std::pair<uint32_t, uint32_t>& e, uint32_t c) { return e.first < c; });
        if (it == counts_.end() || it->first != cell) {
            if (n <= 0) return;
            it = counts_.insert(it, {cell, 0});
        }
        it->second = static_cast<uint32_t>(static_cast<int64_t>(it->second) + n);
        if (it->second == 0) counts_.erase(it);
    }
    void merge(const CellTally& other) {
        for (const auto& [cell, n] : other.counts_) add(cell, n);
    }
    // An empty tally given the cells of many items at once, and one given the sum of many
    // tallies: counting one by one into the sorted list moved its tail at every new cell, a large
    // part of an opening. A log's cells are few: counted a slot a cell where they fit, for sorting
    // every block's cells was most of putting an order in; else sorted here.
    void count(std::vector<uint32_t>& cells) {
        counts_.clear();
        if (cells.empty()) return;
        constexpr uint32_t kSlots = 1024;
        const uint32_t top = *std::max_element(cells.begin(), cells.end());
        if (top < kSlots) {
            uint32_t slots[kSlots];
            std::fill_n(slots, top + 1, 0u);
            for (uint32_t cell : cells) ++slots[cell];
            for (uint32_t cell = 0; cell <= top; ++cell)
                if (slots[cell]) counts_.emplace_back(cell, slots[cell]);
            return;
        }
        std::sort(cells.begin(), cells.end());
        for (size_t i = 0; i < cells.size();) {
            size_t j = i + 1;
            while (j < cells.size() && cells[j] == cells[i]) ++j;
            counts_.emplace_back(cells[i], static_cast<uint32_t>(j - i));
            i = j;
        }
    }
    template <class Tallies>
    void sum(const Tallies& tallies, std::vector<std::pair<uint32_t, uint32_t>>& scratch) {
        scratch.clear();
        for (const CellTally& t : tallies) scratch.insert(scratch.end(), t.counts_.begin(), t.counts_.end());
        std::sort(scratch.begin(), scratch.end());
        counts_.clear();
        for (const auto& [cell, n] : scratch) {
            if (!counts_.empty() && counts_.back().first == cell) counts_.back().second += n;
            else counts_.emplace_back(cell, n);
        }
    }
    bool operator==(const CellTally&) const = default;
    uint64_t admitted(const std::vector<uint8_t>& cells) const {
        uint64_t n = 0;
        for (const auto& [cell, count] : counts_)
            if (cell < cells.size() && cells[cell]) n += count;
        return n;
    }
    void clear() { counts_.clear(); }

private:
    std::vector<std::pair<uint32_t, uint32_t>> counts_;
};

// Traits: bool less(uint32_t a, uint32_t b) const, a strict total order on the items held;
// uint32_t cell(uint32_t item) const, the item's cell as it stands.
template <class Traits>
class CountedOrder {
public:
    explicit CountedOrder(Traits traits = {}) : traits_(std::move(traits)) {}

    size_t size() const { return size_; }
    const Traits& traits() const { return traits_; }

    // Replaces everything with items already in order.
    void assign(const std::vector<uint32_t>& sorted) {
        assign(sorted, [this](uint32_t item) { return traits_.cell(item); });
    }
    // The same with the items' cells as `cell_of` gives them, which must be the cells the
    // traits will give: an opening reads them from one compact array of its record.
    template <class CellOf>
    void assign(const std::vector<uint32_t>& sorted, CellOf&& cell_of) {
        blocks_.clear();
        size_ = sorted.size();
        blocks_.reserve((sorted.size() + kFill - 1) / kFill);
        std::vector<uint32_t> cells;
        for (size_t at = 0; at < sorted.size(); at += kFill) {
            Block b;
            b.items.assign(sorted.begin() + static_cast<std::ptrdiff_t>(at),
                           sorted.begin() + static_cast<std::ptrdiff_t>(std::min(sorted.size(), at + kFill)));
            cells.clear();
            for (uint32_t item : b.items) cells.push_back(cell_of(item));
            b.tally.count(cells);
            blocks_.push_back(std::move(b));
        }
        regroup();
    }

    void insert(uint32_t item) {
        const uint32_t cell = traits_.cell(item);
        ++size_;
        if (blocks_.empty()) {
            blocks_.emplace_back();
            blocks_.back().items.push_back(item);
            blocks_.back().tally.add(cell, 1);
            regroup_ = true;
            return;
        }
        // The first block whose last item is not less than the new one, else the last block.
        size_t b = block_not_before(item);
        if (b == blocks_.size()) b = blocks_.size() - 1;
        Block& block = blocks_[b];
        auto at = std::lower_bound(block.items.begin(), block.items.end(), item,
                                   [&](uint32_t x, uint32_t y) { return traits_.less(x, y); });
        block.items.insert(at, item);
        block.tally.add(cell, 1);
        if (!regroup_) groups_[b / kGroup].add(cell, 1);
        if (block.items.size() > kSplit) split(b);
    }

    // Takes out an item held with this cell; false when it is not held.
    bool erase(uint32_t item, uint32_t cell) {
        const size_t b = block_not_before(item);
        if (b == blocks_.size()) return false;
        Block& block = blocks_[b];
        auto at = std::lower_bound(block.items.begin(), block.items.end(), item,
                                   [&](uint32_t x, uint32_t y) { return traits_.less(x, y); });
        if (at == block.items.end() || *at != item) return false;
        block.items.erase(at);
        block.tally.add(cell, -1);
        if (!regroup_) groups_[b / kGroup].add(cell, -1);
        --size_;
        if (block.items.empty()) {
            blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(b));
            regroup_ = true;
        }
        return true;
    }

    // The item stays where it is; only the counts move from one cell to the other.
    void recell(uint32_t item, uint32_t from, uint32_t to) {
        if (from == to) return;
        const size_t b = block_not_before(item);
        if (b == blocks_.size()) return;
        blocks_[b].tally.add(from, -1);
        blocks_[b].tally.add(to, 1);
        if (!regroup_) {
            groups_[b / kGroup].add(from, -1);
            groups_[b / kGroup].add(to, 1);
        }
    }

    // Brings the group counts up to date after blocks were split or dropped; readers call
    // select only on a settled order.
    void settle() {
        if (regroup_) regroup();
    }

    // Skips `offset` admitted items from the front (or the back) and appends up to `limit`
    // more to `out`, in that direction.
    void select(const std::vector<uint8_t>& admitted, uint64_t offset, size_t limit, bool from_back,
                std::vector<uint32_t>& out) const {
        if (limit == 0 || blocks_.empty()) return;
        const size_t nb = blocks_.size();
        const size_t ng = groups_.size();
        auto admits = [&](uint32_t item) {
            const uint32_t c = traits_.cell(item);
            return c < admitted.size() && admitted[c];
        };
        size_t want = limit;
        auto take_block = [&](const Block& block) {
            if (!from_back) {
                for (auto it = block.items.begin(); it != block.items.end() && want; ++it) {
                    if (!admits(*it)) continue;
                    if (offset) --offset;
                    else out.push_back(*it), --want;
                }
            } else {
                for (auto it = block.items.rbegin(); it != block.items.rend() && want; ++it) {
                    if (!admits(*it)) continue;
                    if (offset) --offset;
                    else out.push_back(*it), --want;
                }
            }
        };
        // Whole groups, then whole blocks, are skipped while the offset covers them.
        size_t step = 0;  // groups passed, counted from the chosen end
        for (; step < ng; ++step) {
            const size_t g = from_back ? ng - 1 - step : step;
            const uint64_t n = groups_[g].admitted(admitted);
            if (offset < n) break;
            offset -= n;
        }
        if (step == ng) return;
        const size_t group = from_back ? ng - 1 - step : step;
        auto visit_block = [&](size_t b) {
            const Block& block = blocks_[b];
            const uint64_t n = block.tally.admitted(admitted);
            if (n == 0) return;
            if (offset >= n) {
                offset -= n;
                return;
            }
            take_block(block);
        };
        if (!from_back) {
            for (size_t b = group * kGroup; b < nb && want; ++b) visit_block(b);
        } else {
            for (size_t b = std::min(nb, (group + 1) * kGroup); b-- > 0 && want;) visit_block(b);
        }
    }

    // Visits the items from the first one that `below` does not hold, in order, while `visit`
    // answers true. `below(item)` is true for the items before the start (a prefix of the order).
    template <class Below, class Visit>
    void scan_from(Below below, Visit visit) const {
        size_t b = static_cast<size_t>(
            std::partition_point(blocks_.begin(), blocks_.end(), [&](const Block& block) { return below(block.items.back()); }) -
            blocks_.begin());
        if (b == blocks_.size()) return;
        size_t i = static_cast<size_t>(std::partition_point(blocks_[b].items.begin(), blocks_[b].items.end(), below) -
                                       blocks_[b].items.begin());
        for (; b < blocks_.size(); ++b, i = 0) {
            const std::vector<uint32_t>& items = blocks_[b].items;
            for (; i < items.size(); ++i)
                if (!visit(items[i])) return;
        }
    }

    // Every item in order.
    template <class Visit>
    void each(Visit visit) const {
        for (const Block& block : blocks_)
            for (uint32_t item : block.items) visit(item);
    }

private:
    static constexpr size_t kFill = 512;    // items per block when built whole
    static constexpr size_t kSplit = 1024;  // a block above this splits in two
    static constexpr size_t kGroup = 32;    // blocks per group

    struct Block {
        std::vector<uint32_t> items;
        CellTally tally;
    };

    // The first block whose last item is not less than `item`, or blocks_.size().
    size_t block_not_before(uint32_t item) const {
        auto b = std::partition_point(blocks_.begin(), blocks_.end(),
                                      [&](const Block& block) { return traits_.less(block.items.back(), item); });
        return static_cast<size_t>(b - blocks_.begin());
    }

    void split(size_t b) {
        Block& block = blocks_[b];
        Block upper;
        const size_t half = block.items.size() / 2;
        upper.items.assign(block.items.begin() + static_cast<std::ptrdiff_t>(half), block.items.end());
        block.items.resize(half);
        // The lower half gives back the room its growth left: kept by every block that once split,
        // it held two to four times the items' bytes.
        block.items.shrink_to_fit();
        block.tally.clear();
        for (uint32_t item : block.items) block.tally.add(traits_.cell(item), 1);
        for (uint32_t item : upper.items) upper.tally.add(traits_.cell(item), 1);
        blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(b + 1), std::move(upper));
        regroup_ = true;
    }

    void regroup() {
        groups_.assign((blocks_.size() + kGroup - 1) / kGroup, CellTally{});
        struct Tallies {
            const Block *from, *to;
            struct Each {
                const Block* at;
                const CellTally& operator*() const { return at->tally; }
                Each& operator++() { return ++at, *this; }
                bool operator!=(const Each& other) const { return at != other.at; }
            };
            Each begin() const { return {from}; }
            Each end() const { return {to}; }
        };
        std::vector<std::pair<uint32_t, uint32_t>> scratch;
        for (size_t g = 0; g < groups_.size(); ++g) {
            const Block* first = blocks_.data() + g * kGroup;
            groups_[g].sum(Tallies{first, blocks_.data() + std::min(blocks_.size(), (g + 1) * kGroup)}, scratch);
        }
        regroup_ = false;
    }

    Traits traits_;
    std::vector<Block> blocks_;
    std::vector<CellTally> groups_;
    size_t size_ = 0;
    bool regroup_ = false;
};

}  // namespace vantrel::log_index
