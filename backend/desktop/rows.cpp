// The rows request: one page of the contact table with its facet counts.
#include <algorithm>
#include <map>
#include <unordered_map>
#include <string>
#include <vector>

#include "desktop/dispatch.h"
#include "desktop/log_arms.h"
#include "desktop/log_reads.h"
#include "desktop/row_filter.h"
#include "desktop/rows_order.h"
#include "desktop/view_cache.h"
#include "desktop/view_text.h"
#include "model/text.h"
#include "projection/erase.h"
#include "statistics/confirmations.h"
#include "store/presets.h"

namespace vantrel::desktop {
namespace {

using json::Value;

// A counting map keyed by text, searched without building a key.
using Counts = std::map<std::string, uint64_t, std::less<>>;

void ascii_lower_into(std::string& out, std::string_view in) {
    out.assign(in);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

void ascii_upper_into(std::string& out, std::string_view in) {
    out.assign(in);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

Value facet(const std::string& name, uint64_t n, const std::string* label) {
    Value f = Value::object();
    f.add("name", Value::string(name));
    f.add("count", Value::from_u64(n));
    if (label) f.add("label", Value::string(*label));
    return f;
}

bool in_page(const store::QsoView& view, RowsPage page) {
    switch (page) {
        case RowsPage::Active: return !view.deleted && !view.conflict;
        case RowsPage::Trash: return view.deleted && !view.conflict;
        case RowsPage::Conflicts: return view.conflict;
    }
    return false;
}

}  // namespace

Value rows_arm(logbooks::DesktopState& state, const RowsRequest& request) {
    store::Store store = open_logbook_store(state);
    const std::shared_ptr<const ViewCache> cache = load_views_cached(state, store);
    const std::shared_ptr<const ConfirmationMarks> marks = confirmation_marks_of(state, store, cache);
    LogFilter filter = request.filter;
    filter.grid = std::string(model::trim_unicode_whitespace(filter.grid));
    const PreparedFilter prepared(filter);
    std::map<Uuid, model::Qso> remembered;
    if (request.page == RowsPage::Trash) remembered = projection::load_trash(store);
    const std::shared_ptr<const NewsIndex> news = log_news_of(state, cache);

    // Candidates (page and view tests), facet counts, and the matching list in one pass. Facets
    // are counted by the texts as stored (borrowed from the cache) and folded afterwards.
    std::unordered_map<std::string_view, uint64_t> raw_bands, raw_modes;
    struct RawActivity {
        uint64_t count = 0;
        const std::string* label = nullptr;  // the last contact's name wins
    };
    std::unordered_map<std::string_view, RawActivity> raw_activities;
    std::vector<RowSortKey> matching;
    matching.reserve(cache->views.size());
    std::vector<std::string> band_keys;  // the band sort's lower-cased texts
    if (request.sort == RowsSort::Band) band_keys.reserve(cache->views.size());
    static const std::string name_key(kActivityNameField);
    for (const auto& shared : cache->views) {
        const store::QsoView& view = *shared;
        if (!in_page(view, request.page)) continue;
        const model::Qso* contact = row_contact(view, remembered);
        if (!prepared.view_tests(view, contact, news->news, *marks)) continue;
        bool passes = true;
        if (contact) {
            const bool b = prepared.bands_pass(*contact), m = prepared.modes_pass(*contact),
                       a = prepared.activities_pass(*contact);
            if (m && a) raw_bands[contact->band] += 1;
            if (b && a) raw_modes[contact->mode] += 1;
            if (b && m) {
                RawActivity& act = raw_activities[activity_of(*contact)];
                act.count += 1;
                auto name = contact->fields.find(name_key);
                if (name != contact->fields.end()) act.label = &name->second;
            }
            passes = b && m && a;
        }
        if (!passes) continue;
        RowSortKey key{contact ? uint8_t{0} : uint8_t{1}, {}, view.id, &view};
        if (contact) {
            switch (request.sort) {
                case RowsSort::Time: key.text = contact->start_utc; break;
                case RowsSort::Call: key.text = contact->call; break;
                case RowsSort::Mode: key.text = contact->mode; break;
                case RowsSort::Band: key.text = band_keys.emplace_back(unicode_lower(contact->band)); break;
            }
        }
        matching.push_back(key);
    }
    Counts band_counts, mode_counts, activity_counts;
    std::map<std::string, std::string> labels;
    std::string scratch;
    for (const auto& [text, n] : raw_bands) {
        ascii_lower_into(scratch, text);
        band_counts[scratch] += n;
    }
    for (const auto& [text, n] : raw_modes) {
        ascii_upper_into(scratch, text);
        mode_counts[scratch] += n;
    }
    // Contacts are walked in cache order, so of several raw texts folding together none is
    // "later"; the keys are exact texts here (activity ids are compared as written).
    for (const auto& [text, act] : raw_activities) {
        activity_counts[std::string(text)] += act.count;
        if (act.label) labels[std::string(text)] = *act.label;
    }
    // band_keys was reserved for every view, so the texts borrowed above never moved.

    const std::vector<store::Preset> presets = store::load_presets(store);
    for (const store::Preset& p : presets) {
        const std::string id = p.id.str();
        activity_counts.try_emplace(id, 0);
        labels[id] = p.name;
    }

    // The page: only its own keys of the (possibly reversed) order are sorted.
    const size_t total = matching.size();
    const size_t offset = static_cast<size_t>(std::min<uint64_t>(request.offset, total));
    const size_t limit = static_cast<size_t>(std::min<uint64_t>(request.limit, kRowsPageCap));
    const size_t end = std::min(total, offset + limit);
    order_page(matching, request.descending, offset, end);

    std::string rows_text = "[";
    Value news_out = Value::object(), confirmations = Value::object(), remembered_out = Value::object();
    for (size_t i = offset; i < end; ++i) {
        const store::QsoView& view = *matching[i].row;
        if (i > offset) rows_text += ',';
        append_view_text(rows_text, view);
        const std::string id = view.id.str();
        if (auto found = news->news.find(view.id); found != news->news.end()) {
            Value kinds = Value::array();
            for (const std::string& k : found->second) kinds.push(Value::string(k));
            news_out.add(id, std::move(kinds));
        }
        if (const auto& m = marks_for(*marks, view.id); !m.empty()) {
            Value list = Value::array();
            for (const std::string& k : m) list.push(Value::string(k));
            confirmations.add(id, std::move(list));
        }
        if (!remembered.empty())
            if (auto found = remembered.find(view.id); found != remembered.end()) {
                std::string text;
                append_qso_text(text, found->second);
                remembered_out.add(id, Value::raw(std::move(text)));
            }
    }
    rows_text += ']';

    Value bands = Value::array(), modes = Value::array(), activities = Value::array();
    {
        std::vector<const Counts::value_type*> list;
        for (const auto& entry : band_counts) list.push_back(&entry);
        std::stable_sort(list.begin(), list.end(), [](auto* a, auto* b) {
            return statistics::compare_bands_by_edge(a->first, b->first);
        });
        for (auto* e : list) bands.push(facet(e->first, e->second, nullptr));
    }
    {
        std::vector<const Counts::value_type*> list;
        for (const auto& entry : mode_counts) list.push_back(&entry);
        std::stable_sort(list.begin(), list.end(), [](auto* a, auto* b) {
            return a->second != b->second ? a->second > b->second : a->first < b->first;
        });
        for (auto* e : list) modes.push(facet(e->first, e->second, nullptr));
    }
    const bool only_unassigned = activity_counts.size() == 1 && activity_counts.begin()->first.empty();
    if (!(presets.empty() && (activity_counts.empty() || only_unassigned))) {
        struct Entry {
            const std::string* name;
            uint64_t count;
            const std::string* label;
        };
        std::vector<Entry> list;
        for (const auto& [name, n] : activity_counts) {
            auto label = labels.find(name);
            list.push_back(Entry{&name, n, label == labels.end() ? nullptr : &label->second});
        }
        std::stable_sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) {
            if (a.name->empty() != b.name->empty()) return !a.name->empty();
            if (a.count != b.count) return a.count > b.count;
            if ((a.label != nullptr) != (b.label != nullptr)) return a.label == nullptr;
            if (a.label && *a.label != *b.label) return *a.label < *b.label;
            return *a.name < *b.name;
        });
        for (const Entry& e : list) activities.push(facet(*e.name, e.count, e.label));
    }

    Value reply = Value::object();
    reply.add("total", Value::from_u64(total));
    reply.add("rows", Value::raw(std::move(rows_text)));
    if (!news_out.members.empty()) reply.add("news", std::move(news_out));
    reply.add("confirmations", std::move(confirmations));
    if (!remembered_out.members.empty()) reply.add("remembered", std::move(remembered_out));
    reply.add("bands", std::move(bands));
    reply.add("modes", std::move(modes));
    reply.add("activities", std::move(activities));
    return reply;
}

}  // namespace vantrel::desktop
