#pragma once
// Export recipes: how the contacts of an export package are cut into ADIF files. A recipe is an
// item of a rule package's `exports` list and is read and written with its package.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rules/schema.h"

namespace vantrel::rules {

enum class GroupBy { StationCall, UtcDate, LocalReference, Activity };
enum class OutputFormat { Adif };

const std::vector<std::string_view>& group_by_names();
const std::vector<std::string_view>& output_format_names();

struct ExportRule {
    std::string id;
    std::string name;
    OutputFormat format = OutputFormat::Adif;
    std::vector<GroupBy> group_by;
    std::vector<std::string> required_fields;
    bool operator==(const ExportRule&) const = default;
};

const doc::Schema<ExportRule>& export_rule_schema();

// The content check of one recipe; only whether the package names a reference program counts.
// Throws vantrel::Error with the message of the first rule that fails; changes nothing.
void validate_export_rule(const ExportRule& rule, const std::optional<std::string>& reference_program);

}  // namespace vantrel::rules
