#pragma once
// Reference catalogs ("Quillorane" files): the document and its records, the logbook's catalog
// library in `meta`, catalog completion and its paged lists, and the search of contact comments
// for reference codes.
//
// Texts stay as the author wrote them; the normalised code (trimmed, full Unicode upper case)
// serves only checks and comparisons.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/decode.h"
#include "base/uuid.h"
#include "json/value.h"
#include "rules/schema.h"
#include "model/qso.h"
#include "store/projection_port.h"
#include "store/store.h"
#include "store/view.h"

namespace vantrel::catalog {

// ---- Text ----------------------------------------------------------------------------------

// Unicode White_Space trimmed at both ends, then the full Unicode upper case (root locale, "ß"
// becomes "SS"): how codes are compared.
std::string normalized_code(std::string_view code);

// ---- The document --------------------------------------------------------------------------

inline constexpr std::string_view kFormat = "quillorane/1";
inline constexpr size_t kMaxEntries = 250'000;
inline constexpr size_t kMaxFileBytes = 16 * 1024 * 1024;
inline constexpr size_t kMaxCatalogs = 16;

struct Entry {
    std::string code, name, group;
    bool retired = false;
    bool operator==(const Entry&) const = default;
};

struct Catalog {
    std::string format, id, name, program;
    uint32_t version = 0;
    std::string source;
    std::vector<Entry> entries;
    bool operator==(const Catalog&) const = default;
};

const rules::doc::Schema<Entry>& entry_schema();
const rules::doc::Schema<Catalog>& catalog_schema();

// The installed text, YAML or JSON (read as YAML flow style); the reader's message on failure.
Catalog read_catalog_yaml(std::string_view text);
// The stored form: strict JSON, also the array forms.
Catalog read_catalog_json(std::string_view text);

// The first failing rule, as a bilingual Error.
void validate_catalog(const Catalog& catalog);

// Compact JSON, members in declared order, empty `source`/`name`/`group` and false `retired` left out.
std::string serialize_catalog(const Catalog& catalog);
// The compact form with every object's members in byte order of their keys.
std::string write_catalog_canonical(const Catalog& catalog);
// SHA-256 of the canonical text, written straight into the hash (never built whole).
std::string catalog_digest(const Catalog& catalog);
json::Value entry_to_value(const Entry& entry);
json::Value entries_to_value(const std::vector<Entry>& entries);

// ---- Records -------------------------------------------------------------------------------

struct Summary {
    std::string digest, id, name, program;
    uint32_t version = 0;
    std::string source;
    uint64_t entries = 0, retired = 0, longest = 0;
    std::string sample;
    bool operator==(const Summary&) const = default;
};

struct Legacy {
    Catalog catalog;
};

struct GroupCompletion {
    std::string group;
    uint64_t total = 0, held = 0;
    bool operator==(const GroupCompletion&) const = default;
};

struct Completion {
    std::string catalog_id, catalog_name, source;
    uint64_t total = 0;
    std::vector<Entry> held, missing;
    std::vector<std::string> unknown;
    uint64_t held_total = 0, missing_total = 0, unknown_total = 0;
    std::vector<Entry> retired;
    std::vector<GroupCompletion> groups;
    bool operator==(const Completion&) const = default;
};

// Unknown keys skipped; the entries inside still refuse theirs.
const json::Record<Summary>& summary_record();
const json::Record<Legacy>& legacy_record();
const json::Record<GroupCompletion>& group_completion_record();
const json::Record<Completion>& completion_record();

std::vector<Summary> read_summaries(std::string_view text);
std::vector<Legacy> read_legacy_list(std::string_view text);

// All members always; the compact text keeps declared order.
json::Value to_value(const std::vector<Summary>& summaries);
std::string write_summaries(const std::vector<Summary>& summaries);
json::Value to_value(const Completion& completion);
std::string write_completion(const Completion& completion);

// ---- The library ---------------------------------------------------------------------------

// "local_reference_catalog_v2:" + the program code as given.
std::string catalog_key(std::string_view program);
// ASCII letters compared without case, lengths equal, other bytes exactly.
bool same_program(std::string_view a, std::string_view b);

Summary summarize_catalog(const Catalog& catalog);
// Size check, reading (under "invalid YAML/JSON directory file") and validation.
Catalog parse_catalog_file(std::string_view text);
// Replaces the catalog of the same program in place, or appends one (at most 16).
Catalog install_catalog(store::Store& store, std::string_view text);
void remove_catalog(store::Store& store, std::string_view program);
std::vector<Summary> read_catalog_store(store::Store& store);
// The catalog whose summary names `program` (ASCII case ignored), or none.
std::optional<Catalog> load_reference_catalog(store::Store& store, std::string_view program);
// The same, shared: a stored text read before is not read again while it is unchanged (a
// catalog of a quarter million entries costs more to read than an evaluation's other steps).
std::shared_ptr<const Catalog> load_shared_reference_catalog(store::Store& store, std::string_view program);
// Inside the caller's transaction: moves "local_reference_catalogs_v1" into the current layout.
void migrate_catalogs_v1(store::Connection& connection);

// Removes every summary whose program equals `program` under ASCII case folding.
void drop_program_catalogs(std::vector<Summary>& summaries, std::string_view program);

// ---- Completion ----------------------------------------------------------------------------

// Held codes are upper-cased but not trimmed; entry codes are normalised.
Completion build_completion(const Catalog& catalog, std::set<std::string> held);
// The codes of the live contacts' references of `program` (ASCII case ignored; for "WWFF" every
// WWFF-type program) on `side`.
Completion reference_completion(const std::vector<const store::QsoView*>& views, std::string_view program, model::Side side,
                                const Catalog& catalog);
Completion reference_completion(const std::vector<store::QsoView>& views, std::string_view program, model::Side side,
                                const Catalog& catalog);

struct CompletionPage {
    uint64_t total = 0;
    std::vector<Entry> entries;
};
inline constexpr size_t kMaxPage = 1000;
// One page of the held or missing list, filtered by `query` (trimmed, upper-cased, a substring of
// the upper-cased code or name): a window by `offset` over the whole matching list.
CompletionPage completion_page(const Completion* completion, bool missing, std::string_view query, uint64_t offset,
                               uint64_t limit);
json::Value to_value(const CompletionPage& page);

// ---- Reference notes -----------------------------------------------------------------------

struct NoteProposal {
    Uuid qso_id;
    std::string call, start_utc, comment, code;
    bool explicit_tag = false;
};

struct NoteScan {
    std::string program;
    std::vector<NoteProposal> proposals, ambiguous;
    bool used_catalog = false;
};

inline constexpr size_t kMaxPicks = 10'000;

// The words of a comment: runs of letters, digits, "-", "/" and ":".
std::vector<std::string_view> comment_tokens(std::string_view text);
// Each word without its leading and trailing ":", upper-cased, kept when the set holds it.
std::vector<std::string> catalog_codes_in_tokens(const std::vector<std::string_view>& tokens, const std::set<std::string>& codes);

NoteScan scan_notes(store::Store& store, std::string_view program);
json::Value to_value(const NoteScan& scan);
// Picks as [contact id, code]; one contact change per accepted pick. Returns the count written.
// Each pick reads only its own contact's view and writes against that view's heads.
uint64_t apply_notes(store::Store& store, std::string_view program, const std::vector<std::pair<Uuid, std::string>>& picks,
                     store::ProjectionPort& projection);

}  // namespace vantrel::catalog
