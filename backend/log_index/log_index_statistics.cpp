// The statistics of the log (or of a filter's contacts) and the log counts of the entry screen.
#include <string.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <unordered_set>

#include "adif/duplicate.h"
#include "base/error.h"
#include "base/language.h"
#include "json/writer.h"
#include "model/text.h"
#include "base/ascii.h"
#include "log_index/index_state.h"
#include "log_index/log_index_reads.h"
#include "log_index/row_filter.h"
#include "log_index/view_text.h"
#include "statistics/confirmations.h"

namespace vantrel::log_index {

using json::Value;

// An empty filter is answered from the tally the index already keeps, with only today's contacts
// unpacked. Any other filter, even one that happens to let every contact through, takes the slower
// path below and unpacks each contact it passes.
json::Value IndexState::statistics(store::Connection& connection, const StatisticsRequest& request,
                                   statistics::Date today) const {
    const std::string day = statistics::day_prefix(today);
    const LogFilter& filter = request.filter;
    if (filter == LogFilter{}) {
        std::vector<statistics::Contribution> todays_contacts;
        for (uint32_t item : todays(day)) todays_contacts.push_back(entries_[item].block.unpack());
        // The pointers are taken only once the vector above is full, because its growth would move
        // the elements they point to.
        std::vector<const statistics::Contribution*> todays_list;
        for (const statistics::Contribution& c : todays_contacts) todays_list.push_back(&c);
        return statistics::to_value(tally_.finish(today, earliest_live(), todays_list));
    }
    // A filtered log is counted afresh, over its live contacts that pass the table's filter.
    statistics::Tally tally;
    tally.set_home(home_);
    std::optional<std::string> earliest;
    // A deque, because adding at its end leaves the earlier elements where they are. The pointers
    // in the list below are taken while it still grows, and a vector would leave them dangling.
    std::deque<statistics::Contribution> todays_contacts;
    std::vector<const statistics::Contribution*> todays_list;
    for (uint32_t item : filtered_live(connection, filter)) {
        const LogEntry& e = entries_[item];
        statistics::Contribution c = e.block.unpack();
        tally.add(c, e.channels & kQrzMark, e.channels & kFileMark);
        // The least start by text order; it stays empty when the filter passes no contact.
        if (!earliest || e.start.view() < *earliest) earliest = std::string(e.start.view());
        if (statistics::starts_on(e.start, day)) todays_list.push_back(&todays_contacts.emplace_back(std::move(c)));
    }
    return statistics::to_value(tally.finish(today, earliest, todays_list));
}

json::Value IndexState::log_stats(std::string_view day) const {
    struct Row {
        uint64_t total = 0, today = 0;
    };
    // Ordered maps, so both lists of the reply come out sorted by name.
    std::map<std::string, Row> bands, modes;
    for (const auto& [band, n] : log_bands_) bands[texts_.text(band)].total += n;
    for (const auto& [mode, n] : log_modes_) modes[texts_.text(mode)].total += n;
    const std::vector<uint32_t> today = todays(day);
    for (uint32_t item : today) {
        // Joined to the totals by the text itself: a text that differed from the counters' would
        // get a row of its own with total 0.
        bands[texts_.text(entries_[item].band_sort)].today += 1;
        modes[texts_.text(entries_[item].mode_upper)].today += 1;
    }
    auto list = [](const std::map<std::string, Row>& rows, const char* key) {
        Value out = Value::array();
        for (const auto& [name, row] : rows) {
            // Contacts without a band or mode are left out of that list but still counted above
            // it: with three contacts today, one lacking a band, "today" is 3 and the band rows
            // add up to 2.
            if (name.empty()) continue;
            Value r = Value::object();
            r.add(key, Value::string(name));
            r.add("total", Value::from_u64(row.total));
            r.add("today", Value::from_u64(row.today));
            out.push(std::move(r));
        }
        return out;
    };
    Value reply = Value::object();
    reply.add("total", Value::from_u64(live_));
    reply.add("today", Value::from_u64(today.size()));
    reply.add("bands", list(bands, "band"));
    reply.add("modes", list(modes, "mode"));
    return reply;
}

}  // namespace vantrel::log_index
