// The statistics, contact_history, log_stats and vocabulary requests.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "claim/callsign.h"
#include "cty/country_fields.h"
#include "cty/country_table.h"
#include "base/error.h"
#include "model/bands.h"
#include "model/text.h"
#include "base/ascii.h"
#include "programs/registry.h"
#include "logbooks/store_access.h"
#include "log_index/log_index.h"
#include "requests/log/log_arms.h"

#include "base/utc_date.h"
#include "log_index/row_filter.h"
#include "log_index/view_text.h"
#include "statistics/confirmations.h"
#include "statistics/log_statistics.h"
#include "store/presets.h"

namespace vantrel::requests {

using log_index::append_qso_text;
using log_index::LogIndex;
using log_index::unicode_lower;
using log_index::unicode_upper;
using log_index::with_log_index;
namespace {

using json::Value;

// The system clock counts UTC, so flooring to whole days gives the UTC calendar date: 23:59:59
// still belongs to the day that is ending, whatever the local time zone says.
statistics::Date today_utc() {
    const auto now = std::chrono::system_clock::now();
    const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(now)};
    return statistics::Date{static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day())};
}

// An empty vector gives an empty JSON array, not null, so a reader of the reply can loop over the
// result without a special case.
Value string_list(const std::vector<std::string>& items) {
    Value v = Value::array();
    for (const std::string& s : items) v.push(Value::string(s));
    return v;
}

}  // namespace

// The date is taken once, before the index is entered, so the whole result is worked out against a
// single "today" even if midnight passes meanwhile.
Value statistics_arm(logbooks::DesktopState& state, const StatisticsRequest& request) {
    store::Store store = logbooks::open_logbook_store(state);
    const statistics::Date today = today_utc();
    return with_log_index(state, store, [&](const LogIndex& index, store::Connection& connection) {
        return index.statistics(connection, request, today);
    });
}

Value contact_history_arm(logbooks::DesktopState& state, const ContactHistoryRequest& request) {
    const std::string call = unicode_upper(model::trim_unicode_whitespace(request.call));
    // The limit counts bytes of the trimmed, uppercased text, not characters, and is checked
    // before the logbook is opened. An empty call passes this check.
    if (call.size() > 32) throw Error("invalid callsign");
    store::Store store = logbooks::open_logbook_store(state);
    const std::string main = claim::main_callsign(call);
    const std::optional<cty::CountryEntity> entity = cty::callsign_entity(call);
    const std::string dxcc = entity ? std::to_string(entity->dxcc) : std::string();
    // Bundles both index reads so that one callback can return them together. In country, the key
    // is band and mode group, and the value is the contact count followed by the confirmed count.
    struct Log {
        LogIndex::Station station;
        std::map<std::pair<std::string, std::string>, std::pair<uint64_t, uint64_t>> country;
    };
    // Both reads run inside one with_log_index call. When the callsign maps to no entity, the
    // country map stays empty and dxcc is never looked up.
    Log log = with_log_index(state, store, [&](const LogIndex& index, store::Connection& connection) {
        return Log{index.station(connection, main), entity ? index.country_slots(dxcc) : decltype(Log::country){}};
    });
    const auto& contacts = log.station.contacts;

    std::vector<std::vector<std::string>> channels;
    // Keyed by lowercase band and mode group; the value holds the contact ids and how many of
    // those contacts are confirmed. The map's ordering also fixes the order of "slots" in the
    // reply.
    std::map<std::pair<std::string, std::string>, std::pair<std::vector<std::string>, uint64_t>> slots;
    for (size_t i = 0; i < contacts.size(); ++i) {
        const auto& [id, q] = contacts[i];
        std::vector<std::string> names;
        // The station's channels run parallel to its contacts, and bit c of a mask stands for
        // kChannels[c]. A mask of 5 (binary 101) yields the names of channels 0 and 2.
        for (size_t c = 0; c < std::size(statistics::kChannels); ++c)
            if (log.station.channels[i] & (1u << c)) names.emplace_back(statistics::channel_name(statistics::kChannels[c]));
        auto& slot = slots[{unicode_lower(q.band), std::string(model::mode_group(q.mode))}];
        slot.first.push_back(id.str());
        // A contact adds one here however many channels confirm it, so the confirmed count can't
        // exceed the number of ids in the slot.
        if (!names.empty()) slot.second += 1;
        channels.push_back(std::move(names));
    }
    const std::string group(model::mode_group(request.mode));
    const std::string contest(model::trim_unicode_whitespace(request.contest));
    const std::string band(model::trim_unicode_whitespace(request.band));

    // A contest counts within its active program's time window, else within today.
    std::string from, to;
    // Records which kind of window is in force, because the end bound is exclusive for a program
    // but inclusive for a day.
    bool program_window = false;
    if (!contest.empty()) {
        for (const programs::Program& p : programs::load_programs(store)) {
            // The first active program with a matching contest id ends the search, even if it has
            // no start time. In that case its end time is not used and the window falls back to
            // today.
            if (!p.active || !p.rules.logging || !ascii_iequal(p.rules.logging->contest_id, contest)) continue;
            if (p.rules.filter.start_utc) {
                program_window = true;
                from = *p.rules.filter.start_utc;
                // The bounds are compared as text, so "9999" sorts after ordinary timestamps such
                // as "2025-..." and leaves the window open-ended.
                to = p.rules.filter.end_utc.value_or("9999");
            }
            break;
        }
        if (!program_window) {
            const std::string day = utc_date_today();
            from = day + "T00:00:00Z";
            to = day + "T23:59:59Z";
        }
    }
    uint64_t b4 = 0;
    // Without both a band and a mode group there is no slot to compare with, so b4 stays 0.
    if (!band.empty() && !group.empty()) {
        for (const auto& [id, q] : contacts) {
            // The station was looked up by its main callsign, but b4 counts only contacts whose
            // own call equals the full requested one, apart from ASCII case.
            if (!ascii_iequal(q.call, call)) continue;
            if (!contest.empty()) {
                auto found = q.fields.find("CONTEST_ID");
                if (found == q.fields.end() || !ascii_iequal(found->second, contest)) continue;
                // Timestamps compare as text. With a program end of "2025-05-02T00:00:00Z", a
                // contact starting at exactly that moment is out; in the day window, one at
                // 23:59:59Z is still in.
                if (q.start_utc < from || (program_window ? q.start_utc >= to : q.start_utc > to)) continue;
            }
            if (!ascii_iequal(q.band, band)) continue;
            if (model::mode_group(q.mode) != group) continue;
            b4 += 1;
        }
    }

    // The three arrays are filled in one loop and stay parallel: entry i of each describes the
    // same contact.
    Value list = Value::array(), ids = Value::array(), channel_lists = Value::array();
    for (size_t i = 0; i < contacts.size(); ++i) {
        std::string text;
        append_qso_text(text, contacts[i].second);
        list.push(Value::raw(std::move(text)));
        ids.push(Value::string(contacts[i].first.str()));
        channel_lists.push(string_list(channels[i]));
    }
    Value slot_list = Value::array();
    for (const auto& [key, slot] : slots) {
        Value s = Value::object();
        s.add("band", Value::string(key.first));
        s.add("group", Value::string(key.second));
        s.add("ids", string_list(slot.first));
        s.add("confirmed", Value::from_u64(slot.second));
        const auto joined = log.country.find(key);
        // The lookup matches only when band and group are spelled identically in both maps, which
        // is why the band was lowercased above. A slot with no partner reports 0 for both country
        // numbers.
        s.add("country", Value::from_u64(joined == log.country.end() ? 0 : joined->second.first));
        s.add("country_confirmed", Value::from_u64(joined == log.country.end() ? 0 : joined->second.second));
        slot_list.push(std::move(s));
    }
    Value country_list = Value::array();
    for (const auto& [key, slot] : log.country) {
        Value s = Value::object();
        s.add("band", Value::string(key.first));
        s.add("group", Value::string(key.second));
        s.add("count", Value::from_u64(slot.first));
        s.add("confirmed", Value::from_u64(slot.second));
        country_list.push(std::move(s));
    }
    Value place = Value::null();
    if (entity) {
        place = Value::object();
        // Entity coordinates are held in hundredths of a degree, so 5150 becomes 51.5. Dividing by
        // 100.0 keeps the fraction.
        place.add("latitude", Value::from_f64(entity->latitude / 100.0));
        place.add("longitude", Value::from_f64(entity->longitude / 100.0));
    }
    Value reply = Value::object();
    reply.add("b4", Value::from_u64(b4));
    reply.add("dxcc", entity ? Value::string(dxcc) : Value::null());
    reply.add("count", Value::from_u64(contacts.size()));
    // Takes the first contact in the order the index returned them. This must run before the next
    // line, which moves the list away.
    reply.add("last", contacts.empty() ? Value::null() : list.items[0]);
    reply.add("contacts", std::move(list));
    reply.add("ids", std::move(ids));
    reply.add("channels", std::move(channel_lists));
    reply.add("group", Value::string(group));
    reply.add("slots", std::move(slot_list));
    reply.add("country", std::move(country_list));
    reply.add("place", std::move(place));
    return reply;
}

// Needs only the index, so the connection handed to the callback is left unnamed. Today's date
// goes in as text here, unlike in statistics_arm.
Value log_stats_arm(logbooks::DesktopState& state) {
    const std::string today = utc_date_today();
    store::Store store = logbooks::open_logbook_store(state);
    return with_log_index(state, store, [&](const LogIndex& index, store::Connection&) { return index.log_stats(today); });
}

// Reads only the model's tables and keeps their order, so it needs neither state nor an open
// logbook.
Value vocabulary_arm() {
    Value bands = Value::array();
    for (const model::Band& b : model::band_table()) bands.push(model::to_value(b));
    Value modes = Value::array();
    for (std::string_view m : model::mode_list()) modes.push(Value::string(std::string(m)));
    Value reply = Value::object();
    reply.add("bands", std::move(bands));
    reply.add("modes", std::move(modes));
    return reply;
}

}  // namespace vantrel::requests
