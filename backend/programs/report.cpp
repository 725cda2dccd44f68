/*
 * Turns programs, reports and author keys into JSON text and back. One record per type lists the
 * members, and reading and writing both go through it, so the two directions stay in step. Larger
 * records build on smaller ones: a report holds a program, a grid, and lists of entities and
 * bands. Rules, evaluation and completion are handled by the modules that own them. Two trimming
 * functions at the end shorten a report but keep its totals.
 */
#include "programs/report.h"

#include <algorithm>

#include "json/writer.h"

namespace vantrel::programs {
namespace {

using json::field;
using json::Presence;
namespace r = json::rule;

constexpr Presence kRequired = Presence::Required;
constexpr Presence kDefault = Presence::Absent;

// Sets `skip_unknown`, so a stored text with members that are not listed here still reads. The
// records defined below are all made through this function; the one for completion comes from
// `catalog`.
template <class T>
json::Record<T> lenient(std::string_view name, std::vector<json::Field<T>> fields) {
    json::Record<T> record{name, std::move(fields)};
    record.skip_unknown = true;
    return record;
}

// `truncated` is looked at after the loop, so a bad member is reported first, yet a map that was
// cut short is refused even when the members before the cut read well.
std::map<std::string, uint64_t> read_exclusions(const json::Decoder& d, const json::Value& v) {
    d.check(v);
    if (!v.is_object()) d.invalid_type(v, "a map");
    std::map<std::string, uint64_t> out;
    for (const json::Member& m : v.members) {
        if (!m.key_valid) d.syntax_error();
        d.check(m.value);
        out[m.key] = d.u64(m.value);  // a reason given twice keeps the later count
    }
    if (v.truncated) d.syntax_error();
    return out;
}

// A `std::map` walks its keys in sorted order, so equal counts give the same text whatever order
// the reasons were added in.
json::Value exclusions_value(const std::map<std::string, uint64_t>& exclusions) {
    json::Value v = json::Value::object();
    for (const auto& [reason, count] : exclusions) v.add(reason, json::Value::from_u64(count));
    return v;
}

// Built on the first call, so `report_record` can embed it without relying on the start-up order
// of static objects. The quoted texts are the stored names and may differ from the C++ ones, as
// `signed` does for `signed_pack`; renaming one would cut it off from texts already stored.
const json::Record<Program>& program_record() {
    static const json::Record<Program> record = lenient<Program>(
        "Program", {
                       field("digest", &Program::digest, r::text()),
                       field(
                           "rules", &Program::rules,
                           [](const json::Decoder& d, const json::Value& v) { return rules::read_rule_pack(d, v); },
                           [](const rules::RulePack& pack) { return rules::to_value(pack); }),
                       field("station_callsign", &Program::station_callsign, r::text()),
                       field("signed", &Program::signed_pack,
                             r::optional(r::written(
                                 [](const json::Decoder& d, const json::Value& v) { return rules::read_signed_rule_pack(d, v); },
                                 [](const rules::SignedRulePack& pack) {
                                     return rules::doc::to_value(rules::signed_rule_pack_schema(), pack);
                                 })),
                             kDefault, kDefault),
                       field("active", &Program::active, r::boolean(), kDefault, kDefault),
                   });
    return record;
}

const json::Record<BandResult>& band_result_record() {
    static const json::Record<BandResult> record = lenient<BandResult>(
        "BandResult", {
                          field("band", &BandResult::band, r::text()),
                          field("score", &BandResult::score, r::u64()),
                          field("confirmed_score", &BandResult::confirmed_score, r::u64(), kDefault, kDefault),
                          field("worked_score", &BandResult::worked_score, r::u64()),
                          field("qso_count", &BandResult::qso_count, r::u64()),
                      });
    return record;
}

const json::Record<Entity>& entity_record() {
    static const json::Record<Entity> record = lenient<Entity>("Entity", {
                                                                             field("dxcc", &Entity::dxcc, r::text()),
                                                                             field("call", &Entity::call, r::text()),
                                                                             field("band", &Entity::band, r::text()),
                                                                             field("mode", &Entity::mode, r::text()),
                                                                             field("date", &Entity::date, r::text()),
                                                                         });
    return record;
}

const json::Record<GridRow>& grid_row_record() {
    static const json::Record<GridRow> record =
        lenient<GridRow>("GridRow", {
                                        field("value", &GridRow::value, r::text()),
                                        field("confirmed", &GridRow::confirmed, r::list(r::text())),
                                        field("other", &GridRow::other, r::list(r::text()), kDefault, kDefault),
                                        field("worked", &GridRow::worked, r::list(r::text())),
                                    });
    return record;
}

// A pair of value and band cannot be a JSON key, so each entry names both beside its list of
// contact ids.
const json::Record<GridContacts>& grid_contacts_record() {
    static const json::Record<GridContacts> record =
        lenient<GridContacts>("GridContacts", {
                                                  field("value", &GridContacts::value, r::text()),
                                                  field("band", &GridContacts::band, r::text()),
                                                  field("ids", &GridContacts::ids, r::list(r::uuid())),
                                              });
    return record;
}

const json::Record<Grid>& grid_record() {
    static const json::Record<Grid> record = lenient<Grid>(
        "Grid", {
                    field("label", &Grid::label, r::text()),
                    field("bands", &Grid::bands, r::list(r::text())),
                    field("rows", &Grid::rows, r::list(json::record_rule(grid_row_record()))),
                    field("dxcc", &Grid::dxcc, r::boolean(), kDefault, kDefault),
                    field("contacts", &Grid::contacts, r::list(json::record_rule(grid_contacts_record())), kDefault, kDefault),
                });
    return record;
}

// `exclusions` brings its own reader and writer because its keys are reasons not known in advance,
// which a record cannot list. A report with no grid is written without that member, and `grid` is
// the one field here with such a condition.
const json::Record<Report>& report_record() {
    static const json::Record<Report> record = lenient<Report>(
        "Report", {
                      field("program", &Report::program, json::record_rule(program_record())),
                      field(
                          "evaluation", &Report::evaluation,
                          [](const json::Decoder& d, const json::Value& v) { return rules::read_evaluation(d, v); },
                          [](const rules::Evaluation& e) { return rules::to_value(e); }),
                      field("confirmed_score", &Report::confirmed_score, r::u64(), kDefault, kDefault),
                      field("worked_score", &Report::worked_score, r::u64()),
                      field("target", &Report::target, r::u64()),
                      field("exclusions", &Report::exclusions, read_exclusions, exclusions_value),
                      field("entities", &Report::entities, r::list(json::record_rule(entity_record()))),
                      field("warnings", &Report::warnings, r::list(r::text())),
                      field("calculated_at", &Report::calculated_at, r::text()),
                      field("log_digest", &Report::log_digest, r::text()),
                      field("bands", &Report::bands, r::list(json::record_rule(band_result_record()))),
                      field("completion", &Report::completion, r::optional(json::record_rule(catalog::completion_record())),
                            kDefault, kDefault),
                      field("grid", &Report::grid, r::optional(json::record_rule(grid_record())), kDefault, kDefault)
                          .left_out_when([](const Report& report) { return !report.grid; }),
                  });
    return record;
}

// Holds the id of the credential-store entry and the public key, stored as `public`. The secret
// has no member here, so it does not reach the text kept in `meta`.
const json::Record<AuthorKey>& author_key_record() {
    static const json::Record<AuthorKey> record =
        lenient<AuthorKey>("AuthorKey", {
                                            field("id", &AuthorKey::id, r::uuid()),
                                            field("public", &AuthorKey::public_key, r::text()),
                                        });
    return record;
}

}  // namespace

json::Value to_value(const Program& p) { return json::write_record(program_record(), p); }
json::Value to_value(const Report& r) { return json::write_record(report_record(), r); }
json::Value to_value(const AuthorKey& k) { return json::write_record(author_key_record(), k); }

// Sorts the members of the finished value, while the `serialize_` functions keep the record's
// order. Text made from the two routes can therefore differ byte for byte although the content is
// the same.
json::Value program_to_value(const Program& p) {
    json::Value v = to_value(p);
    rules::doc::sort_members(v);
    return v;
}

json::Value report_to_value(const Report& r) {
    json::Value v = to_value(r);
    rules::doc::sort_members(v);
    return v;
}

std::string serialize_report(const Report& r) { return json::compact(to_value(r)); }

// Uses the same list rule as `read_program_list`. The registry keeps its older program list in
// this form, so a change to the rule affects lists already stored.
std::string serialize_programs(const std::vector<Program>& programs) {
    return json::compact(r::list(json::record_rule(program_record())).write(programs));
}

std::string serialize_author_key(const AuthorKey& k) { return json::compact(to_value(k)); }

// Throws on text that does not fit the record; `remove_program` counts on that to pass over a
// stored result it cannot read.
Report read_report(std::string_view text) { return json::parse_record_text(text, report_record()); }

std::vector<Program> read_program_list(std::string_view text) {
    return json::parse_record_text(text, r::list(json::record_rule(program_record())));
}

AuthorKey read_author_key(std::string_view text) { return json::parse_record_text(text, author_key_record()); }

// Totals are raised to the list lengths before any cut, since the lengths are lost afterwards.
// With a limit of 100, 340 missing items and a total of 0 give a total of 340 and a list of 100; a
// second trim compares 340 with 100 and changes nothing.
void trim_completion(catalog::Completion& c, size_t limit) {
    c.held_total = std::max<uint64_t>(c.held_total, c.held.size());
    c.missing_total = std::max<uint64_t>(c.missing_total, c.missing.size());
    c.unknown_total = std::max<uint64_t>(c.unknown_total, c.unknown.size());
    // `resize` drops from the end, so the first `limit` items stay. The size test is needed
    // because `resize` would pad a shorter list with empty items.
    if (c.held.size() > limit) c.held.resize(limit);
    if (c.missing.size() > limit) c.missing.resize(limit);
    if (c.unknown.size() > limit) c.unknown.resize(limit);
}

// Works on its own copy of the report. Besides the completion lists, only the evaluation's
// included and excluded lists are emptied; scores, entities, grid and the counts per reason in
// `exclusions` remain.
Report trim_report(Report r) {
    if (r.completion) trim_completion(*r.completion, kTrimLimit);
    r.evaluation.included.clear();
    r.evaluation.excluded.clear();
    return r;
}

}  // namespace vantrel::programs
