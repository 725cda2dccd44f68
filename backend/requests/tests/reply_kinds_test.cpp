// The table's reply column against what the arms answer: every kind is run on one small
// logbook, in an order that gives each what it needs (contacts, a preset, a program, a
// catalog, a recovery kit), and a kind marked Snapshot must answer with the snapshot while an
// Own one must not.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "crypto/memory_storage.h"
#include "base/error.h"
#include "json/reader.h"
#include "json/writer.h"
#include "logbooks/state.h"
#include "logbooks/store_access.h"
#include "projection/view_read.h"
#include "requests/logbook/snapshot.h"
#include "requests/request.h"
#include "requests/request_run.h"
#include "testing/outcome.h"
#include "testing/temp_dir.h"

namespace vantrel::requests {
namespace {

namespace fs = std::filesystem;
using json::Value;

// The enumerators have to carry the very names used in the table's reply column, because the macro
// below pastes that column's token after "Reply::". A new word in the column does not compile here
// until it is added.
enum class Reply { Snapshot, Own };

// The reply column, read from the table itself.
Reply reply_column(RequestKind kind) {
    // The table is expanded into one case per kind, so a kind added to it gets its case here
    // without an edit.
    switch (kind) {
// The reply is the seventh column. The names before it hold the other columns' places, and the
// trailing dots take whatever columns follow, so a column added at the end needs no change here,
// while one inserted before the reply does.
#define VANTREL_KIND_REPLY(kind_, name_, payload_, decoder_, handler_, effect_, reply_, ...) \
    case RequestKind::kind_: return Reply::reply_;
        VANTREL_REQUEST_KINDS(VANTREL_KIND_REPLY)
#undef VANTREL_KIND_REPLY
    }
    // Reached only by a value that is no kind of the table.
    return Reply::Own;
}

// The kinds this test cannot run, each for a reason outside the logbook.
const std::map<std::string, std::string> kNotRun{
    {"set_qrz", "tries the key against the QRZ service before storing it"},
    {"qrz_confirm", "asks the QRZ service"},
    {"qrz_compare", "asks the QRZ service"},
    {"qrz_send_missing", "sends to the QRZ service"},
    {"qrz_import_missing", "reads from the QRZ service"},
    {"eqsl_send", "sends to the eQSL service"},
    {"eqsl_receive", "reads from the eQSL service"},
    {"lotw_receive", "reads from the LoTW service"},
    {"lotw_send", "signs with TQSL and sends to LoTW"},
    {"rig_identify", "asks a running rigctld"},
    {"check_update", "asks the update service"},
    {"listen_internet", "starts the Internet route"},
    {"join", "needs another device's invitation and the device itself"},
    {"request_pairing", "needs another device offering pairing"},
    {"answer_pairing", "needs another device waiting for the answer"},
    {"revoke", "needs a second member device"},
    {"hide_device", "needs a revoked member device"},
    {"unhide_device", "needs a revoked member device"},
    {"lookup", "asks the callsign lookup service once an account is set"},
};

// A member of a reply; a reply without it fails the test instead of reading past it.
const Value& member(const Value& v, std::string_view key) {
    // The null is static because a reference to it is returned and must outlive the call.
    // ADD_FAILURE does not stop the test, so the caller goes on with this null, and nested calls
    // each report their own missing member.
    static const Value none = Value::null();
    if (const Value* found = v.is_object() ? v.find(key) : nullptr) return *found;
    ADD_FAILURE() << "no member " << key << " in " << json::compact(v);
    return none;
}
const Value& first(const Value& list) {
    // Works as member does: an empty list or a value that is no list is reported, and the caller
    // gets a null it can still read.
    static const Value none = Value::null();
    if (list.is_array() && !list.items.empty()) return list.items[0];
    ADD_FAILURE() << "an empty list";
    return none;
}

// A logbook in a temporary folder of its own, with a record of the kinds that succeeded on it. The
// order of the fields matters: dir is initialised from temp, and temp, declared first, is
// destroyed last.
struct Book {
    vantrel::testing::TempDir temp{"vantrel-reply-kinds"};
    fs::path dir = temp.path;
    logbooks::StateHandle state;
    std::set<std::string> run_kinds;
    std::set<std::string> snapshot_keys;

    Book() {
        // Credentials go to a store in memory, so the accounts set later leave nothing in the
        // system's own. The request port is what lets the logbook layer call back into the
        // requests.
        state = logbooks::new_desktop_state(dir / "book", std::make_shared<crypto::MemoryStorage>(), request_port());
        fs::create_directories(dir / "book");
        // LAN discovery and the pairing probe stay on loopback.
        state->discovery_config.bind = "127.0.0.1:0";
        // With port 0 in the bind address the system picks a free port, so the three books of the
        // test can be open at once.
        state->discovery_config.target = "127.0.0.1:9";
        // Nothing here may reach a service.
        state->fetch = [](const std::string& url) -> std::string { throw Error("no service in this test: " + url); };
    }
    // Drops the state before the members are destroyed, so it is let go while the temporary folder
    // is still there.
    ~Book() { state.reset(); }

    // Runs one request, checks its reply against the kind's column, and gives the reply as a
    // reader of it would see it.
    Value run(const std::string& text) {
        // Decoding stands outside the try below. A request the decoder refuses throws out of run
        // and ends the test, while a handler's refusal is noted and the next requests still run.
        const Request request = request_from_value(json::parse_value(text));
        const std::string name(kind_name(request.kind));
        SCOPED_TRACE(text);
        Value reply;
        try {
            // The reply goes through text and back, and so does the snapshot it is compared with,
            // so both key sets are taken from the same form.
            reply = json::parse_value(json::sorted(handle_request(*state, request)));
        } catch (const Error& e) {
            // A kind that fails is not added to run_kinds, so unless another call of it succeeds,
            // it is also listed as missing at the end.
            ADD_FAILURE() << name << " failed: " << e.what();
            return Value::null();
        }
        run_kinds.insert(name);
        // Taken once for each book, after its first successful request, and kept. The comparison
        // therefore relies on the snapshot having the same top-level keys whatever the logbook
        // holds.
        if (snapshot_keys.empty()) snapshot_keys = keys(json::parse_value(json::sorted(build_snapshot(*state))));
        // Key names are compared, not values. A reply that is a list, a string or null is never
        // taken for the snapshot.
        const bool snapshot = reply.is_object() && keys(reply) == snapshot_keys;
        // Both directions are checked, so a kind whose column is wrong fails whichever of the two
        // words it carries.
        if (reply_column(request.kind) == Reply::Snapshot) EXPECT_TRUE(snapshot) << name << " is marked Snapshot";
        else EXPECT_FALSE(snapshot) << name << " is marked Own";
        return reply;
    }

    static std::set<std::string> keys(const Value& v) {
        std::set<std::string> out;
        for (const json::Member& m : v.members) out.insert(m.key);
        return out;
    }

    // Asks through run, which means that each call also counts as a run of "rows". The limit of
    // 100 is far above the four contacts made here.
    std::vector<std::string> active_ids() {
        const Value rows = run(R"({"command":"rows","page":"active","sort":"time","limit":100})");
        std::vector<std::string> out;
        for (const Value& row : member(rows, "rows").items) out.push_back(member(row, "id").str);
        return out;
    }
    // Gives the heads of all variants of a contact as the text of a JSON array, ready to be
    // spliced in as expected_heads. It reads the store directly, so no request is recorded for it,
    // and the store is closed again on return, before the request that uses the text runs.
    std::string heads(const std::string& id) {
        store::Store store = logbooks::open_logbook_store(*state);
        const store::QsoView v = projection::get_view(store, Uuid::parse(id));
        std::string out = "[";
        // The length tells whether a comma is due: with only "[" in it the text has length 1 and
        // the first head goes in bare, while a second one is preceded by a comma, giving
        // ["a","b"]. Heads are not escaped here.
        for (const store::Variant& variant : v.variants) out += (out.size() > 1 ? ",\"" : "\"") + variant.head + "\"";
        return out + "]";
    }
};

// Quotes and escapes a text for splicing into a request. The programs and catalogs below hold line
// breaks, and a path may hold backslashes, neither of which may stand raw in a JSON string.
std::string json_text(const std::string& s) { return json::compact(Value::string(s)); }

// A contact of the SP-DX contest.
std::string contact(const std::string& station, const std::string& call, const std::string& start) {
    // The arguments are spliced in unescaped, so they must be free of quotes and backslashes. The
    // station is also the operator, and the CONTEST_ID is the contest that the cabrillo request
    // names later.
    return R"({"command":"save","id":null,"expected_heads":[],"restore":false,"qso":{"station_callsign":")" + station +
           R"(","call":")" + call + R"(","operator":")" + station + R"(","start_utc":")" + start +
           R"(","band":"20m","mode":"CW","fields":{"CONTEST_ID":"SP-DX"}}})";
}

// Must end with a line break and stay at the top level of the YAML, since the export test appends
// an "exports:" section straight after it.
const char* kProgram =
    "format: corbisk/2\nid: SP.award_1\nname: Award\nversion: 1\nrole: hunter\n"
    "scoring:\n  points: 1\n  unique_by: [remote_call]\nrequirements:\n  minimum_score: 1\n  required_calls: []\n";

// The program named here, SOTA, is the key by which the notes are scanned and applied and the
// catalog is removed later on.
const char* kCatalog =
    "format: quillorane/1\nid: SOTA-list\nname: Szczyty\nprogram: SOTA\nversion: 1\nentries:\n"
    "  - code: SOTA-1\n  - code: SOTA-2\n";

// One long test instead of many, because the steps build on each other: ids, files, digests and
// addresses from earlier replies go into later requests. Moving a step can take away what a later
// one needs.
TEST(ReplyColumn, EveryKindAnswersAsItsColumnSays) {
    Book b;
    const std::string dir = b.dir.string();
    b.run(R"({"command":"init","name":"PC","join_device":false})");
    b.run(R"({"command":"snapshot"})");
    b.run(R"({"command":"set_sync_preferences","preferences":{"enabled":false,"lan":false,"internet":false}})");
    b.run(R"({"command":"network","lan":false,"internet":false})");
    b.run(R"({"command":"rename_logbook","name":"Zawody"})");
    // The other station's logbook, for what comes from it: a confirmation file and a claim.
    Book other;
    other.run(R"({"command":"init","name":"DL","join_device":false})");
    // The mirror image of the first contact saved below: the two callsigns change places, while
    // time, band and mode are equal. That is what gives the confirmation file a candidate and the
    // claim a match.
    other.run(contact("DL1ABC", "SP1ABC", "2026-01-01T10:00:00Z"));
    const std::string their_contact = other.active_ids().at(0);

    // Contacts, their changes and the trash.
    b.run(contact("SP1ABC", "DL1ABC", "2026-01-01T10:00:00Z"));
    b.run(contact("SP1ABC", "OK1XYZ", "2026-01-02T10:00:00Z"));
    b.run(contact("SP1ABC", "G4AAA", "2026-01-03T10:00:00Z"));
    b.run(contact("SP1ABC", "F5BBB", "2026-01-04T10:00:00Z"));
    std::vector<std::string> ids = b.active_ids();
    // Stops the test before ids[2] and ids[3] are read from a shorter list.
    ASSERT_EQ(ids.size(), 4u);
    b.run(R"({"command":"history","id":")" + ids[3] + R"("})");
    // The heads are read anew for each request that changes a contact, since those read before the
    // deletion need not be the ones that stand when the purge runs.
    b.run(R"({"command":"delete","id":")" + ids[3] + R"(","expected_heads":)" + b.heads(ids[3]) + "}");
    b.run(R"({"command":"purge","id":")" + ids[3] + R"(","expected_heads":)" + b.heads(ids[3]) + "}");
    // This contact goes to the trash, comes back, goes there again by the bulk request and is then
    // purged, so each of those kinds finds a contact in the state it works on.
    b.run(R"({"command":"delete","id":")" + ids[2] + R"(","expected_heads":)" + b.heads(ids[2]) + "}");
    b.run(R"({"command":"restore_contacts","ids":[")" + ids[2] + R"("]})");
    b.run(R"({"command":"trash_contacts","selection":{"ids":[")" + ids[2] + R"("]}})");
    b.run(R"({"command":"purge_contacts","ids":[")" + ids[2] + R"("]})");
    // Both trashed contacts were already purged by their ids, so this runs the kind for its reply
    // rather than for what it removes.
    b.run(R"({"command":"empty_trash"})");
    // The two purged contacts leave the list, and everything below works on the two that remain.
    ids.resize(2);
    const std::string both = "[" + json_text(ids[0]) + "," + json_text(ids[1]) + "]";

    // The log's reads.
    b.run(R"({"command":"map_rows","query":""})");
    b.run(R"({"command":"statistics"})");
    b.run(R"({"command":"log_stats"})");
    b.run(R"({"command":"vocabulary"})");
    b.run(R"({"command":"contact_history","call":"DL1ABC","band":"20m","mode":"CW"})");
    b.run(R"({"command":"reference_marks","references":[],"own":[]})");
    b.run(R"({"command":"contest_sessions"})");
    b.run(R"({"command":"callsign_survey"})");
    b.run(R"({"command":"fill_from_callsigns"})");
    // A dry run, so the reply is checked without a confirmation being marked on the contacts that
    // the later steps use.
    b.run(R"({"command":"mark_confirmation","selection":{"ids":)" + both +
          R"(},"channels":["card_received"],"date":"2026-02-01","dry_run":true})");
    b.run(R"({"command":"assign_activity","selection":{"ids":)" + both + R"(},"activity":null})");

    // Operating context, presets and the entry form.
    b.run(R"({"command":"set_operating","operating":{"station_callsign":"SP1ABC","band":"20m","mode":"CW"}})");
    b.run(R"({"command":"log_entry","entry":{"call":"DL2XYZ"}})");
    b.run(R"({"command":"save_preset","name":"Park","operating":{"station_callsign":"SP1ABC"}})");
    // The preset's id comes from a snapshot, as the request that saved it was given only a name.
    const Value presets = member(b.run(R"({"command":"snapshot"})"), "presets");
    ASSERT_FALSE(presets.items.empty());
    const std::string preset = member(first(presets), "id").str;
    b.run(R"({"command":"update_preset","id":")" + preset + R"(","name":"Park 2","operating":{"station_callsign":"SP1ABC"}})");
    b.run(R"({"command":"activate_preset","id":")" + preset + R"("})");
    // Comes last of the preset requests, since updating and activating need the preset to exist.
    b.run(R"({"command":"delete_preset","id":")" + preset + R"("})");

    // Files: ADIF, Cabrillo, confirmation files, the recovery kit.
    b.run(R"({"command":"adif_file_name","count":2})");
    b.run(R"({"command":"export_adif","path":)" + json_text(dir + "/out.adi") + R"(,"ids":)" + both + "}");
    // Reads back the file the line above wrote; being a dry run, it leaves the two contacts as
    // they are.
    b.run(R"({"command":"import_adif","path":)" + json_text(dir + "/out.adi") + R"(,"dry_run":true})");
    b.run(R"({"command":"cabrillo","contest":"SP-DX","start":"2026-01-01T10:00:00Z","path":)" + json_text(dir + "/out.log") +
          "}");
    b.run(R"({"command":"qsl_file_name","ids":)" + both + "}");
    // Written by the other station but into this book's folder, where it is read a few lines
    // below.
    other.run(R"({"command":"export_qsl","ids":[")" + their_contact + R"("],"path":)" + json_text(dir + "/out.qsl") + "}");
    fs::create_directories(dir + "/qsl");
    b.run(R"({"command":"export_qsl_folder","ids":)" + both + R"(,"directory":)" + json_text(dir + "/qsl") + "}");
    std::ifstream qsl_file(dir + "/out.qsl");
    // The inner parentheses around the first iterator keep the line from being parsed as a
    // function declaration.
    const std::string qsl((std::istreambuf_iterator<char>(qsl_file)), std::istreambuf_iterator<char>());
    const Value entry = first(member(b.run(R"({"command":"preview_qsl","text":)" + json_text(qsl) + "}"), "entries"));
    const std::string candidate = member(first(member(entry, "candidates")), "id").str;
    // Accepting names three things taken from elsewhere: the entry's digest and the candidate
    // contact from the preview, and the heads of that contact as they stand now.
    b.run(R"({"command":"accept_qsl","text":)" + json_text(qsl) + R"(,"selected":[{"digest":)" +
          json_text(member(entry, "digest").str) + R"(,"qso":")" + candidate + R"(","expected_heads":)" + b.heads(candidate) +
          R"(}],"recognize":true})");
    // The kit is kept for the last part of the test, which restores it with the same passphrase.
    b.run(R"({"command":"export_recovery","path":)" + json_text(dir + "/kit") + R"(,"passphrase":"correct horse battery"})");
    b.run(R"({"command":"inspect_recovery","path":)" + json_text(dir + "/kit") + "}");

    // Export packages.
    const std::string pack =
        std::string(kProgram) + "exports:\n  - {id: adif, name: ADIF, format: adif, group_by: [station_call]}\n";
    const Value manifest = b.run(R"({"command":"prepare_export","source":{"kind":"yaml","text":)" + json_text(pack) +
                                 R"(},"recipe":"adif","selection":{"qso_ids":)" + both + "}}");
    ASSERT_TRUE(manifest.is_object());
    // Publishes what the request above prepared, found by the id in its manifest.
    b.run(R"({"command":"publish_export","preview":")" + member(manifest, "id").str + R"(","directory":)" +
          json_text(dir + "/package") + "}");

    // Claims, with the other station's logbook beside this one.
    b.run(R"({"command":"issue_claim","qso":")" + ids[0] + R"("})");
    other.run(R"({"command":"issue_claim","qso":")" + their_contact + R"("})");
    const Value theirs = other.run(R"({"command":"peers"})");
    const std::string their_claim = member(member(first(member(theirs, "claims")), "claim"), "claim_id").str;
    // The reply is itself a JSON string, not an object, so its text is taken whole and quoted
    // again for the import.
    const std::string envelope = other.run(R"({"command":"export_claim","claim":")" + their_claim + R"("})").str;
    b.run(R"({"command":"link_peer","identity":")" + member(theirs, "identity").str + R"(","label":"DL1ABC"})");
    b.run(R"({"command":"import_claim","envelope":)" + json_text(envelope) + "}");
    // A match the other station's claim offers for one of this logbook's claims.
    std::string claim, peer_claim;
    const Value ours = b.run(R"({"command":"peers"})");
    // Takes the first outcome that has a candidate. Once claim is filled, later outcomes are
    // passed over, so claim and peer_claim always belong together.
    for (const Value& outcome : member(ours, "outcomes").items)
        if (const Value& candidates = member(outcome, "candidates"); !candidates.items.empty() && claim.empty()) {
            claim = member(outcome, "claim_id").str;
            peer_claim = member(candidates.items[0], "peer_claim_digest").str;
        }
    EXPECT_FALSE(claim.empty()) << "no match to confirm";
    b.run(R"({"command":"confirm_match","claim":")" + claim + R"(","peer_claim":")" + peer_claim + R"("})");
    // Some kinds, such as export_qsl and export_claim, are run only by the other station. Its
    // record is merged here, after its last request.
    b.run_kinds.insert(other.run_kinds.begin(), other.run_kinds.end());

    // Accounts of the services, as far as they are kept here.
    b.run(R"({"command":"qrz_accounts"})");
    b.run(R"({"command":"clear_qrz","call":"SP1ABC"})");
    b.run(R"({"command":"qrz_trash_spares","groups":[]})");
    b.run(R"({"command":"eqsl_accounts"})");
    b.run(R"({"command":"set_eqsl","user":"SP1ABC","password":"secret"})");
    b.run(R"({"command":"eqsl_waiting"})");
    b.run(R"({"command":"clear_eqsl","user":"SP1ABC"})");
    b.run(R"({"command":"lotw_accounts"})");
    b.run(R"({"command":"set_lotw","user":"SP1ABC","password":"secret"})");
    b.run(R"({"command":"lotw_sending"})");
    b.run(R"({"command":"clear_lotw","user":"SP1ABC"})");
    b.run(R"({"command":"set_tqsl","path":""})");
    // Two providers are set up so that move_lookup has an order to change. With verify false the
    // account is to be stored without being tried.
    b.run(R"({"command":"set_lookup","provider":"ham_qth","username":"SP1ABC","password":"secret","verify":false})");
    b.run(R"({"command":"set_lookup","provider":"qrz","username":"SP1ABC","password":"secret","verify":false})");
    b.run(R"({"command":"move_lookup","provider":"qrz","earlier":true})");
    b.run(R"({"command":"clear_lookup"})");
    b.run(R"({"command":"set_update_check","enabled":false})");

    // Radio and WSJT-X, both off.
    b.run(R"({"command":"wsjtx","preferences":{"enabled":false}})");
    b.run(R"({"command":"rig","preferences":{"enabled":false}})");

    // Programs and catalogs.
    b.run(R"({"command":"programs"})");
    const Value signed_program = b.run(R"({"command":"sign_program","text":)" + json_text(kProgram) + "}");
    ASSERT_TRUE(signed_program.is_object());
    // Previewing and installing take the text that signing returned, not the plain program.
    const Value signed_text = member(signed_program, "text");
    b.run(R"({"command":"preview_program","text":)" + json_text(signed_text.str) + R"(,"station_callsign":"SP1ABC"})");
    const Value program =
        b.run(R"({"command":"install_program","text":)" + json_text(signed_text.str) + R"(,"station_callsign":"SP1ABC"})");
    ASSERT_TRUE(program.is_object());
    // The installed program is known by this digest from here on. Removing it has to stay the last
    // of these requests.
    const std::string digest = member(program, "digest").str;
    b.run(R"({"command":"evaluate_program","digest":")" + digest + R"(","station_callsign":"SP1ABC"})");
    b.run(R"({"command":"completion_entries","digest":")" + digest +
          R"(","station_callsign":"SP1ABC","missing":false,"limit":10})");
    b.run(R"({"command":"set_program_active","digest":")" + digest + R"(","station_callsign":"SP1ABC","active":false})");
    b.run(R"({"command":"remove_program","digest":")" + digest + R"(","station_callsign":"SP1ABC"})");
    b.run(R"({"command":"catalogs"})");
    // The catalog stands between the two requests around it: scanning and applying notes need it
    // installed, and its removal closes the group.
    b.run(R"({"command":"install_catalog","text":)" + json_text(kCatalog) + "}");
    b.run(R"({"command":"scan_notes","program":"SOTA"})");
    b.run(R"({"command":"apply_notes","program":"SOTA","picks":[]})");
    b.run(R"({"command":"remove_catalog","program":"SOTA"})");

    b.run(R"({"command":"keep_unsaved_contacts","contacts":[]})");
    b.run(R"({"command":"unsaved_contacts"})");

    // The network, on loopback only.
    b.run(R"({"command":"listen","port":0})");
    b.run(R"({"command":"connect"})");
    b.run(R"({"command":"discovery","enabled":false})");
    b.run(R"({"command":"relay"})");
    // Port 0 above leaves the choice of port to the system, so the real one is read from the
    // snapshot.
    const std::string lan = member(b.run(R"({"command":"snapshot"})"), "lan_address").str;
    b.run(R"({"command":"invite","address":)" + json_text("127.0.0.1" + lan.substr(lan.rfind(':'))) + "}");
    const std::string self = member(member(b.run(R"({"command":"snapshot"})"), "device"), "id").str;
    // There is no second device in this test, so the logbook's own id is the one remembered.
    b.run(R"({"command":"remember","device":")" + self + R"(","address":"127.0.0.1:9"})");
    b.run(R"({"command":"sync"})");
    b.run(R"({"command":"open_pairing"})");
    b.run(R"({"command":"find_pairing"})");
    b.run(R"({"command":"close_pairing"})");

    // The recovery kit restored into a data folder of its own.
    Book restored;
    restored.run(R"({"command":"restore_recovery","path":)" + json_text(dir + "/kit") +
                 R"(,"passphrase":"correct horse battery","name":"Odzyskany"})");
    // … which reaches the logbook at its address, knowing nothing of it but the kit.
    restored.run(R"({"command":"sync_address","address":)" + json_text("127.0.0.1" + lan.substr(lan.rfind(':'))) + "}");
    // Counts restore_recovery and sync_address, which are run on the restored book alone.
    b.run_kinds.insert(restored.run_kinds.begin(), restored.run_kinds.end());

    std::set<std::string> missing;
    // Goes through the whole table, so a kind added there fails this test until it is either run
    // above or listed in kNotRun with its reason. A listed kind that does run fails too, which
    // keeps the list from going stale.
    for (size_t k = 0; k < kRequestKindCount; ++k) {
        const std::string name(kind_name(static_cast<RequestKind>(k)));
        if (kNotRun.count(name)) EXPECT_FALSE(b.run_kinds.count(name)) << name << " runs here: take it off the list";
        else if (!b.run_kinds.count(name)) missing.insert(name);
    }
    // Comparing with an empty set makes the failure print all missing names at once.
    EXPECT_EQ(missing, std::set<std::string>{});
}

}  // namespace
}  // namespace vantrel::requests
