/*
 * Packs one text per contact back to back into chunk strings, each text closed by a NUL, with a
 * list of end offsets per chunk. Writing a text shifts the offsets behind it, reading cuts the
 * text out between two offsets, and a byte position found in a chunk's string maps back to its
 * contact through the same offsets.
 */
#include "desktop/query_column.h"

#include <string.h>

#include <algorithm>

namespace vantrel::desktop {

void QueryColumn::reserve_item(uint32_t item) {
    const size_t chunk = item / kChunk;
    while (chunks_.size() <= chunk) chunks_.emplace_back();
    for (size_t c = 0; c <= chunk; ++c) {
        Chunk& ch = chunks_[c];
        const size_t wanted = c < chunk ? kChunk : item % kChunk + 1;
        // A contact not yet set holds only its closing NUL.
        while (ch.ends.size() < wanted) {
            ch.text += '\0';
            ch.ends.push_back(static_cast<uint32_t>(ch.text.size()));
        }
    }
}

void QueryColumn::set(uint32_t item, std::string_view text) {
    reserve_item(item);
    Chunk& ch = chunks_[item / kChunk];
    const size_t k = item % kChunk;
    const size_t begin = k ? ch.ends[k - 1] : 0, end = ch.ends[k];
    const size_t now = text.size() + 1;
    ch.text.replace(begin, end - begin, text);
    ch.text.insert(begin + text.size(), 1, '\0');
    // Offsets from this contact to the chunk's last move by the change in length. Replacing an
    // empty text with "SP" takes the span from 1 byte to 3, so delta is 2.
    const int64_t delta = static_cast<int64_t>(now) - static_cast<int64_t>(end - begin);
    if (delta != 0)
        for (size_t j = k; j < ch.ends.size(); ++j) ch.ends[j] = static_cast<uint32_t>(static_cast<int64_t>(ch.ends[j]) + delta);
}

std::string_view QueryColumn::text(uint32_t item) const {
    const size_t c = item / kChunk, k = item % kChunk;
    if (c >= chunks_.size() || k >= chunks_[c].ends.size()) return {};
    const Chunk& ch = chunks_[c];
    const size_t begin = k ? ch.ends[k - 1] : 0;
    return std::string_view(ch.text).substr(begin, ch.ends[k] - 1 - begin);
}

size_t QueryColumn::find(const std::string& text, std::string_view needle, size_t from) {
    const void* hit = ::memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - text.data()) : std::string::npos;
}

// An end offset is exclusive, so a position equal to it belongs to the next text: with ends 3 and
// 7, position 2 gives 0 and position 3 gives 1.
size_t QueryColumn::first_end_after(const Chunk& chunk, size_t at) {
    return static_cast<size_t>(std::upper_bound(chunk.ends.begin(), chunk.ends.end(), static_cast<uint32_t>(at)) -
                               chunk.ends.begin());
}

}  // namespace vantrel::desktop
