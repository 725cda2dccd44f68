#pragma once
// The programs of a logbook: signed packs in `packs`, one collection setting per program and
// station callsign ("on", "off", "removed"), and the older per-user list of unsigned texts,
// merged into one list on every read. Preview, install and upgrade, the author's own key for
// signing templates (its secret only in the credential store), on/off and removal.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/uuid.h"
#include "programs/report.h"
#include "store/store.h"

namespace vantrel::programs {

inline constexpr size_t kProgramLimit = 256;
inline constexpr size_t kProgramFileLimit = 65536;

// "program:" + digest + ":" + station callsign.
std::string program_setting_key(std::string_view digest, std::string_view station_callsign);
// Read back by `catalog::parse_program_reference`.

// The merged list, sorted by name then callsign; moves the legacy list once.
std::vector<Program> load_programs(store::Store& store);
// The first program with this digest and callsign, or none.
std::optional<Program> find_program(const std::vector<Program>& programs, std::string_view digest,
                                    std::string_view station_callsign);

// A signed program text read and checked, switched off; touches no store.
Program preview_program(std::string_view text, std::string_view station_callsign);
Program install_program(store::Store& store, std::string_view text, std::string_view station_callsign);
// The signed envelope, indented by two spaces. Creates the author key on first use.
std::string sign_program(store::Store& store, std::string_view text);
Program set_program_active(store::Store& store, std::string_view digest, std::string_view station_callsign, bool active);
void remove_program(store::Store& store, std::string_view digest, std::string_view station_callsign);

std::optional<AuthorKey> load_program_author_key(store::Store& store);
// The author key's credential-store entry, when the key exists (logbook removal deletes it).
std::vector<Uuid> program_author_key_id(store::Store& store);

// Verifies, then inserts the canonical envelope under its SHA-256 (immutable).
void store_signed_pack(store::Store& store, const rules::SignedRulePack& pack);

// "program nie jest dodany do tego logu"
inline constexpr std::string_view kNotInLog = "program nie jest dodany do tego logu";

}  // namespace vantrel::programs
