#pragma once
// The log reads' index of a logbook: what the contact table, its map and statistics, the entry
// screen's history and marks need of every contact, held in memory and brought up to date from
// the store's change feed by what changed. This is what the requests use; how the module holds
// and builds it is held_index.h's and index_state.h's.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/uuid.h"
#include "json/value.h"
#include "log_index/log_query.h"
#include "model/qso.h"
#include "statistics/log_statistics.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "store/view.h"

namespace vantrel::logbooks {
class DesktopState;
}
namespace vantrel::store {
struct Preset;
}

namespace vantrel::log_index {

class IndexState;  // index_state.h

// The index of one logbook. Its reads take a connection inside the read transaction the index
// was found current in; `today` is the current UTC date, `day` the same as "%Y-%m-%d". Entries
// (the numbers filtered_live, entries_of, trashed and newest_live give) hold for that state.
class LogIndex {
public:
    ~LogIndex();
    LogIndex(const LogIndex&) = delete;
    LogIndex& operator=(const LogIndex&) = delete;

    json::Value rows(store::Connection& connection, const RowsRequest& request, const std::vector<store::Preset>& presets) const;
    json::Value map_rows(store::Connection& connection, const MapRowsRequest& request) const;
    json::Value statistics(store::Connection& connection, const StatisticsRequest& request, statistics::Date today) const;
    json::Value log_stats(std::string_view day) const;
    // contact_history: the station's live contacts, newest first (equal starts in the order the
    // log reads meet them), with their contents and confirmation channels; and an entity's
    // contacts by (band, mode group): (count, confirmed).
    struct Station {
        std::vector<std::pair<Uuid, model::Qso>> contacts;
        std::vector<uint8_t> channels;
    };
    Station station(store::Connection& connection, std::string_view main_call) const;
    std::map<std::pair<std::string, std::string>, std::pair<uint64_t, uint64_t>> country_slots(std::string_view entity) const;
    // reference_marks: live contacts holding a remote reference of this program (family) and code;
    // the news kinds a contact would get against the whole log; today's live contacts holding a
    // local reference (program, code); and those of `call` holding one of `own`'s local ones.
    uint64_t reference_count(std::string_view program, std::string_view code) const;
    std::vector<std::string> news_against_log(const model::Qso& qso) const;
    uint64_t todays_with_own(std::string_view day, std::string_view program, std::string_view code) const;
    uint64_t todays_in_activation(std::string_view day, std::string_view call, const std::vector<model::Reference>& own) const;
    // Selections, in the order the log reads meet them: the live contacts that pass the table's
    // whole filter, the contacts of these ids (each once, unknown ones left out), the trash; the
    // newest live contacts but those `skip` names, newest first, at most `n`; their views.
    std::vector<uint32_t> filtered_live(store::Connection& connection, const LogFilter& filter) const;
    std::vector<uint32_t> entries_of(const std::vector<Uuid>& ids) const;
    std::vector<uint32_t> trashed() const;
    std::vector<uint32_t> newest_live(size_t n, const std::function<bool(const Uuid&)>& skip) const;
    std::vector<store::QsoView> views_of(store::Connection& connection, const std::vector<uint32_t>& items) const;
    // The duplicate keys of an import (adif::duplicate_key) of the live contacts and the trash's.
    std::vector<std::string> import_keys() const;
    // The live contacts with a CONTEST_ID, as the log reads meet them (contest sessions, Cabrillo).
    std::vector<std::pair<Uuid, model::Qso>> contest_contacts(store::Connection& connection) const;

protected:
    // Made, caught up and looked into as the module holds it (held_index.h).
    LogIndex();
    std::unique_ptr<IndexState> state_;
};

// After a request that may have changed the log: an index that was built catches up now; one
// never built, or being built, is left for the next read. A failure leaves it to be built again
// by that read.
void follow_log_changes(logbooks::DesktopState& state);

// The rows request before the logbook's index is whole: the reply from the opening page when it
// answers the request at the store's state, the index then built behind it on a connection of
// its own; none when the index answers or must be waited for.
std::optional<json::Value> rows_before_index(logbooks::DesktopState& state, store::Store& store, const RowsRequest& request);

// Before a read of the map that lists stations waits for the logbook's index: an opening still
// reading its record back then counts the map's stations as soon as its entries are in, and lays the map out, ahead
// of what it puts together behind it for the table.
void want_log_map(logbooks::DesktopState& state, const MapRowsRequest& request);

// Runs `read(index, connection)` on the logbook's index once it is current with the store, in
// one read transaction on the store's connection, and returns what it returns. Readers share
// the index; catching up takes it alone.
void read_log_index(logbooks::DesktopState& state, store::Store& store,
                    const std::function<void(const LogIndex&, store::Connection&)>& read);
template <class Read>
auto with_log_index(logbooks::DesktopState& state, store::Store& store, Read&& read) {
    std::optional<std::invoke_result_t<Read&, const LogIndex&, store::Connection&>> result;
    read_log_index(state, store,
                   [&](const LogIndex& index, store::Connection& connection) { result.emplace(read(index, connection)); });
    return std::move(*result);
}

}  // namespace vantrel::log_index
