/*
 * Checks how signed rule packs are indexed by digest, how program settings are turned into a list,
 * and how packs load from the store. A setting key joins a pack digest and a station callsign, so
 * the tests first build a pack map and take the digest from it. The map points into the pack
 * vector, which therefore has to outlive the map and the programs made from it.
 */
#include "catalog/program_lists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "projection/tests/writers_fixture.h"

namespace vantrel::catalog {
namespace {

// Two packs with the same id have identical bodies and so share a digest, while the signature
// tells them apart. The signature is plain text, enough because nothing here verifies it.
rules::SignedRulePack signed_pack(const std::string& id, const std::string& signature) {
    rules::SignedRulePack p;
    p.body = rules::read_rule_pack_yaml("format: corbisk/2\nid: " + id + "\nname: A\nversion: 1\nrole: hunter\n");
    p.signer = std::string(64, 'a');
    p.signature = signature;
    return p;
}

TEST(ProgramLists, PacksByDigestLaterWins) {
    const std::vector<rules::SignedRulePack> packs = {signed_pack("a", "first"), signed_pack("b", "b"),
                                                      signed_pack("a", "second")};
    const auto pairs = packs_by_digest(packs);
    // The pair list keeps duplicates; only the map folds them, so three packs give two keys.
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[0].first, pairs[2].first);
    const auto map = pack_map(packs);
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at(pairs[0].first)->signature, "second");
}

TEST(ProgramLists, ProgramsFromSettings) {
    const std::vector<rules::SignedRulePack> packs = {signed_pack("a", "s")};
    const auto map = pack_map(packs);
    const std::string d = map.begin()->first;
    const std::string other(64, 'b');
    // Values match exactly: only "on" is active, and only "removed" hides a program, so "Removed"
    // and "removed " stay listed as inactive. Keys with an unknown digest or a lower-case callsign
    // are dropped, but an empty callsign is kept.
    const std::map<std::string, std::string> settings = {
        {"program:" + d + ":SP1ABC", "on"},       {"program:" + d + ":SP2ABC", "ON"},
        {"program:" + d + ":SP3ABC", "Removed"},  {"program:" + d + ":SP4ABC", "removed"},
        {"program:" + d + ":SP5ABC", "removed "}, {"program:" + other + ":SP1ABC", "on"},
        {"program:" + d + ":sp6abc", "on"},       {"program:" + d + ":", "off"}};
    std::vector<std::pair<std::string, bool>> got;
    for (const SettingProgram& p : programs_from_settings(settings, map)) {
        EXPECT_EQ(p.pack, &packs[0]);
        got.emplace_back(p.station_callsign, p.active);
    }
    EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{
                       {"", false}, {"SP1ABC", true}, {"SP2ABC", false}, {"SP3ABC", false}, {"SP5ABC", false}}));

    // An upper-case digest, one of 63 characters and a callsign of 33 are each refused; a slash in
    // the callsign is fine.
    EXPECT_FALSE(parse_program_reference("program:" + std::string(64, 'A') + ":SP1"));
    EXPECT_FALSE(parse_program_reference("program:" + std::string(63, 'a') + ":SP1"));
    EXPECT_FALSE(parse_program_reference("program:" + std::string(64, 'a') + ":" + std::string(33, 'S')));
    EXPECT_EQ(parse_program_reference("program:" + std::string(64, 'a') + ":SP/1"),
              (ProgramReference{std::string(64, 'a'), "SP/1"}));

    std::vector<SettingProgram> list = programs_from_settings(settings, map);
    drop_program(list, d, "SP2ABC");
    // No such callsign is listed, so this changes nothing and five programs become four.
    drop_program(list, d, "SP9ABC");
    EXPECT_EQ(list.size(), 4u);
}

TEST(ProgramLists, LoadPacksInIdOrder) {
    projection::testing::Founded f;
    const std::vector<rules::SignedRulePack> packs = {signed_pack("a", "one"), signed_pack("b", "two")};
    // Row ids are crossed with the ids inside the packs, and "b" goes in first. The expected order
    // thus follows the id column, not insertion or the pack's own id.
    store::execute_sql(f.c(), "INSERT INTO packs(id, json) VALUES (?,?)", "b", rules::write_signed_rule_pack_compact(packs[0]));
    store::execute_sql(f.c(), "INSERT INTO packs(id, json) VALUES (?,?)", "a", rules::write_signed_rule_pack_compact(packs[1]));
    const std::vector<rules::SignedRulePack> loaded = load_packs(f.c());
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].signature, "two");
    EXPECT_EQ(loaded[1].signature, "one");
}

}  // namespace
}  // namespace vantrel::catalog
