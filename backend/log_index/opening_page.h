#pragma once
// A page of the contact table as the index finds it, and the table's first page kept in the
// logbook's file, which an opening answers from while its index is built.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/uuid.h"
#include "json/value.h"
#include "log_index/log_index.h"
#include "log_index/log_index_stamp.h"
#include "log_index/log_query.h"
#include "store/presets.h"
#include "store/sqlite.h"

namespace vantrel::log_index {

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

}  // namespace vantrel::log_index
