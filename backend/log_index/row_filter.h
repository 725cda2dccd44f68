#pragma once
// The contact table's filter applied to cached views: the view tests (query, news, confirmation,
// ids, grid) and the facet tests (bands, modes, activities).
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "model/qso.h"
#include "model/text.h"
#include "log_index/confirmation_marks.h"
#include "log_index/log_news.h"
#include "log_index/log_query.h"
#include "store/view.h"

namespace vantrel::log_index {

inline constexpr std::string_view kActivityIdField = "APP_VANTREL_ACTIVITY_ID";
inline constexpr std::string_view kActivityNameField = "APP_VANTREL_ACTIVITY_NAME";

// The Unicode lower case of a text (ASCII text takes a fast path).
using model::unicode_lower;
using model::unicode_upper;

// The texts the free-text search looks in: call, station, operator, comment, band, mode,
// gridsquare, start, each extra field's value but the activity's id, and "PROGRAM:CODE" of each
// reference. `visit` returns true to stop. The activity's id is the program's own key, never
// shown: searching it would find every contact of an activity for a few letters that happen to be
// hex digits.
template <class Visit>
bool any_query_text(const model::Qso& q, Visit&& visit) {
    for (const std::string* s :
         {&q.call, &q.station_callsign, &q.operator_, &q.comment, &q.band, &q.mode, &q.gridsquare, &q.start_utc})
        if (visit(std::string_view(*s))) return true;
    for (const auto& [name, value] : q.fields)
        if (name != kActivityIdField && visit(std::string_view(value))) return true;
    for (const model::Reference& r : q.references)
        if (visit(std::string_view(r.program + ":" + r.code))) return true;
    return false;
}

// Whether the (trimmed, lower-cased) needle occurs in one of the lower-cased query texts.
bool matches_query(const model::Qso& qso, std::string_view needle);

// An empty list, or an entry equal to the value ASCII case-insensitively.
bool admits_text(const std::vector<std::string>& list, std::string_view value);

// The activity of a contact: its APP_VANTREL_ACTIVITY_ID, or "".
std::string_view activity_of(const model::Qso& qso);

// A filter ready to be applied many times: the needle lower-cased once, the ids in a hash set.
class PreparedFilter {
public:
    explicit PreparedFilter(const LogFilter& filter);
    const LogFilter& filter() const { return filter_; }
    // The view tests, given the view's row contact or nullptr.
    bool view_tests(const store::QsoView& view, const model::Qso* contact, const NewsMap& news,
                    const ConfirmationMarks& marks) const;
    // The facet tests; a view without a row contact passes.
    bool facet_tests(const model::Qso* contact) const;
    bool bands_pass(const model::Qso& q) const { return admits_text(filter_.bands, q.band); }
    bool modes_pass(const model::Qso& q) const { return admits_text(filter_.modes, q.mode); }
    bool activities_pass(const model::Qso& q) const { return admits_text(filter_.activities, activity_of(q)); }

private:
    LogFilter filter_;
    std::string needle_;
    std::unordered_set<Uuid, UuidHash> ids_;
};

// The whole filter on one view: a deleted or conflicted view is tested without a contact;
// otherwise with its live contact, then the facet tests.
bool head_matches_row_filter(const PreparedFilter& filter, const store::QsoView& view, const NewsMap& news,
                             const ConfirmationMarks& marks);

// The row contact of a view: its live contact, else the remembered (trash) content, else none.
const model::Qso* row_contact(const store::QsoView& view, const std::map<Uuid, model::Qso>& remembered);

// The facet step over a list of views: the first position at or after `from` whose view passes
// the band, mode and activity lists, or views.size().
size_t next_filtered_qso(const std::vector<const store::QsoView*>& views, size_t from,
                         const std::map<Uuid, model::Qso>& remembered, const PreparedFilter& filter);

}  // namespace vantrel::log_index
