/*
 * Tests a log's award programs from signing a template to removing the installed program, against
 * a real profile in a temporary directory with an in-memory credential store. A template is signed
 * with the log's author key, and the signed text is previewed or installed for a station callsign.
 * The installed program is then switched on, evaluated into the cache and listed. Digest and
 * callsign together identify an installed program, its setting and its cached result, so the same
 * pack can stand in a log several times.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "catalog/program_lists.h"
#include "crypto/hash.h"
#include "crypto/memory_storage.h"
#include "base/language.h"
#include "json/reader.h"
#include "json/writer.h"
#include "programs/cache.h"
#include "programs/registry.h"
#include "rules/load.h"
#include "store/meta.h"
#include "store/settings.h"
#include "store/store.h"
#include "testing/outcome.h"
#include "testing/python.h"
#include "testing/temp_dir.h"

using namespace vantrel;
using namespace vantrel::programs;
using vantrel::testing::outcome;

namespace {

std::string template_text(int version, const std::string& id = "club.award", const std::string& name = "Award") {
    return "format: corbisk/2\nid: " + id + "\nname: " + name + "\nversion: " + std::to_string(version) +
           "\nrole: hunter\nscoring:\n  points: 1\n  unique_by: [remote_call]\nrequirements:\n"
           "  minimum_score: 1\n  required_calls: []\n";
}

// Members are destroyed in reverse order, so the store goes before its directory does. The
// credential storage is shared with the store, which lets a test read the secret directly.
struct Log {
    vantrel::testing::TempDir dir;
    std::shared_ptr<crypto::MemoryStorage> storage = std::make_shared<crypto::MemoryStorage>();
    store::Store store = store::create_profile(dir.path, "PC", true, storage);
};

std::string file_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A missing row gives "-", which keeps it apart from the stored states "on", "off" and "removed".
std::string setting(Log& log, const Program& p) {
    return store::get_setting(log.store, program_setting_key(p.digest, p.station_callsign)).value_or("-");
}

class Registry : public ::testing::Test {
protected:
    void SetUp() override { set_interface_language(Language::English); }
};

TEST_F(Registry, SignPreviewAndInstall) {
    Log log;
    const std::string signed_text = sign_program(log.store, template_text(1));
    // The signed text is indented JSON that begins with the body.
    EXPECT_EQ(signed_text.substr(0, 12), "{\n  \"body\": ");
    const auto key = load_program_author_key(log.store);
    ASSERT_TRUE(key);
    const rules::SignedRulePack pack = rules::read_signed_rule_pack_json(signed_text);
    EXPECT_EQ(pack.signer, key->public_key);
    EXPECT_NO_THROW(rules::verify_signed_rule_pack(pack));
    // The same key next time; the secret only in the credential store.
    const std::string again = sign_program(log.store, template_text(2));
    EXPECT_EQ(rules::read_signed_rule_pack_json(again).signer, key->public_key);
    const crypto::SecretBuffer secret = log.storage->get(key->id);
    const std::string secret_text(reinterpret_cast<const char*>(secret.data()), secret.size());
    // Searches the raw database file for the secret's bytes, so the check does not depend on which
    // table or column might hold them.
    EXPECT_EQ(file_bytes(log.dir.path / "vantrel.sqlite3").find(secret_text), std::string::npos);
    EXPECT_EQ(program_author_key_id(log.store), std::vector<Uuid>{key->id});

    // The template is otherwise readable and has an export, but a program cannot be scored without
    // a scoring section.
    EXPECT_EQ(outcome([&] {
                  sign_program(log.store,
                               "format: corbisk/2\nid: a\nname: A\nversion: 1\nrole: hunter\n"
                               "exports: [{id: a, name: A, format: adif, group_by: [station_call]}]\n");
              }),
              "the template needs a scoring section");
    EXPECT_EQ(outcome([&] { sign_program(log.store, signed_text); }), "this program is already signed by its author");
    EXPECT_EQ(outcome([&] { preview_program(template_text(1), ""); }),
              "This is an unsigned template. Sign it with your key: “Sign with my key and check”.");
    EXPECT_EQ(outcome([&] { preview_program("", ""); }), "a program file must be from 1 B to 64 KiB");
    EXPECT_EQ(outcome([&] { preview_program(signed_text, "SP1-ABC"); }), "invalid station callsign");
    EXPECT_EQ(outcome([&] { preview_program("body: 1\n", ""); }).rfind("error in the signed program file: ", 0), 0u);
    EXPECT_EQ(outcome([&] { preview_program("a: [\n", ""); }).rfind("YAML error in the program file: ", 0), 0u);

    // The callsign is trimmed and put in upper case before use, so " sp1abc " here and "sp1abc" at
    // installation give equal programs.
    const Program previewed = preview_program(signed_text, " sp1abc ");
    EXPECT_EQ(previewed.station_callsign, "SP1ABC");
    const Program installed = install_program(log.store, signed_text, "sp1abc");
    EXPECT_FALSE(installed.active);
    EXPECT_EQ(installed, previewed);
    EXPECT_EQ(setting(log, installed), "off");
    const std::string canonical = rules::write_signed_rule_pack_canonical(pack);
    // The signed pack is stored under the SHA-256 of its canonical text, not under the program's
    // digest.
    EXPECT_TRUE(store::get_json_text(log.store.connection(), store::Table::packs, crypto::sha256_hex(canonical)));
    EXPECT_EQ(load_programs(log.store), std::vector<Program>{installed});
    // Installing it again writes nothing and answers the installed one.
    EXPECT_EQ(install_program(log.store, signed_text, "SP1ABC"), installed);

    const json::Value listed = list_programs_with_results(log.store);
    ASSERT_EQ(listed.items.size(), 1u);
    // The member is present and null before the first evaluation, and a program without a result
    // is not stale.
    EXPECT_TRUE(listed.items[0].find("last_result")->is_null());
    EXPECT_FALSE(listed.items[0].find("stale")->boolean);
}

// Keys are compared by value, not by spelling: a quoted 'bands' repeats a bare one, and 0x1
// repeats 1 because both are the same number. The position reported is that of the second key.
TEST_F(Registry, KeysRepeatedInAnyMappingAreYamlErrors) {
    Log log;
    const std::string yaml_error = "YAML error in the program file: duplicate key ";
    struct Case {
        std::string added;  // after the template's eleven lines
        std::string outcome;
    } cases[] = {
        {"id: again\n", yaml_error + "`id` at line 12 column 1"},
        {"  minimum_score: 2\n", yaml_error + "`minimum_score` at line 12 column 3"},
        {"filter: {bands: [20m], 'bands': []}\n", yaml_error + "`bands` at line 12 column 24"},
        {"filter: {1: a, 0x1: b}\n", yaml_error + "`0x1` at line 12 column 16"},
        // A quoted 1 is a text, not the number: no repeat, and the template reading refuses it.
        {"filter: {1: a, '1': b}\n",
         "error in the template: filter: unknown field `1`, expected one of `confirmed_only`, "
         "`bands`, `modes`, `start_utc`, `end_utc`, `dxcc`, `credit` at line 12 column 10"},
    };
    for (const Case& c : cases) {
        const std::string text = template_text(1) + c.added;
        EXPECT_EQ(outcome([&] { sign_program(log.store, text); }), c.outcome) << c.added;
        // Signing and previewing give the same YAML error for a repeated key. The last case has no
        // repeat and fails later, in reading the template, so it is checked for signing only.
        if (c.outcome.rfind(yaml_error, 0) == 0) {
            EXPECT_EQ(outcome([&] { preview_program(text, ""); }), c.outcome) << c.added;
        }
    }
}

// Installs version 1 for two callsigns and upgrades one of them, so each step can show that the
// other installation is left alone.
TEST_F(Registry, UpgradeOnOffAndRemoval) {
    Log log;
    const std::string v1 = sign_program(log.store, template_text(1));
    const std::string v2 = sign_program(log.store, template_text(2));
    const Program first = install_program(log.store, v1, "SP1ABC");
    const Program other_call = install_program(log.store, v1, "SP2XYZ");
    EXPECT_EQ(set_program_active(log.store, first.digest, "SP1ABC", true).active, true);
    EXPECT_EQ(setting(log, first), "on");
    NoCatalogs none;
    evaluate_and_cache_program(log.store, first, none);
    evaluate_and_cache_program(log.store, other_call, none);

    const Program second = install_program(log.store, v2, "SP1ABC");
    // The new version takes over the on state of the one it replaces, although a first
    // installation starts switched off.
    EXPECT_TRUE(second.active);
    EXPECT_EQ(setting(log, first), "removed");
    EXPECT_EQ(setting(log, second), "on");
    const json::Value listed = list_programs_with_results(log.store);
    ASSERT_EQ(listed.items.size(), 2u);
    const json::Value& upgraded = listed.items[0];  // same name: SP1ABC before SP2XYZ
    EXPECT_EQ(upgraded.find("digest")->str, second.digest);
    // The upgraded program has not been evaluated yet. It still lists a result, marked stale,
    // while the other callsign's result stays current.
    EXPECT_TRUE(upgraded.find("stale")->boolean);
    EXPECT_FALSE(upgraded.find("last_result")->is_null());
    EXPECT_FALSE(listed.items[1].find("stale")->boolean);

    EXPECT_EQ(outcome([&] { install_program(log.store, v1, "SP1ABC"); }),
              "another template with this identifier is already added; raise the version or use a different id");
    // A second log has its own author key. Version 3 would be high enough for an upgrade, so the
    // refusal comes from the signer alone.
    Log elsewhere;
    const std::string foreign = sign_program(elsewhere.store, template_text(3));
    EXPECT_EQ(outcome([&] { install_program(log.store, foreign, "SP1ABC"); }),
              "A program update must come from the same author key");

    EXPECT_EQ(outcome([&] { set_program_active(log.store, second.digest, "SP9ZZZ", true); }),
              "Program nie jest dodany do tego dziennika");
    remove_program(log.store, second.digest, "SP1ABC");
    EXPECT_EQ(setting(log, second), "removed");
    EXPECT_FALSE(
        store::get_json_text(log.store.connection(), store::Table::meta, store::award_result_key(second.digest, "SP1ABC")));
    // Removing version 2 must leave no cached result of version 1 for this callsign either. The
    // row for SP2XYZ has the same digest as this one and survives because the callsign is part of
    // the key.
    EXPECT_FALSE(
        store::get_json_text(log.store.connection(), store::Table::meta, store::award_result_key(first.digest, "SP1ABC")));
    EXPECT_TRUE(
        store::get_json_text(log.store.connection(), store::Table::meta, store::award_result_key(other_call.digest, "SP2XYZ")));
    EXPECT_EQ(outcome([&] { remove_program(log.store, second.digest, "SP1ABC"); }), std::string(kNotInLog));
}

TEST_F(Registry, CachedResultsAndUnreadableRows) {
    Log log;
    // An empty callsign installs the program for every contact of the log, and its keys then end
    // in an empty callsign.
    const Program p = install_program(log.store, sign_program(log.store, template_text(1)), "");
    NoCatalogs none;
    const Report cached = evaluate_and_cache_program(log.store, p, none);
    EXPECT_TRUE(cached.evaluation.included.empty());
    const std::string empty_log = "[\"" + std::string(64, '0') + "\",{},\"credit/1\"]";
    // The report carries the log's credit digest at the time of evaluation. They are still equal
    // here, and the listing below is not stale.
    EXPECT_EQ(cached.log_digest, log_credit_digest(log.store).digest);
    const std::string key = store::award_result_key(p.digest, "");
    EXPECT_EQ(read_report(*store::get_json_text(log.store.connection(), store::Table::meta, key)), cached);
    EXPECT_FALSE(list_programs_with_results(log.store).items[0].find("stale")->boolean);
    // Listed twice (the second time from the row already read), the result prints as the report's
    // value form; the marks as the same with the bulk lists emptied.
    Report reduced = cached;
    reduced.entities.clear();
    reduced.bands.clear();
    reduced.completion.reset();
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(json::compact(*list_programs_with_results(log.store).items[0].find("last_result")),
                  json::compact(report_to_value(cached)));
        EXPECT_EQ(json::compact(*list_program_marks(log.store).items[0].find("last_result")),
                  json::compact(report_to_value(reduced)));
    }

    // A later writer's member reads; a row that is no JSON counts as no result.
    std::string text = *store::get_json_text(log.store.connection(), store::Table::meta, key);
    // Goes in right after the opening brace. The row stays valid JSON with one unknown member, and
    // the result must still be listed.
    text.insert(1, "\"later\":[1],");
    store::put_meta(log.store.connection(), key, text);
    EXPECT_FALSE(list_programs_with_results(log.store).items[0].find("last_result")->is_null());
    store::put_meta(log.store.connection(), key, "not json");
    const json::Value listed = list_programs_with_results(log.store);
    // The unreadable row is treated like a program never evaluated: a null result and no stale
    // mark. The listing itself does not fail.
    EXPECT_TRUE(listed.items[0].find("last_result")->is_null());
    EXPECT_FALSE(listed.items[0].find("stale")->boolean);
    const json::Value marks = list_program_marks(log.store);
    EXPECT_TRUE(marks.items[0].find("last_result")->is_null());
    // find gives a null pointer here: the marks carry no stale member at all, where the full list
    // has one that is false.
    EXPECT_FALSE(marks.items[0].find("stale"));
}

TEST_F(Registry, ProgramLimit) {
    Log log;
    // Each template needs its own id, as a second one with the same id and version is not a new
    // program. Exactly 256 fit, and the next is refused.
    for (int i = 0; i < 256; ++i)
        install_program(log.store, sign_program(log.store, template_text(1, "p" + std::to_string(i))), "");
    EXPECT_EQ(load_programs(log.store).size(), 256u);
    EXPECT_EQ(outcome([&] { install_program(log.store, sign_program(log.store, template_text(1, "one.more")), ""); }),
              "the limit of 256 programs in a log has been reached");
}

// The key written for a setting must be read back to the same digest and callsign, with an empty
// callsign allowed. Reading is strict: an upper-case digest letter, a callsign of 33 characters, a
// lower-case callsign, a bare prefix and another prefix are all refused.
TEST(ProgramSettingKey, ReadBackByTheListSteps) {
    using catalog::parse_program_reference;
    using catalog::ProgramReference;
    const std::string d(64, 'a');
    EXPECT_EQ(parse_program_reference(program_setting_key(d, "SP1ABC/P")), (ProgramReference{d, "SP1ABC/P"}));
    EXPECT_EQ(parse_program_reference(program_setting_key(d, "")), (ProgramReference{d, ""}));
    EXPECT_FALSE(parse_program_reference(program_setting_key(std::string(63, 'a') + "A", "")));
    EXPECT_FALSE(parse_program_reference(program_setting_key(d, std::string(33, 'A'))));
    EXPECT_FALSE(parse_program_reference(program_setting_key(d, "sp1abc")));
    EXPECT_FALSE(parse_program_reference("program:"));
    EXPECT_FALSE(parse_program_reference("setting:" + d + ":"));
}

}  // namespace
