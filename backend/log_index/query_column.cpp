#include "log_index/query_column.h"

#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>

#include "log_index/read_parallel.h"

namespace vantrel::log_index {

// Contacts never set hold empty texts: every chunk before `item`'s is full, and its own holds
// every contact before `item`.
void QueryColumn::fill_before(uint32_t item) {
    const size_t chunk = item / kChunk;
    while (chunks_.size() <= chunk) {
        if (!chunks_.empty())
            while (chunks_.back().ends.size() < kChunk) append(chunks_.back(), {});
        chunks_.emplace_back();
    }
    while (chunks_[chunk].ends.size() < item % kChunk) append(chunks_[chunk], {});
}

void QueryColumn::fill(const std::vector<std::string_view>& texts, size_t workers) {
    chunks_.clear();
    chunks_.resize((texts.size() + kChunk - 1) / kChunk);
    // Each buffer apart from the others: made side by side.
    run_ranges(chunks_.size(), std::max<size_t>(1, std::min(workers, chunks_.size())), [&](size_t, size_t begin, size_t end) {
        for (size_t c = begin; c < end; ++c) {
            Chunk& chunk = chunks_[c];
            const size_t from = c * kChunk, to = std::min(texts.size(), from + kChunk);
            size_t bytes = 0;
            for (size_t i = from; i < to; ++i) bytes += texts[i].size() + 1;
            chunk.text.reserve(bytes);
            for (size_t i = from; i < to; ++i) append(chunk, texts[i]);
        }
    });
}

void QueryColumn::append(Chunk& chunk, std::string_view text) {
    if (chunk.ends.empty()) chunk.ends.reserve(kChunk);
    chunk.text += text;
    chunk.text += '\0';
    chunk.ends.push_back(static_cast<uint32_t>(chunk.text.size()));
    // A full buffer gives back what its doubling left over: across a large log that is a good
    // part of the texts again.
    if (chunk.ends.size() == kChunk) chunk.text.shrink_to_fit();
}

void QueryColumn::set(uint32_t item, std::string_view text) {
    const size_t k = item % kChunk;
    if (item / kChunk >= chunks_.size() || k >= chunks_[item / kChunk].ends.size()) {
        // A contact not held yet (as a first build brings them, in order): appended.
        fill_before(item);
        append(chunks_[item / kChunk], text);
        return;
    }
    Chunk& ch = chunks_[item / kChunk];
    const size_t begin = k ? ch.ends[k - 1] : 0, end = ch.ends[k];
    const size_t now = text.size() + 1;
    ch.text.replace(begin, end - begin, text);
    ch.text.insert(begin + text.size(), 1, '\0');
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
#if defined(__SSE2__)
    // Sixteen places at a time are tested for the needle's first and last bytes together; only
    // places where both match are compared whole.
    const size_t n = needle.size();
    if (n >= 2 && text.size() >= from + n + 15) {
        const __m128i first = _mm_set1_epi8(needle[0]), last = _mm_set1_epi8(needle[n - 1]);
        const char* base = text.data();
        size_t at = from;
        const size_t stop = text.size() - n - 15;  // the last start whose 16 places stay inside
        for (; at <= stop; at += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at + n - 1));
            unsigned mask =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
            while (mask) {
                const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
                if (std::memcmp(base + at + bit + 1, needle.data() + 1, n - 2) == 0) return at + bit;
                mask &= mask - 1;
            }
        }
        from = at;
    }
#endif
    const void* hit = ::memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - text.data()) : std::string::npos;
}

size_t QueryColumn::first_end_after(const Chunk& chunk, size_t at) {
    return static_cast<size_t>(std::upper_bound(chunk.ends.begin(), chunk.ends.end(), static_cast<uint32_t>(at)) -
                               chunk.ends.begin());
}

}  // namespace vantrel::log_index
