/*
 * Turns stored rule packs and "program:" settings into the list of programs those settings name.
 * Packs are read from the database and indexed by the digest of their body; each setting key is
 * then parsed and matched against that index. The index and the resulting programs hold plain
 * pointers into the vector of packs, so that vector must outlive them and must not be resized
 * meanwhile.
 */
#include "catalog/program_lists.h"

#include <algorithm>

#include "base/error.h"

namespace vantrel::catalog {

std::vector<rules::SignedRulePack> load_packs(store::Connection& connection) {
    std::vector<rules::SignedRulePack> out;
    store::Statement st = connection.prepare("SELECT json FROM packs ORDER BY id");
    while (st.step()) out.push_back(rules::read_signed_rule_pack_json(st.text(0)));
    return out;
}

std::vector<std::pair<std::string, const rules::SignedRulePack*>> packs_by_digest(
    const std::vector<rules::SignedRulePack>& packs) {
    std::vector<std::pair<std::string, const rules::SignedRulePack*>> out;
    for (const rules::SignedRulePack& pack : packs) {
        try {
            out.emplace_back(rules::rule_pack_digest(pack.body), &pack);
        } catch (const Error&) {
        }
    }
    return out;
}

std::map<std::string, const rules::SignedRulePack*> pack_map(const std::vector<rules::SignedRulePack>& packs) {
    std::map<std::string, const rules::SignedRulePack*> out;
    for (auto& [digest, pack] : packs_by_digest(packs)) out[digest] = pack;  // later wins
    return out;
}

std::optional<ProgramReference> parse_program_reference(std::string_view key) {
    constexpr std::string_view prefix = "program:";
    if (key.substr(0, prefix.size()) != prefix) return std::nullopt;
    key.remove_prefix(prefix.size());
    // 65 is the 64 digits plus the colon, so a key that ends right after the colon is accepted and
    // gives an empty station callsign.
    if (key.size() < 65 || key[64] != ':') return std::nullopt;
    const std::string_view digest = key.substr(0, 64), call = key.substr(65);
    for (char c : digest)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    if (call.size() > 32) return std::nullopt;
    for (char c : call)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/')) return std::nullopt;
    return ProgramReference{std::string(digest), std::string(call)};
}

std::vector<SettingProgram> programs_from_settings(const std::map<std::string, std::string>& settings,
                                                   const std::map<std::string, const rules::SignedRulePack*>& packs) {
    std::vector<SettingProgram> out;
    for (const auto& [key, value] : settings) {
        // No other value drops a setting: one with "off" is still listed, with active false.
        if (value == "removed") continue;
        const std::optional<ProgramReference> ref = parse_program_reference(key);
        if (!ref) continue;
        auto found = packs.find(ref->digest);
        if (found == packs.end()) continue;
        out.push_back(SettingProgram{ref->digest, ref->station_callsign, found->second, value == "on"});
    }
    return out;
}

}  // namespace vantrel::catalog
