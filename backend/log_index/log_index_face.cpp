// LogIndex's face: each call handed to the state it holds.
#include "log_index/held_index.h"

#include "log_index/index_state.h"
#include "model/text.h"

namespace vantrel::log_index {

LogIndex::LogIndex() : state_(std::make_unique<IndexState>()) {}
LogIndex::~LogIndex() = default;

bool HeldLogIndex::built() const { return state_->built(); }
bool HeldLogIndex::current(const LogIndexStamp& stamp) const { return state_->current(stamp); }
// Every change waits for what an opening puts together behind it, and for the map's stations
// once a read has begun counting them; an index whose work behind it failed is built again.
void HeldLogIndex::catch_up(store::Store& store, const std::atomic<bool>* stop, const Progress& progress) {
    settle();
    state_->watch_map_wanted(map_wanted_);
    state_->catch_up(store, stop, progress);
    state_->lay_out_stations_behind();
}
bool HeldLogIndex::take_in(const LogIndexStamp& before, const LogIndexStamp& after, LogIndexArrivals arrivals) {
    settle();
    const bool taken = state_->take_in(before, after, std::move(arrivals));
    state_->defer_stations();
    return taken;
}
void HeldLogIndex::settle() {
    try {
        state_->await_search();
        state_->await_orders();
        state_->await_ids();
        state_->await_tally();
        state_->await_counts();
        // A count of the stations begun (by a read, or behind the map's first squares) is waited
        // for; one not begun is left to the first read that needs it.
        if (!state_->stations_uncounted()) state_->await_stations();
    } catch (const std::exception&) {
        // Whatever failed was read from the record, which its check cannot tell from a sound one:
        // built anew, the index leaves a record that is.
        state_ = std::make_unique<IndexState>();
        state_->refuse_record();
    }
}

json::Value LogIndex::rows(store::Connection& connection, const RowsRequest& request,
                           const std::vector<store::Preset>& presets) const {
    return state_->rows(connection, request, presets);
}
json::Value LogIndex::map_rows(store::Connection& connection, const MapRowsRequest& request) const {
    // The world's squares read none of the search texts, and come before the stations are
    // counted: the map's first squares right after an opening wait for neither.
    if (IndexState::world_squares_alone(request)) {
        if (std::optional<json::Value> squares = state_->squares_before_stations(request)) return std::move(*squares);
        state_->await_map();
        return state_->map_rows(connection, request);
    }
    // Only a query reads the search texts: an area or bands alone need not wait for them, and
    // the whole map's reads wait only for its layout.
    const bool query = !model::trim_unicode_whitespace(request.query).empty();
    if (query) state_->await_search();
    if (!query && request.bands.empty()) state_->await_map();
    else state_->await_stations();
    return state_->map_rows(connection, request);
}
json::Value LogIndex::statistics(store::Connection& connection, const StatisticsRequest& request, statistics::Date today) const {
    state_->await_tally();
    return state_->statistics(connection, request, today);
}
json::Value LogIndex::log_stats(std::string_view day) const {
    state_->await_counts();
    return state_->log_stats(day);
}
LogIndex::Station LogIndex::station(store::Connection& connection, std::string_view main_call) const {
    state_->await_counts();
    return state_->station(connection, main_call);
}
std::map<std::pair<std::string, std::string>, std::pair<uint64_t, uint64_t>> LogIndex::country_slots(
    std::string_view entity) const {
    state_->await_counts();
    return state_->country_slots(entity);
}
uint64_t LogIndex::reference_count(std::string_view program, std::string_view code) const {
    state_->await_counts();
    return state_->reference_count(program, code);
}
std::vector<std::string> LogIndex::news_against_log(const model::Qso& qso) const { return state_->news_against_log(qso); }
uint64_t LogIndex::todays_with_own(std::string_view day, std::string_view program, std::string_view code) const {
    return state_->todays_with_own(day, program, code);
}
uint64_t LogIndex::todays_in_activation(std::string_view day, std::string_view call,
                                        const std::vector<model::Reference>& own) const {
    return state_->todays_in_activation(day, call, own);
}
std::vector<uint32_t> LogIndex::filtered_live(store::Connection& connection, const LogFilter& filter) const {
    return state_->filtered_live(connection, filter);
}
std::vector<uint32_t> LogIndex::entries_of(const std::vector<Uuid>& ids) const { return state_->entries_of(ids); }
std::vector<uint32_t> LogIndex::trashed() const { return state_->trashed(); }
std::vector<uint32_t> LogIndex::newest_live(size_t n, const std::function<bool(const Uuid&)>& skip) const {
    return state_->newest_live(n, skip);
}
std::vector<store::QsoView> LogIndex::views_of(store::Connection& connection, const std::vector<uint32_t>& items) const {
    return state_->views_of(connection, items);
}
std::vector<std::string> LogIndex::import_keys() const { return state_->import_keys(); }
std::vector<std::pair<Uuid, model::Qso>> LogIndex::contest_contacts(store::Connection& connection) const {
    state_->await_counts();
    return state_->contest_contacts(connection);
}

size_t HeldLogIndex::size() const { return state_->size(); }
uint64_t HeldLogIndex::builds() const { return state_->builds(); }
bool HeldLogIndex::from_record() const { return state_->from_record(); }
uint64_t HeldLogIndex::taken_in() const { return state_->taken_in(); }
void HeldLogIndex::refresh_map() const {
    // No read has laid the map out while its stations are uncounted: nothing to refresh.
    if (state_->stations_uncounted()) return;
    state_->await_stations();
    state_->refresh_map();
}
HeldLogIndex::MapLayoutCounts HeldLogIndex::map_layout_counts() const {
    state_->await_stations();
    return state_->map_layout_counts();
}

}  // namespace vantrel::log_index
