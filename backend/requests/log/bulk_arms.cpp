// The three bulk changes: mark_confirmation, assign_activity and
// trash_contacts. Every check is made before the one batch is written.
#include "requests/log/log_arms.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <unordered_set>

#include "base/error.h"
#include "base/language.h"
#include "model/text.h"
#include "projection/local_changes.h"
#include "requests/common/projection.h"
#include "requests/common/progress.h"
#include "logbooks/store_access.h"
#include "log_index/log_index.h"
#include "log_index/selection.h"
#include "base/time.h"
#include "log_index/row_filter.h"
#include "statistics/confirmations.h"
#include "store/presets.h"

namespace vantrel::requests {

using log_index::kActivityIdField;
using log_index::kActivityNameField;
using log_index::resolve_selection;
namespace {

using json::Value;

// In a dry run `changed` counts the contacts that would have been written.
Value change_count(uint64_t changed, uint64_t unchanged, bool dry_run) {
    Value v = Value::object();
    v.add("changed", Value::from_u64(changed));
    v.add("unchanged", Value::from_u64(unchanged));
    v.add("dry_run", Value::from_bool(dry_run));
    return v;
}

// A correction carries the head of each variant the contact has, not just of the one whose content
// was edited.
std::vector<std::string> heads_of(const store::QsoView& view) {
    std::vector<std::string> heads;
    for (const store::Variant& v : view.variants) heads.push_back(v.head);
    return heads;
}

// One such contact refuses the whole selection. The callers ask this before they build a
// correction, so a refused bulk change leaves no part of itself behind.
void refuse_trash_or_conflict(const std::vector<std::shared_ptr<const store::QsoView>>& views) {
    for (const auto& view : views)
        if (view->deleted || view->conflict)
            throw Error(bilingual("wśród zaznaczonych jest łączność w koszu albo w konflikcie",
                                  "the selection holds a contact in the trash or in conflict"));
}

// The "%Y-%m-%d" date as "%Y%m%d", or none.
std::optional<std::string> parse_date(std::string_view text) {
    // Reads up to `max` digits from `pos` and leaves `pos` after them; false when there were fewer
    // than `min`. The callers allow four digits at most, so `out` cannot overflow.
    auto number = [&](size_t& pos, size_t min, size_t max, int& out) {
        size_t start = pos;
        out = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < max)
            out = out * 10 + (text[pos++] - '0');
        return pos - start >= min;
    };
    size_t pos = 0;
    int y = 0, m = 0, d = 0;
    // Month and day may have one digit: "2024-2-5" gives 2024, 2 and 5, and then "20240205". The
    // end of the text is tested before the dash is read.
    if (!number(pos, 4, 4, y) || pos >= text.size() || text[pos++] != '-') return std::nullopt;
    if (!number(pos, 1, 2, m) || pos >= text.size() || text[pos++] != '-') return std::nullopt;
    // Anything after the day refuses the date: in "2024-02-051" the day stops at 05 and the last 1
    // is left over.
    if (!number(pos, 1, 2, d) || pos != text.size()) return std::nullopt;
    const std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(m)},
                                          std::chrono::day{static_cast<unsigned>(d)}};
    // Refuses days the calendar lacks, such as 2023-02-29, and a month or day of 0.
    if (!ymd.ok()) return std::nullopt;
    char buf[36];  // room for three of any int, though the checks above leave eight digits
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
    return std::string(buf);
}

// What a bulk edit would write, and how many contacts it would leave as they are.
struct Batch {
    std::vector<projection::Correction> corrections;
    uint64_t unchanged = 0;
};

// Puts the changed copies of the selected contacts; `edit` changes a copy and says whether it did.
template <class Edit>
Batch put_changes(const std::vector<std::shared_ptr<const store::QsoView>>& views, Edit&& edit) {
    Batch batch;
    for (const auto& view : views) {
        // A contact with no content to edit is counted neither as changed nor as unchanged.
        if (view->variants.empty() || !view->variants[0].change.carries_qso()) continue;
        model::Qso copy = view->variants[0].change.qso;
        edit(copy);
        // The comparison with the stored content decides, whatever `edit` did: an edit that sets
        // the values already there writes nothing.
        if (copy == view->variants[0].change.qso) {
            batch.unchanged += 1;
            continue;
        }
        batch.corrections.push_back(projection::Correction{heads_of(*view), view->id, store::Change::put(std::move(copy))});
    }
    return batch;
}

// With no corrections the store is not touched at all.
void write(logbooks::DesktopState& state, store::Store& store, const std::vector<projection::Correction>& corrections) {
    if (corrections.empty()) return;
    projection::save_corrections(store, corrections, progress_callback(state), projection_port());
}

}  // namespace

Value mark_confirmation_arm(logbooks::DesktopState& state, const MarkConfirmationRequest& request) {
    if (request.channels.empty()) throw Error(bilingual("nie wybrano potwierdzenia", "no confirmation chosen"));
    const std::optional<std::string> date = parse_date(model::trim_unicode_whitespace(request.date));
    if (!date) throw Error(bilingual("nieprawidłowa data: ", "invalid date: ") + request.date);
    store::Store store = logbooks::open_logbook_store(state);
    const auto views = resolve_selection(state, store, request.selection);
    refuse_trash_or_conflict(views);
    Batch batch = put_changes(views, [&](model::Qso& q) {
        for (MarkChannel channel : request.channels) {
            const char *status = "", *when = "";
            switch (channel) {
                case MarkChannel::CardReceived: status = "QSL_RCVD", when = "QSLRDATE"; break;
                case MarkChannel::CardSent: status = "QSL_SENT", when = "QSLSDATE"; break;
                case MarkChannel::Lotw: status = "LOTW_QSL_RCVD", when = "LOTW_QSLRDATE"; break;
                case MarkChannel::Eqsl: status = "EQSL_QSL_RCVD", when = "EQSL_QSLRDATE"; break;
            }
            auto found = q.fields.find(status);
            // A channel already confirmed keeps its status and its first date. With two channels
            // chosen and one of them confirmed, just the other is filled in, and the contact
            // counts as changed.
            if (found != q.fields.end() && statistics::is_yes_or_verified(found->second)) continue;
            q.fields[status] = "Y";
            q.fields[when] = *date;
        }
    });
    // A dry run goes through the same checks and edits, so its counts are those of a real run on
    // the same log.
    if (!request.dry_run) write(state, store, batch.corrections);
    return change_count(batch.corrections.size(), batch.unchanged, request.dry_run);
}

Value assign_activity_arm(logbooks::DesktopState& state, const AssignActivityRequest& request) {
    std::optional<store::Preset> preset;
    // The profile is looked up before the selection is resolved, so an unknown one refuses the
    // request first. A request without an activity takes the assignment away instead.
    if (request.activity) {
        store::Store lookup = logbooks::open_logbook_store(state);
        for (store::Preset& p : store::load_presets(lookup))
            if (p.id == *request.activity) preset = std::move(p);
        if (!preset) throw Error(bilingual("nie ma takiego profilu pracy", "there is no such work profile"));
    }
    store::Store store = logbooks::open_logbook_store(state);
    const auto views = resolve_selection(state, store, request.selection);
    refuse_trash_or_conflict(views);
    const std::string id_field(kActivityIdField), name_field(kActivityNameField);
    Batch batch = put_changes(views, [&](model::Qso& q) {
        if (!preset) {
            // Erasing fields a contact does not have leaves it equal to its stored content, so it
            // counts as unchanged.
            q.fields.erase(id_field);
            q.fields.erase(name_field);
            return;
        }
        // The name is copied beside the id, so a contact assigned before its profile was renamed
        // counts as changed and takes the new name.
        q.fields[id_field] = preset->id.str();
        q.fields[name_field] = preset->name;
    });
    if (!request.dry_run) write(state, store, batch.corrections);
    return change_count(batch.corrections.size(), batch.unchanged, request.dry_run);
}

Value trash_contacts_arm(logbooks::DesktopState& state, const TrashContactsRequest& request) {
    store::Store store = logbooks::open_logbook_store(state);
    const auto views = resolve_selection(state, store, request.selection);
    refuse_trash_or_conflict(views);
    std::vector<projection::Correction> corrections;
    // Contacts already in the trash were refused above, so each selected contact gets a deletion
    // and the unchanged count is 0.
    for (const auto& view : views)
        corrections.push_back(projection::Correction{heads_of(*view), view->id, store::Change::deletion()});
    write(state, store, corrections);
    return change_count(corrections.size(), 0, false);
}

}  // namespace vantrel::requests
