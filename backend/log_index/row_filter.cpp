/*
 * Decides whether a cached view passes a contact filter, in two steps that can run apart: the view
 * tests and the facet tests. PreparedFilter folds the needle and hashes the ids once, and its
 * tests then only read that state. head_matches_row_filter joins both steps for one view, while
 * next_filtered_qso runs the facet step alone over a list, taking each contact through
 * row_contact, so remembered content is tested as well.
 */
#include "log_index/row_filter.h"

#include "model/text.h"
#include "base/ascii.h"
#include "statistics/confirmations.h"

namespace vantrel::log_index {
namespace {

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// The needle (lower case) in an ASCII haystack, letters folded.
bool ascii_contains_folded(std::string_view hay, std::string_view needle) {
    // Both sizes are unsigned, so without this test the subtraction below would wrap.
    if (needle.size() > hay.size()) return false;
    const size_t last = hay.size() - needle.size();
    // The needle must not be empty here; contains_lower returns before the call when it is.
    const char first = needle[0];
    for (size_t i = 0; i <= last; ++i) {
        if (lower_ascii(hay[i]) != first) continue;
        size_t j = 1;
        while (j < needle.size() && lower_ascii(hay[i + j]) == needle[j]) ++j;
        if (j == needle.size()) return true;
    }
    return false;
}

bool contains_lower(std::string_view hay, std::string_view needle) {
    if (needle.empty()) return true;
    // ASCII text is folded byte by byte without building a string; other text has to be
    // lower-cased whole before it can be searched.
    if (is_ascii(hay)) return ascii_contains_folded(hay, needle);
    return unicode_lower(hay).find(needle) != std::string::npos;
}

}  // namespace

bool matches_query(const model::Qso& q, std::string_view needle) {
    return any_query_text(q, [&](std::string_view text) { return contains_lower(text, needle); });
}

bool admits_text(const std::vector<std::string>& list, std::string_view value) {
    if (list.empty()) return true;
    for (const std::string& entry : list)
        if (ascii_iequal(entry, value)) return true;
    return false;
}

std::string_view activity_of(const model::Qso& qso) {
    static const std::string key(kActivityIdField);
    auto found = qso.fields.find(key);
    // The result points into the contact's own field, so it must not outlive the contact.
    return found == qso.fields.end() ? std::string_view{} : std::string_view(found->second);
}

// Trimming comes first, so a query of spaces alone leaves an empty needle, which switches the text
// test off.
PreparedFilter::PreparedFilter(const LogFilter& filter)
    : filter_(filter),
      needle_(unicode_lower(model::trim_unicode_whitespace(filter.query))),
      ids_(filter.ids.begin(), filter.ids.end()) {}

bool PreparedFilter::view_tests(const store::QsoView& view, const model::Qso* contact, const NewsMap& news,
                                const ConfirmationMarks& marks) const {
    if (!needle_.empty() && (!contact || !matches_query(*contact, needle_))) return false;
    if (filter_.only_new && !news.count(view.id)) return false;
    if (filter_.unconfirmed || filter_.confirmed) {
        const bool marked = !marks_for(marks, view.id).empty();
        const bool by_fields = contact && statistics::confirmed_by_record_fields(*contact);
        // With both flags set nothing passes: a confirmed contact fails this line and an
        // unconfirmed one fails the next.
        if (filter_.unconfirmed && (marked || !contact || by_fields)) return false;
        if (filter_.confirmed && !(marked || by_fields)) return false;
    }
    if (!ids_.empty() && !ids_.count(view.id)) return false;
    if (!filter_.grid.empty()) {
        // The filter's grid is a prefix, compared without regard to letter case: "JO91" admits
        // "jo91ab" and refuses "JO9".
        if (!contact || contact->gridsquare.size() < filter_.grid.size()) return false;
        for (size_t i = 0; i < filter_.grid.size(); ++i)
            if (lower_ascii(contact->gridsquare[i]) != lower_ascii(filter_.grid[i])) return false;
    }
    return true;
}

bool PreparedFilter::facet_tests(const model::Qso* contact) const {
    return !contact || (bands_pass(*contact) && modes_pass(*contact) && activities_pass(*contact));
}

bool head_matches_row_filter(const PreparedFilter& filter, const store::QsoView& view, const NewsMap& news,
                             const ConfirmationMarks& marks) {
    // Without a contact, a query or a grid refuses the view, while the band, mode and activity
    // lists are not asked.
    if (view.deleted || view.conflict) return filter.view_tests(view, nullptr, news, marks);
    const model::Qso* contact = live_qso(view);
    return filter.view_tests(view, contact, news, marks) && filter.facet_tests(contact);
}

const model::Qso* row_contact(const store::QsoView& view, const std::map<Uuid, model::Qso>& remembered) {
    if (const model::Qso* q = live_qso(view)) return q;
    if (remembered.empty()) return nullptr;
    auto found = remembered.find(view.id);
    return found == remembered.end() ? nullptr : &found->second;
}

size_t next_filtered_qso(const std::vector<const store::QsoView*>& views, size_t from,
                         const std::map<Uuid, model::Qso>& remembered, const PreparedFilter& filter) {
    // To continue after a match, a caller passes the returned position plus one.
    for (size_t i = from; i < views.size(); ++i)
        if (filter.facet_tests(row_contact(*views[i], remembered))) return i;
    return views.size();
}

}  // namespace vantrel::log_index
