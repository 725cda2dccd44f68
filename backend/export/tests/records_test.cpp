// Reading the stored export records back: which keys are refused or dropped, the array forms
// and the exact messages; the manifest's time form.
#include <gtest/gtest.h>

#include "export/build.h"
#include "export/records.h"
#include "base/error.h"
#include "json/writer.h"
#include "testing/outcome.h"

namespace vantrel::exporting {
namespace {

// Serves as manifest id, collection and issue id, so expected texts can repeat it.
const char* kId = "0b8f7a52-3c1e-4d2a-9f00-1234567890ab";

// The smallest manifest the reader takes, on one line so that tests can cut and replace exact
// pieces of it. The extra text lands just before the closing brace and therefore has to begin with
// a comma.
std::string manifest_text(const std::string& extra = "") {
    return std::string(R"({"format":"vantrel.export/1","id":")") + kId + R"(","collection":")" + kId +
           R"(","created_at":"2026-01-01T00:00:00+00:00","engine":"corbisk-export/1","rule_digest":"r",)"
           R"("rule_source_digest":"s","trust":"t","recipe":"by-station","selection":{},"input_digest":"i",)"
           R"("sources":[],"files":[],"issues":[],"excluded":0,"ready":false)" +
           extra + "}";
}

// The manifest itself is thrown away; only the text of the outcome matters to the table of
// refusals.
std::string failure(std::string_view text) {
    return vantrel::testing::outcome([&] { read_manifest_json(text); });
}

TEST(ExportRecords, ManifestReading) {
    // Unknown members are dropped however deeply they nest, and "Format" is one of them: names are
    // matched by letter case, so it is no duplicate of "format".
    const Manifest m = read_manifest_json(manifest_text(R"(,"note":{"a":[[1],[2,{"b":null}]]},"Format":1)"));
    EXPECT_EQ(m.recipe, "by-station");
    EXPECT_FALSE(m.selection.qso_ids);
    // Written back: sixteen members in order, the note gone, the selection complete.
    EXPECT_EQ(json::compact(to_value(m)), manifest_text().substr(0, manifest_text().find(R"("selection")")) +
                                              R"("selection":{"station_callsign":"","activity_ids":[],)"
                                              R"("qso_ids":null,"filter":{"bands":[],"modes":[],)"
                                              R"("start_utc":null,"end_utc":null}},"input_digest":"i",)"
                                              R"("sources":[],"files":[],"issues":[],"excluded":0,"ready":false})");

    // The numbers given to replace are the lengths of the pieces cut out: "excluded":0 and
    // "sources":[] are 12 characters, "selection":{} is 14 and "issues":[] is 11. Unlike the
    // manifest, the selection refuses an unknown member. The last row gives an issue as an array,
    // which needs all three elements.
    const struct {
        std::string text;
        std::string message_start;
    } cases[] = {
        {"null", "invalid type: null, expected struct Manifest"},
        {manifest_text(R"(,"issues":[])"), "duplicate field `issues`"},
        {R"({"format":"x"})", "missing field `id`"},
        {"[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]", "invalid"},
        {manifest_text().replace(manifest_text().find(R"("excluded":0)"), 12, R"("excluded":-1)"),
         "invalid value: integer `-1`, expected usize"},
        {manifest_text().replace(manifest_text().find(R"("excluded":0)"), 12, R"("excluded":1.5)"),
         "invalid type: floating point `1.5`, expected usize"},
        {manifest_text().replace(manifest_text().find(R"("selection":{})"), 14, R"("selection":{"station":""})"),
         "unknown field `station`, expected one of `station_callsign`, `activity_ids`, `qso_ids`, `filter`"},
        {manifest_text().replace(manifest_text().find(R"("sources":[])"), 12, R"("sources":[{"id":12}])"),
         "invalid type: integer `12`, expected a formatted UUID string"},
        {manifest_text().replace(manifest_text().find(R"("sources":[])"), 12, R"("sources":[{"id":"x"}])"),
         "UUID parsing failed: "},
        {manifest_text().replace(manifest_text().find(R"("issues":[])"), 11, std::string(R"("issues":[[")") + kId + R"(","b"]])"),
         "invalid length 2, expected struct ExportIssue with 3 elements"},
    };
    for (const auto& c : cases) {
        const std::string got = failure(c.text);
        // Only the start is compared, because the position in the text follows the message; the
        // next check asks for that position.
        EXPECT_EQ(got.substr(0, c.message_start.size()), c.message_start) << c.text;
        EXPECT_NE(got.find(" at line "), std::string::npos) << got;
    }
    // The largest 64-bit count must come back exactly, which a detour through a double would not
    // allow.
    EXPECT_EQ(read_manifest_json(
                  manifest_text().replace(manifest_text().find(R"("excluded":0)"), 12, R"("excluded":18446744073709551615)"))
                  .excluded,
              UINT64_MAX);
}

TEST(ExportRecords, PreparedExportRoundTrip) {
    PreparedExport p;
    p.manifest = read_manifest_json(manifest_text());
    p.rule = rules::YamlSource{"format: corbisk/2\n"};
    // Given with b first; the written text below has a first, since contents are ordered by name.
    p.contents = {{"b.adi", "B"}, {"a.adi", "A"}};
    const std::string text = write_prepared_export(p);
    EXPECT_EQ(text.substr(0, 13), R"({"manifest":{)");
    EXPECT_NE(text.find(R"(},"rule":{"kind":"yaml","text":"format: corbisk/2\n"},"contents":{"a.adi":"A","b.adi":"B"}})"),
              std::string::npos);
    EXPECT_EQ(read_prepared_export_json(text), p);
    try {
        // Cuts the text before its contents and closes it with an array there instead of an
        // object, so the kind of value is the only thing wrong.
        read_prepared_export_json(text.substr(0, text.find(R"(,"contents")")) + R"(,"contents":[]})");
        // Reached only when the reader accepts the array, which has to fail the test.
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("invalid type"), std::string::npos) << e.what();
    }

    // Declarations go last and only when there are any; a preview without them reads with none.
    PreparedExport declared = p;
    // One declaration without limits and one with them: the empty limits are still written, as "".
    declared.userdefs = {{"EPC", "N", ""}, {"SweaterSize", "E", "S,M,L"}};
    const std::string with = write_prepared_export(declared);
    EXPECT_NE(with.find(R"(,"userdefs":[{"name":"EPC","type":"N","limits":""},)"
                        R"({"name":"SweaterSize","type":"E","limits":"S,M,L"}]})"),
              std::string::npos)
        << with;
    EXPECT_EQ(read_prepared_export_json(with), declared);
}

// A manifest with every list filled, ids limited and texts that need escapes: each member is
// written in its place, the manifest file is the same value indented, and both read back.
TEST(ExportRecords, EveryMemberIsWrittenInItsPlace) {
    const Uuid id = Uuid::parse(kId);
    const Uuid other = Uuid::parse("ffffffff-0000-4000-8000-000000000001");
    Manifest m = read_manifest_json(manifest_text());
    m.created_at = "2026-01-01T00:00:00.123456+00:00";
    m.recipe = "by \"station\"";
    m.selection.station_callsign = "SP1ABC/P";
    m.selection.activity_ids = {"a", "é"};
    // Put in descending order on purpose: the list must be written as given, not sorted.
    m.selection.qso_ids = std::vector<Uuid>{other, id};
    m.selection.filter.bands = {"20m"};
    m.sources = {SourceRecord{id, {"h1", "h2"}, "q"}, SourceRecord{other, {}, ""}};
    // The first file has the largest count and an empty group part, which must stay in its place;
    // the second has everything empty, so empty lists appear as [] and are not left out.
    m.files = {ExportFile{"SP1ABC.adi", {"SP1ABC", ""}, 18446744073709551615ull, "dd", {id, other}},
               ExportFile{"x", {}, 0, "", {}}};
    // The tab in the call must come out as the escape \t.
    m.issues = {ExportIssue{other, "SP9\tX", "no band"}};
    m.excluded = 3;
    m.ready = true;
    // Spelled out once and used twice: inside the whole manifest and for the selection written
    // alone. The sources and files texts below serve the same way.
    const std::string selection = R"({"station_callsign":"SP1ABC/P","activity_ids":["a","é"],)"
                                  R"("qso_ids":["ffffffff-0000-4000-8000-000000000001","0b8f7a52-3c1e-4d2a-9f00-1234567890ab"],)"
                                  R"("filter":{"bands":["20m"],"modes":[],"start_utc":null,"end_utc":null}})";
    const std::string sources = R"([{"id":"0b8f7a52-3c1e-4d2a-9f00-1234567890ab","heads":["h1","h2"],"qso_digest":"q"},)"
                                R"({"id":"ffffffff-0000-4000-8000-000000000001","heads":[],"qso_digest":""}])";
    const std::string files = R"([{"name":"SP1ABC.adi","group":["SP1ABC",""],"records":18446744073709551615,"digest":"dd",)"
                              R"("source_ids":["0b8f7a52-3c1e-4d2a-9f00-1234567890ab","ffffffff-0000-4000-8000-000000000001"]},)"
                              R"({"name":"x","group":[],"records":0,"digest":"","source_ids":[]}])";
    const std::string text = json::compact(to_value(m));
    EXPECT_EQ(text, R"({"format":"vantrel.export/1","id":"0b8f7a52-3c1e-4d2a-9f00-1234567890ab",)"
                    R"("collection":"0b8f7a52-3c1e-4d2a-9f00-1234567890ab",)"
                    R"("created_at":"2026-01-01T00:00:00.123456+00:00","engine":"corbisk-export/1","rule_digest":"r",)"
                    R"("rule_source_digest":"s","trust":"t","recipe":"by \"station\"","selection":)" +
                        selection + R"(,"input_digest":"i","sources":)" + sources + R"(,"files":)" + files +
                        R"(,"issues":[{"id":"ffffffff-0000-4000-8000-000000000001","call":"SP9\tX","reason":"no band"}],)"
                        R"("excluded":3,"ready":true})");
    EXPECT_EQ(read_manifest_json(text), m);
    // Indenting the parsed compact text must give the same bytes as the file writer, so the two
    // forms cannot drift apart in member order or content.
    EXPECT_EQ(write_manifest_file(m), json::indented(json::parse_value(text)));
    EXPECT_EQ(read_manifest_json(write_manifest_file(m)), m);
    Selection none;
    // Set but empty, so it is written as [] and not null; the difference must survive, because
    // null means no limit and [] means no contact.
    none.qso_ids = std::vector<Uuid>{};
    EXPECT_EQ(json::compact(to_value(none)),
              R"({"station_callsign":"","activity_ids":[],"qso_ids":[],"filter":{"bands":[],"modes":[],)"
              R"("start_utc":null,"end_utc":null}})");
    EXPECT_EQ(json::compact(to_value(m.selection)), selection);
    EXPECT_EQ(json::compact(sources_value(m.sources)), sources);
    EXPECT_EQ(json::compact(files_value(m.files)), files);

    PreparedExport p;
    p.manifest = m;
    p.rule = rules::YamlSource{"a: 1\n"};
    // The name starting with a non-ASCII letter sorts after "a.adi", as its first UTF-8 byte,
    // 0xC3, is greater than 'a'.
    p.contents = {{"é.adi", "<EOR>\n"}, {"a.adi", ""}};
    const std::string prepared = write_prepared_export(p);
    EXPECT_EQ(prepared,
              R"({"manifest":)" + text + R"(,"rule":{"kind":"yaml","text":"a: 1\n"},"contents":{"a.adi":"","é.adi":"<EOR>\n"}})");
    EXPECT_EQ(read_prepared_export_json(prepared), p);
}

TEST(ExportRecords, ManifestTime) {
    // The fraction takes the shortest of no, three, six or nine digits that loses nothing:
    // 100000000 ns gives .100, 123456000 gives .123456 and 123456700 needs all nine, .123456700.
    EXPECT_EQ(manifest_time(0, 0), "1970-01-01T00:00:00+00:00");
    EXPECT_EQ(manifest_time(1767225600, 100000000), "2026-01-01T00:00:00.100+00:00");
    EXPECT_EQ(manifest_time(1767225600, 123456000), "2026-01-01T00:00:00.123456+00:00");
    EXPECT_EQ(manifest_time(1767225600, 123456700), "2026-01-01T00:00:00.123456700+00:00");
    const std::string file = write_manifest_file(read_manifest_json(manifest_text()));
    // Two spaces of indentation, and below, no line break after the closing brace.
    EXPECT_EQ(file.substr(0, 14), "{\n  \"format\": ");
    EXPECT_EQ(file.back(), '}');
}

}  // namespace
}  // namespace vantrel::exporting
