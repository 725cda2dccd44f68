// The contact built from the entry form and the stored context, log_entry's one transaction
// (two writers at once, a context that cannot be stored again), and the rig link's share of a
// context change, against real logbooks over an in-memory credential store.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "crypto/memory_storage.h"
#include "requests/request_run.h"
#include "requests/contacts/entry_qso.h"
#include "requests/operating/operating_arms.h"
#include "requests/request.h"
#include "base/error.h"
#include "base/language.h"
#include "requests/tests/case_language.h"
#include "json/reader.h"
#include "logbooks/state.h"
#include "logbooks/store_access.h"
#include "store/tables.h"
#include "store/meta.h"
#include "store/presets.h"
#include "testing/outcome.h"
#include "testing/temp_dir.h"

namespace vantrel::requests {
namespace {

namespace fs = std::filesystem;
using model::Operating;
using model::Reference;
using model::Side;

// Callsign, mode and submode are in lower case, so a test that reads back SP1ABC, SSB or USB shows
// that build_entry_qso raised them. Operator, contest and references stay at their defaults, and
// the tests set them where they matter.
Operating context() {
    Operating o;
    o.station_callsign = "sp1abc";
    o.band = "20m";
    o.mode = "ssb";
    o.submode = "usb";
    return o;
}

// The built contact is thrown away and just the outcome's text is kept, so a test can compare a
// refusal word for word. The time passed in is valid, which leaves the context or the form as the
// cause of a refusal.
std::string failure(const Operating& o, const EntryForm& f) {
    return vantrel::testing::outcome([&] { build_entry_qso(o, f, "2026-12-15T10:00:00Z"); });
}

// Just the call is filled in, so a test that changes one more field knows which one caused the
// result.
EntryForm form(std::string call = "dl1xyz") {
    EntryForm f;
    f.call = std::move(call);
    return f;
}

TEST(EntryQso, CoreFieldsComeFromTheContextAndTheFormTrimmedAndCased) {
    const CaseLanguage case_language(Language::English);
    Operating o = context();
    // A locator's case goes by position: the field letters are raised and the subsquare letters
    // lowered, so jo91AB becomes JO91ab.
    o.my_gridsquare = "jo91AB";
    EntryForm f = form(" dl1xyz ");
    f.gridsquare = " jo91ab12 ";
    f.rst_sent = " 59 ";
    // The comment keeps its outer spaces, unlike the locator and the report around it, which are
    // trimmed.
    f.comment = "  kept as typed ";
    const model::Qso q = build_entry_qso(o, f, "2026-12-15T10:00:00Z");
    EXPECT_EQ(q.station_callsign, "SP1ABC");
    EXPECT_EQ(q.operator_, "SP1ABC");  // an empty operator is the station
    EXPECT_EQ(q.call, "DL1XYZ");
    EXPECT_EQ(q.start_utc, "2026-12-15T10:00:00Z");
    EXPECT_EQ(q.mode, "SSB");
    EXPECT_EQ(q.submode, "USB");
    EXPECT_EQ(q.gridsquare, "JO91ab12");
    EXPECT_EQ(q.my_gridsquare, "JO91ab");
    EXPECT_EQ(q.rst_sent, "59");
    EXPECT_EQ(q.comment, "  kept as typed ");

    f.mode = "cw";  // the form's mode; the context's submode stays
    const model::Qso cw = build_entry_qso(o, f, "2026-12-15T10:00:00Z");
    EXPECT_EQ(cw.mode, "CW");
    EXPECT_EQ(cw.submode, "USB");
}

TEST(EntryQso, TheirReferenceForms) {
    const CaseLanguage case_language(Language::English);
    Operating pga = context();
    // A bare code takes its program from the station's own reference: WA01 becomes PGA here, while
    // the plain context falls back to SIG. The program is stored in lower case and still comes out
    // as PGA.
    pga.references = {Reference{"pga", "WA02", Side::Local}};
    struct Case {
        const Operating* context;
        std::string text;
        std::optional<Reference> expected;
    };
    const Operating plain = context();
    // Text is split at its first colon, so a:b:c gives program A and code b:c. The program is
    // raised, the code keeps its case and loses the spaces around it, and blank text means no
    // reference rather than an error.
    const Case cases[] = {
        {&plain, "abc: x-1", Reference{"ABC", "x-1", Side::Remote}},
        {&plain, "WA01", Reference{"SIG", "WA01", Side::Remote}},
        {&pga, "WA01", Reference{"PGA", "WA01", Side::Remote}},
        {&plain, "a:b:c", Reference{"A", "b:c", Side::Remote}},
        {&plain, "   ", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_their_reference(*c.context, c.text), c.expected);
    }
    // An empty program, an empty code, both empty and a code of 129 characters are refused with
    // the same words.
    for (const std::string& bad : std::vector<std::string>{":WA01", "PGA:", ":", "PGA:" + std::string(129, 'x')}) {
        SCOPED_TRACE(bad);
        EntryForm f = form();
        f.their_reference = bad;
        EXPECT_EQ(failure(plain, f), "enter the reference as CODE or PROGRAM:CODE, e.g. PGA:WA01");
    }
    // The refusal is worded in the interface language set when the build runs, so the same bad
    // text now answers in Polish.
    set_interface_language(Language::Polish);
    EntryForm f = form();
    f.their_reference = ":WA01";
    EXPECT_EQ(failure(plain, f), "wpisz referencję jako KOD albo PROGRAM:KOD, np. PGA:WA01");
    set_interface_language(Language::English);
}

TEST(EntryQso, ChecksComeInOrder) {
    const CaseLanguage case_language(Language::English);
    const Operating o = context();
    EntryForm many = form("");
    many.remote_references.assign(33, Reference{"POTA", "X", Side::Remote});
    // Remote-reference count and side come before the contact's own rules (the empty call here).
    EXPECT_EQ(failure(o, many), "too many remote references");
    // Thirty-two references pass the count check, which lets the side check speak next. The call
    // is still empty, so this also shows the side being checked before the call.
    many.remote_references.resize(32);
    many.remote_references[0].side = Side::Local;
    EXPECT_EQ(failure(o, many), "expected remote reference");

    // The same reference comes once in the list and once as typed text; the typed one is parsed
    // first and then counts as a repeat of the listed one.
    EntryForm dup = form();
    dup.remote_references = {Reference{"PGA", "WA01", Side::Remote}};
    dup.their_reference = "PGA:WA01";
    EXPECT_EQ(failure(o, dup), "duplicate reference");

    EXPECT_EQ(failure(o, form("")), "callsigns must be uppercase ASCII, digits or / (1..32 characters)");
    // A start time in the form is checked in place of the one passed in, and an offset is refused,
    // not converted to UTC.
    EntryForm offset = form();
    offset.start_utc = "2026-12-15T10:00:00+02:00";
    EXPECT_EQ(failure(o, offset), "start_utc must end in Z");
    // An empty mode is not the same as one left unset: unset falls back to the context's mode,
    // while an empty string is taken as the form's answer and refused.
    EntryForm empty_mode = form();
    empty_mode.mode = "";
    EXPECT_EQ(failure(o, empty_mode), "invalid mode");
    EntryForm lower = form();
    lower.fields = {{"notes", "x"}};
    EXPECT_EQ(failure(o, lower), "extra field names must be ADIF names: uppercase, digits or _");
    EntryForm grid = form();
    grid.gridsquare = "JO9";
    EXPECT_EQ(failure(o, grid), "invalid grid locator");
}

TEST(EntryQso, ExtraFieldsContextWinsAndContestFields) {
    Operating o = context();
    o.tx_pwr = " 100 ";
    // The rig and antenna texts are lists whose first name is logged. This one holds nothing but
    // separators, so MY_RIG is left out instead of being written empty.
    o.my_rig = " ;; ";
    o.my_antenna = "Dipole; yagi";
    EntryForm f = form();
    f.name = " Jan ";
    f.exchange_received = "15";
    // Two of these collide with values set elsewhere: TX_PWR loses to the context's 100 and NAME
    // to the form's own Jan. Blank SIG_INFO is dropped, QSL_VIA is trimmed, and IOTA turns into a
    // remote reference with its code raised.
    f.fields = {{"TX_PWR", "5"}, {"NAME", "Other"}, {"SIG_INFO", "   "}, {"IOTA", "eu-024"}, {"QSL_VIA", " W1AW "}};
    model::Qso q = build_entry_qso(o, f, "2026-12-15T10:00:00Z");
    EXPECT_EQ(q.fields.at("TX_PWR"), "100");
    EXPECT_EQ(q.fields.count("MY_RIG"), 0u);
    EXPECT_EQ(q.fields.at("MY_ANTENNA"), "Dipole");
    EXPECT_EQ(q.fields.at("NAME"), "Jan");
    EXPECT_EQ(q.fields.at("QSL_VIA"), "W1AW");
    EXPECT_EQ(q.fields.count("SIG_INFO"), 0u);
    // Without a contest the exchange is ignored.
    EXPECT_EQ(q.fields.count("STX") + q.fields.count("CONTEST_ID") + q.fields.count("SRX_STRING"), 0u);
    EXPECT_EQ(q.references, (std::vector<Reference>{Reference{"IOTA", "EU-024", Side::Remote}}));

    // With no power in the context, the form's TX_PWR of 5 gets through. The contest now brings in
    // the exchange as SRX_STRING and the serial, still at its default, as STX 0.
    o.tx_pwr.clear();
    o.contest_id = "SP-DX";
    q = build_entry_qso(o, f, "2026-12-15T10:00:00Z");
    EXPECT_EQ(q.fields.at("TX_PWR"), "5");
    EXPECT_EQ(q.fields.at("CONTEST_ID"), "SP-DX");
    EXPECT_EQ(q.fields.at("STX"), "0");
    EXPECT_EQ(q.fields.at("SRX_STRING"), "15");
}

// ---- Against a logbook -------------------------------------------------------------------

struct Logbook {
    // Declared first because dir is initialised from it. Members are destroyed in reverse order,
    // so the state handle is released before the folder object.
    vantrel::testing::TempDir temp{"vantrel-operating"};
    fs::path dir = temp.path;
    // Kept as a member so that a second state over the same folder can be given the same
    // credentials.
    std::shared_ptr<crypto::MemoryStorage> storage = std::make_shared<crypto::MemoryStorage>();
    logbooks::StateHandle state;

    Logbook() {
        state = logbooks::new_desktop_state(dir, storage);
        set_interface_language(Language::English);
        run(R"({"command":"init","name":"PC","join_device":false})");
    }
    json::Value run(const std::string& text) { return run_on(*state, text); }
    // Static and given its state, so a test can send requests through another state than the
    // fixture's own.
    static json::Value run_on(logbooks::DesktopState& s, const std::string& text) {
        return handle_request(s, request_from_value(json::parse_value(text)));
    }
    std::string error_of(const std::string& text) {
        return vantrel::testing::outcome([&] { run(text); });
    }
    // Reads the store directly instead of asking through a request, and takes the first variant of
    // each contact, so a view must have at least one.
    std::vector<model::Qso> contacts() {
        store::Store store = logbooks::open_logbook_store(*state);
        std::vector<model::Qso> out;
        for (const store::QsoView& v : store::load_views(store.connection())) out.push_back(v.variants.front().change.qso);
        return out;
    }
    Operating stored() {
        store::Store store = logbooks::open_logbook_store(*state);
        return store::load_operating(store);
    }
};

// No serial is given, so numbering starts at 0.
constexpr const char* kContest =
    R"({"command":"set_operating","operating":{"station_callsign":"SP1ABC","band":"20m","mode":"CW","contest_id":"SP-DX"}})";

TEST(LogEntry, TwoWritersAtOnceSendEverySerialOnce) {
    const CaseLanguage case_language;
    Logbook lb;
    lb.run(kContest);
    // A second state over the same folder: its own connections, as a second process would have.
    const logbooks::StateHandle other = logbooks::new_desktop_state(lb.dir, lb.storage);
    std::vector<std::string> errors;
    std::mutex errors_mutex;
    // An exception leaving a thread's function would end the whole process, so errors are
    // collected here and compared after the joins. Both threads add to the one list, hence the
    // mutex.
    auto writer = [&](logbooks::DesktopState& s, const std::string& prefix) {
        for (int i = 0; i < 50; ++i) {
            try {
                Logbook::run_on(s, R"({"command":"log_entry","entry":{"call":")" + prefix + std::to_string(i) +
                                       R"(","start_utc":"2026-12-15T10:00:00Z"}})");
            } catch (const Error& e) {
                std::lock_guard lock(errors_mutex);
                errors.push_back(e.what());
            }
        }
    };
    std::thread a([&] { writer(*lb.state, "DL1A"); });
    std::thread b([&] { writer(*other, "DL2B"); });
    a.join();
    b.join();
    EXPECT_EQ(errors, std::vector<std::string>{});
    // A multiset keeps repeats, so a serial sent twice would show up beside the missing one. Two
    // writers of 50 contacts must use 0 to 99 and leave 100 as the next.
    std::multiset<std::string> serials;
    for (const model::Qso& q : lb.contacts()) serials.insert(q.fields.at("STX"));
    std::multiset<std::string> expected;
    for (int i = 0; i < 100; ++i) expected.insert(std::to_string(i));
    EXPECT_EQ(serials, expected);
    EXPECT_EQ(lb.stored().serial, 100u);
}

TEST(LogEntry, AContextThatCannotBeStoredAgainTakesTheContactWithIt) {
    const CaseLanguage case_language;
    Logbook lb;
    lb.run(kContest);
    {
        // Written past set_operating, which would have to accept the DXCC. Reading this context
        // works, but storing it again with the next serial is refused, so the contact must be
        // undone too and the serial stays 7.
        store::Store store = logbooks::open_logbook_store(*lb.state);
        store::put_meta(
            store.connection(), store::meta_keys::operating,
            R"({"station_callsign":"SP1ABC","band":"20m","mode":"CW","contest_id":"SP-DX","serial":7,"my_dxcc":"1000"})");
    }
    EXPECT_EQ(lb.error_of(R"({"command":"log_entry","entry":{"call":"DL1XYZ"}})"), "invalid station DXCC");
    EXPECT_TRUE(lb.contacts().empty());
    EXPECT_EQ(lb.stored().serial, 7u);
}

TEST(LogEntry, SerialStopsAtItsTop) {
    const CaseLanguage case_language;
    Logbook lb;
    // This is the largest 32-bit unsigned value; one more would wrap to 0. The contact is still
    // logged with it and the stored serial stays where it is.
    lb.run(
        R"({"command":"set_operating","operating":{"station_callsign":"SP1ABC","band":"20m","mode":"CW","contest_id":"SP-DX","serial":4294967295}})");
    lb.run(R"({"command":"log_entry","entry":{"call":"DL1XYZ"}})");
    EXPECT_EQ(lb.contacts().at(0).fields.at("STX"), "4294967295");
    EXPECT_EQ(lb.stored().serial, 4294967295u);
}

// A restart of the rig link puts a new connection in the state's rig_config: each one seen is
// recorded by its port. The radios are closed loopback ports, so the poller only retries.
struct RigRestarts {
    // Holding the last settings keeps them alive, so a new object cannot take the same address and
    // pass for the old one.
    std::shared_ptr<store::RigSettings> last;
    std::vector<uint16_t> ports;
    void look(logbooks::DesktopState& state) {
        const std::shared_ptr<store::RigSettings> now = state.rig_config.get<store::RigSettings>();
        // Pointers are compared, not contents, so a restart on the same port is recorded again.
        if (now && now != last) ports.push_back(now->port);
        last = now;
    }
};

TEST(OperatingRig, RestartsOnlyWhenTheSelectedRadioMoves) {
    const CaseLanguage case_language;
    Logbook lb;
    RigRestarts restarts;
    const auto run = [&](const std::string& text) {
        json::Value reply = lb.run(text);
        restarts.look(*lb.state);
        return reply;
    };
    const std::string off = R"({"command":"set_operating","operating":{"station_callsign":"SP1ABC","my_rig":"Left"}})";
    run(off);
    EXPECT_TRUE(restarts.ports.empty());  // no rig settings stored: nothing to do
    {
        store::Store store = logbooks::open_logbook_store(*lb.state);
        store::RigSettings s;
        s.enabled = true;
        s.radios = {model::Radio{"Left", "127.0.0.1", 4601}, model::Radio{"Right", "127.0.0.1", 4602}};
        store::put_rig_settings(store.connection(), s);
    }
    // The same request as before, but with rig settings now stored it starts the link, on Left's
    // port 4601.
    run(off);
    // The first name in the list selects the radio, so this moves the link to Right on 4602.
    run(R"({"command":"set_operating","operating":{"station_callsign":"SP1ABC","my_rig":"Right, Left"}})");
    // The two presets write the same choice differently, in lower case and with a semicolon, and
    // neither may count as a move.
    run(R"({"command":"save_preset","name":"A","operating":{"station_callsign":"SP1ABC","my_rig":"right"}})");
    run(R"({"command":"save_preset","name":"B","operating":{"station_callsign":"SP1XYZ","my_rig":"Right;Left"}})");
    // Copied into a value because the reply it points into is gone at the end of this statement.
    const json::Value presets = *run(R"({"command":"snapshot"})").find("presets");
    for (const json::Value& p : presets.items) run(R"({"command":"activate_preset","id":")" + p.find("id")->str + R"("})");
    // Left, then Right; the two profiles name Right first and keep the link.
    EXPECT_EQ(restarts.ports, (std::vector<uint16_t>{4601, 4602}));
    logbooks::stop_services(*lb.state);
}

}  // namespace
}  // namespace vantrel::requests
