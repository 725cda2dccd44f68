#pragma once
// What the log index's reads share: the text tests of the table's filter and the reading of the
// stored views' reply texts. Only the index's own sources include it.
#include <string.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "log_index/index_state.h"
#include "log_index/read_parallel.h"
#include "log_index/view_text.h"
#include "store/packed_text.h"

namespace vantrel::log_index {

inline char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The grid test of the contact table: the locator begins with the text, ASCII letters folded.
inline bool grid_begins(std::string_view grid, std::string_view prefix) {
    if (grid.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (fold(grid[i]) != fold(prefix[i])) return false;
    return true;
}

inline bool holds(std::string_view hay, std::string_view needle) {
    return ::memmem(hay.data(), hay.size(), needle.data(), needle.size()) != nullptr;
}

// The reply texts of n stored views, texts[i] of row_of(i) (its rowid, id and whether the stored
// text is already the reply form), read in the order of their rows: the table's pages are met
// once each, in order.
template <class RowOf>
inline void fetch_stored_texts(store::Connection& connection, size_t n, RowOf&& row_of, std::vector<std::string>& texts) {
    std::vector<size_t> by_row(n);
    for (size_t i = 0; i < n; ++i) by_row[i] = i;
    if (by_row.empty()) return;
    std::sort(by_row.begin(), by_row.end(), [&](size_t a, size_t b) { return row_of(a).rowid < row_of(b).rowid; });
    // The rows' bytes as stored, unpacked and put into reply form afterwards on a few threads:
    // a page of a thousand rows is mostly that work, not the reading.
    std::vector<std::string> stored(n);
    std::vector<char> packed(n, 0);
    const int64_t low = row_of(by_row.front()).rowid, high = row_of(by_row.back()).rowid;
    if (static_cast<double>(by_row.size()) * 8 >= static_cast<double>(high - low + 1)) {
        // Most rows of the span are wanted: one pass over the span, keeping those.
        store::Statement st = connection.prepare("SELECT rowid, json FROM views WHERE rowid BETWEEN ? AND ?");
        st.bind_int64(1, low);
        st.bind_int64(2, high);
        size_t next = 0;
        std::string bytes;
        while (next < by_row.size() && st.step()) {
            const int64_t rowid = st.integer(0);
            if (rowid != row_of(by_row[next]).rowid) continue;
            const bool is_packed = st.stored_bytes(1, bytes);
            // Two stations can share a row only as one contact; each takes the text.
            for (; next < by_row.size() && row_of(by_row[next]).rowid == rowid; ++next) {
                stored[by_row[next]] = bytes;
                packed[by_row[next]] = is_packed;
            }
        }
        if (next != by_row.size()) throw Error("no stored view of " + row_of(by_row[next]).id.str());
    } else {
        store::Statement st = connection.prepare("SELECT json FROM views WHERE rowid=?");
        for (size_t i : by_row) {
            st.reset();
            st.bind_int64(1, row_of(i).rowid);
            if (!st.step()) throw Error("no stored view of " + row_of(i).id.str());
            packed[i] = st.stored_bytes(0, stored[i]);
        }
    }
    run_ranges(n, read_workers(n, 128), [&](size_t, size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            if (packed[i]) stored[i] = store::unpack_text(stored[i]);
            if (row_of(i).plain) texts[i] = std::move(stored[i]);
            else append_view_text(texts[i], store::parse_qso_view(stored[i]));
            std::string().swap(stored[i]);
        }
    });
}

template <class Visit>
void IndexState::each_needle_hit(store::Connection& connection, const std::string& needle, Visit&& visit) const {
    if (needle.find('\0') == std::string::npos) {
        if (const std::shared_ptr<const std::vector<std::string_view>> early = early_query()) {
            // The column is still being put together: the record's texts, in ranges side by side,
            // visited in item order as the column's search visits them.
            const std::vector<std::string_view>& texts = *early;
            const size_t ranges = read_workers(texts.size(), 1 << 16);
            std::vector<std::vector<uint32_t>> hits(ranges);
            run_ranges(texts.size(), ranges, [&](size_t range, size_t begin, size_t end) {
                for (size_t item = begin; item < end; ++item)
                    if (holds(texts[item], needle)) hits[range].push_back(static_cast<uint32_t>(item));
            });
            for (const std::vector<uint32_t>& range : hits)
                for (uint32_t item : range) visit(item);
            return;
        }
        await_search();
        query_.search(needle, visit);
        return;
    }
    await_search();
    for (uint32_t item = 0; item < entries_.size(); ++item)
        if (needle_holds(connection, item, needle)) visit(item);
}

}  // namespace vantrel::log_index
