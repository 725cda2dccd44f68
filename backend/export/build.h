#pragma once
// Building an export package: a rule package's recipe applied to a selection of the log's
// contact views gives the ADIF files, their manifest and the digests that let the package be
// proven again before it is written. Reads and writes nothing; only the manifest id is random.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adif/userdef.h"
#include "export/records.h"
#include "model/qso.h"
#include "rules/export_rule.h"
#include "rules/rule_source.h"
#include "store/view.h"

namespace vantrel::exporting {

inline constexpr size_t kMaxTaken = 10000;
inline constexpr size_t kMaxFiles = 256;
inline constexpr size_t kMaxBytes = 64u << 20;

// Per contact id its outside confirmation labels ("QRZ", "Plik"), as credit channels read them.
using ConfirmationLabels = std::map<Uuid, std::vector<std::string>>;

struct ExportInput {
    const rules::RuleSource& source;
    std::string_view recipe;
    const Selection& selection;
    Uuid collection;
    const std::vector<store::QsoView>& views;
    std::string_view created_at;
    const ConfirmationLabels& labels;
    // The logbook's USERDEF declarations; each file's header declares those its contacts carry.
    const std::vector<adif::UserDefinedField>& userdefs;
};

// Throws vantrel::Error with the first failure's English message.
PreparedExport build_export(const ExportInput& input);

// Whether the contact passes a rule-package filter; throws on a time that does not parse.
// `dxcc` lists the entities of the contact's DXCC field; with `credit`, a confirmed-only filter
// needs one of the listed channels to confirm the contact.
bool filter_matches(const rules::Filter& filter, const model::Qso& qso, const std::vector<std::string>& labels);
bool selection_matches(const Selection& selection, const Uuid& id, const model::Qso& qso, const std::vector<std::string>& labels);
std::vector<std::string> export_group_key(const std::vector<rules::GroupBy>& group_by, const model::Qso& qso,
                                          const std::string* code);

// An instant written in UTC with "+00:00" and 0, 3, 6 or 9 fraction digits.
std::string manifest_time(int64_t seconds, uint32_t nanos);
std::string manifest_time_now();

// Lower-case hex SHA-256 of the canonical text of a value.
std::string canonical_digest(const json::Value& v);

}  // namespace vantrel::exporting
