// Saves, edits and trashes on one thread while others read the map and the table of the same
// logbook, as the shell serves requests on several threads: every reply is the one a state
// opened afresh gives at one of the states the writer went through, never one older than the
// state committed when the read began, and each reader meets the states in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "json/writer.h"
#include "projection/view_read.h"
#include "log_index/index_holder.h"
#include "requests/tests/contact_requests.h"
#include "requests/tests/log_reads_fixture.h"

namespace vantrel::requests {

using log_index::log_index_holder;
namespace {

using json::Value;

// The reads the screens send while the log changes: the whole world's map (the reply a change
// prepares), an area and a filtered map (the laid-out lists and a fresh layout of the hits), and
// pages of the table.
const char* const kReads[] = {
    R"({"command":"map_rows","query":""})",
    R"({"command":"map_rows","query":"","area":["JN00","KO99"]})",
    R"({"command":"map_rows","query":"dl1","bands":["20m"]})",
    R"({"command":"rows","page":"active","sort":"call","limit":40})",
    R"({"command":"rows","page":"active","sort":"time","descending":true,"limit":25,"query":"dl"})",
    R"({"command":"rows","page":"trash","sort":"time","limit":25})",
};
constexpr size_t kReadCount = std::size(kReads);
// Which reads each reader thread sends, in turn.
const std::vector<std::vector<size_t>> kReaders = {{0}, {1, 2, 0}, {3, 4, 5}};

std::string reply_text(logbooks::DesktopState& state, const char* request) {
    return json::compact(handle_request(state, request_from_value(json::parse_value(request))));
}

// Contact `i` of the starting log: 1 400 stations over 60 squares, the first 400 worked twice,
// so that the world's lists span several of their pieces.
model::Qso station_contact(size_t i) {
    static const char* const fields[] = {"JO", "JN", "KO", "FN", "PM", "QF"};
    const size_t station = i % 1400;
    char call[16], start[32], grid[8];
    std::snprintf(call, sizeof call, "DL%04zu", station);
    std::snprintf(start, sizeof start, "2025-%02zu-%02zuT%02zu:%02zu:00Z", 1 + i % 12, 1 + i % 28, i % 24, i % 60);
    const size_t square = station % 60;
    std::snprintf(grid, sizeof grid, "%s%zu%zu%s", fields[square % 6], square / 6, square % 10, station % 2 ? "ab" : "MM");
    const char* const bands[] = {"20m", "40m", "2m"};
    model::Qso q = contact(start, bands[i % 3], "CW",
                           i % 5 ? std::map<std::string, std::string>{} : std::map<std::string, std::string>{{"QSL_RCVD", "Y"}});
    q.call = call;
    q.gridsquare = grid;
    return q;
}

struct Writer {
    Logbook& lb;
    std::vector<Uuid> ids;

    Value heads(const Uuid& id) const {
        store::Store store = logbooks::open_logbook_store(*lb.state);
        Value out = Value::array();
        for (const store::Variant& v : projection::get_view(store, id).variants) out.push(Value::string(v.head));
        return out;
    }
    model::Qso current(const Uuid& id) const {
        store::Store store = logbooks::open_logbook_store(*lb.state);
        return projection::get_view(store, id).variants.at(0).change.qso;
    }
    void run(const Value& request) const { handle_request(*lb.state, request_from_value(request)); }
    void save(std::optional<Uuid> id, const model::Qso& q) const {
        run(test_requests::save(id, q, id ? heads(*id) : Value::array()));
    }
    void edit(size_t at, const std::function<void(model::Qso&)>& change) const {
        model::Qso q = current(ids.at(at));
        change(q);
        save(ids.at(at), q);
    }
    void trash(size_t at) const { run(test_requests::trash(ids.at(at), heads(ids.at(at)))); }
    void trash_many(const std::vector<size_t>& at) const {
        std::vector<Uuid> list;
        for (size_t i : at) list.push_back(ids.at(i));
        Value selection = Value::object();
        selection.add("ids", test_requests::ids_value(list));
        Value request = json::parse_value(R"({"command":"trash_contacts"})");
        request.add("selection", selection);
        run(request);
    }
    void restore(size_t at) const { run(test_requests::restore({ids.at(at)})); }
};

// One reply a reader got, with the writer's states around it: the last one committed before
// the read began and the last one begun when it ended.
struct Seen {
    size_t read = 0, committed = 0, begun = 0;
    std::string text;
};

TEST(LogReadsConcurrent, ReadsDuringChangesAnswerForACommittedStateInOrder) {
    Logbook lb;
    Writer w{lb, {}};
    {
        std::vector<model::Qso> batch;
        for (size_t i = 0; i < 1800; ++i) batch.push_back(station_contact(i));
        store::Store store = logbooks::open_logbook_store(*lb.state);
        w.ids = projection::append_events(store, std::move(batch), {}, projection_port());
    }
    // Each change is one commit. Contact i belongs to station i % 1400.
    const std::vector<std::function<void()>> changes = {
        [&] { w.save(std::nullopt, station_contact(5)); },  // a station's second contact
        [&] {
            model::Qso q = station_contact(7);
            q.call = "AA1AA";
            q.gridsquare = "AA00aa";  // a new square before every other, a station before every other
            w.save(std::nullopt, q);
        },
        [&] {
            model::Qso q = station_contact(9);
            q.gridsquare.clear();
            w.save(std::nullopt, q);
        },
        [&] { w.edit(1500, [](model::Qso& q) { q.band = "20m"; }); },
        [&] { w.edit(1501, [](model::Qso& q) { q.fields["LOTW_QSL_RCVD"] = "Y"; }); },
        [&] { w.edit(1402, [](model::Qso& q) { q.gridsquare = "RR99"; }); },  // one of a station's two moved
        [&] { w.trash(1700); },                                               // a station's only contact
        [&] { w.restore(1700); },
        [&] { w.edit(1701, [](model::Qso& q) { q.call = "ZZ9ZZ"; }); },  // from the middle to the end
        [&] { w.edit(1702, [](model::Qso& q) { q.call = "A0A"; }); },    // and to the front
        [&] {
            w.trash_many({410, 700, 1000, 1300, 1399});  // across the pieces
        },
        [&] { w.edit(1703, [](model::Qso& q) { q.gridsquare.clear(); }); },
        [&] { w.edit(1402, [](model::Qso& q) { q.gridsquare = "JO00"; }); },
        [&] { w.restore(700); },
        [&] { w.trash(1704); },
        [&] {
            model::Qso q = station_contact(1705);
            q.call = "DL1NEW";
            w.save(std::nullopt, q);
        },
        [&] { w.edit(1706, [](model::Qso& q) { q.fields["QSL_RCVD"] = "N"; }); },
        [&] {
            w.trash_many({1707, 1708, 1709});
        },
    };
    const size_t states = changes.size() + 1;

    // What a state opened afresh answers at each state the writer reaches.
    std::vector<std::vector<std::string>> expected(kReadCount, std::vector<std::string>(states));
    const auto expect_now = [&](size_t state) {
        logbooks::StateHandle fresh = logbooks::new_desktop_state(lb.dir, std::make_shared<crypto::MemoryStorage>());
        for (size_t r = 0; r < kReadCount; ++r) expected[r][state] = reply_text(*fresh, kReads[r]);
    };
    for (const char* read : kReads) reply_text(*lb.state, read);  // the whole map asked for: changes lay it out
    expect_now(0);

    std::atomic<size_t> committed{0}, begun{0}, world_reads{0};
    std::atomic<bool> done{false}, failed{false}, world_held{false};
    std::vector<std::atomic<uint64_t>> reads(kReaders.size());
    std::vector<std::vector<Seen>> seen(kReaders.size());
    std::vector<std::string> errors(kReaders.size());
    std::vector<std::thread> readers;
    for (size_t t = 0; t < kReaders.size(); ++t) {
        readers.emplace_back([&, t] {
            try {
                for (size_t n = 0; !done.load(); ++n) {
                    size_t read = kReaders[t][n % kReaders[t].size()];
                    const bool world = read == 0 && (++world_reads, !world_held.load());
                    if (read == 0 && !world) {
                        --world_reads;
                        read = 1;
                    }
                    Seen s{read, committed.load(), 0, {}};
                    s.text = reply_text(*lb.state, kReads[read]);
                    s.begun = begun.load();
                    if (world) --world_reads;
                    seen[t].push_back(std::move(s));
                    reads[t] += 1;
                }
            } catch (const std::exception& e) {
                errors[t] = e.what();
                failed = true;
            }
        });
    }
    const auto readers_moved_on = [&] {
        std::vector<uint64_t> at;
        for (auto& r : reads) at.push_back(r.load());
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (size_t t = 0; t < reads.size(); ++t)
            while (reads[t].load() < at[t] + 2 && !failed.load() && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
    };
    // Most changes wait until each reader has read twice after the one before, so that the reads
    // meet that state and overlap the next change. Every third comes right after the one before,
    // with no read of the whole world between them (the other reads go on): the world's reply
    // that the first prepared must not outlive the second.
    size_t waited = 1;  // and the last state
    for (size_t k = 1; k < states && !failed.load(); ++k) {
        const bool follows = k % 3 == 2;
        if (!follows) {
            readers_moved_on();
            ++waited;
        }
        if (k % 3 == 1 && k + 1 < states) {
            world_held = true;
            while (world_reads.load() > 0 && !failed.load()) std::this_thread::yield();
        }
        begun = k;
        changes[k - 1]();
        committed = k;
        expect_now(k);
        if (follows) world_held = false;
    }
    readers_moved_on();
    done = true;
    for (std::thread& t : readers) t.join();
    for (size_t t = 0; t < errors.size(); ++t) ASSERT_EQ(errors[t], "") << "reader " << t;

    for (size_t t = 0; t < seen.size(); ++t) {
        size_t at = 0, met = 0;
        for (const Seen& s : seen[t]) {
            size_t k = std::max(at, s.committed);
            while (k <= s.begun && expected[s.read][k] != s.text) ++k;
            ASSERT_LE(k, s.begun) << "reader " << t << ": " << kReads[s.read] << " between states " << s.committed << " and "
                                  << s.begun << " (reader at " << at << ") is none of theirs: " << s.text.substr(0, 300);
            met += k != at || &s == &seen[t].front();
            at = k;
        }
        EXPECT_GE(met, waited) << "reader " << t;
    }
    // After the last change, the same to the byte as a state opened afresh.
    for (size_t r = 0; r < kReadCount; ++r) EXPECT_EQ(reply_text(*lb.state, kReads[r]), expected[r][states - 1]) << kReads[r];
    // Nor did any layout find its pieces or ranking other than the changes should leave them.
    EXPECT_EQ(log_index_holder(*lb.state)->index.map_layout_counts().repairs, 0u);
}

}  // namespace
}  // namespace vantrel::requests
