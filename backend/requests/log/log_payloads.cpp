/*
 * Turns the JSON content of log requests into typed structs. Each request decoder keeps a static
 * table, built on its first call, that ties a key to a struct member and to the rule that reads
 * its value. Rules build on one another: a selection reads either ids or a filter, and a filter
 * reads its own table of fields. Most decoders run through log_decoder, while the last three go
 * through decode_payload.
 */
#include "requests/log/log_payloads.h"

#include "base/error.h"
#include "requests/request_fields.h"

namespace vantrel::requests {
namespace {

using json::Decoder;
using json::Value;
// Short names that keep each table row on one line. Rows that omit them take the defaults of
// json::field.
constexpr json::Presence R = json::Presence::Required;
constexpr json::Presence A = json::Presence::Absent;

// The log table's payloads describe null as the text reader does.
const Decoder& log_decoder() {
    // Derived once and kept for the life of the program, so the returned reference stays valid for
    // every caller.
    static const Decoder d = payload_decoder().with_null_spelled_out();
    return d;
}

// A one-key object or a bare name: the name and the attached value (nullptr for a bare name).
std::pair<std::string, const Value*> enum_name(const Decoder& d, const Value& v) {
    d.check(v);
    if (v.is_string()) return {v.str, nullptr};
    if (v.is_object()) {
        // Exactly one key is allowed: both {} and an object with two keys are refused, since
        // neither names a single variant.
        if (v.members.size() != 1) d.invalid_value(v, "map with a single key");
        d.check(v.members[0].value);
        // The pointer leads into v itself, so the result may be used only while v is alive.
        return {v.members[0].key, &v.members[0].value};
    }
    d.invalid_type(v, "string or map");
}

// Returns the position of an exact, case-sensitive match. Callers cast that position to an enum,
// so the order of names carries meaning. An unknown name throws with the list of expected ones.
size_t match_name(const std::string& name, const std::vector<std::string_view>& names) {
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return i;
    throw Error("unknown variant `" + name + "`, expected " + json::expected_names(names));
}

// A unit variant: a bare name, or a one-key object whose value is null or {}.
size_t unit_variant(const Decoder& d, const Value& v, const std::vector<std::string_view>& names) {
    auto [name, attached] = enum_name(d, v);
    // The name is matched before the attached value is judged, so an unknown name is reported as
    // such even if its value is also wrong. For the name "time", the forms "time", {"time":null}
    // and {"time":{}} pass, while {"time":1} fails.
    const size_t index = match_name(name, names);
    if (attached && !attached->is_null() && !(attached->is_object() && attached->members.empty()))
        d.invalid_type(*attached, "unit");
    return index;
}

// These wrappers give the shared field decoders one plain signature, so the tables, filter_field
// and the other rules here can all use them alike.
std::string text_rule(const Decoder& d, const Value& v) { return decode_string_field(d, v); }
bool bool_rule(const Decoder& d, const Value& v) { return decode_bool_field(d, v); }
std::vector<std::string> texts_rule(const Decoder& d, const Value& v) { return decode_string_list_field(d, v); }
std::vector<Uuid> ids_rule(const Decoder& d, const Value& v) { return decode_uuid_list_field(d, v); }
uint64_t size_rule(const Decoder& d, const Value& v) { return decode_usize_field(d, v); }

// Describes a filter that stands as an object of its own, as in a selection or a statistics
// request. The rows request lists the same nine keys directly, so a new filter key has to be added
// in both tables.
const json::Record<LogFilter>& log_filter_record() {
    static const json::Record<LogFilter> rec{
        "LogFilter",
        {
            json::field("query", &LogFilter::query, text_rule, A, A),
            json::field("only_new", &LogFilter::only_new, bool_rule, A, A),
            json::field("unconfirmed", &LogFilter::unconfirmed, bool_rule, A, A),
            json::field("confirmed", &LogFilter::confirmed, bool_rule, A, A),
            json::field("bands", &LogFilter::bands, texts_rule, A, A),
            json::field("modes", &LogFilter::modes, texts_rule, A, A),
            json::field("activities", &LogFilter::activities, texts_rule, A, A),
            json::field("grid", &LogFilter::grid, text_rule, A, A),
            json::field("ids", &LogFilter::ids, ids_rule, A, A),
        },
    };
    return rec;
}

LogFilter filter_rule(const Decoder& d, const Value& v) { return json::read_record(d, v, log_filter_record()); }

ContactSelection selection_rule(const Decoder& d, const Value& v) {
    static const std::vector<std::string_view> names{"ids", "filter"};
    auto [name, attached] = enum_name(d, v);
    ContactSelection out;
    // Position 0 in names is "ids"; the only other match is "filter", because match_name throws on
    // anything else.
    out.kind = match_name(name, names) == 0 ? ContactSelection::Kind::Ids : ContactSelection::Kind::Filter;
    // A bare "ids" or "filter" has a valid name but carries no data, so it is refused here before
    // attached is dereferenced below.
    if (!attached) throw Error("invalid type: unit variant, expected newtype variant");
    // Only the member that belongs to kind is filled; the other keeps its default, so readers must
    // look at kind first.
    if (out.kind == ContactSelection::Kind::Ids) out.ids = ids_rule(d, *attached);
    else out.filter = filter_rule(d, *attached);
    return out;
}

RowsPage page_rule(const Decoder& d, const Value& v) {
    static const std::vector<std::string_view> names{"active", "trash", "conflicts"};
    // The position is cast straight to the enum, so names must stay in the order of the RowsPage
    // values: "trash" gives 1.
    return static_cast<RowsPage>(unit_variant(d, v, names));
}

RowsSort sort_rule(const Decoder& d, const Value& v) {
    static const std::vector<std::string_view> names{"time", "call", "band", "mode"};
    // As with pages, the order of names must follow the values of RowsSort; "band" gives 2.
    return static_cast<RowsSort>(unit_variant(d, v, names));
}

// A field of the filter that stands directly in the rows request.
template <class M, class Rule>
json::Field<RowsRequest> filter_field(std::string_view key, M LogFilter::*member, Rule rule) {
    // The lambda keeps the member pointer and the rule, and writes through out.filter. A top-level
    // "grid" in the request therefore ends up in request.filter.grid.
    return json::Field<RowsRequest>{
        key, [member, rule](const Decoder& d, const Value& v, RowsRequest& out) { out.filter.*member = rule(d, v); }, A, A};
}

MarkChannel mark_channel_rule(const Decoder& d, const Value& v) {
    static const std::vector<std::string_view> names{"card_received", "card_sent", "lotw", "eqsl"};
    // The cast ties the order of names to MarkChannel: "lotw" is position 2. Reordering either one
    // alone would mark the wrong channel.
    return static_cast<MarkChannel>(d.variant(v, names));
}

const json::Record<Draft>& draft_record() {
    static const json::Record<Draft> rec{
        "Draft",
        {
            json::field("call", &Draft::call, text_rule, A, A),
            json::field("band", &Draft::band, text_rule, A, A),
            json::field("mode", &Draft::mode, text_rule, A, A),
            json::field("gridsquare", &Draft::gridsquare, text_rule, A, A),
            json::field("dxcc", &Draft::dxcc, text_rule, A, A),
            json::field("cqz", &Draft::cqz, text_rule, A, A),
            json::field("state", &Draft::state, text_rule, A, A),
        },
    };
    return rec;
}

Draft draft_rule(const Decoder& d, const Value& v) {
    d.check(v);
    // An explicit null counts as an empty draft. It has to be caught before read_record, which is
    // given only the remaining values.
    if (v.is_null()) return Draft{};
    return json::read_record(d, v, draft_record());
}

}  // namespace

// These four decode a single value outside a full request. They use the same rules and decoder as
// the nested fields, so both routes accept the same input.
LogFilter decode_log_filter(const Value& v) { return filter_rule(log_decoder(), v); }
ContactSelection decode_contact_selection(const Value& v) { return selection_rule(log_decoder(), v); }
RowsPage decode_rows_page(const Value& v) { return page_rule(log_decoder(), v); }
RowsSort decode_rows_sort(const Value& v) { return sort_rule(log_decoder(), v); }

// The filter keys lie flat beside page, sort and limit, so {"bands":["20m"]} here matches
// {"filter":{"bands":["20m"]}} in a statistics request. The offset and limit are read as sizes,
// with no upper bound applied at this point.
RowsRequest decode_rows_request(const Value& content) {
    static const json::Record<RowsRequest> rec{
        "variant Request::Rows",
        {
            json::field("page", &RowsRequest::page, page_rule),
            filter_field("query", &LogFilter::query, text_rule),
            json::field("sort", &RowsRequest::sort, sort_rule),
            json::field("descending", &RowsRequest::descending, bool_rule, A, A),
            json::field("offset", &RowsRequest::offset, size_rule, A, A),
            json::field("limit", &RowsRequest::limit, size_rule),
            filter_field("only_new", &LogFilter::only_new, bool_rule),
            filter_field("unconfirmed", &LogFilter::unconfirmed, bool_rule),
            filter_field("confirmed", &LogFilter::confirmed, bool_rule),
            filter_field("bands", &LogFilter::bands, texts_rule),
            filter_field("modes", &LogFilter::modes, texts_rule),
            filter_field("activities", &LogFilter::activities, texts_rule),
            filter_field("grid", &LogFilter::grid, text_rule),
            filter_field("ids", &LogFilter::ids, ids_rule),
        },
    };
    return json::read_record(log_decoder(), content, rec);
}

// Has its own query and bands members and doesn't fill a LogFilter, so changes to the filter
// tables don't reach this request. The area entries are read as plain text.
MapRowsRequest decode_map_rows_request(const Value& content) {
    static const json::Record<MapRowsRequest> rec{
        "variant Request::MapRows",
        {
            json::field("query", &MapRowsRequest::query, text_rule),
            json::field("bands", &MapRowsRequest::bands, texts_rule, A, A),
            json::field("area", &MapRowsRequest::area, texts_rule, A, A),
            json::field("squares_only", &MapRowsRequest::squares_only, bool_rule, A, A),
        },
    };
    return json::read_record(log_decoder(), content, rec);
}

// The filter sits under its own key and is read by filter_rule, the same rule a selection uses.
StatisticsRequest decode_statistics_request(const Value& content) {
    static const json::Record<StatisticsRequest> rec{
        "variant Request::Statistics",
        {json::field("filter", &StatisticsRequest::filter, filter_rule, A, A)},
    };
    return json::read_record(log_decoder(), content, rec);
}

// Only a selection is carried, so the contacts are named either by ids or by a filter, never by
// both.
TrashContactsRequest decode_trash_contacts_request(const Value& content) {
    static const json::Record<TrashContactsRequest> rec{
        "variant Request::TrashContacts",
        {json::field("selection", &TrashContactsRequest::selection, selection_rule)},
    };
    return json::read_record(log_decoder(), content, rec);
}

AssignActivityRequest decode_assign_activity_request(const Value& content) {
    // The activity row is the only one in these tables whose two presence arguments differ, so the
    // order of A and R matters there.
    static const json::Record<AssignActivityRequest> rec{
        "variant Request::AssignActivity",
        {
            json::field("selection", &AssignActivityRequest::selection, selection_rule),
            json::field("activity", &AssignActivityRequest::activity, decode_optional_uuid_field, A, R),
            json::field("dry_run", &AssignActivityRequest::dry_run, bool_rule, A, A),
        },
    };
    return json::read_record(log_decoder(), content, rec);
}

MarkConfirmationRequest decode_mark_confirmation_request(const Value& content) {
    // The list rule applies mark_channel_rule to each entry of channels. The date is read as text,
    // and its form isn't checked in this decoder.
    static const json::Record<MarkConfirmationRequest> rec{
        "variant Request::MarkConfirmation",
        {
            json::field("selection", &MarkConfirmationRequest::selection, selection_rule),
            json::field("channels", &MarkConfirmationRequest::channels, json::rule::list(mark_channel_rule)),
            json::field("date", &MarkConfirmationRequest::date, text_rule),
            json::field("dry_run", &MarkConfirmationRequest::dry_run, bool_rule, A, A),
        },
    };
    return decode_payload(content, rec);
}

// All four fields are taken as plain text. Trimming and the length limit on the call are applied
// later, in contact_history_arm.
ContactHistoryRequest decode_contact_history_request(const Value& content) {
    static const json::Record<ContactHistoryRequest> rec{
        "variant Request::ContactHistory",
        {
            json::field("call", &ContactHistoryRequest::call, text_rule),
            json::field("band", &ContactHistoryRequest::band, text_rule, A, A),
            json::field("mode", &ContactHistoryRequest::mode, text_rule, A, A),
            json::field("contest", &ContactHistoryRequest::contest, text_rule, A, A),
        },
    };
    return decode_payload(content, rec);
}

// Both reference lists share one rule, and draft_rule lets the draft be null, which gives an empty
// Draft.
ReferenceMarksRequest decode_reference_marks_request(const Value& content) {
    static const json::Record<ReferenceMarksRequest> rec{
        "variant Request::ReferenceMarks",
        {
            json::field("references", &ReferenceMarksRequest::references, decode_reference_list_field),
            json::field("own", &ReferenceMarksRequest::own, decode_reference_list_field),
            json::field("draft", &ReferenceMarksRequest::draft, draft_rule, A, A),
        },
    };
    return decode_payload(content, rec);
}

}  // namespace vantrel::requests
