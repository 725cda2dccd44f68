// Reading the stored export records back: which keys are refused or dropped, the array forms
// and the exact messages; the manifest's time form.
#include <gtest/gtest.h>

#include "export/build.h"
#include "export/records.h"
#include "json/error.h"
#include "json/writer.h"
#include "testing/outcome.h"

namespace vantrel::exporting {
namespace {

const char* kId = "0b8f7a52-3c1e-4d2a-9f00-1234567890ab";

std::string manifest_text(const std::string& extra = "") {
    return std::string(R"({"format":"vantrel.export/1","id":")") + kId + R"(","collection":")" + kId +
           R"(","created_at":"2026-01-01T00:00:00+00:00","engine":"corbisk-export/1","rule_digest":"r",)"
           R"("rule_source_digest":"s","trust":"t","recipe":"by-station","selection":{},"input_digest":"i",)"
           R"("sources":[],"files":[],"issues":[],"excluded":0,"ready":false)" +
           extra + "}";
}

std::string failure(std::string_view text) {
    return vantrel::testing::outcome([&] { read_manifest_json(text); });
}

TEST(ExportRecords, ManifestReading) {
    const Manifest m = read_manifest_json(manifest_text(R"(,"note":{"a":[[1],[2,{"b":null}]]},"Format":1)"));
    EXPECT_EQ(m.recipe, "by-station");
    EXPECT_FALSE(m.selection.qso_ids);
    // Written back: sixteen members in order, the note gone, the selection complete.
    EXPECT_EQ(json::compact(to_value(m)), manifest_text().substr(0, manifest_text().find(R"("selection")")) +
                                              R"("selection":{"station_callsign":"","activity_ids":[],)"
                                              R"("qso_ids":null,"filter":{"bands":[],"modes":[],)"
                                              R"("start_utc":null,"end_utc":null}},"input_digest":"i",)"
                                              R"("sources":[],"files":[],"issues":[],"excluded":0,"ready":false})");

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
        EXPECT_EQ(got.substr(0, c.message_start.size()), c.message_start) << c.text;
        EXPECT_NE(got.find(" at line "), std::string::npos) << got;
    }
    EXPECT_EQ(read_manifest_json(manifest_text().replace(manifest_text().find(R"("excluded":0)"), 12,
                                                         R"("excluded":18446744073709551615)"))
                  .excluded,
              UINT64_MAX);
}

TEST(ExportRecords, PreparedExportRoundTrip) {
    PreparedExport p;
    p.manifest = read_manifest_json(manifest_text());
    p.rule = rules::YamlSource{"format: corbisk/2\n"};
    p.contents = {{"b.adi", "B"}, {"a.adi", "A"}};
    const std::string text = write_prepared_export(p);
    EXPECT_EQ(text.substr(0, 13), R"({"manifest":{)");
    EXPECT_NE(text.find(R"(},"rule":{"kind":"yaml","text":"format: corbisk/2\n"},"contents":{"a.adi":"A","b.adi":"B"}})"),
              std::string::npos);
    EXPECT_EQ(read_prepared_export_json(text), p);
    try {
        read_prepared_export_json(text.substr(0, text.find(R"(,"contents")")) + R"(,"contents":[]})");
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("invalid type"), std::string::npos) << e.what();
    }
}

TEST(ExportRecords, ManifestTime) {
    EXPECT_EQ(manifest_time(0, 0), "1970-01-01T00:00:00+00:00");
    EXPECT_EQ(manifest_time(1767225600, 100000000), "2026-01-01T00:00:00.100+00:00");
    EXPECT_EQ(manifest_time(1767225600, 123456000), "2026-01-01T00:00:00.123456+00:00");
    EXPECT_EQ(manifest_time(1767225600, 123456700), "2026-01-01T00:00:00.123456700+00:00");
    const std::string file = write_manifest_file(read_manifest_json(manifest_text()));
    EXPECT_EQ(file.substr(0, 14), "{\n  \"format\": ");
    EXPECT_EQ(file.back(), '}');
}

}  // namespace
}  // namespace vantrel::exporting
