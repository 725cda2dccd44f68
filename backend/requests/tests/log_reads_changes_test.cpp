// The log reads of a logbook that followed a mix of changes (saves, deletions, restores,
// conflicts, an import, bulk changes, receipts, events received from another device, an
// erasure) equal, to the byte, the same reads of states opened afresh (from the stored index
// record or building their own) and the replies computed from scratch over the stored views.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "logbooks/state.h"
#include "model/qso.h"
#include "projection/tests/writers_fixture.h"
#include "qrz/receipts.h"
#include "logbooks/store_access.h"
#include "requests/request_run.h"
#include "log_index/index_holder.h"
#include "log_index/index_state.h"
#include "log_index/log_index.h"
#include "log_index/log_index_arrivals.h"
#include "log_index/map_squares.h"
#include "requests/request.h"
#include "requests/tests/contact_requests.h"
#include "requests/tests/log_reads_reference.h"
#include "store/meta.h"
#include "store/presets.h"
#include "store/schema.h"
#include "testing/temp_dir.h"

namespace vantrel::requests {

using log_index::ForcedMapStationCap;
using log_index::log_index_holder;
using log_index::LogIndex;
using log_index::LogIndexStamp;
using log_index::read_log_index_stamp;
namespace {

using json::Value;
using projection::testing::Founded;
using projection::testing::Peer;

std::string today() {
    const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    return buf;
}

const char* const kBands[] = {"20m", "40M", "2m", "6m", "70CM", "15m", "20M", "11m", "160m", "2M"};
const char* const kModes[] = {"CW", "ssb", "FT8", "SSB", "Rtty", "fm"};

// A contact of the map's tests: one station in one square on one band, all at the same time.
model::Qso map_contact(const std::string& call, std::string grid, const char* band) {
    model::Qso q;
    q.station_callsign = q.operator_ = "SP1ABC";
    q.call = call;
    q.start_utc = "2025-03-04T05:06:07Z";
    q.band = band;
    q.mode = "CW";
    q.gridsquare = std::move(grid);
    return q;
}

// Contact `i` of a log where every filter, facet, news kind and tie has something to find.
model::Qso varied(size_t i, const std::vector<store::Preset>& presets) {
    model::Qso q;
    q.station_callsign = i % 13 == 0 ? "SP4XYZ" : "SP1ABC";
    q.operator_ = q.station_callsign;
    const size_t station = (i * 37) % 90;
    q.call = (station % 3 ? "DL" : "SP") + std::to_string(station % 7) + std::string(1, char('A' + station % 5)) +
             (station % 11 == 0 ? "/P" : "");
    char start[32];
    // Some starts repeat, and some are today's.
    if (i % 17 == 5) std::snprintf(start, sizeof start, "%sT%02zu:%02zu:00Z", today().c_str(), i % 24, i % 60);
    else std::snprintf(start, sizeof start, "20%02zu-%02zu-%02zuT%02zu:00:00Z", 18 + i % 7, 1 + i % 12, 1 + i % 27, i % 5);
    q.start_utc = start;
    q.band = kBands[i % 10];
    q.mode = kModes[i % 6];
    if (i % 9 != 4) {
        const char grid[] = {char('A' + station % 18),
                             char((i % 2 ? 'a' : 'A') + (station / 18) % 18),
                             char('0' + i % 10),
                             char('0' + station % 10),
                             char('a' + i % 24),
                             'x',
                             0};
        q.gridsquare = i % 5 == 0 ? std::string(grid, 4) : std::string(grid, 6);
    }
    if (i % 7 != 6) q.fields["DXCC"] = i % 19 == 0 ? "0" + std::to_string(1 + station % 30) : std::to_string(1 + station % 30);
    if (i % 3 == 0) q.fields["CQZ"] = std::to_string(1 + i % 42);
    if (i % 8 == 1) {
        q.fields["DXCC"] = "291";
        q.fields["STATE"] = i % 16 == 1 ? "ny" : "CA";
    }
    if (i % 4 == 0) q.fields["QSL_RCVD"] = i % 8 == 0 ? "Y" : "v";
    if (i % 6 == 2) q.fields["LOTW_QSL_RCVD"] = "Y";
    if (i % 5 == 3) q.fields["QSL_SENT"] = "Y";
    if (i % 10 == 7) q.fields["VUCC_GRIDS"] = "JO91,JO92";
    if (i % 12 == 0) q.fields["CONTEST_ID"] = "SP-DX";
    if (i % 11 == 3) q.my_gridsquare = "KO02";
    if (!presets.empty() && i % 5 == 1) {
        const store::Preset& p = presets[i % presets.size()];
        q.fields["APP_VANTREL_ACTIVITY_ID"] = p.id.str();
        q.fields["APP_VANTREL_ACTIVITY_NAME"] = i % 10 == 1 ? p.name : p.name + " (old)";
    }
    if (i % 23 == 2) q.fields["APP_VANTREL_ACTIVITY_ID"] = "not-a-preset";
    if (i % 6 == 0) q.references.push_back({i % 12 ? "POTA" : "spff", "SP-" + std::to_string(i % 9), model::Side::Remote});
    if (i % 14 == 0) q.references.push_back({"SOTA", "SP/BZ-001", model::Side::Local});
    if (i % 10 == 3) q.comment = i % 20 == 3 ? "Łódź, tnx" : "QRP 5W";
    return q;
}

struct Book {
    Founded f;
    Peer peer{f, '7'};
    logbooks::StateHandle state;
    std::vector<store::Preset> presets;
    std::vector<Uuid> ids;

    Book() {
        model::Operating op;
        op.station_callsign = "SP1ABC";
        op.my_gridsquare = "JO91";
        for (const char* name : {"Zawody", "Park"}) store::save_preset(f.store, name, op);
        store::save_operating(f.store, op);
        presets = store::load_presets(f.store);
        state = logbooks::new_desktop_state(f.dir, f.storage);
    }

    Value run(const Value& request, logbooks::DesktopState* on = nullptr) {
        return json::parse_value(json::sorted(handle_request(on ? *on : *state, request_from_value(request))));
    }
    Value run(const char* text) { return run(json::parse_value(text)); }
    std::vector<std::string> heads(const Uuid& id) { return f.heads(id); }
    Value heads_value(const Uuid& id) {
        Value list = Value::array();
        for (const std::string& h : heads(id)) list.push(Value::string(h));
        return list;
    }
    // A contact saved as the entry saves it: new without an id, else over its current heads.
    void save(std::optional<Uuid> id, const model::Qso& q, bool restore = false) {
        run(test_requests::save(id, q, id ? heads_value(*id) : Value::array(), restore));
    }
    void trash(const Uuid& id) { run(test_requests::trash(id, heads_value(id))); }
    void restore(const std::vector<Uuid>& ids) { run(test_requests::restore(ids)); }
    // The contact as the store now has it.
    model::Qso current(const Uuid& id) {
        store::Store store = logbooks::open_logbook_store(*state);
        return projection::get_view(store, id).variants.at(0).change.qso;
    }
};

using test_requests::ids_value;

// The members of `reply` that `expected` has, through objects and lists alike: what the
// reference leaves out (what is not the log's) is not compared, and a member missing from the
// reply stays missing, so the comparison shows it.
Value members_of(const Value& reply, const Value& expected) {
    if (reply.is_object() && expected.is_object()) {
        Value out = Value::object();
        for (const json::Member& m : expected.members)
            if (const Value* got = reply.find(m.key)) out.add(m.key, members_of(*got, m.value));
        return out;
    }
    if (reply.is_array() && expected.is_array()) {
        Value out = Value::array();
        for (size_t i = 0; i < reply.items.size(); ++i)
            out.push(i < expected.items.size() ? members_of(reply.items[i], expected.items[i]) : reply.items[i]);
        return out;
    }
    return reply;
}

// What of a reply the reference computes: the log's members of reference_marks, the claimable
// contacts of peers (the rest of peers is the claims'), every other reply whole.
Value log_part(const std::string& kind, const Value& reply, const Value& scratch) {
    if (kind == "reference_marks") return members_of(reply, scratch);
    if (kind == "peers") {
        Value out = Value::object();
        if (const Value* claimable = reply.find("claimable")) out.add("claimable", *claimable);
        return out;
    }
    return reply;
}

// Every read the screens send, with the filters that reach each path of the rows request.
std::vector<Value> reads(const Book& book) {
    const std::string preset = book.presets.at(0).id.str();
    std::vector<std::string> texts = {
        R"({"command":"rows","page":"active","sort":"time","descending":true,"limit":25})",
        R"({"command":"rows","page":"active","sort":"time","offset":7,"limit":9})",
        R"({"command":"rows","page":"active","sort":"call","limit":1000})",
        R"({"command":"rows","page":"active","sort":"call","descending":true,"offset":30,"limit":40})",
        R"({"command":"rows","page":"active","sort":"band","descending":true,"limit":50})",
        R"({"command":"rows","page":"active","sort":"mode","offset":5,"limit":60,"bands":["20M","2m"]})",
        R"({"command":"rows","page":"active","sort":"time","limit":30,"modes":["cw","Ft8"],"bands":["40m"]})",
        R"({"command":"rows","page":"active","sort":"time","descending":true,"limit":30,"activities":[""]})",
        R"({"command":"rows","page":"active","sort":"call","limit":30,"activities":[")" + preset + R"(","NOT-A-PRESET"]})",
        R"({"command":"rows","page":"active","sort":"time","limit":40,"unconfirmed":true})",
        R"({"command":"rows","page":"active","sort":"time","descending":true,"offset":3,"limit":40,"confirmed":true,"bands":["20m"]})",
        R"({"command":"rows","page":"active","sort":"band","limit":100,"only_new":true})",
        R"({"command":"rows","page":"active","sort":"time","limit":100,"only_new":true,"modes":["SSB"]})",
        R"({"command":"rows","page":"active","sort":"time","descending":true,"limit":50,"query":" dl "})",
        R"({"command":"rows","page":"active","sort":"call","limit":50,"query":"łódź"})",
        R"({"command":"rows","page":"active","sort":"time","limit":50,"query":"pota:sp-3","bands":["20m"]})",
        R"({"command":"rows","page":"active","sort":"time","limit":50,"query":"sp4"})",
        R"({"command":"rows","page":"active","sort":"time","limit":50,"grid":" cb "})",
        R"({"command":"rows","page":"active","sort":"call","limit":50,"grid":"Da","bands":["2m"]})",
        R"({"command":"rows","page":"active","sort":"time","limit":0})",
        R"({"command":"rows","page":"active","sort":"time","offset":100000,"limit":10})",
        R"({"command":"rows","page":"trash","sort":"time","descending":true,"limit":25})",
        R"({"command":"rows","page":"trash","sort":"band","limit":25,"bands":["40m"],"query":"sp"})",
        R"({"command":"rows","page":"conflicts","sort":"call","descending":true,"limit":25})",
        R"({"command":"rows","page":"conflicts","sort":"time","limit":25,"bands":["20m"]})",
        R"({"command":"map_rows","query":""})",
        R"({"command":"map_rows","query":"dl","bands":["2M","20m"]})",
        R"({"command":"statistics"})",
        R"({"command":"statistics","filter":{"bands":["20m","2M"]}})",
        R"({"command":"statistics","filter":{"only_new":true,"confirmed":true}})",
        R"({"command":"statistics","filter":{"query":"sp"}})",
        R"({"command":"log_stats"})",
        R"({"command":"contest_sessions"})",
        R"({"command":"peers"})",
        R"({"command":"contact_history","call":" dl1a ","band":"20m","mode":"CW"})",
        R"({"command":"contact_history","call":"SP0A","band":"20M","mode":"SSB","contest":"SP-DX"})",
        R"({"command":"reference_marks","references":[{"program":"POTA","code":"SP-3","side":"remote"},{"program":"WWFF","code":"sp-0","side":"remote"}],"own":[{"program":"SOTA","code":"SP/BZ-001","side":"local"}],"draft":{"call":"DL1A","band":"40m","mode":"CW","gridsquare":"jo91","dxcc":"7","cqz":"5","state":"ny"}})",
        R"({"command":"reference_marks","references":[],"own":[],"draft":{"band":"2m","gridsquare":"AA00","dxcc":"291","state":"TX"}})",
    };
    std::vector<Value> out;
    for (const std::string& t : texts) out.push_back(json::parse_value(t));
    Value focus = json::parse_value(R"({"command":"rows","page":"active","sort":"time","descending":true,"limit":25})");
    std::vector<Uuid> some;
    for (size_t i = 0; i < book.ids.size(); i += 7) some.push_back(book.ids[i]);
    some.push_back(Uuid::random_v4());
    focus.add("ids", ids_value(some));
    out.push_back(focus);
    return out;
}

// The reply computed from scratch over the stored views, where the request has one.
std::optional<Value> from_scratch(store::Store& store, const Value& request) {
    const std::string kind = request.find("command")->str;
    Value payload = Value::object();
    for (const json::Member& m : request.members)
        if (m.key != "command") payload.add(m.key, m.value);
    const Value content = with_sorted_keys(payload);
    if (kind == "rows") return reference::rows(store, decode_rows_request(content));
    if (kind == "map_rows") return reference::map_rows(store, decode_map_rows_request(content));
    if (kind == "statistics") return reference::statistics(store, decode_statistics_request(content));
    if (kind == "log_stats") return reference::log_stats(store);
    if (kind == "contest_sessions") return reference::contest_sessions(store);
    if (kind == "peers") {
        Value peers = Value::object();
        peers.add("claimable", reference::claimable(store));
        return peers;
    }
    if (kind == "contact_history") return reference::contact_history(store, decode_contact_history_request(content));
    if (kind == "reference_marks") return reference::reference_marks(store, decode_reference_marks_request(content));
    return std::nullopt;
}

// How a fresh state came by its index.
struct Openings {
    size_t built = 0, read_back = 0;
};

// The book's own state, which followed every change, against states opened afresh: one that
// reads the index record an earlier opening left and catches up from it, one that builds its
// index from the views (the record taken away first), and one that reads back the record that
// build left; each reply also against the one computed from scratch.
void expect_reads_agree(Book& book, const std::string& step, Openings& openings) {
    const std::vector<Value> requests = reads(book);
    auto agree = [&](logbooks::DesktopState& fresh, const char* opened) -> bool {
        for (const Value& request : requests) {
            const std::string what = step + ", " + opened + ": " + json::compact(request);
            const Value kept = book.run(request);
            const Value anew = book.run(request, &fresh);
            EXPECT_EQ(json::sorted(kept), json::sorted(anew)) << what;
            store::Store store = logbooks::open_logbook_store(fresh);
            std::optional<Value> scratch = from_scratch(store, request);
            EXPECT_TRUE(scratch) << what;
            if (!scratch) continue;
            const Value got = log_part(request.find("command")->str, kept, *scratch);
            EXPECT_EQ(json::sorted(got), json::sorted(*scratch)) << what;
        }
        // The first page came from the opening page the book's state kept at this state.
        EXPECT_GE(log_index_holder(fresh)->opening_pages.load(), 1u) << step << ", " << opened;
        return log_index_holder(fresh)->index.from_record();
    };
    {
        logbooks::StateHandle fresh = logbooks::new_desktop_state(book.f.dir, book.f.storage);
        (agree(*fresh, "from an earlier record") ? openings.read_back : openings.built) += 1;
    }
    book.f.c().exec("DROP TABLE IF EXISTS log_index_cache");
    {
        logbooks::StateHandle fresh = logbooks::new_desktop_state(book.f.dir, book.f.storage);
        EXPECT_FALSE(agree(*fresh, "built")) << step;
    }
    logbooks::StateHandle fresh = logbooks::new_desktop_state(book.f.dir, book.f.storage);
    EXPECT_TRUE(agree(*fresh, "from the record the build left")) << step;
}

void write_adif(const std::filesystem::path& file, size_t from, size_t n) {
    std::ofstream out(file);
    out << "Made by hand\n<EOH>\n";
    for (size_t i = from; i < from + n; ++i) {
        const std::string call = "OK" + std::to_string(i % 4) + "IMP";
        const std::string date = "2019" + std::string(i % 2 ? "03" : "11") + std::to_string(10 + i % 18);
        const char* band = i % 2 ? "20M" : "2m";
        out << "<CALL:" << call.size() << ">" << call << "<QSO_DATE:8>" << date << "<TIME_ON:4>1200<BAND:" << std::strlen(band)
            << ">" << band << "<MODE:2>CW<STATION_CALLSIGN:6>SP1ABC<GRIDSQUARE:4>JN8" << (i % 10) << "<DXCC:3>503<EOR>\n";
    }
}

// A file with `n` records of distinct contacts, many of them new keys of news.
void write_varied_adif(const std::filesystem::path& file, size_t n) {
    std::ofstream out(file);
    out << "<EOH>\n";
    for (size_t i = 0; i < n; ++i) {
        const std::string call = std::string(i % 3 ? "OE" : "HA") + std::to_string(i % 10) + "V" + char('A' + i % 26);
        char date[16], time[16];
        std::snprintf(date, sizeof date, "20%02zu%02zu%02zu", 15 + i % 9, 1 + i % 12, 1 + i % 28);
        std::snprintf(time, sizeof time, "%02zu%02zu", (i / 60) % 24, i % 60);
        const char* band = kBands[i % 10];
        const char* mode = kModes[(i / 10) % 6];
        out << "<CALL:" << call.size() << ">" << call << "<QSO_DATE:8>" << date << "<TIME_ON:4>" << time
            << "<BAND:" << std::strlen(band) << ">" << band << "<MODE:" << std::strlen(mode) << ">" << mode
            << "<STATION_CALLSIGN:6>SP1ABC";
        if (i % 4) out << "<GRIDSQUARE:4>KN" << (i % 10) << (i / 10 % 10);
        if (i % 5 == 0) out << "<POTA_REF:6>HA-" << (100 + i % 50);
        if (i % 7 == 0) out << "<CONTEST_ID:5>HA-DX<SRX:2>" << (10 + i % 90);
        out << "<EOR>\n";
    }
}

TEST(LogReadsFollowChanges, EveryReadEqualsAFreshStateAndTheScratchReply) {
    Book book;
    Uuid conflicted;
    std::string conflict_root;
    auto save = [&](std::optional<Uuid> id, const model::Qso& q, bool restore = false) { book.save(id, q, restore); };
    auto current = [&](const Uuid& id) { return book.current(id); };

    const struct Step {
        const char* name;
        std::function<void()> change;
    } steps[] = {
        {"an empty log", [] {}},
        {"a first batch appended",
         [&] {
             std::vector<model::Qso> batch;
             for (size_t i = 0; i < 240; ++i) batch.push_back(varied(i, book.presets));
             book.ids = projection::append_events(book.f.store, std::move(batch), {}, book.f.projection);
         }},
        {"a contact edited",
         [&] {
             model::Qso q = current(book.ids[3]);
             q.band = "2m";
             q.fields["QSL_RCVD"] = "Y";
             save(book.ids[3], q);
         }},
        {"the earliest contact of an entity moved later",
         [&] {
             model::Qso q = current(book.ids[0]);
             q.start_utc = "2031-01-01T00:00:00Z";
             save(book.ids[0], q);
         }},
        {"a new contact saved", [&] { save(std::nullopt, varied(1000, book.presets)); }},
        {"one moved to the trash", [&] { book.trash(book.ids[5]); }},
        {"the contacts on 40m moved to the trash",
         [&] { book.run(R"({"command":"trash_contacts","selection":{"filter":{"bands":["40m"],"modes":["ssb"]}}})"); }},
        {"one restored", [&] { book.restore({book.ids[5]}); }},
        {"a concurrent change received: conflict",
         [&] {
             conflicted = book.ids[8];
             conflict_root = book.heads(conflicted).at(0);
             model::Qso mine = current(conflicted), theirs = mine;
             mine.call = "SP9MINE";
             theirs.call = "SP9THEIRS";
             save(conflicted, mine);
             book.peer.send(book.f, conflicted, store::EventType::QsoUpdated, store::Change::put(theirs), {conflict_root});
         }},
        {"a received deletion beside a local edit: conflict in the trash",
         [&] {
             const Uuid id = book.ids[9];
             const std::string root = book.heads(id).at(0);
             model::Qso q = current(id);
             q.comment = "edited here";
             save(id, q);
             book.peer.send(book.f, id, store::EventType::QsoDeleted, store::Change::deletion(), {root});
         }},
        {"an ADIF import",
         [&] {
             write_adif(book.f.file("import.adi"), 0, 30);
             Value request = json::parse_value(R"({"command":"import_adif","station_callsign":"SP1ABC"})");
             request.add("path", Value::string(book.f.file("import.adi").string()));
             book.run(request);
         }},
        {"the same file imported again: every record is the log's already",
         [&] {
             Value request = json::parse_value(R"({"command":"import_adif","station_callsign":"SP1ABC"})");
             request.add("path", Value::string(book.f.file("import.adi").string()));
             const Value summary = book.run(request);
             EXPECT_EQ(summary.find("added")->u64, 0u);
             EXPECT_EQ(summary.find("duplicates")->u64, 30u);
         }},
        {"an ADIF import larger than the log was: taken in as a first build takes its entries",
         [&] {
             // More than the 271 contacts the log holds, so taken in whole; a larger file shows
             // nothing more and only makes every later step read more.
             write_varied_adif(book.f.file("large.adi"), 400);
             Value request = json::parse_value(R"({"command":"import_adif"})");
             request.add("path", Value::string(book.f.file("large.adi").string()));
             const uint64_t taken = log_index_holder(*book.state)->index.taken_in();
             EXPECT_EQ(book.run(request).find("added")->u64, 400u);
             EXPECT_EQ(log_index_holder(*book.state)->index.taken_in(), taken + 400);
         }},
        {"a profile given to a selection",
         [&] {
             Value request = json::parse_value(R"({"command":"assign_activity"})");
             Value selection = Value::object();
             selection.add("ids", ids_value({book.ids[10], book.ids[11], book.ids[12]}));
             request.add("selection", std::move(selection));
             request.add("activity", Value::string(book.presets.at(1).id.str()));
             book.run(request);
         }},
        {"QRZ receipts stored",
         [&] {
             std::map<Uuid, store::qrz::Receipt> receipts;
             for (size_t i = 20; i < 60; i += 3) {
                 store::Store store = logbooks::open_logbook_store(*book.state);
                 const store::QsoView view = projection::get_view(store, book.ids[i]);
                 if (!view.variants[0].change.carries_qso()) continue;
                 receipts[book.ids[i]] =
                     store::qrz::Receipt{qrz::qso_fingerprint(view.variants[0].change.qso), i % 2 == 0, "2026-01-01T00:00:00Z"};
             }
             store::put_qrz_receipts(book.f.c(), receipts);
         }},
        {"a receipted contact edited: its receipt no longer confirms it",
         [&] {
             model::Qso q = current(book.ids[20]);
             q.call = "DL0CHANGED";
             save(book.ids[20], q);
         }},
        {"a receipted contact's note edited: its receipt still confirms it",
         [&] {
             model::Qso q = current(book.ids[26]);
             q.comment = "tnx for the card";
             save(book.ids[26], q);
         }},
        {"events received from another device",
         [&] {
             for (size_t i = 0; i < 12; ++i)
                 book.peer.send(book.f, Uuid::random_v4(), store::EventType::QsoCreated,
                                store::Change::put(varied(2000 + i, book.presets)));
             const Uuid id = book.ids[30];
             book.peer.send(book.f, id, store::EventType::QsoUpdated, store::Change::put(varied(3000, book.presets)),
                            book.heads(id));
         }},
        {"the conflict resolved", [&] { save(conflicted, varied(4000, book.presets)); }},
        {"the operating locator changed",
         [&] {
             model::Operating op;
             op.station_callsign = "SP1ABC";
             op.my_gridsquare = "KN09";
             store::save_operating(book.f.store, op);
         }},
        {"the trash erased for good", [&] { book.run(R"({"command":"empty_trash"})"); }},
    };
    Openings openings;
    for (const Step& step : steps) {
        step.change();
        expect_reads_agree(book, step.name, openings);
    }
    // Both ways of coming by an index after a change were taken: the record an earlier opening
    // left caught up by the change feed, and a build where the change was one it cannot follow.
    EXPECT_GT(openings.read_back, 5u);
    EXPECT_GE(openings.built, 2u);
}

// The entries an append works out for the index are held until its commit only up to a number
// of bytes: past them, from its first slice of views or a later one, they are let go, and the
// index reads the new contacts back instead. Every read then answers as states opened afresh
// do; within the bound the same append is taken in from memory.
TEST(LogReadsFollowChanges, AnAppendsEntriesPastTheirBoundAreReadBack) {
    Book book;
    std::vector<model::Qso> first;
    for (size_t i = 0; i < 40; ++i) first.push_back(varied(i, book.presets));
    book.ids = projection::append_events(book.f.store, std::move(first), {}, book.f.projection);
    Openings openings;
    expect_reads_agree(book, "a small log", openings);
    const struct {
        const char* name;
        size_t held_bytes;
        bool taken_in;
    } cases[] = {
        {"nothing may be held", 0, false},
        // The first slice's 512 entries fit in it, the next 288 do not.
        {"the first slice may be held", size_t{768} << 10, false},
        {"the usual bound", log_index::LogIndexArrivals::kHeldBytes, true},
    };
    size_t next = 1000;
    for (const auto& c : cases) {
        std::vector<model::Qso> batch;
        for (size_t i = 0; i < 800; ++i) batch.push_back(varied(next++, book.presets));
        log_index::LogIndexArrivals arrivals(c.held_bytes);
        const store::ViewsWritten written = [&](std::vector<store::WrittenView>& slice) { arrivals.add(slice); };
        const projection::LocalAuthor author = projection::load_local_author(book.f.store);
        store::Transaction tx(book.f.c(), store::Transaction::Begin::Immediate);
        const LogIndexStamp before = read_log_index_stamp(book.f.c());
        projection::append_events_in_transaction(book.f.store, author, std::move(batch), {}, book.f.projection, &written);
        const LogIndexStamp after = read_log_index_stamp(book.f.c());
        tx.commit();
        const uint64_t taken = log_index_holder(*book.state)->index.taken_in();
        log_index::take_in_appended(*book.state, before, after, std::move(arrivals));
        // As the import does next: what was not taken in is read back now.
        log_index::follow_log_changes(*book.state);
        EXPECT_EQ(log_index_holder(*book.state)->index.taken_in(), c.taken_in ? taken + 800 : taken) << c.name;
        expect_reads_agree(book, c.name, openings);
    }
}

// The first whole-world map read after a change is handed the reply that the change's catch-up
// wrote. It is the log's as it is then: after changes that move no station (an unlocated
// contact's, which leave the laid-out stations as they were) as after those that do, and after a
// write that came past the requests once that reply was written, which the read takes in first.
// A log large enough that an opening puts its index together on several threads at once (the
// news, cells, stations, counts and orders side by side): read back from its record, it answers
// every read as its build and as the scratch reply do; contacts share starts, stations and keys
// of news, so that ties decide.
TEST(LogReadsFollowChanges, ALargeLogReadBackFromItsRecordAnswersAsItsBuild) {
    Book book;
    std::vector<model::Qso> batch;
    for (size_t i = 0; i < 6000; ++i) {
        model::Qso q = varied(i % 2000, book.presets);
        if (i >= 2000) q.comment = "again " + std::to_string(i);
        batch.push_back(std::move(q));
    }
    book.ids = projection::append_events(book.f.store, std::move(batch), {}, book.f.projection);
    for (size_t i = 0; i < 30; ++i) book.trash(book.ids[i * 97]);
    Openings openings;
    expect_reads_agree(book, "a large log", openings);
    EXPECT_EQ(openings.read_back, 1u) << "the first fresh state read the record back";

    // Reading the record back tells how far it is, as a build does, and ends whole.
    std::vector<std::pair<uint64_t, uint64_t>> seen;
    log_index::HeldLogIndex index;
    store::Store store = logbooks::open_logbook_store(*book.state);
    index.catch_up(store, nullptr, [&](uint64_t done, uint64_t total) { seen.emplace_back(done, total); });
    ASSERT_TRUE(index.from_record());
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen.front(), std::make_pair(uint64_t{0}, uint64_t{6000}));
    EXPECT_EQ(seen.back(), std::make_pair(uint64_t{6000}, uint64_t{6000}));
    for (size_t i = 1; i < seen.size(); ++i) {
        EXPECT_LE(seen[i - 1].first, seen[i].first);
        EXPECT_EQ(seen[i].second, 6000u);
    }

    // Kept in pieces of other lengths, its header, its runs of entries and the stretches of its
    // check lie across pieces, some runs wholly in one: read back all the same, by one reader
    // (three pieces) and by several (eleven), answering as the state that built it.
    {
        std::string sound;
        {
            store::Statement st = book.f.c().prepare("SELECT data FROM log_index_cache ORDER BY piece");
            while (st.step()) sound += st.blob_view(0);
        }
        ASSERT_GT(sound.size(), size_t{1} << 20) << "a record of several runs and stretches of its check";
        const std::vector<Value> requests = reads(book);
        std::vector<Value> expected;
        for (const Value& request : requests) expected.push_back(book.run(request));
        for (const size_t pieces : {3, 11}) {
            book.f.c().exec("DELETE FROM log_index_cache");
            store::Statement put = book.f.c().prepare("INSERT INTO log_index_cache (piece, data) VALUES (?, ?)");
            const size_t per = sound.size() / pieces + 7;
            for (size_t at = 0, piece = 0; at < sound.size(); at += per, ++piece) {
                put.reset();
                put.bind_int64(1, static_cast<int64_t>(piece));
                put.bind_blob(2, std::string_view(sound).substr(at, per));
                put.step();
            }
            logbooks::StateHandle fresh = logbooks::new_desktop_state(book.f.dir, book.f.storage);
            for (size_t i = 0; i < requests.size(); ++i)
                EXPECT_EQ(json::sorted(book.run(requests[i], fresh.get())), json::sorted(expected[i]))
                    << pieces << " pieces: " << json::compact(requests[i]);
            EXPECT_TRUE(log_index_holder(*fresh)->index.from_record()) << pieces << " pieces";
        }
    }

    // Read back, it follows changes as a build does: the cells, news holders and sorted orders it
    // took from the record are what they move. A contact before every other takes the first of
    // its keys of news from others; one leaves for the trash; one changes call and band.
    logbooks::StateHandle opened = logbooks::new_desktop_state(book.f.dir, book.f.storage);
    book.run(json::parse_value(R"({"command":"rows","page":"active","sort":"time","limit":25})"), opened.get());
    model::Qso earliest = varied(7, book.presets);
    earliest.start_utc = "2001-01-01T00:00:00Z";
    book.save(std::nullopt, earliest);
    book.trash(book.ids[3]);
    model::Qso moved = book.current(book.ids[40]);
    moved.call = "ZZ1ZZ";
    moved.band = "6m";
    book.save(book.ids[40], moved);
    for (const Value& request : reads(book)) {
        const Value got = book.run(request, opened.get());
        store::Store s = logbooks::open_logbook_store(*opened);
        const std::optional<Value> scratch = from_scratch(s, request);
        ASSERT_TRUE(scratch) << json::compact(request);
        EXPECT_EQ(json::sorted(log_part(request.find("command")->str, got, *scratch)), json::sorted(*scratch))
            << "after changes: " << json::compact(request);
    }
    EXPECT_TRUE(log_index_holder(*opened)->index.from_record());
    EXPECT_EQ(log_index_holder(*opened)->index.builds(), 1u) << "the changes were followed, not built anew";
}

TEST(LogReadsFollowChanges, TheWorldMapAfterAChangeIsTheLogAsItIsThen) {
    Book book;
    std::vector<model::Qso> first;
    for (size_t i = 0; i < 60; ++i) first.push_back(varied(i, book.presets));
    book.ids = projection::append_events(book.f.store, std::move(first), {}, book.f.projection);
    // Contacts 4, 13, 22, ... have no locator.
    ASSERT_TRUE(varied(4, book.presets).gridsquare.empty());
    ASSERT_FALSE(varied(7, book.presets).gridsquare.empty());
    auto current = [&](const Uuid& id) { return book.current(id); };
    auto save = [&](std::optional<Uuid> id, const model::Qso& q) { book.save(id, q); };
    auto trash = [&](const Uuid& id) { book.trash(id); };
    auto edit = [&](const Uuid& id, const std::function<void(model::Qso&)>& change) {
        model::Qso q = current(id);
        change(q);
        save(id, q);
    };
    const Value world = json::parse_value(R"({"command":"map_rows","query":""})");
    book.run(world);  // once asked for, every change lays the whole map out again
    const struct Case {
        const char* name;
        std::function<void()> change;
    } cases[] = {
        {"an unlocated contact saved", [&] { save(std::nullopt, varied(31, book.presets)); }},
        {"an unlocated contact's band edited",
         [&] {
             model::Qso q = current(book.ids[4]);
             q.band = "2m";
             save(book.ids[4], q);
         }},
        {"an unlocated contact moved to the trash", [&] { trash(book.ids[13]); }},
        {"a located contact saved", [&] { save(std::nullopt, varied(7, book.presets)); }},
        {"a located contact moved to the trash", [&] { trash(book.ids[8]); }},
        {"contacts appended past the requests after a save",
         [&] {
             save(std::nullopt, varied(16, book.presets));
             projection::append_events(book.f.store, {varied(25, book.presets), varied(40, book.presets)}, {}, book.f.projection);
         }},
        {"an unlocated contact appended past the requests after a save",
         [&] {
             save(std::nullopt, varied(19, book.presets));
             projection::append_events(book.f.store, {varied(49, book.presets)}, {}, book.f.projection);
         }},
        // The laid-out stations follow each of these one by one: their rows, squares and counts.
        {"a located contact's band edited", [&] { edit(book.ids[10], [](model::Qso& q) { q.band = "70cm"; }); }},
        {"a station confirmed", [&] { edit(book.ids[11], [](model::Qso& q) { q.fields["QSL_RCVD"] = "Y"; }); }},
        {"a station's confirmation taken back", [&] { edit(book.ids[0], [](model::Qso& q) { q.fields.erase("QSL_RCVD"); }); }},
        {"a station moved to a square of its own", [&] { edit(book.ids[12], [](model::Qso& q) { q.gridsquare = "RR99"; }); }},
        {"a station moved into a square another holds",
         [&] {
             const std::string there = current(book.ids[15]).gridsquare;
             ASSERT_FALSE(there.empty());
             edit(book.ids[14], [&](model::Qso& q) { q.gridsquare = there.substr(0, 4) + "mm"; });
         }},
        {"a station's last contact, alone in its square, moved to the trash", [&] { trash(book.ids[12]); }},
        {"that contact restored", [&] { book.restore({book.ids[12]}); }},
        {"a new station in a square before every other",
         [&] {
             model::Qso q = varied(50, book.presets);
             q.gridsquare = "AA00aa";
             save(std::nullopt, q);
         }},
        {"a station's locator cleared", [&] { edit(book.ids[17], [](model::Qso& q) { q.gridsquare.clear(); }); }},
        {"an unlocated contact given a locator", [&] { edit(book.ids[22], [](model::Qso& q) { q.gridsquare = "JO91"; }); }},
        {"a station's call edited", [&] { edit(book.ids[20], [](model::Qso& q) { q.call = "ZZ9ZZZ"; }); }},
    };
    for (const Case& c : cases) {
        c.change();
        for (const char* read : {"the first read", "the next read"}) {
            const Value got = book.run(world);
            store::Store store = logbooks::open_logbook_store(*book.state);
            const std::optional<Value> scratch = from_scratch(store, world);
            ASSERT_TRUE(scratch) << c.name;
            EXPECT_EQ(json::sorted(got), json::sorted(*scratch)) << c.name << ", " << read;
        }
        EXPECT_EQ(log_index_holder(*book.state)->index.map_layout_counts().repairs, 0u) << c.name;
    }
}

// The world map of a log with more stations than one reply lists, its lists kept in pieces of
// neighbouring stations: after changes that move the cut into other pieces, grow one piece past
// its size and empty others, it is the one a state opened afresh lays out from the whole log.
TEST(LogReadsFollowChanges, ALargeWorldMapFollowsChangesAcrossItsPieces) {
    Book book;
    // 41 000 stations, one contact each, over 100 squares: every square lists 400 of its 410,
    // its first in key order while their counts are equal.
    auto contact = [](const std::string& call, size_t square, const char* band) {
        return map_contact(call, "JO" + std::to_string(square / 10) + std::to_string(square % 10), band);
    };
    auto numbered = [](const char* prefix, size_t i) {
        char call[16];
        std::snprintf(call, sizeof call, "%s%05zu", prefix, i);
        return std::string(call);
    };
    {
        std::vector<model::Qso> batch;
        for (size_t i = 0; i < 41000; ++i) batch.push_back(contact(numbered("DL", i), i % 100, "20m"));
        projection::append_events(book.f.store, std::move(batch), {}, book.f.projection);
    }
    const Value world = json::parse_value(R"({"command":"map_rows","query":""})");
    ASSERT_EQ(book.run(world).find("omitted")->u64, 1000u);
    auto save = [&](const model::Qso& q) { book.save(std::nullopt, q); };
    const struct Case {
        const char* name;
        std::function<void()> change;
    } cases[] = {
        // The last station of square 0 worked twice: it is listed, the 400th of that square not.
        {"a second contact with a station the cut left out", [&] { save(contact(numbered("DL", 40900), 0, "20m")); }},
        // 900 stations before every other, in one piece: it grows past twice its size, and the
        // share of every square changes.
        {"many stations put in at the front",
         [&] {
             std::vector<model::Qso> batch;
             for (size_t i = 0; i < 900; ++i) batch.push_back(contact(numbered("AA", i), i % 3, "2m"));
             projection::append_events(book.f.store, std::move(batch), {}, book.f.projection);
             save(contact("AB1CD", 5, "2m"));
         }},
        {"those stations moved to the trash, their pieces emptied",
         [&] { book.run(R"({"command":"trash_contacts","selection":{"filter":{"bands":["2m"]}}})"); }},
    };
    for (const Case& c : cases) {
        c.change();
        const Value got = book.run(world);
        logbooks::StateHandle fresh = logbooks::new_desktop_state(book.f.dir, book.f.storage);
        EXPECT_EQ(json::compact(got), json::compact(book.run(world, fresh.get()))) << c.name;
        EXPECT_EQ(log_index_holder(*book.state)->index.map_layout_counts().repairs, 0u) << c.name;
    }
}

// The world map's cut, picked again after a change only in the squares it touched, or at every
// square's edge where the share of each moved: after each change it is, to the byte, the one a
// state opened afresh picks from the whole log, and only a cut that ends or begins is picked
// afresh. The cap is forced down to 120 stations, so that a few hundred show every path.
TEST(LogReadsFollowChanges, ACutWorldMapIsPickedAgainOnlyWhereItChanged) {
    const ForcedMapStationCap forced(120);
    Book book;
    // 300 stations over six squares of 100, 80, 60, 30, 20 and 10 stations, the squares taking
    // turns in key order; some stations worked two or three times, all of one station's contacts
    // on one band (2m for 180 of them). The share is 22 stations a square: 118 listed.
    auto contact = [](const std::string& call, size_t square, const char* band) {
        return map_contact(call, "JO0" + std::to_string(square) + "aa", band);
    };
    std::vector<std::pair<std::string, size_t>> stations;
    for (size_t left[6] = {100, 80, 60, 30, 20, 10}, j = 0; stations.size() < 300; ++j)
        if (left[j % 6] > 0) {
            --left[j % 6];
            char call[16];
            std::snprintf(call, sizeof call, "DL%03zu", stations.size());
            stations.emplace_back(call, j % 6);
        }
    std::vector<Uuid> on_2m;
    std::vector<size_t> first_contact;  // of each station, among book.ids
    {
        std::vector<model::Qso> batch;
        std::vector<bool> vhf;
        for (size_t j = 0; j < stations.size(); ++j) {
            first_contact.push_back(batch.size());
            for (size_t n = 0; n < size_t{1} + (j % 7 == 0) + (j % 11 == 0); ++n) {
                batch.push_back(contact(stations[j].first, stations[j].second, j % 5 < 3 ? "2m" : "20m"));
                vhf.push_back(j % 5 < 3);
            }
        }
        book.ids = projection::append_events(book.f.store, std::move(batch), {}, book.f.projection);
        for (size_t i = 0; i < vhf.size(); ++i)
            if (vhf[i]) on_2m.push_back(book.ids[i]);
    }
    // The one live contact with this call.
    auto id_of = [&](const std::string& call) {
        Value request = json::parse_value(R"({"command":"rows","page":"active","sort":"time","limit":2})");
        request.add("query", Value::string(call));
        const Value reply = book.run(request);
        EXPECT_EQ(reply.find("total")->u64, 1u) << call;
        return Uuid::parse(reply.find("rows")->items.at(0).find("id")->str);
    };
    const Value world = json::parse_value(R"({"command":"map_rows","query":""})");
    const Value area = json::parse_value(R"({"command":"map_rows","query":"","area":["JO00","JO03"]})");
    // The same area with every band of the log asked for: cut from the area's own stations rather
    // than from the layout's ranking, which the area's read above follows.
    const Value area_by_bands =
        json::parse_value(R"({"command":"map_rows","query":"","area":["JO00","JO03"],"bands":["2m","20m"]})");
    auto listed = [](const Value& reply, const std::string& call) {
        for (const Value& v : reply.find("calls")->items)
            if (v.str == call) return true;
        return false;
    };
    ASSERT_EQ(book.run(world).find("omitted")->u64, 182u);
    ASSERT_FALSE(listed(book.run(world), stations[299].first));
    auto save = [&](const std::string& call, size_t square) { book.save(std::nullopt, contact(call, square, "20m")); };
    auto edit = [&](const Uuid& id, const std::function<void(model::Qso&)>& change) {
        model::Qso q = book.current(id);
        change(q);
        book.save(id, q);
    };
    const struct Case {
        const char* name;
        std::function<void()> change;
        bool afresh;  // the cut ends or begins: picked from all stations
    } cases[] = {
        // Square 0's last station, left out, worked twice: it is listed, another of square 0 not.
        {"a second contact with a station the cut left out", [&] { save(stations[299].first, stations[299].second); }, false},
        {"a listed station's only contact edited",
         [&] { edit(book.ids[first_contact[1]], [](model::Qso& q) { q.mode = "SSB"; }); }, false},
        {"a station more in the smallest square", [&] { save("DL900", 5); }, false},
        {"and another", [&] { save("DL901", 5); }, false},
        // 121 stations would be listed: the share drops to 21, every larger square lists one less.
        {"and one more, past the share", [&] { save("DL902", 5); }, false},
        {"a station in a square of its own", [&] { save("AA0A", 9); }, false},
        {"that station's call edited", [&] { edit(id_of("AA0A"), [](model::Qso& q) { q.call = "ZZ0Z"; }); }, false},
        {"that square emptied", [&] { book.trash(id_of("ZZ0Z")); }, false},
        {"a station of a large square moved to the trash", [&] { book.trash(book.ids[first_contact[2]]); }, false},
        // 116 listed, and a square more over the share: it grows to 22, every larger square lists
        // one more.
        {"a station of a small square moved to the trash, under the share",
         [&] {
             size_t j = 0;
             while (stations[j].second != 4 || j % 7 == 0 || j % 11 == 0) ++j;
             book.trash(book.ids[first_contact[j]]);
         },
         false},
        // So many stations at once are laid out afresh: what is left is cut still, then no more
        // than the cap.
        {"the 2m stations moved to the trash",
         [&] { book.run(R"({"command":"trash_contacts","selection":{"filter":{"bands":["2m"]}}})"); }, true},
        {"the cut ends", [&] { book.run(R"({"command":"trash_contacts","selection":{"filter":{"query":"dl90"}}})"); }, true},
        {"a station worked again, no cut", [&] { save(stations[3].first, stations[3].second); }, false},
        {"the 2m stations restored: the cut begins", [&] { book.restore(on_2m); }, true},
    };
    for (const Case& c : cases) {
        const log_index::HeldLogIndex::MapLayoutCounts before = log_index_holder(*book.state)->index.map_layout_counts();
        c.change();
        const Value got = book.run(world), got_area = book.run(area);
        const log_index::HeldLogIndex::MapLayoutCounts after = log_index_holder(*book.state)->index.map_layout_counts();
        logbooks::StateHandle fresh = logbooks::new_desktop_state(book.f.dir, book.f.storage);
        EXPECT_EQ(json::compact(got), json::compact(book.run(world, fresh.get()))) << c.name;
        EXPECT_EQ(json::compact(got_area), json::compact(book.run(area, fresh.get()))) << c.name;
        EXPECT_EQ(json::compact(got_area), json::compact(book.run(area_by_bands))) << c.name;
        EXPECT_EQ(after.repairs, 0u) << c.name;
        EXPECT_EQ(after.cuts_afresh - before.cuts_afresh, c.afresh ? 1u : 0u) << c.name;
        if (&c == &cases[0]) {
            EXPECT_TRUE(listed(got, stations[299].first));
        }
    }
}

// An opening page that is damaged, of another layout, behind the log or not there is not used:
// the opening waits for its index and answers as before. One that answers does so while the index
// is built behind it, and a state let go during that build stops it.
TEST(LogReadsFollowChanges, AnOpeningPageAnswersOnlyAtItsOwnState) {
    Book book;
    std::vector<model::Qso> batch;
    for (size_t i = 0; i < 400; ++i) batch.push_back(varied(i, book.presets));
    book.ids = projection::append_events(book.f.store, std::move(batch), {}, book.f.projection);
    const Value first =
        json::parse_value(R"({"command":"rows","page":"active","sort":"time","descending":true,"offset":200,"limit":50})");
    const Value beyond =
        json::parse_value(R"({"command":"rows","page":"active","sort":"time","descending":true,"offset":240,"limit":25})");
    const Value expected = book.run(first), expected_beyond = book.run(beyond);
    auto page = [&] {
        store::Statement st = book.f.c().prepare("SELECT data FROM log_index_opening");
        return st.step() ? std::string(st.blob_view(0)) : std::string();
    };
    const std::string sound = page();
    ASSERT_GT(sound.size(), 1000u);
    auto put = [&](const std::string& bytes) {
        book.f.c().exec("DELETE FROM log_index_opening");
        store::Statement st = book.f.c().prepare("INSERT INTO log_index_opening (id, data) VALUES (0, ?)");
        st.bind_blob(1, bytes);
        st.step();
    };
    auto opening = [&](const Value& request, const Value& reply) {
        logbooks::StateHandle fresh = logbooks::new_desktop_state(book.f.dir, book.f.storage);
        EXPECT_EQ(json::sorted(book.run(request, fresh.get())), json::sorted(reply)) << json::compact(request);
        return log_index_holder(*fresh)->opening_pages.load();
    };
    EXPECT_EQ(opening(first, expected), 1u);
    // Rows past the ones it holds are the index's.
    EXPECT_EQ(opening(beyond, expected_beyond), 0u);
    {
        // Let go while its index is being built: the build stops, nothing is left half done.
        logbooks::StateHandle fresh = logbooks::new_desktop_state(book.f.dir, book.f.storage);
        book.run(first, fresh.get());
    }
    const struct {
        const char* name;
        std::function<std::string(std::string)> damage;
    } cases[] = {
        {"cut short", [](std::string r) { return r.substr(0, r.size() / 2); }},
        {"a byte more", [](std::string r) { return r + '\x01'; }},
        {"another layout",
         [](std::string r) {
             r[0] = '\x7f';
             return r;
         }},
        {"a count changed",
         [](std::string r) {
             r[r.size() / 2] ^= 1;
             return r;
         }},
        {"empty", [](std::string) { return std::string(); }},
    };
    for (const auto& c : cases) {
        put(c.damage(sound));
        EXPECT_EQ(opening(first, expected), 0u) << c.name;
    }
    put(sound);
    // A change the page did not follow (written by another program): the page is behind.
    std::vector<model::Qso> more{varied(1000, book.presets)};
    projection::append_events(book.f.store, std::move(more), {}, book.f.projection);
    const Value now = *from_scratch(book.f.store, first);
    EXPECT_EQ(opening(first, now), 0u) << "behind the log";
    // A state that caught up with that change keeps the page at the new state.
    EXPECT_NE(page(), sound);
    EXPECT_EQ(opening(first, now), 1u);
    book.f.c().exec("DROP TABLE log_index_opening");
    EXPECT_EQ(opening(first, now), 0u) << "no table";
}

// A stored index record that is damaged, of another layout, or not there is not read: the
// opening builds its index from the views, answers as before and stores a sound record.
// The opening page starts a build of the index behind it. When a read has built the index
// first (from its record, its map's stations still counted behind it), that build finds it whole
// and ends: it neither catches up again nor waits, holding every reader off, for those stations.
TEST(LogReadsFollowChanges, TheOpeningsBuildFindingTheIndexWholeHoldsNoReaderOff) {
    Book book;
    std::vector<model::Qso> batch;
    for (size_t i = 0; i < 3000; ++i) batch.push_back(varied(i, book.presets));
    book.ids = projection::append_events(book.f.store, std::move(batch), {}, book.f.projection);
    const Value first = json::parse_value(R"({"command":"rows","page":"active","sort":"time","descending":true,"limit":25})");
    const Value search =
        json::parse_value(R"({"command":"rows","page":"active","sort":"time","descending":true,"limit":25,"query":"sp"})");
    book.run(first);
    const Value searched = book.run(search);

    log_index::HeldStations held;
    logbooks::StateHandle fresh = logbooks::new_desktop_state(book.f.dir, book.f.storage);
    const std::shared_ptr<log_index::LogIndexHolder> holder = log_index_holder(*fresh);
    {
        // The read comes first: the opening's build waits for the index meanwhile.
        std::unique_lock lock(holder->mutex);
        book.run(first, fresh.get());
        ASSERT_EQ(holder->opening_pages.load(), 1u);
        store::Store store = logbooks::open_logbook_store(*fresh);
        holder->index.catch_up(store);
        ASSERT_TRUE(holder->index.from_record());
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (holder->building && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(holder->building) << "the opening's build still holds the index";
    std::future<Value> read = std::async(std::launch::async, [&] { return book.run(search, fresh.get()); });
    const bool answered = read.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    held.release();
    EXPECT_TRUE(answered) << "a search waited for the map's stations";
    EXPECT_EQ(json::sorted(read.get()), json::sorted(searched));
    EXPECT_EQ(holder->index.builds(), 1u);
}

TEST(LogReadsFollowChanges, ADamagedIndexRecordIsBuiltAnew) {
    Book book;
    std::vector<model::Qso> batch;
    for (size_t i = 0; i < 120; ++i) batch.push_back(varied(i, book.presets));
    book.ids = projection::append_events(book.f.store, std::move(batch), {}, book.f.projection);
    const std::vector<Value> requests = reads(book);
    std::vector<Value> expected;
    for (const Value& request : requests) expected.push_back(book.run(request));
    auto record = [&] {
        std::string bytes;
        store::Statement st = book.f.c().prepare("SELECT data FROM log_index_cache ORDER BY piece");
        while (st.step()) bytes += st.blob_view(0);
        return bytes;
    };
    const std::string sound = record();
    ASSERT_GT(sound.size(), 1000u);

    const struct {
        const char* name;
        std::function<std::string(std::string)> damage;  // none: no table at all
    } cases[] = {
        {"cut short", [](std::string r) { return r.substr(0, r.size() / 2); }},
        {"one byte short", [](std::string r) { return r.substr(0, r.size() - 1); }},
        {"a byte more", [](std::string r) { return r + '\x01'; }},
        {"another layout",
         [](std::string r) {
             r[0] = '\x7f';
             return r;
         }},
        {"its middle overwritten",
         [](std::string r) {
             for (size_t i = r.size() / 3; i < r.size() / 3 + 64; ++i) r[i] = '\xff';
             return r;
         }},
        {"lengths beyond the end",
         [](std::string r) {
             for (size_t i = 40; i < r.size(); i += 97) r[i] = '\x8f';
             return r;
         }},
        {"one letter of a call changed",
         [](std::string r) {
             const size_t at = r.find("DL");
             if (at != std::string::npos) r[at] = 'D' + 1;
             return r;
         }},
        {"empty", [](std::string) { return std::string(); }},
        {"no table", nullptr},
    };
    for (const auto& c : cases) {
        book.f.c().exec("DROP TABLE IF EXISTS log_index_cache");
        if (c.damage) {
            book.f.c().exec("CREATE TABLE log_index_cache (piece INTEGER PRIMARY KEY, data BLOB NOT NULL)");
            store::Statement st = book.f.c().prepare("INSERT INTO log_index_cache (piece, data) VALUES (0, ?)");
            const std::string damaged = c.damage(sound);
            st.bind_blob(1, damaged);
            st.step();
        }
        logbooks::StateHandle fresh = logbooks::new_desktop_state(book.f.dir, book.f.storage);
        for (size_t i = 0; i < requests.size(); ++i)
            EXPECT_EQ(json::sorted(book.run(requests[i], fresh.get())), json::sorted(expected[i]))
                << c.name << ": " << json::compact(requests[i]);
        EXPECT_FALSE(log_index_holder(*fresh)->index.from_record()) << c.name;
        EXPECT_EQ(record(), sound) << c.name << ": the build stores a sound record";
    }

    // A record kept in several pieces, read by several connections at once: whole, it is read
    // back; a piece missing, out of place or numbered wrongly, it is built anew.
    auto split = [](const std::string& r) {
        std::vector<std::pair<int64_t, std::string>> pieces;
        const size_t per = r.size() / 6 + 1;
        for (size_t at = 0; at < r.size(); at += per) pieces.emplace_back(static_cast<int64_t>(pieces.size()), r.substr(at, per));
        return pieces;
    };
    const struct {
        const char* name;
        std::function<std::vector<std::pair<int64_t, std::string>>(std::vector<std::pair<int64_t, std::string>>)> arrange;
        bool sound;
    } piece_cases[] = {
        {"in six pieces", [](auto p) { return p; }, true},
        {"a piece missing",
         [](auto p) {
             p.erase(p.begin() + 2);
             return p;
         },
         false},
        {"the last piece missing",
         [](auto p) {
             p.pop_back();
             return p;
         },
         false},
        {"two pieces swapped",
         [](auto p) {
             std::swap(p[1].second, p[3].second);
             return p;
         },
         false},
        {"numbered from one",
         [](auto p) {
             for (auto& piece : p) piece.first += 1;
             return p;
         },
         false},
        {"an empty piece between",
         [](auto p) {
             for (auto& piece : p)
                 if (piece.first >= 2) piece.first += 1;
             p.emplace_back(2, std::string());
             return p;
         },
         true},
    };
    for (const auto& c : piece_cases) {
        book.f.c().exec("DELETE FROM log_index_cache");
        store::Statement st = book.f.c().prepare("INSERT INTO log_index_cache (piece, data) VALUES (?, ?)");
        for (const auto& [piece, data] : c.arrange(split(sound))) {
            st.reset();
            st.bind_int64(1, piece);
            st.bind_blob(2, data);
            st.step();
        }
        logbooks::StateHandle fresh = logbooks::new_desktop_state(book.f.dir, book.f.storage);
        for (size_t i = 0; i < requests.size(); ++i)
            EXPECT_EQ(json::sorted(book.run(requests[i], fresh.get())), json::sorted(expected[i]))
                << c.name << ": " << json::compact(requests[i]);
        EXPECT_EQ(log_index_holder(*fresh)->index.from_record(), c.sound) << c.name;
    }
}

// Equal keys come by id on every sort, ascending and descending (the exact reverse), on every
// page, whatever order the contacts were logged in: twenty contacts of one second, logged one at
// a time, several also sharing a call, a band or a mode.
TEST(LogReadsFollowChanges, EqualKeysComeByIdOnEverySortAndPage) {
    Book book;
    struct Logged {
        std::string call, band, mode;
        Uuid id;
    };
    std::vector<Logged> logged;
    for (size_t i = 0; i < 20; ++i) {
        model::Qso q = varied(1, book.presets);
        q.start_utc = "2024-05-01T10:00:00Z";
        q.call = i % 3 ? "SP1A" : "DL" + std::to_string(i % 4);
        q.band = i % 2 ? "20m" : "40m";
        q.mode = i % 5 ? "CW" : "FT8";
        const Uuid id = projection::append_events(book.f.store, {q}, {}, book.f.projection).at(0);
        logged.push_back({q.call, q.band, q.mode, id});
    }
    auto expected = [&](const char* sort, bool descending) {
        std::vector<Logged> v = logged;
        auto text = [&](const Logged& l) -> std::string {
            const std::string s = sort;
            return s == "call" ? l.call : s == "band" ? l.band : s == "mode" ? l.mode : std::string();
        };
        std::sort(v.begin(), v.end(), [&](const Logged& x, const Logged& y) {
            const std::string a = text(x), b = text(y);
            return a != b ? a < b : x.id < y.id;
        });
        if (descending) std::reverse(v.begin(), v.end());
        std::vector<std::string> ids;
        for (const Logged& l : v) ids.push_back(l.id.str());
        return ids;
    };
    auto page_ids = [&](const char* sort, bool descending, size_t offset, size_t limit, logbooks::DesktopState* on) {
        Value request = json::parse_value(R"({"command":"rows","page":"active"})");
        request.add("sort", Value::string(sort));
        request.add("descending", Value::from_bool(descending));
        request.add("offset", Value::from_u64(offset));
        request.add("limit", Value::from_u64(limit));
        const Value reply = book.run(request, on);
        if (!on) {
            std::optional<Value> scratch = from_scratch(book.f.store, request);
            EXPECT_EQ(json::sorted(reply), json::sorted(*scratch)) << sort;
        }
        std::vector<std::string> out;
        for (const Value& row : reply.find("rows")->items) out.push_back(row.find("id")->str);
        return out;
    };
    auto check = [&](logbooks::DesktopState* on, const char* where) {
        for (const char* sort : {"time", "call", "band", "mode"})
            for (bool descending : {false, true}) {
                const std::vector<std::string> whole = expected(sort, descending);
                EXPECT_EQ(page_ids(sort, descending, 0, 50, on), whole) << sort << (descending ? " down " : " up ") << where;
                // Pages of three, as the table pages: together the same order.
                std::vector<std::string> paged;
                for (size_t offset = 0; offset < whole.size(); offset += 3)
                    for (std::string& id : page_ids(sort, descending, offset, 3, on)) paged.push_back(std::move(id));
                EXPECT_EQ(paged, whole) << sort << (descending ? " down " : " up ") << where << ", paged";
            }
    };
    check(nullptr, "followed");
    // The same orders from an index read back from its record, and from one built afresh.
    for (int opening = 0; opening < 2; ++opening) {
        if (opening == 1) book.f.c().exec("DROP TABLE IF EXISTS log_index_cache");
        logbooks::StateHandle fresh = logbooks::new_desktop_state(book.f.dir, book.f.storage);
        check(fresh.get(), opening ? "built afresh" : "from the record");
    }
}

// Two copies of one logbook that went their own ways, each with one contact of its own since the
// copy: their views versions and cursors are equal, yet an index record made in one and moved
// into the other is not read there (nor its opening page), while the record both had before they
// parted still is.
TEST(LogReadsFollowChanges, AnIndexRecordOfAnotherCopyIsNotTaken) {
    Book book;
    std::vector<model::Qso> batch;
    for (size_t i = 0; i < 90; ++i) batch.push_back(varied(i, book.presets));
    book.ids = projection::append_events(book.f.store, std::move(batch), {}, book.f.projection);
    book.run(R"({"command":"rows","page":"active","sort":"time","descending":true,"limit":25})");

    // The copy, as a file copied aside is.
    const vantrel::testing::TempDir other_folder{"vantrel-projection"};
    const std::filesystem::path& other = other_folder.path;
    for (const auto& entry : std::filesystem::directory_iterator(book.f.dir))
        if (entry.path().filename().string().rfind(store::kDatabaseFile, 0) != 0)
            std::filesystem::copy(entry.path(), other / entry.path().filename(), std::filesystem::copy_options::recursive);
    {
        store::Statement st = book.f.c().prepare("VACUUM INTO ?");
        st.bind_text(1, (other / store::kDatabaseFile).string());
        st.step();
    }
    logbooks::StateHandle copy = logbooks::new_desktop_state(other, book.f.storage);
    auto save_new = [&](logbooks::DesktopState& on, const char* call) {
        model::Qso q = varied(500, book.presets);
        q.call = call;
        Value request = Value::object();
        request.add("command", Value::string("save"));
        request.add("id", Value::null());
        request.add("qso", model::to_value(q));
        request.add("expected_heads", Value::array());
        request.add("restore", Value::from_bool(false));
        book.run(request, &on);
    };
    save_new(*book.state, "SP9MINE");
    save_new(*copy, "DL9THEIRS");
    store::Store copy_store = logbooks::open_logbook_store(*copy);
    const LogIndexStamp here = read_log_index_stamp(book.f.c()), there = read_log_index_stamp(copy_store.connection());
    ASSERT_EQ(here.version, there.version);
    ASSERT_EQ(here.cursor, there.cursor) << "the copies stand at equal change numbers";
    EXPECT_NE(here.lineage, there.lineage);

    auto table = [](store::Connection& c, const char* name) {
        std::vector<std::pair<int64_t, std::string>> rows;
        store::Statement st = c.prepare(std::string("SELECT * FROM ") + name);
        while (st.step()) rows.emplace_back(st.integer(0), std::string(st.blob_view(1)));
        return rows;
    };
    auto put = [](store::Connection& c, const char* name, const std::vector<std::pair<int64_t, std::string>>& rows) {
        c.exec(std::string("DELETE FROM ") + name);
        store::Statement st = c.prepare(std::string("INSERT INTO ") + name + " VALUES (?, ?)");
        for (const auto& [key, data] : rows) {
            st.reset();
            st.bind_int64(1, key);
            st.bind_blob(2, data);
            st.step();
        }
    };
    // Every read of a fresh opening of the copy against the reply from scratch over its views.
    auto opened_copy = [&](const std::string& what) {
        logbooks::StateHandle fresh = logbooks::new_desktop_state(other, book.f.storage);
        for (const Value& request : reads(book)) {
            std::optional<Value> scratch = from_scratch(copy_store, request);
            if (!scratch) continue;
            const Value got = book.run(request, fresh.get());
            const Value part = log_part(request.find("command")->str, got, *scratch);
            EXPECT_EQ(json::sorted(part), json::sorted(*scratch)) << what << ": " << json::compact(request);
        }
        const Value mine = book.run(
            json::parse_value(R"({"command":"rows","page":"active","sort":"time","limit":5,"query":"sp9mine"})"), fresh.get());
        const Value theirs = book.run(
            json::parse_value(R"({"command":"rows","page":"active","sort":"time","limit":5,"query":"dl9theirs"})"), fresh.get());
        EXPECT_EQ(mine.find("total")->u64, 0u) << what;
        EXPECT_EQ(theirs.find("total")->u64, 1u) << what;
        return std::make_pair(log_index_holder(*fresh)->index.from_record(), log_index_holder(*fresh)->opening_pages.load());
    };
    // The record the copies shared before they parted is this copy's past: it is read and followed.
    EXPECT_TRUE(opened_copy("the shared record").first);

    // A record and an opening page made at this logbook's own state, moved into the copy.
    book.f.c().exec("DROP TABLE IF EXISTS log_index_cache");
    {
        logbooks::StateHandle fresh = logbooks::new_desktop_state(book.f.dir, book.f.storage);
        book.run(json::parse_value(R"({"command":"rows","page":"active","sort":"time","descending":true,"limit":25})"),
                 fresh.get());
        book.run(json::parse_value(R"({"command":"log_stats"})"), fresh.get());
    }
    put(copy_store.connection(), "log_index_cache", table(book.f.c(), "log_index_cache"));
    put(copy_store.connection(), "log_index_opening", table(book.f.c(), "log_index_opening"));
    const auto [from_record, opening_pages] = opened_copy("a record of the other copy");
    EXPECT_FALSE(from_record) << "the other copy's record is not read";
    EXPECT_EQ(opening_pages, 0u) << "nor its opening page";
    copy.reset();
    std::error_code ec;
    std::filesystem::remove_all(other, ec);
}

}  // namespace
}  // namespace vantrel::requests
