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

json::Value strings(const std::vector<std::string>& list) {
    json::Value a = json::Value::array();
    for (const std::string& s : list) a.push(json::Value::string(s));
    return a;
}

template <class T>
json::Record<T> lenient(std::string_view name, std::vector<json::Field<T>> fields) {
    json::Record<T> record{name, std::move(fields)};
    record.skip_unknown = true;
    return record;
}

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

const json::Record<Program>& program_record() {
    static const json::Record<Program> record = lenient<Program>(
        "Program",
        {
            field("digest", &Program::digest, r::text()),
            field("rules", &Program::rules,
                  [](const json::Decoder& d, const json::Value& v) { return rules::read_rule_pack(d, v); }),
            field("station_callsign", &Program::station_callsign, r::text()),
            field("signed", &Program::signed_pack,
                  r::optional([](const json::Decoder& d, const json::Value& v) {
                      return rules::read_signed_rule_pack(d, v);
                  }),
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
    static const json::Record<Entity> record = lenient<Entity>(
        "Entity", {
                      field("dxcc", &Entity::dxcc, r::text()),
                      field("call", &Entity::call, r::text()),
                      field("band", &Entity::band, r::text()),
                      field("mode", &Entity::mode, r::text()),
                      field("date", &Entity::date, r::text()),
                  });
    return record;
}

const json::Record<GridRow>& grid_row_record() {
    static const json::Record<GridRow> record = lenient<GridRow>(
        "GridRow", {
                       field("value", &GridRow::value, r::text()),
                       field("confirmed", &GridRow::confirmed, r::list(r::text())),
                       field("other", &GridRow::other, r::list(r::text()), kDefault, kDefault),
                       field("worked", &GridRow::worked, r::list(r::text())),
                   });
    return record;
}

const json::Record<GridContacts>& grid_contacts_record() {
    static const json::Record<GridContacts> record = lenient<GridContacts>(
        "GridContacts", {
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
                    field("contacts", &Grid::contacts, r::list(json::record_rule(grid_contacts_record())), kDefault,
                          kDefault),
                });
    return record;
}

const json::Record<Report>& report_record() {
    static const json::Record<Report> record = lenient<Report>(
        "Report",
        {
            field("program", &Report::program, json::record_rule(program_record())),
            field("evaluation", &Report::evaluation,
                  [](const json::Decoder& d, const json::Value& v) { return rules::read_evaluation(d, v); }),
            field("confirmed_score", &Report::confirmed_score, r::u64(), kDefault, kDefault),
            field("worked_score", &Report::worked_score, r::u64()),
            field("target", &Report::target, r::u64()),
            field("exclusions", &Report::exclusions, read_exclusions),
            field("entities", &Report::entities, r::list(json::record_rule(entity_record()))),
            field("warnings", &Report::warnings, r::list(r::text())),
            field("calculated_at", &Report::calculated_at, r::text()),
            field("log_digest", &Report::log_digest, r::text()),
            field("bands", &Report::bands, r::list(json::record_rule(band_result_record()))),
            field("completion", &Report::completion, r::optional(json::record_rule(catalog::completion_record())),
                  kDefault, kDefault),
            field("grid", &Report::grid, r::optional(json::record_rule(grid_record())), kDefault, kDefault),
        });
    return record;
}

const json::Record<AuthorKey>& author_key_record() {
    static const json::Record<AuthorKey> record = lenient<AuthorKey>(
        "AuthorKey", {
                         field("id", &AuthorKey::id, r::uuid()),
                         field("public", &AuthorKey::public_key, r::text()),
                     });
    return record;
}

json::Value to_value(const BandResult& b) {
    json::Value v = json::Value::object();
    v.add("band", json::Value::string(b.band));
    v.add("score", json::Value::from_u64(b.score));
    v.add("confirmed_score", json::Value::from_u64(b.confirmed_score));
    v.add("worked_score", json::Value::from_u64(b.worked_score));
    v.add("qso_count", json::Value::from_u64(b.qso_count));
    return v;
}

json::Value to_value(const Entity& e) {
    json::Value v = json::Value::object();
    v.add("dxcc", json::Value::string(e.dxcc));
    v.add("call", json::Value::string(e.call));
    v.add("band", json::Value::string(e.band));
    v.add("mode", json::Value::string(e.mode));
    v.add("date", json::Value::string(e.date));
    return v;
}

json::Value to_value(const Grid& g) {
    json::Value v = json::Value::object();
    v.add("label", json::Value::string(g.label));
    v.add("bands", strings(g.bands));
    json::Value rows = json::Value::array();
    for (const GridRow& row : g.rows) {
        json::Value x = json::Value::object();
        x.add("value", json::Value::string(row.value));
        x.add("confirmed", strings(row.confirmed));
        x.add("other", strings(row.other));
        x.add("worked", strings(row.worked));
        rows.push(std::move(x));
    }
    v.add("rows", std::move(rows));
    v.add("dxcc", json::Value::from_bool(g.dxcc));
    json::Value contacts = json::Value::array();
    for (const GridContacts& c : g.contacts) {
        json::Value x = json::Value::object();
        x.add("value", json::Value::string(c.value));
        x.add("band", json::Value::string(c.band));
        json::Value ids = json::Value::array();
        for (const Uuid& id : c.ids) ids.push(json::Value::string(id.str()));
        x.add("ids", std::move(ids));
        contacts.push(std::move(x));
    }
    v.add("contacts", std::move(contacts));
    return v;
}

}  // namespace

json::Value to_value(const Program& p) {
    json::Value v = json::Value::object();
    v.add("digest", json::Value::string(p.digest));
    v.add("rules", rules::to_value(p.rules));
    v.add("station_callsign", json::Value::string(p.station_callsign));
    v.add("signed", p.signed_pack ? rules::doc::to_value(rules::signed_rule_pack_schema(), *p.signed_pack) : json::Value::null());
    v.add("active", json::Value::from_bool(p.active));
    return v;
}

json::Value to_value(const Report& r) {
    json::Value v = json::Value::object();
    v.add("program", to_value(r.program));
    v.add("evaluation", rules::to_value(r.evaluation));
    v.add("confirmed_score", json::Value::from_u64(r.confirmed_score));
    v.add("worked_score", json::Value::from_u64(r.worked_score));
    v.add("target", json::Value::from_u64(r.target));
    json::Value exclusions = json::Value::object();
    for (const auto& [reason, count] : r.exclusions) exclusions.add(reason, json::Value::from_u64(count));
    v.add("exclusions", std::move(exclusions));
    json::Value entities = json::Value::array();
    for (const Entity& e : r.entities) entities.push(to_value(e));
    v.add("entities", std::move(entities));
    v.add("warnings", strings(r.warnings));
    v.add("calculated_at", json::Value::string(r.calculated_at));
    v.add("log_digest", json::Value::string(r.log_digest));
    json::Value bands = json::Value::array();
    for (const BandResult& b : r.bands) bands.push(to_value(b));
    v.add("bands", std::move(bands));
    v.add("completion", r.completion ? catalog::to_value(*r.completion) : json::Value::null());
    if (r.grid) v.add("grid", to_value(*r.grid));
    return v;
}

json::Value to_value(const AuthorKey& k) {
    json::Value v = json::Value::object();
    v.add("id", json::Value::string(k.id.str()));
    v.add("public", json::Value::string(k.public_key));
    return v;
}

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

std::string serialize_programs(const std::vector<Program>& programs) {
    json::Value a = json::Value::array();
    for (const Program& p : programs) a.push(to_value(p));
    return json::compact(a);
}

std::string serialize_author_key(const AuthorKey& k) { return json::compact(to_value(k)); }

Report read_report(std::string_view text) { return json::parse_record_text(text, report_record()); }

Program read_program(const json::Decoder& d, const json::Value& v) { return json::read_record(d, v, program_record()); }

std::vector<Program> read_program_list(std::string_view text) {
    return json::parse_record_text(text, r::list(json::record_rule(program_record())));
}

AuthorKey read_author_key(std::string_view text) { return json::parse_record_text(text, author_key_record()); }

void trim_completion(catalog::Completion& c, size_t limit) {
    c.held_total = std::max<uint64_t>(c.held_total, c.held.size());
    c.missing_total = std::max<uint64_t>(c.missing_total, c.missing.size());
    c.unknown_total = std::max<uint64_t>(c.unknown_total, c.unknown.size());
    if (c.held.size() > limit) c.held.resize(limit);
    if (c.missing.size() > limit) c.missing.resize(limit);
    if (c.unknown.size() > limit) c.unknown.resize(limit);
}

Report trim_report(Report r) {
    if (r.completion) trim_completion(*r.completion, kTrimLimit);
    r.evaluation.included.clear();
    r.evaluation.excluded.clear();
    return r;
}

}  // namespace vantrel::programs
