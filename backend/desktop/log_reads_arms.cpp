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
#include "desktop/dispatch.h"
#include "desktop/log_arms.h"
#include "desktop/log_reads.h"
#include "desktop/row_filter.h"
#include "desktop/view_cache.h"
#include "desktop/view_text.h"
#include "json/error.h"
#include "model/bands.h"
#include "model/text.h"
#include "programs/registry.h"
#include "statistics/confirmations.h"
#include "statistics/log_statistics.h"
#include "store/presets.h"

namespace vantrel::desktop {
namespace {

using json::Value;

// system_clock counts from the Unix epoch in UTC, so flooring to whole days gives the UTC date
// whatever the local time zone is.
statistics::Date today_utc() {
    const auto now = std::chrono::system_clock::now();
    const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(now)};
    return statistics::Date{static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                            static_cast<unsigned>(ymd.day())};
}

Value string_list(const std::vector<std::string>& items) {
    Value v = Value::array();
    for (const std::string& s : items) v.push(Value::string(s));
    return v;
}

// Channels come out in the order of kChannels. An empty result means the contact is unconfirmed,
// and the confirmed counts in contact_history_arm rest on that.
std::vector<std::string> channels_of(const model::Qso& q, const std::vector<std::string>& marks) {
    std::vector<std::string> out;
    for (statistics::Channel c : statistics::kChannels)
        if (statistics::is_confirmed_by(c, q, marks)) out.emplace_back(statistics::channel_name(c));
    return out;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// Month and day are padded to two digits, so month 3 is written "03". The padding is needed
// because callers compare the text with the start of start_utc.
std::string utc_date_today() {
    const statistics::Date d = today_utc();
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", d.year, d.month, d.day);
    return buf;
}

// Filters the cached views and hands the live contacts that pass to the statistics. The counted
// entries only point into the cache and the marks, so both shared pointers must be held until the
// result is built.
Value statistics_arm(logbooks::DesktopState& state, const StatisticsRequest& request) {
    store::Store store = open_logbook_store(state);
    const std::shared_ptr<const ViewCache> cache = load_views_cached(state, store);
    const std::shared_ptr<const ConfirmationMarks> marks = confirmation_marks_of(state, store, cache);
    const statistics::Date today = today_utc();
    const model::Operating operating = store::load_operating(store);
    const PreparedFilter filter(request.filter);
    // The news map is needed only for the only_new test.
    std::shared_ptr<const NewsIndex> news = request.filter.only_new ? log_news_of(state, cache) : nullptr;
    // The filter takes a map by reference, so an empty one stands in when no news was asked for.
    static const NewsMap no_news;
    std::vector<statistics::CountedContact> counted;
    counted.reserve(cache->views.size());
    for (const auto& view : cache->views) {
        if (view->deleted || view->conflict) continue;
        if (!head_matches_row_filter(filter, *view, news ? news->news : no_news, *marks)) continue;
        // Still needed after the test above: a view that is neither deleted nor in conflict may
        // have no variant, or one whose change carries no contact.
        const model::Qso* q = live_qso(*view);
        if (!q) continue;
        counted.push_back({q, &marks_for(*marks, view->id)});
    }
    return statistics::to_value(statistics::log_statistics(counted, operating.my_gridsquare, today));
}

// Collects the live contacts that share the typed call's main callsign, newest first, and derives
// from them the slots by band and mode group and the count of earlier contacts. A second pass over
// the whole cache counts the contacts with the call's entity. In the reply, "contacts", "ids" and
// "channels" are parallel lists: the same index means the same contact.
Value contact_history_arm(logbooks::DesktopState& state, const ContactHistoryRequest& request) {
    const std::string call = unicode_upper(model::trim_unicode_whitespace(request.call));
    // The limit is in bytes and applies after trimming and upper-casing. It is tested before the
    // store is opened.
    if (call.size() > 32) throw Error("invalid callsign");
    store::Store store = open_logbook_store(state);
    const std::shared_ptr<const ViewCache> cache = load_views_cached(state, store);

    const std::string main = claim::main_callsign(call);
    struct Entry {
        const Uuid* id;
        const model::Qso* qso;
    };
    std::vector<Entry> contacts;
    // Both calls go through main_callsign, so different forms that reduce to the same main call
    // share one history. The entries point into the cache, which stays held to the end of the
    // function.
    for (const auto& view : cache->views)
        if (const model::Qso* q = live_qso(*view); q && claim::main_callsign(q->call) == main)
            contacts.push_back({&view->id, q});
    // Start times are compared as text. The stable sort keeps the cache's order among equal
    // starts, and having the newest first is what lets the reply take element 0 as "last".
    std::stable_sort(contacts.begin(), contacts.end(),
                     [](const Entry& a, const Entry& b) { return a.qso->start_utc > b.qso->start_utc; });

    // The marks come from the ones kept beside the cache (computed against these very views).
    const std::shared_ptr<const ConfirmationMarks> marks = confirmation_marks_of(state, store, cache);
    std::vector<std::vector<std::string>> channels;
    // Keyed by lower-case band and mode group; the value holds the contact ids, newest first, and
    // the number confirmed.
    std::map<std::pair<std::string, std::string>, std::pair<std::vector<std::string>, uint64_t>> slots;
    for (const Entry& e : contacts) {
        // Filled in the order of contacts, because the reply loop below reads channels[i] for
        // contacts[i].
        channels.push_back(channels_of(*e.qso, marks_for(*marks, *e.id)));
        auto& slot = slots[{unicode_lower(e.qso->band), std::string(model::mode_group(e.qso->mode))}];
        slot.first.push_back(e.id->str());
        // A contact counts once however many channels confirm it.
        if (!channels.back().empty()) slot.second += 1;
    }
    const std::string group(model::mode_group(request.mode));
    const std::string contest(model::trim_unicode_whitespace(request.contest));
    const std::string band(model::trim_unicode_whitespace(request.band));

    // A contest counts within its active program's time window, else within today.
    std::string from, to;
    bool program_window = false;
    if (!contest.empty()) {
        for (const programs::Program& p : programs::load_programs(store)) {
            // The first active program whose logging rule names the contest decides, and later
            // matches are not looked at.
            if (!p.active || !p.rules.logging || !statistics::ascii_iequal(p.rules.logging->contest_id, contest))
                continue;
            // A matching program without a start time leaves program_window false, so the window
            // falls back to today.
            if (p.rules.filter.start_utc) {
                program_window = true;
                from = *p.rules.filter.start_utc;
                // With no end set, "9999" sorts after timestamps of earlier years, which leaves
                // the window open.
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
    // Counts the earlier contacts with exactly this call on the same band and in the same mode
    // group. It stays 0 when the band or the mode group is empty.
    uint64_t b4 = 0;
    if (!band.empty() && !group.empty()) {
        for (const Entry& e : contacts) {
            const model::Qso& q = *e.qso;
            // Stricter than the history above: the whole call must match apart from case, not just
            // the main callsign.
            if (!statistics::ascii_iequal(q.call, call)) continue;
            // Without a contest neither the contest id nor the time window applies, so the whole
            // log counts.
            if (!contest.empty()) {
                auto id = q.fields.find("CONTEST_ID");
                if (id == q.fields.end() || !statistics::ascii_iequal(id->second, contest)) continue;
                // The two windows end differently. A program's end is exclusive, so a contact
                // starting exactly at end_utc is left out; today's end is inclusive, so one at
                // 23:59:59 still counts.
                if (q.start_utc < from || (program_window ? q.start_utc >= to : q.start_utc > to)) continue;
            }
            if (!statistics::ascii_iequal(q.band, band)) continue;
            if (model::mode_group(q.mode) != group) continue;
            b4 += 1;
        }
    }

    // The typed call's entity, and every contact of that entity by band and mode group.
    const std::optional<cty::CountryEntity> entity = cty::callsign_entity(call);
    const std::string dxcc = entity ? std::to_string(entity->dxcc) : std::string();
    std::map<std::pair<std::string, std::string>, std::pair<uint64_t, uint64_t>> country;  // count, confirmed
    if (entity) {
        // Goes over the whole cache again, because contacts holds only this callsign while the
        // entity covers other stations too.
        for (const auto& view : cache->views) {
            const model::Qso* q = live_qso(*view);
            if (!q || !cty::qso_in_dxcc_entity(dxcc, *q)) continue;
            // The key is built exactly as for slots; the join in the reply finds its match only
            // while both use the same folding.
            auto& slot = country[{unicode_lower(q->band), std::string(model::mode_group(q->mode))}];
            slot.first += 1;
            if (!channels_of(*q, marks_for(*marks, view->id)).empty()) slot.second += 1;
        }
    }

    Value list = Value::array(), ids = Value::array(), channel_lists = Value::array();
    for (size_t i = 0; i < contacts.size(); ++i) {
        std::string text;
        append_qso_text(text, *contacts[i].qso);
        // The contact is inserted as text already written by append_qso_text, without building a
        // tree of values.
        list.push(Value::raw(std::move(text)));
        ids.push(Value::string(contacts[i].id->str()));
        channel_lists.push(string_list(channels[i]));
    }
    Value slot_list = Value::array();
    for (const auto& [key, slot] : slots) {
        Value s = Value::object();
        s.add("band", Value::string(key.first));
        s.add("group", Value::string(key.second));
        s.add("ids", string_list(slot.first));
        s.add("confirmed", Value::from_u64(slot.second));
        // Both country numbers are 0 when the entity is unknown or has no contact in this band and
        // mode group.
        const auto joined = country.find(key);
        s.add("country", Value::from_u64(joined == country.end() ? 0 : joined->second.first));
        s.add("country_confirmed", Value::from_u64(joined == country.end() ? 0 : joined->second.second));
        slot_list.push(std::move(s));
    }
    Value country_list = Value::array();
    for (const auto& [key, slot] : country) {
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
        // The table keeps coordinates in hundredths of a degree: 5225 becomes 52.25. Dividing by
        // 100.0 and not 100 keeps the fraction.
        place.add("latitude", Value::from_f64(entity->latitude / 100.0));
        place.add("longitude", Value::from_f64(entity->longitude / 100.0));
    }
    Value reply = Value::object();
    reply.add("b4", Value::from_u64(b4));
    reply.add("dxcc", entity ? Value::string(dxcc) : Value::null());
    reply.add("count", Value::from_u64(contacts.size()));
    // Copies the first element, so it must run before the next line moves the list away.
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

// Counts each live contact in the total, in one band row and in one mode row, and beside each
// total how many started today in UTC.
Value log_stats_arm(logbooks::DesktopState& state) {
    const std::string today = utc_date_today();
    store::Store store = open_logbook_store(state);
    const std::shared_ptr<const ViewCache> cache = load_views_cached(state, store);
    struct Row {
        uint64_t total = 0, today = 0;
    };
    std::map<std::string, Row> bands, modes;
    uint64_t total = 0, today_count = 0;
    for (const auto& view : cache->views) {
        const model::Qso* q = live_qso(*view);
        if (!q) continue;
        // start_utc begins with the date, so a prefix match is enough to tell the day.
        const bool is_today = starts_with(q->start_utc, today);
        total += 1;
        // The bool adds 1 or 0.
        today_count += is_today;
        // Folding the case puts "20M" and "20m" in one row; modes are folded to upper case for the
        // same reason.
        Row& b = bands[unicode_lower(q->band)];
        b.total += 1;
        b.today += is_today;
        Row& m = modes[unicode_upper(q->mode)];
        m.total += 1;
        m.today += is_today;
    }
    auto rows = [](const std::map<std::string, Row>& map, const char* key) {
        Value list = Value::array();
        for (const auto& [name, row] : map) {
            // Contacts without a band or mode get no row but remain in the overall total, so the
            // rows can add up to less than it. The rows come in text order, which puts "10m"
            // before "2m".
            if (name.empty()) continue;
            Value r = Value::object();
            r.add(key, Value::string(name));
            r.add("total", Value::from_u64(row.total));
            r.add("today", Value::from_u64(row.today));
            list.push(std::move(r));
        }
        return list;
    };
    Value reply = Value::object();
    reply.add("total", Value::from_u64(total));
    reply.add("today", Value::from_u64(today_count));
    reply.add("bands", rows(bands, "band"));
    reply.add("modes", rows(modes, "mode"));
    return reply;
}

// Needs no store or state: both lists come from the model's tables and keep their order.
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

}  // namespace vantrel::desktop
