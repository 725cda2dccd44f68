#pragma once
// The texts the free-text search looks in, one per contact, held lower-cased side by side in a
// few large buffers so that a search is one fast substring scan over each buffer rather than a
// walk over decoded contacts. A contact's texts are joined, and closed, by NUL bytes, which no
// needle without one can span.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::log_index {

class QueryColumn {
public:
    // Replaces the texts of one contact (those never set are empty).
    void set(uint32_t item, std::string_view text);
    std::string_view text(uint32_t item) const;
    // Every contact's texts at once, into an empty column, as set() item by item would leave
    // them, each buffer made once at its size, on up to `workers` threads.
    void fill(const std::vector<std::string_view>& texts, size_t workers = 1);

    // Calls hit(item) once, in ascending item order, for every contact whose texts hold the needle
    // (which holds no NUL byte and is not empty).
    template <class Hit>
    void search(std::string_view needle, Hit&& hit) const {
        for (size_t c = 0; c < chunks_.size(); ++c) {
            const Chunk& chunk = chunks_[c];
            size_t from = 0;
            while (from < chunk.text.size()) {
                const size_t at = find(chunk.text, needle, from);
                if (at == std::string::npos) break;
                // The contact whose texts hold the hit: the first whose end lies beyond it.
                const size_t k = first_end_after(chunk, at);
                hit(static_cast<uint32_t>(c * kChunk + k));
                from = chunk.ends[k];
            }
        }
    }

private:
    static constexpr size_t kChunk = 4096;  // contacts per buffer
    struct Chunk {
        std::string text;
        std::vector<uint32_t> ends;  // end offset of each contact's texts
    };
    void fill_before(uint32_t item);
    static void append(Chunk& chunk, std::string_view text);
    static size_t find(const std::string& text, std::string_view needle, size_t from);
    static size_t first_end_after(const Chunk& chunk, size_t at);

    std::vector<Chunk> chunks_;
};

}  // namespace vantrel::log_index
