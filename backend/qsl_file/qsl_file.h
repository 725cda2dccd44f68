#pragma once
// The confirmation file (".qsl"): the signed claims of chosen contacts with one correspondent,
// written by one station and previewed and accepted against its own log by the other.
//
// A file is indented JSON {format, claims}, at most 2 MiB and 250 claims of one issuer. Written
// files hold one envelope per contact in ascending contact id order.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "claim/keeping.h"
#include "claim/records.h"
#include "base/uuid.h"
#include "json/value.h"
#include "store/store.h"

namespace vantrel::qsl_file {

inline constexpr std::string_view kFileFormat = "vantrel.qsl-file/1";
inline constexpr size_t kMaxFileBytes = 2 * 1024 * 1024;
inline constexpr size_t kMaxClaims = 250;

struct File {
    std::string format;
    std::vector<claim::ClaimEnvelope> claims;
};
// Read and written through the one description: format, then the envelopes in their order.
const json::Record<File>& file_record();
json::Value to_value(const File& file);
// The written text: two spaces a level, no final line feed.
std::string file_text(const File& file);

// The contact's stored claim whose commitment still matches its value, or a new one.
claim::LocalClaim claim_for_qso(store::Store& store, const Uuid& qso_id, const std::vector<claim::LocalClaim>& claims);

// The text of a file for 1 to 250 contacts of one correspondent; claims it has to issue are
// committed together with nothing else, or not at all.
std::string export_qsl(store::Store& store, const std::vector<Uuid>& ids);

// Trimmed, upper-cased; A-Z and 0-9 kept, "/" and "-" as "-", everything else dropped.
std::string qsl_name_part(std::string_view text);
// Stations_calls_dates.qsl ("potwierdzenia.qsl" without contacts).
std::string qsl_file_name(store::Store& store, const std::vector<Uuid>& ids);

// Whether the path's extension is exactly "qsl"; the message otherwise.
void check_qsl_extension(const std::filesystem::path& path);
// Creates the file new (an existing file or link is refused), writes it whole and syncs it.
// `cannot_create` is the message when it cannot be created; write errors are the system's.
void write_new_file(const std::filesystem::path& path, std::string_view text, const std::string& cannot_create);

// One file per correspondent (exact call text, byte order) into `directory`; a taken name gets
// "-2", "-3", … Returns the written paths.
std::vector<std::string> export_qsl_folder(store::Store& store, const std::vector<Uuid>& ids,
                                           const std::filesystem::path& directory);

// ---- The receiving side ----------------------------------------------------------------

struct QslEntry {
    std::string digest;
    claim::QsoClaim claim;
    std::vector<store::QsoView> candidates;
};
struct QslPreview {
    std::string identity;
    bool known = false;
    std::vector<std::string> callsigns;
    std::vector<QslEntry> entries;
};
json::Value to_value(const QslPreview& preview);

struct QslSelection {
    std::string digest;
    Uuid qso;
    std::vector<std::string> expected_heads;
};
const json::Record<QslSelection>& qsl_selection_record();

File read_qsl_file(std::string_view text);
QslPreview preview_qsl(store::Store& store, std::string_view text);
// In one write transaction: the sender linked when the user recognised it, the chosen claims
// kept, a current local claim for each contact, a proof per pair. Returns the chosen contacts.
std::vector<Uuid> accept_qsl(store::Store& store, std::string_view text, const std::vector<QslSelection>& selected,
                             bool recognize);

}  // namespace vantrel::qsl_file
