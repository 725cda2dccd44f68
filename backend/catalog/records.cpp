// The records about catalogs: `Summary`, the former stored wrapper `Legacy`, `Completion` and
// its `GroupCompletion` rows. They skip keys they do not know (a later version may add some);
// the catalogs and entries inside them do not. The same descriptions write them (`Legacy` is
// only read).
#include "catalog/catalog.h"
#include "json/writer.h"

namespace vantrel::catalog {
namespace {

// Short names for the presence arguments in the field lists below. A field marked A may be missing
// from the text and then keeps its empty or zero value; writing puts it out even when it is empty.
constexpr json::Presence R = json::Presence::Required;
constexpr json::Presence A = json::Presence::Absent;

// Built on the entry schema's own record, so entries here are read and written just as in a
// catalog. Being a function, it calls entry_schema() only when the completion record is first
// built, not during static initialization.
auto entry_list_rule() { return json::rule::list(json::record_rule(entry_schema().record)); }

}  // namespace

const json::Record<Summary>& summary_record() {
    // Built once, on the first call. The order of the fields is the order in which they are
    // written and also their position in the array form, so moving one changes both. version must
    // fit u32: 4294967295 reads, 4294967296 is refused.
    static const json::Record<Summary> rec{
        "Summary",
        {json::field("digest", &Summary::digest, json::rule::text()), json::field("id", &Summary::id, json::rule::text()),
         json::field("name", &Summary::name, json::rule::text()), json::field("program", &Summary::program, json::rule::text()),
         json::field("version", &Summary::version, json::rule::u32()),
         json::field("source", &Summary::source, json::rule::text(), A, A),
         json::field("entries", &Summary::entries, json::rule::u64()),
         json::field("retired", &Summary::retired, json::rule::u64()),
         json::field("longest", &Summary::longest, json::rule::u64()),
         json::field("sample", &Summary::sample, json::rule::text(), A, A)},
        true};
    return rec;
}

const json::Record<Legacy>& legacy_record() {
    static const json::Record<Legacy> rec{
        "Legacy", {json::field("catalog", &Legacy::catalog, json::record_rule(catalog_schema().record))}, true};
    return rec;
}

const json::Record<GroupCompletion>& group_completion_record() {
    static const json::Record<GroupCompletion> rec{"GroupCompletion",
                                                   {json::field("group", &GroupCompletion::group, json::rule::text()),
                                                    json::field("total", &GroupCompletion::total, json::rule::u64()),
                                                    json::field("held", &GroupCompletion::held, json::rule::u64())},
                                                   true};
    return rec;
}

const json::Record<Completion>& completion_record() {
    // held, missing and unknown must be present even when empty, whereas a text without the three
    // _total numbers or retired still reads, with 0 and an empty list. Making one of those four
    // required would refuse such texts.
    static const json::Record<Completion> rec{
        "Completion",
        {json::field("catalog_id", &Completion::catalog_id, json::rule::text()),
         json::field("catalog_name", &Completion::catalog_name, json::rule::text()),
         json::field("source", &Completion::source, json::rule::text()),
         json::field("total", &Completion::total, json::rule::u64()), json::field("held", &Completion::held, entry_list_rule()),
         json::field("missing", &Completion::missing, entry_list_rule()),
         json::field("unknown", &Completion::unknown, json::rule::list(json::rule::text())),
         json::field("held_total", &Completion::held_total, json::rule::u64(), A, A),
         json::field("missing_total", &Completion::missing_total, json::rule::u64(), A, A),
         json::field("unknown_total", &Completion::unknown_total, json::rule::u64(), A, A),
         json::field("retired", &Completion::retired, entry_list_rule(), A, A),
         json::field("groups", &Completion::groups, json::rule::list(json::record_rule(group_completion_record())), R, R)},
        true};
    return rec;
}

// The text must be a JSON array; a missing required field or a number out of range throws with its
// line and column.
std::vector<Summary> read_summaries(std::string_view text) {
    return json::parse_record_text(text, json::rule::list(json::record_rule(summary_record())));
}

std::vector<Legacy> read_legacy_list(std::string_view text) {
    return json::parse_record_text(text, json::rule::list(json::record_rule(legacy_record())));
}

// Uses the same record as read_summaries, so what is written here reads back equal.
json::Value to_value(const std::vector<Summary>& summaries) {
    return json::rule::list(json::record_rule(summary_record())).write(summaries);
}

std::string write_summaries(const std::vector<Summary>& summaries) { return json::compact(to_value(summaries)); }

// Empty members are kept, unlike in a catalog entry: a default Completion still writes "total":0
// and "held":[].
json::Value to_value(const Completion& c) { return json::write_record(completion_record(), c); }

std::string write_completion(const Completion& c) { return json::compact(to_value(c)); }

}  // namespace vantrel::catalog
