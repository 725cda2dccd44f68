#pragma once
// An installed award program and the result of evaluating it over the log: `Program`, `Report`
// with its band results, entities and grid, and the logbook's program-author key.
//
// Compact text keeps the declared member order (the cache stores it); the value form orders
// every object by key (replies). The readers pass over keys they do not know, so a result
// cached by a later version still reads.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog.h"
#include "json/decode.h"
#include "base/uuid.h"
#include "json/value.h"
#include "rules/evaluation.h"
#include "rules/rule_pack.h"

namespace vantrel::programs {

struct Program {
    std::string digest;  // rule_pack_digest of `rules`
    rules::RulePack rules;
    std::string station_callsign;                      // empty: every contact of the logbook
    std::optional<rules::SignedRulePack> signed_pack;  // JSON "signed"
    bool active = false;
    bool operator==(const Program&) const = default;
};

struct BandResult {
    std::string band;
    uint64_t score = 0;
    uint64_t confirmed_score = 0;
    uint64_t worked_score = 0;
    uint64_t qso_count = 0;
    bool operator==(const BandResult&) const = default;
};

struct Entity {
    std::string dxcc;  // the entity dimension's value, whatever the dimension
    std::string call;
    std::string band;
    std::string mode;
    std::string date;  // the contact's whole start_utc
    bool operator==(const Entity&) const = default;
};

struct GridRow {
    std::string value;
    std::vector<std::string> confirmed;
    std::vector<std::string> other;
    std::vector<std::string> worked;
    bool operator==(const GridRow&) const = default;
};

struct GridContacts {
    std::string value;
    std::string band;
    std::vector<Uuid> ids;
    bool operator==(const GridContacts&) const = default;
};

struct Grid {
    std::string label;
    std::vector<std::string> bands;
    std::vector<GridRow> rows;
    bool dxcc = false;
    std::vector<GridContacts> contacts;
    bool operator==(const Grid&) const = default;
};

struct Report {
    Program program;
    rules::Evaluation evaluation;
    uint64_t confirmed_score = 0;
    uint64_t worked_score = 0;
    uint64_t target = 0;
    std::map<std::string, uint64_t> exclusions;
    std::vector<Entity> entities;
    std::vector<std::string> warnings;
    std::string calculated_at;
    std::string log_digest;
    std::vector<BandResult> bands;
    std::optional<catalog::Completion> completion;  // none is written as null
    std::optional<Grid> grid;                       // left out of the text when absent
    bool operator==(const Report&) const = default;
};

struct AuthorKey {
    Uuid id;                 // names the credential-store entry of the secret
    std::string public_key;  // JSON "public": 64 lower-case hex
    bool operator==(const AuthorKey&) const = default;
};

// Declared order.
json::Value to_value(const Program& p);
json::Value to_value(const Report& r);
json::Value to_value(const AuthorKey& k);
// Every object ordered by key, for replies.
json::Value program_to_value(const Program& p);
json::Value report_to_value(const Report& r);

std::string serialize_report(const Report& r);
std::string serialize_programs(const std::vector<Program>& programs);
std::string serialize_author_key(const AuthorKey& k);

// Throw Error with the reader's message (" at line L column C").
Report read_report(std::string_view text);
std::vector<Program> read_program_list(std::string_view text);
AuthorKey read_author_key(std::string_view text);

inline constexpr size_t kTrimLimit = 200;
// Raises each completion total to its list's length, keeps the first `limit` entries of the
// held, missing and unknown lists.
void trim_completion(catalog::Completion& completion, size_t limit);
// The completion's lists cut to 200, the evaluation's included and excluded emptied.
Report trim_report(Report r);

}  // namespace vantrel::programs
