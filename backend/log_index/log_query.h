#pragma once
// What the log reads are asked: the contact table's filter, contact selections, rows pages and
// sorts, the map's search and area, the statistics' filter.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/uuid.h"

namespace vantrel::log_index {

// The most rows one page of the table holds, whatever it asks for.
inline constexpr size_t kRowsPageCap = 1000;

struct LogFilter {
    std::string query;
    bool only_new = false;
    bool unconfirmed = false;
    bool confirmed = false;
    std::vector<std::string> bands;
    std::vector<std::string> modes;
    std::vector<std::string> activities;
    std::string grid;
    std::vector<Uuid> ids;
    bool operator==(const LogFilter&) const = default;
};

struct ContactSelection {
    enum class Kind { Ids, Filter };
    Kind kind = Kind::Ids;
    std::vector<Uuid> ids;  // Kind::Ids, as sent
    LogFilter filter;       // Kind::Filter
    bool operator==(const ContactSelection&) const = default;
};

enum class RowsPage { Active, Trash, Conflicts };
enum class RowsSort { Time, Call, Band, Mode };

struct RowsRequest {
    RowsPage page = RowsPage::Active;
    RowsSort sort = RowsSort::Time;
    bool descending = false;
    uint64_t offset = 0;
    uint64_t limit = 0;
    LogFilter filter;  // the filter keys stand directly in the request
    bool operator==(const RowsRequest&) const = default;
};

struct MapRowsRequest {
    std::string query;
    std::vector<std::string> bands;
    // The squares at the south-west and north-east corners of the area shown; none: the world.
    std::vector<std::string> area;
    // Asked by a view that draws squares, not dots: a read of the whole world then lists its
    // stations only when they are few (`map_few_stations`), and counts them in `omitted` else.
    bool squares_only = false;
    bool operator==(const MapRowsRequest&) const = default;
};

struct StatisticsRequest {
    LogFilter filter;
    bool operator==(const StatisticsRequest&) const = default;
};

}  // namespace vantrel::log_index
