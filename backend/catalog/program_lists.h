#pragma once
// The list steps behind a logbook's program list: stored packs keyed by digest, the programs the
// "program:" settings name, and the removal of one program from a list.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rules/rule_pack.h"
#include "store/sqlite.h"

namespace vantrel::catalog {

// Every signed pack of the `packs` table, in id order, so that every device picks the same of two
// packs with one digest. A row that does not read fails with the reader's message.
std::vector<rules::SignedRulePack> load_packs(store::Connection& connection);

// (digest, pack) for every pack whose body can be written canonically, in load order; a pack
// that cannot is dropped without a word.
std::vector<std::pair<std::string, const rules::SignedRulePack*>> packs_by_digest(
    const std::vector<rules::SignedRulePack>& packs);
// The map of those pairs; of packs with one digest the later in load order wins.
std::map<std::string, const rules::SignedRulePack*> pack_map(const std::vector<rules::SignedRulePack>& packs);

struct ProgramReference {
    std::string digest, station_callsign;
    bool operator==(const ProgramReference&) const = default;
};
// "program:" + 64 lower-case hex digits + ":" + at most 32 of A-Z, 0-9 and "/"; else none.
std::optional<ProgramReference> parse_program_reference(std::string_view key);

// A program named by a setting: its pack and whether the value is exactly "on".
struct SettingProgram {
    std::string digest, station_callsign;
    const rules::SignedRulePack* pack = nullptr;
    bool active = false;
};
// In setting-key order; values exactly "removed" and keys naming no stored pack are skipped.
std::vector<SettingProgram> programs_from_settings(const std::map<std::string, std::string>& settings,
                                                   const std::map<std::string, const rules::SignedRulePack*>& packs);

// Removes, in place, every program whose digest and station callsign equal the given ones byte
// for byte.
template <class P>
void drop_program(std::vector<P>& programs, std::string_view digest, std::string_view station_callsign) {
    std::erase_if(programs, [&](const P& p) { return p.digest == digest && p.station_callsign == station_callsign; });
}

}  // namespace vantrel::catalog
