#include "export/records.h"

#include "json/reader.h"
#include "json/writer.h"
#include "rules/schema.h"

namespace vantrel::exporting {
namespace {

using json::Decoder;
using json::Presence;
using json::Value;
constexpr Presence A = Presence::Absent;

Value texts(const std::vector<std::string>& items) {
    Value out = Value::array();
    for (const std::string& s : items) out.push(Value::string(s));
    return out;
}

Value uuids(const std::vector<Uuid>& items) {
    Value out = Value::array();
    for (const Uuid& id : items) out.push(Value::string(id.str()));
    return out;
}

template <class T>
Value list_value(const std::vector<T>& items) {
    Value out = Value::array();
    for (const T& x : items) out.push(to_value(x));
    return out;
}

auto text_rule() { return json::rule::text(); }
auto texts_rule() { return json::rule::list(json::rule::text()); }
auto uuid_rule() { return json::rule::uuid(); }

rules::Filter filter_rule(const Decoder& d, const Value& v) {
    return json::read_record(d, v, rules::filter_schema().record);
}

template <class T>
auto record_list(const json::Record<T>& rec) {
    return [&rec](const Decoder& d, const Value& v) {
        std::vector<T> out;
        for (const Value& item : d.sequence(v)) out.push_back(json::read_record(d, item, rec));
        return out;
    };
}

const json::Record<SourceRecord>& source_record() {
    static const json::Record<SourceRecord> rec{
        "SourceRecord",
        {
            json::field("id", &SourceRecord::id, uuid_rule()),
            json::field("heads", &SourceRecord::heads, texts_rule()),
            json::field("qso_digest", &SourceRecord::qso_digest, text_rule()),
        },
        true,
    };
    return rec;
}

const json::Record<ExportIssue>& issue_record() {
    static const json::Record<ExportIssue> rec{
        "ExportIssue",
        {
            json::field("id", &ExportIssue::id, uuid_rule()),
            json::field("call", &ExportIssue::call, text_rule()),
            json::field("reason", &ExportIssue::reason, text_rule()),
        },
        true,
    };
    return rec;
}

const json::Record<ExportFile>& file_record() {
    static const json::Record<ExportFile> rec{
        "ExportFile",
        {
            json::field("name", &ExportFile::name, text_rule()),
            json::field("group", &ExportFile::group, texts_rule()),
            json::field("records", &ExportFile::records, json::rule::usize()),
            json::field("digest", &ExportFile::digest, text_rule()),
            json::field("source_ids", &ExportFile::source_ids, json::rule::list(uuid_rule())),
        },
        true,
    };
    return rec;
}

const json::Record<PreparedExport>& prepared_record() {
    static const json::Record<PreparedExport> rec{
        "PreparedExport",
        {
            json::field("manifest", &PreparedExport::manifest, json::record_rule(manifest_record())),
            json::field("rule", &PreparedExport::rule,
                        [](const Decoder& d, const Value& v) { return rules::read_rule_source(d, v); }),
            json::field("contents", &PreparedExport::contents,
                        [](const Decoder& d, const Value& v) { return d.string_map(v, "a map"); }),
        },
        true,
    };
    return rec;
}

}  // namespace

Value to_value(const Selection& s) {
    Value out = Value::object();
    out.add("station_callsign", Value::string(s.station_callsign));
    out.add("activity_ids", texts(s.activity_ids));
    out.add("qso_ids", s.qso_ids ? uuids(*s.qso_ids) : Value::null());
    out.add("filter", rules::doc::to_value(rules::filter_schema(), s.filter));
    return out;
}

Value to_value(const SourceRecord& r) {
    Value out = Value::object();
    out.add("id", Value::string(r.id.str()));
    out.add("heads", texts(r.heads));
    out.add("qso_digest", Value::string(r.qso_digest));
    return out;
}

Value to_value(const ExportIssue& i) {
    Value out = Value::object();
    out.add("id", Value::string(i.id.str()));
    out.add("call", Value::string(i.call));
    out.add("reason", Value::string(i.reason));
    return out;
}

Value to_value(const ExportFile& f) {
    Value out = Value::object();
    out.add("name", Value::string(f.name));
    out.add("group", texts(f.group));
    out.add("records", Value::from_u64(f.records));
    out.add("digest", Value::string(f.digest));
    out.add("source_ids", uuids(f.source_ids));
    return out;
}

Value sources_value(const std::vector<SourceRecord>& sources) { return list_value(sources); }
Value files_value(const std::vector<ExportFile>& files) { return list_value(files); }

Value to_value(const Manifest& m) {
    Value out = Value::object();
    out.add("format", Value::string(m.format));
    out.add("id", Value::string(m.id.str()));
    out.add("collection", Value::string(m.collection.str()));
    out.add("created_at", Value::string(m.created_at));
    out.add("engine", Value::string(m.engine));
    out.add("rule_digest", Value::string(m.rule_digest));
    out.add("rule_source_digest", Value::string(m.rule_source_digest));
    out.add("trust", Value::string(m.trust));
    out.add("recipe", Value::string(m.recipe));
    out.add("selection", to_value(m.selection));
    out.add("input_digest", Value::string(m.input_digest));
    out.add("sources", list_value(m.sources));
    out.add("files", list_value(m.files));
    out.add("issues", list_value(m.issues));
    out.add("excluded", Value::from_u64(m.excluded));
    out.add("ready", Value::from_bool(m.ready));
    return out;
}

std::string write_prepared_export(const PreparedExport& p) {
    Value contents = Value::object();
    for (const auto& [name, text] : p.contents) contents.add(name, Value::string(text));
    Value out = Value::object();
    out.add("manifest", to_value(p.manifest));
    out.add("rule", rules::to_value(p.rule));
    out.add("contents", std::move(contents));
    return json::compact(out);
}

std::string write_manifest_file(const Manifest& m) { return json::indented(to_value(m)); }

const json::Record<Selection>& selection_record() {
    static const json::Record<Selection> rec{
        "Selection",
        {
            json::field("station_callsign", &Selection::station_callsign, text_rule(), A, A),
            json::field("activity_ids", &Selection::activity_ids, texts_rule(), A, A),
            json::field("qso_ids", &Selection::qso_ids, json::rule::optional(json::rule::list(uuid_rule())), A, A),
            json::field("filter", &Selection::filter, filter_rule, A, A),
        },
    };
    return rec;
}

const json::Record<Manifest>& manifest_record() {
    static const json::Record<Manifest> rec{
        "Manifest",
        {
            json::field("format", &Manifest::format, text_rule()),
            json::field("id", &Manifest::id, uuid_rule()),
            json::field("collection", &Manifest::collection, uuid_rule()),
            json::field("created_at", &Manifest::created_at, text_rule()),
            json::field("engine", &Manifest::engine, text_rule()),
            json::field("rule_digest", &Manifest::rule_digest, text_rule()),
            json::field("rule_source_digest", &Manifest::rule_source_digest, text_rule()),
            json::field("trust", &Manifest::trust, text_rule()),
            json::field("recipe", &Manifest::recipe, text_rule()),
            json::field("selection", &Manifest::selection, json::record_rule(selection_record())),
            json::field("input_digest", &Manifest::input_digest, text_rule()),
            json::field("sources", &Manifest::sources, record_list(source_record())),
            json::field("files", &Manifest::files, record_list(file_record())),
            json::field("issues", &Manifest::issues, record_list(issue_record())),
            json::field("excluded", &Manifest::excluded, json::rule::usize()),
            json::field("ready", &Manifest::ready, json::rule::boolean()),
        },
        true,
    };
    return rec;
}

Selection read_selection(const Decoder& d, const Value& v) { return json::read_record(d, v, selection_record()); }

Manifest read_manifest_json(std::string_view text) { return json::parse_record_text(text, manifest_record()); }

PreparedExport read_prepared_export_json(std::string_view text) {
    return json::parse_record_text(text, prepared_record());
}

}  // namespace vantrel::exporting
