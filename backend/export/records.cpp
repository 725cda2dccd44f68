/*
 * Converts the export records to and from JSON through one field table per record, which serves
 * reading and writing alike. The tables nest: the stored preview holds the manifest, and the
 * manifest holds the selection, sources, files and issues. Each table is a static built on first
 * call, so a nested one is ready whenever an outer one asks for it. The functions at the end apply
 * a table to a value or a text.
 */
#include "export/records.h"

#include "json/reader.h"
#include "json/writer.h"
#include "rules/schema.h"

namespace vantrel::exporting {
namespace {

using json::Decoder;
using json::Presence;
using json::Value;
// Short form for the tables below. On the userdefs field it lets a preview stored without that key
// still be read.
constexpr Presence A = Presence::Absent;

auto text_rule() { return json::rule::text(); }
auto texts_rule() { return json::rule::list(json::rule::text()); }
auto uuid_rule() { return json::rule::uuid(); }
// Borrows the schema of the rules module, so a selection's filter has the same JSON form as a
// filter in a rule package.
auto filter_rule() { return json::record_rule(rules::filter_schema().record); }

// Gives one rule for a whole list. The manifest table uses it in both directions, while
// sources_value and files_value call only its write side, so a list looks the same alone as inside
// a manifest.
template <class T>
auto record_list(const json::Record<T>& rec) {
    return json::rule::list(json::record_rule(rec));
}

// The texts of an export by file name, written as an object in name order.
Value contents_value(const std::map<std::string, std::string>& contents) {
    Value out = Value::object();
    for (const auto& [name, text] : contents) out.add(name, Value::string(text));
    return out;
}

const json::Record<SourceRecord>& source_record() {
    // The closing true lets reading drop keys the table does not name. The tables below repeat it,
    // except selection_record, which refuses such keys.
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

// Describes a file without its text; the text sits in the preview's contents under the file name.
// publish_export compares both parts with a fresh build.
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

// The rule, contents and userdefs fields bring their own read and write functions in place of a
// ready-made rule. With no USERDEF declarations the last key is left out, giving just manifest,
// rule and contents, and reading that back yields an empty list again.
const json::Record<PreparedExport>& prepared_record() {
    static const json::Record<PreparedExport> rec{
        "PreparedExport",
        {
            json::field("manifest", &PreparedExport::manifest, json::record_rule(manifest_record())),
            json::field(
                "rule", &PreparedExport::rule, [](const Decoder& d, const Value& v) { return rules::read_rule_source(d, v); },
                [](const rules::RuleSource& r) { return rules::to_value(r); }),
            json::field(
                "contents", &PreparedExport::contents, [](const Decoder& d, const Value& v) { return d.string_map(v, "a map"); },
                contents_value),
            json::field(
                "userdefs", &PreparedExport::userdefs,
                [](const Decoder& d, const Value& v) {
                    d.check(v);
                    // The adif functions work on JSON text, so the value is turned into text here,
                    // and the writer below parses their text back into a value.
                    return adif::parse_userdefs(json::compact(v));
                },
                [](const std::vector<adif::UserDefinedField>& fields) { return json::parse_value(adif::write_userdefs(fields)); },
                A)
                .left_out_when([](const PreparedExport& p) { return p.userdefs.empty(); }),
        },
        true,
    };
    return rec;
}

}  // namespace

Value to_value(const Selection& s) { return json::write_record(selection_record(), s); }
Value to_value(const Manifest& m) { return json::write_record(manifest_record(), m); }

Value sources_value(const std::vector<SourceRecord>& sources) { return record_list(source_record()).write(sources); }
// publish_export digests this form of the stored and the fresh file list to compare them.
Value files_value(const std::vector<ExportFile>& files) { return record_list(file_record()).write(files); }

// prepare_export stores this text, and read_prepared_export_json must give back the same contents,
// because publishing compares them with newly built ones.
std::string write_prepared_export(const PreparedExport& p) { return json::compact(json::write_record(prepared_record(), p)); }

std::string write_manifest_file(const Manifest& m) { return json::indented(to_value(m)); }

// qso_ids is wrapped as optional because a missing limit and an empty list mean opposite things:
// none leaves contacts unlimited by id, while [] takes nothing. Unknown keys are refused, so a
// misspelt limit such as "activity_id" fails instead of silently widening the export.
const json::Record<Selection>& selection_record() {
    static const json::Record<Selection> rec{
        "Selection",
        {
            json::field("station_callsign", &Selection::station_callsign, text_rule(), A, A),
            json::field("activity_ids", &Selection::activity_ids, texts_rule(), A, A),
            json::field("qso_ids", &Selection::qso_ids, json::rule::optional(json::rule::list(uuid_rule())), A, A),
            json::field("filter", &Selection::filter, filter_rule(), A, A),
        },
    };
    return rec;
}

// The order here is the order of keys in manifest.json. Digests are carried as plain text;
// comparing input_digest and the file digests with a fresh build is left to publish_export.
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

// Takes a parsed value and the caller's decoder, unlike the two readers below, which start from
// text.
Selection read_selection(const Decoder& d, const Value& v) { return json::read_record(d, v, selection_record()); }

// An unknown key at the top level is dropped, but one inside the nested selection is still
// refused.
Manifest read_manifest_json(std::string_view text) { return json::parse_record_text(text, manifest_record()); }

PreparedExport read_prepared_export_json(std::string_view text) { return json::parse_record_text(text, prepared_record()); }

}  // namespace vantrel::exporting
