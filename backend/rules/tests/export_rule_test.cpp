/*
 * Runs validate_export_rule over one table of recipes and compares what it reports with an exact
 * text. Each row pairs a rule built by a small helper with an optional program and the message
 * expected from vantrel::testing::outcome, or "ok" where the rule passes. A rule with several
 * faults reports the check that comes first, so the table fixes the sequence as well as the
 * limits: id, name, grouping, then required fields.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules/export_rule.h"
#include "testing/outcome.h"
#include "testing/python.h"

using namespace vantrel;
using namespace vantrel::rules;

namespace {

// Fixes the format to Adif and leaves required_fields empty by default, so a row spells out what
// it varies. Arguments arrive by value and are moved into the rule.
ExportRule recipe(std::string id, std::string name, std::vector<GroupBy> group_by,
                  std::vector<std::string> required_fields = {}) {
    return ExportRule{std::move(id), std::move(name), OutputFormat::Adif, std::move(group_by), std::move(required_fields)};
}

// For n = 33 the names run from FIELD_0 to FIELD_32, well formed and without repeats, so that row
// can fail on the count alone and not on the duplicate or spelling check.
std::vector<std::string> distinct_fields(size_t n) {
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i) out.push_back("FIELD_" + std::to_string(i));
    return out;
}

}  // namespace

// Rows with two faults pin the precedence. An empty id with an empty name reports the id, and an
// empty grouping reports the lacking station_call, not an invalid grouping. Required fields are
// judged one after another: APP_VANTREL_X followed by "bad" gives the internal metadata message
// because it stands first.
TEST(ValidateExportRule, FirstFailingRuleInOrder) {
    using G = GroupBy;
    // The same pota recipe passes with this value and fails with none, so the difference lies in
    // the argument and not in the rule.
    const std::optional<std::string> program = "POTA";
    const std::optional<std::string> none;
    struct Case {
        const char* what;
        ExportRule rule;
        std::optional<std::string> reference_program;
        const char* expected;
    };
    // Limits come as last accepted and first refused: 64 and 65 bytes for an id, 128 and 129 for a
    // name, 32 and 33 required fields. The name of 120 letters and 8 spaces sits exactly on 128.
    const std::vector<Case> cases = {
        {"plain ADIF recipe", recipe("adif", "ADIF", {G::StationCall}), none, "ok"},
        {"local_reference with a program", recipe("pota", "POTA", {G::StationCall, G::LocalReference}), program, "ok"},
        {"local_reference without a program", recipe("pota", "POTA", {G::StationCall, G::LocalReference}), none,
         "local_reference grouping requires reference_program"},
        {"id of 64 bytes", recipe(std::string(64, 'a'), "A", {G::StationCall}), none, "ok"},
        {"id of 65 bytes", recipe(std::string(65, 'a'), "A", {G::StationCall}), none, "invalid export recipe id"},
        {"empty id", recipe("", "A", {G::StationCall}), none, "invalid export recipe id"},
        {"id with a dot", recipe("my.recipe", "A", {G::StationCall}), none, "invalid export recipe id"},
        {"id with every allowed byte", recipe("Az09_-", "A", {G::StationCall}), none, "ok"},
        {"name of spaces", recipe("a", "   ", {G::StationCall}), none, "invalid export recipe name"},
        {"name of Unicode spaces only", recipe("a", "\u3000\u00a0\t", {G::StationCall}), none, "invalid export recipe name"},
        {"name of 129 bytes", recipe("a", std::string(129, 'n'), {G::StationCall}), none, "invalid export recipe name"},
        {"name of 128 bytes ending in spaces", recipe("a", std::string(120, 'n') + std::string(8, ' '), {G::StationCall}), none,
         "ok"},
        {"bad id and bad name", recipe("", "", {}), none, "invalid export recipe id"},
        {"empty grouping", recipe("a", "A", {}), none, "export must group by station_call"},
        {"grouping without station_call", recipe("a", "A", {G::UtcDate}), none, "export must group by station_call"},
        {"station_call twice", recipe("a", "A", {G::StationCall, G::StationCall}), none, "invalid export grouping"},
        {"five groupings", recipe("a", "A", {G::StationCall, G::UtcDate, G::Activity, G::UtcDate, G::Activity}), program,
         "invalid export grouping"},
        {"station_call not first", recipe("a", "A", {G::Activity, G::StationCall}), none, "ok"},
        {"four distinct groupings", recipe("a", "A", {G::Activity, G::StationCall, G::UtcDate, G::LocalReference}), program,
         "ok"},
        {"CALL twice", recipe("a", "A", {G::StationCall}, {"CALL", "CALL"}), none, "invalid required fields"},
        {"33 distinct fields", recipe("a", "A", {G::StationCall}, distinct_fields(33)), none, "invalid required fields"},
        {"32 distinct fields", recipe("a", "A", {G::StationCall}, distinct_fields(32)), none, "ok"},
        {"lower-case field", recipe("a", "A", {G::StationCall}, {"call"}), none, "invalid required ADIF field"},
        {"field with a dash", recipe("a", "A", {G::StationCall}, {"MY-FIELD"}), none, "invalid required ADIF field"},
        {"empty field", recipe("a", "A", {G::StationCall}, {""}), none, "invalid required ADIF field"},
        {"field of 65 bytes", recipe("a", "A", {G::StationCall}, {std::string(65, 'F')}), none, "invalid required ADIF field"},
        {"internal field", recipe("a", "A", {G::StationCall}, {"APP_VANTREL_ACTIVITY_ID"}), none,
         "internal metadata is not an export requirement"},
        {"APP_VANTREL alone", recipe("a", "A", {G::StationCall}, {"APP_VANTREL"}), none, "ok"},
        {"good then bad field", recipe("a", "A", {G::StationCall}, {"GRIDSQUARE", "bad"}), none, "invalid required ADIF field"},
        {"internal field before a malformed one", recipe("a", "A", {G::StationCall}, {"APP_VANTREL_X", "bad"}), none,
         "internal metadata is not an export requirement"},
    };
    for (const Case& c : cases) {
        // EXPECT_EQ carries on after a mismatch, so c.what is needed to tell which row failed.
        EXPECT_EQ(vantrel::testing::outcome([&] { validate_export_rule(c.rule, c.reference_program); }), c.expected) << c.what;
    }
}
