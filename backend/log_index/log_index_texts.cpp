// The index's table of distinct texts: an open-addressed table of (hash, number) pairs over
// the texts in the order they were first met.
#include "log_index/text_table.h"

namespace vantrel::log_index {

// The final mixing matters because the low bits choose the slot and the upper 32 become the tag.
// The cast keeps bytes from 0x80 up from being sign-extended.
uint64_t TextTable::hash_of(std::string_view text) {
    uint64_t h = 0xcbf29ce484222325ull ^ text.size();  // FNV-1a, then mixed
    for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ull;
    return h ^ (h >> 32);
}

// Probes linearly and returns the slot that holds the text, or the empty one where it belongs. The
// table must not be empty, its size must be a power of two for the mask, and a free slot must
// remain or a missing text would loop forever.
size_t TextTable::slot_of(std::string_view text, uint64_t hash) const {
    const size_t mask = slots_.size() - 1;
    // The forced low bit keeps a used slot from ever being 0, the mark of an empty one, even for
    // number 0.
    const uint64_t tag = ((hash >> 32) | 1) << 32;
    for (size_t at = static_cast<size_t>(hash) & mask;; at = (at + 1) & mask) {
        const uint64_t slot = slots_[at];
        if (slot == 0) return at;
        if ((slot & 0xffffffff00000000ull) == tag && texts_[static_cast<uint32_t>(slot)] == text) return at;
    }
}

void TextTable::grow() { rehash(slots_.empty() ? 1024 : slots_.size() * 2); }

// Keeps the table at most half full: for 600 texts, 601 * 2 = 1202 exceeds 1024, so it gets 2048
// slots. It never shrinks.
void TextTable::reserve(size_t n) {
    size_t size = slots_.empty() ? 1024 : slots_.size();
    while ((n + 1) * 2 > size) size *= 2;
    if (size != slots_.size()) rehash(size);
}

void TextTable::rehash(size_t size) {
    std::vector<uint64_t> old = std::move(slots_);
    slots_.assign(size, 0);
    for (uint64_t slot : old)
        if (slot != 0) {
            // The slot's value is kept and only its place changes; the hash is worked out again
            // because the slot lacks its low bits.
            const uint32_t id = static_cast<uint32_t>(slot);
            slots_[slot_of(texts_[id], hash_of(texts_[id]))] = slot;
        }
}

uint32_t TextTable::id(std::string_view text) {
    // Must come before the slot is looked up, since growing moves every place. With 1024 slots the
    // 512th text still fits and the 513th doubles the table.
    if ((texts_.size() + 1) * 2 > slots_.size()) grow();
    const uint64_t hash = hash_of(text);
    const size_t at = slot_of(text, hash);
    if (slots_[at] != 0) return static_cast<uint32_t>(slots_[at]);
    const uint32_t id = static_cast<uint32_t>(texts_.size());
    texts_.emplace_back(text);
    slots_[at] = (((hash >> 32) | 1) << 32) | id;
    return id;
}

void TextTable::clear() {
    texts_.clear();
    slots_.clear();
}

// Each text's number is its position in the list. A repeated text would break that, so the table
// is then emptied and false returned.
bool TextTable::fill(const std::vector<std::string_view>& texts) {
    clear();
    reserve(texts.size());
    std::vector<uint64_t> hashes(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) hashes[i] = hash_of(texts[i]);
    constexpr size_t kAhead = 16;
    const size_t mask = slots_.size() - 1;
    for (size_t i = 0; i < texts.size(); ++i) {
        // Slots are scattered over memory, so the one needed sixteen texts later is fetched early.
        // The room reserved above keeps the mask and the slots fixed during the loop.
        if (i + kAhead < texts.size()) __builtin_prefetch(&slots_[static_cast<size_t>(hashes[i + kAhead]) & mask], 1);
        const size_t at = slot_of(texts[i], hashes[i]);
        if (slots_[at] != 0) {
            clear();
            return false;
        }
        const uint32_t id = static_cast<uint32_t>(texts_.size());
        texts_.emplace_back(texts[i]);
        slots_[at] = (((hashes[i] >> 32) | 1) << 32) | id;
    }
    return true;
}

std::optional<uint32_t> TextTable::find(std::string_view text) const {
    // Before the first text there are no slots to probe, and the mask would wrap around.
    if (slots_.empty()) return std::nullopt;
    const size_t at = slot_of(text, hash_of(text));
    if (slots_[at] == 0) return std::nullopt;
    return static_cast<uint32_t>(slots_[at]);
}

}  // namespace vantrel::log_index
