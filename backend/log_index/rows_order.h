#pragma once
// The order of the rows page: one small key per row, (no contact, text, id), the text borrowed
// from the row's contact. Equal texts go by id, so that every device pages them alike.
#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/uuid.h"
#include "store/view.h"

namespace vantrel::log_index {

struct RowSortKey {
    uint8_t no_contact = 0;  // 1 when the row has no contact to show
    std::string_view text;   // the sort column's value; empty without a contact
    Uuid id;
    const store::QsoView* row = nullptr;  // not compared
};

inline bool row_key_less(const RowSortKey& a, const RowSortKey& b) {
    if (a.no_contact != b.no_contact) return a.no_contact < b.no_contact;
    if (const int c = a.text.compare(b.text); c != 0) return c < 0;
    return a.id < b.id;
}

// Puts keys [begin, end) of the ascending order (or of its reverse) in place; what lies before
// begin is only split off, not sorted, so a late page costs about what the first one does. The
// ids make every key distinct, so this gives the same page as a whole sort.
inline void order_page(std::vector<RowSortKey>& keys, bool descending, size_t begin, size_t end) {
    end = std::min(end, keys.size());
    begin = std::min(begin, end);
    auto order = [descending](const RowSortKey& a, const RowSortKey& b) {
        return descending ? row_key_less(b, a) : row_key_less(a, b);
    };
    const auto first = keys.begin() + static_cast<std::ptrdiff_t>(begin);
    if (begin > 0) std::nth_element(keys.begin(), first, keys.end(), order);
    std::partial_sort(first, keys.begin() + static_cast<std::ptrdiff_t>(end), keys.end(), order);
}

}  // namespace vantrel::log_index
