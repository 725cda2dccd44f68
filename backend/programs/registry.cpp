/*
 * Keeps the list of programs a logbook follows and takes a program text through checking, signing,
 * installing, switching and removal. The list is rebuilt on each load from signed packs, from one
 * setting per digest and callsign that holds its state, and from the older JSON list under
 * `local_programs`. Installing relies on `preview_program` for the checks and on `load_programs`
 * for what is already there. Switching and removing look the program up in the same merged list
 * before they write. Signing stands apart: it returns a signed text and installs nothing.
 */
#include "programs/registry.h"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "catalog/program_lists.h"
#include "crypto/hash.h"
#include "crypto/keys.h"
#include "crypto/secret.h"
#include "base/error.h"
#include "base/language.h"
#include "json/reader.h"
#include "json/reasons.h"
#include "json/writer.h"
#include "model/text.h"
#include "programs/evaluate.h"
#include "rules/load.h"
#include "rules/validate.h"
#include "rules/yaml_events.h"
#include "store/meta.h"
#include "store/settings.h"
#include "store/sqlite.h"
#include "store/tables.h"

namespace vantrel::programs {
namespace {

constexpr std::string_view kPrefix = "program:";

bool is_call_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/'; }

void require_context(store::Store& store) {
    if (!store::has_context(store.connection())) throw Error("device has not joined a collection");
}

// Both ends are allowed: 65536 bytes pass, 65537 and an empty text do not. Preview and signing
// call this before any parsing.
void check_file_size(std::string_view text) {
    if (text.empty() || text.size() > kProgramFileLimit)
        throw Error(bilingual("plik programu musi mieć od 1 B do 64 KiB", "a program file must be from 1 B to 64 KiB"));
}

// What makes two keys of a plain YAML mapping the same key: a plain scalar stands for the value
// it reads as (1 and 0x1 are one number, "1" quoted is a text), any other scalar for its text.
std::string key_identity(const rules::yaml::Event& key) {
    namespace yaml = rules::yaml;
    // The first letter keeps the kinds apart: `1` and `0x1` both give "i1", a quoted "1" gives
    // "s1", and an empty plain key joins the null spellings under "n".
    if (!key.is_plain()) return "s" + key.text;
    if (key.text.empty() || yaml::null_spelling(key.text)) return "n";
    if (const std::optional<bool> b = yaml::parse_bool(key.text)) return *b ? "b1" : "b0";
    if (const std::optional<yaml::Integer> i = yaml::parse_integer(key.text))
        return std::string(i->negative ? "i-" : "i") + i->decimal();
    return "s" + key.text;
}

// The top-level keys of a YAML text read as a plain value (none when it is no mapping); the
// reader's message when it is no YAML or repeats a key in any of its mappings.
std::vector<std::string> top_level_keys(std::string_view text) {
    namespace yaml = rules::yaml;
    yaml::Events events(text);
    // One entry per mapping or sequence not yet closed. In a mapping, `at_key` says whether the
    // next node is a key, and `keys` holds the identities already seen there.
    struct Open {
        bool mapping = false;
        bool at_key = true;
        std::unordered_set<std::string> keys;
    };
    std::vector<Open> open;
    std::vector<std::string> top;
    // A whole node is done: the mapping that holds it goes from key to value or back.
    auto done = [&] {
        // For `a: 1` the flag starts true, `a` turns it false and `1` turns it true again. A
        // nested collection flips its parent once, at its end, because a start event skips this
        // call.
        if (!open.empty() && open.back().mapping) open.back().at_key = !open.back().at_key;
    };
    do {
        yaml::Event e = events.take();
        if (e.is_start()) {
            open.push_back(Open{e.type == yaml::EventType::MappingStart});
            continue;
        }
        if (e.is_end()) {
            open.pop_back();
        } else if (!open.empty() && open.back().mapping && open.back().at_key) {
            if (!open.back().keys.insert(key_identity(e)).second)
                throw Error("duplicate key `" + e.text + "`" + yaml::mark_suffix(e.mark));
            // One open entry means the outermost mapping; deeper keys are checked for repeats but
            // not returned.
            if (open.size() == 1) top.push_back(e.text);
        }
        done();
    } while (!open.empty());
    events.finish();
    return top;
}

std::vector<std::string> plain_keys_or_fail(std::string_view text) {
    try {
        return top_level_keys(text);
    } catch (const Error& e) {
        throw Error(bilingual("błąd YAML w pliku programu", "YAML error in the program file") + ": " +
                    json::yaml_reason_text(e.what()));
    }
}

bool has_key(const std::vector<std::string>& keys, std::string_view key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

rules::RulePack read_template(std::string_view text) {
    try {
        return rules::read_rule_pack_yaml(text);
    } catch (const Error& e) {
        throw Error(bilingual("błąd w szablonie", "error in the template") + ": " + json::yaml_reason_text(e.what()));
    }
}

// For example " sp1abc/p " becomes "SP1ABC/P". Only ASCII letters are raised, so an accented
// letter stays as it is and is refused. An empty callsign passes, since `all_of` holds for no
// characters, and the limit of 32 counts bytes after trimming.
std::string normalized_callsign(std::string_view text) {
    std::string call(model::trim_unicode_whitespace(text));
    for (char& c : call)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (call.size() > 32 || !std::all_of(call.begin(), call.end(), is_call_char))
        throw Error(bilingual("nieprawidłowy znak stacji", "invalid station callsign"));
    return call;
}

// Hashes the whole envelope, while the program digest covers the body alone: one body signed by
// two keys shares a digest but takes two rows.
std::string pack_row_id(const rules::SignedRulePack& pack) {
    return crypto::sha256_hex(rules::write_signed_rule_pack_canonical(pack));
}

std::vector<Program> read_local_programs(store::Store& store) {
    const auto text = store::get_json_text(store.connection(), store::Table::meta, store::meta_keys::local_programs);
    if (!text) return {};
    return read_program_list(*text);
}

void write_local_programs(store::Store& store, const std::vector<Program>& programs) {
    store::put_meta(store.connection(), store::meta_keys::local_programs, serialize_programs(programs));
}

// The one-time move of the older list: signed entries into `packs` and settings, the rest kept.
void move_legacy_list(store::Store& store) {
    std::vector<Program> legacy;
    std::map<std::string, std::string> settings;
    // All reading comes before the first write, so a list or settings that cannot be read leave
    // the store as it was, and the next load tries again.
    try {
        legacy = read_local_programs(store);
        // `read_local_programs` gives an empty vector for a missing list and for an empty one, so
        // the text itself is asked for to tell them apart.
        if (!store::get_json_text(store.connection(), store::Table::meta, store::meta_keys::local_programs)) return;
        settings = store::load_program_settings(store, kPrefix);
    } catch (const Error&) {
        return;
    }
    std::vector<Program> kept;
    for (const Program& p : legacy) {
        bool moved = false;
        if (p.signed_pack) {
            // A pack that cannot be verified or stored leaves its program in the older list and
            // does not stop the others.
            try {
                store_signed_pack(store, *p.signed_pack);
                moved = true;
            } catch (const Error&) {
            }
        }
        if (!moved) {
            kept.push_back(p);
            continue;
        }
        const std::string key = program_setting_key(p.digest, p.station_callsign);
        // A setting already stored for this digest and callsign wins over the old flag;
        // overwriting it could switch a program back on.
        if (!settings.contains(key)) store::put_setting(store, key, p.active ? "on" : "off");
    }
    if (kept.empty()) store::delete_meta(store.connection(), store::meta_keys::local_programs);
    else write_local_programs(store, kept);
    store::put_programs_in_logbook(store.connection(), true);
}

Program found_or(std::optional<Program> p, std::string message) {
    if (!p) throw Error(std::move(message));
    return std::move(*p);
}

}  // namespace

std::string program_setting_key(std::string_view digest, std::string_view station_callsign) {
    return std::string(kPrefix) + std::string(digest) + ":" + std::string(station_callsign);
}

void store_signed_pack(store::Store& store, const rules::SignedRulePack& pack) {
    rules::verify_signed_rule_pack(pack);
    store::put_immutable(store.connection(), store::SignedTable::packs, pack_row_id(pack),
                         rules::write_signed_rule_pack_canonical(pack));
}

std::vector<Program> load_programs(store::Store& store) {
    require_context(store);
    const std::optional<bool> moved = store::get_programs_in_logbook(store.connection());
    if (!moved.value_or(false)) move_legacy_list(store);

    const std::vector<rules::SignedRulePack> packs = catalog::load_packs(store.connection());
    std::vector<Program> out;
    for (catalog::SettingProgram& p :
         catalog::programs_from_settings(store::load_program_settings(store, kPrefix), catalog::pack_map(packs)))
        out.push_back(Program{std::move(p.digest), p.pack->body, std::move(p.station_callsign), *p.pack, p.active});
    // Programs found through settings go in first, so an older entry with the same digest and
    // callsign is dropped, whatever its own `active` says.
    for (Program& p : read_local_programs(store))
        if (!find_program(out, p.digest, p.station_callsign)) out.push_back(std::move(p));
    std::stable_sort(out.begin(), out.end(), [](const Program& a, const Program& b) {
        if (a.rules.name != b.rules.name) return a.rules.name < b.rules.name;
        return a.station_callsign < b.station_callsign;
    });
    return out;
}

// Both texts are compared exactly, so callers must pass the callsign as stored. The result is a
// copy, which lets callers search the temporary list that `load_programs` returns.
std::optional<Program> find_program(const std::vector<Program>& programs, std::string_view digest,
                                    std::string_view station_callsign) {
    for (const Program& p : programs)
        if (p.digest == digest && p.station_callsign == station_callsign) return p;
    return std::nullopt;
}

// The text is first read as a signed envelope. If that fails, its top-level keys decide the
// message: with `signature` or `body` the envelope's error is told, otherwise the text is tried as
// a template, so that a template's own errors come before the hint to sign it.
Program preview_program(std::string_view text, std::string_view station_callsign) {
    check_file_size(text);
    rules::SignedRulePack pack;
    try {
        pack = rules::read_signed_rule_pack_yaml(text);
    } catch (const Error& envelope_error) {
        const std::vector<std::string> keys = plain_keys_or_fail(text);
        if (has_key(keys, "signature") || has_key(keys, "body"))
            throw Error(bilingual("błąd w podpisanym pliku programu", "error in the signed program file") + ": " +
                        json::yaml_reason_text(envelope_error.what()));
        read_template(text);
        throw Error(bilingual("To szablon bez podpisu. Podpisz go swoim kluczem: „Podpisz moim kluczem i sprawdź”.",
                              "This is an unsigned template. Sign it with your key: “Sign with my key and check”."));
    }
    try {
        rules::verify_signed_rule_pack(pack);
    } catch (const Error& e) {
        throw Error(bilingual("Nieprawidłowy podpis lub definicja programu", "Invalid signature or program definition"), e);
    }
    if (!pack.body.scoring)
        throw Error(bilingual("ten plik nie zawiera punktacji programu", "this file holds no scoring of a program"));
    if (rules::to_canonical_json(pack.body).size() > rules::kRuleSizeLimit)
        throw Error(bilingual("definicja programu jest za duża", "the program definition is too large"));
    const std::string call = normalized_callsign(station_callsign);
    const std::string digest = rules::rule_pack_digest(pack.body);
    // Braced initializers run left to right, so `pack.body` is copied before `pack` is moved from.
    // The digest has to be taken before this line too.
    Program p{digest, pack.body, call, std::move(pack), false};
    return p;
}

// Two programs count as the same when template id and callsign match, whatever the digest. With
// version 3 installed, the identical body returns the listed entry unchanged, version 4 replaces
// it, and a different body at version 3 or lower is refused.
Program install_program(store::Store& store, std::string_view text, std::string_view station_callsign) {
    require_context(store);
    Program fresh = preview_program(text, station_callsign);
    const std::vector<Program> listed = load_programs(store);
    const auto old = std::find_if(listed.begin(), listed.end(), [&](const Program& p) {
        return p.rules.id == fresh.rules.id && p.station_callsign == fresh.station_callsign;
    });
    if (old == listed.end()) {
        if (listed.size() >= kProgramLimit)
            throw Error(bilingual("limit 256 programów w dzienniku został osiągnięty",
                                  "the limit of 256 programs in a log has been reached"));
        // The pack goes in before the setting, so the setting does not name a digest whose pack is
        // still to be stored.
        store_signed_pack(store, *fresh.signed_pack);
        store::put_setting(store, program_setting_key(fresh.digest, fresh.station_callsign), "off");
        return fresh;
    }
    // This comes before the digest comparison, so even an identical body from another signer is
    // refused. An entry without a signed pack has no signer to compare.
    if (old->signed_pack && old->signed_pack->signer != fresh.signed_pack->signer)
        throw Error(bilingual("Aktualizacja programu musi pochodzić od tego samego klucza autora",
                              "A program update must come from the same author key"));
    if (old->digest == fresh.digest) return *old;
    if (fresh.rules.version > old->rules.version) {
        // Copied as stored, unread: the upgrade cannot fail on an old result.
        const auto cached = store::get_json_text(store.connection(), store::Table::meta,
                                                 store::award_result_key(old->digest, old->station_callsign));
        // Results are keyed by digest, which differs between versions; without this copy the
        // upgraded program would start with no stored result.
        if (cached) store::put_meta(store.connection(), store::award_result_key(fresh.digest, fresh.station_callsign), *cached);
        store_signed_pack(store, *fresh.signed_pack);
        // The new entry takes over the on or off state. The old digest is marked "removed" last,
        // so a failure before that leaves its setting untouched.
        store::put_setting(store, program_setting_key(fresh.digest, fresh.station_callsign), old->active ? "on" : "off");
        store::put_setting(store, program_setting_key(old->digest, old->station_callsign), "removed");
        fresh.active = old->active;
        return fresh;
    }
    throw Error(bilingual("inny szablon o tym identyfikatorze jest już dodany; zwiększ wersję lub użyj innego id",
                          "another template with this identifier is already added; raise the version or use a different id"));
}

std::optional<AuthorKey> load_program_author_key(store::Store& store) {
    const auto text = store::get_json_text(store.connection(), store::Table::meta, store::meta_keys::program_author_key);
    if (!text) return std::nullopt;
    return read_author_key(*text);
}

std::vector<Uuid> program_author_key_id(store::Store& store) {
    std::vector<Uuid> out;
    if (const auto key = load_program_author_key(store)) out.push_back(key->id);
    return out;
}

std::string sign_program(store::Store& store, std::string_view text) {
    check_file_size(text);
    if (has_key(plain_keys_or_fail(text), "signature"))
        throw Error(bilingual("ten program jest już podpisany przez autora", "this program is already signed by its author"));
    const rules::RulePack pack = read_template(text);
    rules::validate_rule_pack(pack);
    if (!pack.scoring) throw Error(bilingual("szablon musi mieć sekcję scoring", "the template needs a scoring section"));

    crypto::SecretBuffer secret;
    if (const auto key = load_program_author_key(store)) {
        secret = store.storage().get(key->id);
        const std::string_view secret_text(reinterpret_cast<const char*>(secret.data()), secret.size());
        if (!json::valid_utf8(secret_text)) throw Error("the stored author key is not UTF-8 text");
        // Signing with a secret that does not belong to the saved public key would change the
        // signer, and `install_program` would then refuse the text as an update.
        if (crypto::public_key_of_secret(secret_text) != key->public_key)
            throw Error(bilingual("klucz autora w pęku kluczy nie pasuje do zapisanego",
                                  "the author key in the keychain does not match the saved one"));
    } else {
        secret = crypto::random_secret_hex();
        const std::string_view secret_text(reinterpret_cast<const char*>(secret.data()), secret.size());
        const AuthorKey fresh{Uuid::random_v4(), crypto::public_key_of_secret(secret_text)};
        // The secret is stored before its record, so if `put` throws, no record names a missing
        // entry. Only the id and the public key go into the logbook.
        store.storage().put(fresh.id, secret_text);
        store::put_meta(store.connection(), store::meta_keys::program_author_key, serialize_author_key(fresh));
    }
    const std::string_view secret_text(reinterpret_cast<const char*>(secret.data()), secret.size());
    const rules::SignedRulePack signed_pack = rules::sign_rule_pack(pack, secret_text);
    // Runs the same verification as `preview_program`, so a signature that fails it throws here
    // and not at installation.
    rules::verify_signed_rule_pack(signed_pack);
    return rules::write_signed_rule_pack_pretty(signed_pack);
}

Program set_program_active(store::Store& store, std::string_view digest, std::string_view station_callsign, bool active) {
    Program p =
        found_or(find_program(load_programs(store), digest, station_callsign), "Program nie jest dodany do tego dziennika");
    // Only switching on is checked, so a program whose definition fails the check can still be
    // switched off.
    if (active) check_program_definition(p);
    store::put_setting(store, program_setting_key(p.digest, p.station_callsign), active ? "on" : "off");
    p.active = active;
    return p;
}

void remove_program(store::Store& store, std::string_view digest, std::string_view station_callsign) {
    require_context(store);
    const Program p = found_or(find_program(load_programs(store), digest, station_callsign), std::string(kNotInLog));
    if (!p.signed_pack) {
        // The merged list also holds signed programs, so the older list is read again on its own;
        // writing the merged one back would copy them into it.
        std::vector<Program> legacy = read_local_programs(store);
        catalog::drop_program(legacy, p.digest, p.station_callsign);
        write_local_programs(store, legacy);
    } else {
        store::put_setting(store, program_setting_key(p.digest, p.station_callsign), "removed");
    }
    store::in_transaction(store.connection(), store::Transaction::Begin::Deferred, [&](store::Connection& c) {
        // Ids are collected first and deleted after the inner block has closed the query, so no
        // row goes while the statement is still reading the table.
        std::vector<std::string> doomed;
        {
            store::Statement rows = c.prepare("SELECT id, json FROM meta WHERE id LIKE 'award_result:%'");
            while (rows.step()) {
                try {
                    const Report r = read_report(rows.text(1));
                    // Matching by template id and callsign, not by digest, also removes the
                    // results of earlier versions of the program.
                    if (r.program.rules.id == p.rules.id && r.program.station_callsign == p.station_callsign)
                        doomed.push_back(rows.text(0));
                } catch (const Error&) {
                    // a row that does not read is left alone
                }
            }
        }
        for (const std::string& id : doomed) store::delete_meta(c, id);
    });
}

}  // namespace vantrel::programs
