/*
 * Checks that splitting work over threads changes neither its results nor its errors. The early
 * tests pin how a pass is divided and what map_items promises about threads, item errors, progress
 * and faults; the later ones hold the event passes for preparing, author checking and parsing to
 * the same standard. ForcedProcessorCount steers them: it overrides the processor count for its
 * scope, so it has to be alive while the pass runs. The event tests run the same input under a
 * count of 1 (sequential) and 8 (threaded) and expect one answer from both.
 */
#include "projection/parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "projection/tests/projection_support.h"
#include "store/meta.h"
#include "testing/outcome.h"

namespace vantrel::projection {
namespace {

using namespace testing;

TEST(PassPlan, DecidesThreadsAndChunks) {
    struct Case {
        size_t n;
        std::optional<unsigned> processors;
        bool parallel;
        size_t chunk;
        size_t workers;
    };
    // The rows fit one rule: under 512 items, or with one or an unknown number of processors,
    // nothing is threaded. Otherwise the chunk is n / (4 * processors), but at least 256, and the
    // workers are n / chunk rounded up. For 1000 items on 8 processors, 1000 / 32 gives 31, which
    // is raised to 256, so 4 workers run and the last has 232 items.
    const Case cases[] = {
        {511, 8u, false, 0, 0},       {512, 8u, true, 256, 2},  {512, 2u, true, 256, 2},
        {10000, 4u, true, 625, 16},   {10000, 1u, false, 0, 0}, {10000, std::nullopt, false, 0, 0},
        {100000, 8u, true, 3125, 32}, {1000, 8u, true, 256, 4}, {0, 8u, false, 0, 0},
    };
    for (const Case& c : cases) {
        const PassPlan plan = plan_pass(c.n, c.processors);
        EXPECT_EQ(plan.parallel, c.parallel) << c.n;
        EXPECT_EQ(plan.chunk_size, c.chunk) << c.n;
        EXPECT_EQ(plan.workers, c.workers) << c.n;
    }
}

TEST(ProcessorCount, ForcedCountWinsAndEndsWithItsScope) {
    const std::optional<unsigned> system = available_processors();
    ASSERT_TRUE(system.has_value());
    {
        ForcedProcessorCount forced(3u);
        EXPECT_EQ(available_processors(), 3u);
    }
    {
        // Forcing "unknown" has to differ from not forcing at all: the override must yield nullopt
        // here and not fall back to the system's count.
        ForcedProcessorCount unknown(std::nullopt);
        EXPECT_EQ(available_processors(), std::nullopt);
    }
    EXPECT_EQ(available_processors(), system);
}

// Which threads ran the items of a pass.
std::set<std::thread::id> threads_used(size_t n, std::optional<unsigned> processors) {
    ForcedProcessorCount forced(processors);
    std::vector<int> items(n, 1);
    // The item function may run on several workers at once, so the set needs the lock. It is
    // returned without one, which relies on map_items coming back only after its workers are
    // finished.
    std::mutex mutex;
    std::set<std::thread::id> ids;
    map_items(items, [&](int) {
        std::lock_guard<std::mutex> lock(mutex);
        ids.insert(std::this_thread::get_id());
        return 0;
    });
    return ids;
}

TEST(Pass, RunsOnTheCallerBelowTheThresholdOrOnOneProcessor) {
    const std::set<std::thread::id> self{std::this_thread::get_id()};
    EXPECT_EQ(threads_used(511, 8u), self);
    EXPECT_EQ(threads_used(5000, 1u), self);
    EXPECT_EQ(threads_used(5000, std::nullopt), self);
}

TEST(Pass, StartsOneWorkerPerChunk) {
    const std::set<std::thread::id> two = threads_used(512, 8u);
    EXPECT_EQ(two.size(), 2u);
    EXPECT_FALSE(two.count(std::this_thread::get_id()));
    // 10 000 items on 4 processors: chunks of 625, 16 workers. Thread ids may be reused once a
    // worker has ended, so only an upper bound holds.
    const std::set<std::thread::id> many = threads_used(10000, 4u);
    EXPECT_GE(many.size(), 1u);
    EXPECT_LE(many.size(), 16u);
    EXPECT_FALSE(many.count(std::this_thread::get_id()));
}

TEST(Pass, ThreadedResultsEqualSequentialOnesItemForItem) {
    std::vector<int> items(3001);
    for (size_t i = 0; i < items.size(); ++i) items[i] = static_cast<int>(i);
    auto work = [](int v) {
        // An Error belongs to the item that raised it: it lands in that item's result and the pass
        // goes on. Other exception types abort the pass, as the fault tests below show.
        if (v % 97 == 0) throw Error("bad item " + std::to_string(v));
        return v * 3 + 1;
    };
    auto run = [&](unsigned processors) {
        ForcedProcessorCount forced(processors);
        return map_items(items, work);
    };
    const auto one = run(1);
    const auto eight = run(8);
    ASSERT_EQ(one.size(), items.size());
    ASSERT_EQ(eight.size(), items.size());
    size_t errors = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(one[i].value, eight[i].value) << i;
        // Must be an ASSERT: the branch below dereferences both errors after testing only the
        // sequential one.
        ASSERT_EQ(one[i].error.has_value(), eight[i].error.has_value()) << i;
        if (one[i].error) {
            ++errors;
            EXPECT_EQ(std::string(one[i].error->what()), "bad item " + std::to_string(i));
            EXPECT_EQ(std::string(eight[i].error->what()), one[i].error->what());
        } else {
            EXPECT_EQ(*one[i].value, static_cast<int>(i) * 3 + 1);
        }
    }
    // 97 * 30 = 2910 is the last multiple within 0..3000, and 0 counts too, hence 31.
    EXPECT_EQ(errors, 31u);  // 0, 97, ..., 2910
}

TEST(Pass, SequentialProgressIsZeroThenAll) {
    ForcedProcessorCount forced(1u);
    // 600 items are enough for threads, so it is the single processor that makes this pass
    // sequential.
    std::vector<int> items(600, 0);
    std::vector<uint64_t> seen;
    map_items(
        items, [](int v) { return v; }, [&](uint64_t done) { seen.push_back(done); });
    EXPECT_EQ(seen, (std::vector<uint64_t>{0, 600}));
}

TEST(Pass, ThreadedProgressMovesInChunksAndEndsWithOneReportOfAll) {
    ForcedProcessorCount forced(2u);
    std::vector<int> items(1024, 0);  // 2 processors: chunk 256, 4 workers
    // Filled without a lock, so the progress callback must not be called from two threads at once.
    std::vector<uint64_t> seen;
    map_items(
        items,
        [](int v) {
            // Makes a chunk last at least 256 * 400 us, about 102 ms, so that progress can be
            // observed while workers are still busy.
            std::this_thread::sleep_for(std::chrono::microseconds(400));
            return v;
        },
        [&](uint64_t done) { seen.push_back(done); });
    ASSERT_GE(seen.size(), 2u);  // about 100 ms of work: sampled more than once
    EXPECT_EQ(seen.back(), 1024u);
    // A progress sample that already sees all items done must not be followed by a second report
    // of 1024.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1024u), 1);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    // Holds for the last chunk too, because 1024 is exactly 4 * 256; an item count that leaves a
    // short chunk would break this check.
    for (uint64_t s : seen) EXPECT_EQ(s % 256, 0u) << s;
}

TEST(Pass, AWorkerFaultIsRethrownAfterAllWorkersEnded) {
    ForcedProcessorCount forced(8u);
    std::vector<int> items(4096);
    for (size_t i = 0; i < items.size(); ++i) items[i] = static_cast<int>(i);
    std::atomic<int> done{0};
    auto faulty = [&](int v) {
        // Deliberately not an Error, so it counts as a fault of the pass and not as the result of
        // item 3000.
        if (v == 3000) throw std::logic_error("broken invariant");
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        ++done;
        return v;
    };
    try {
        map_items(items, faulty);
        FAIL() << "no fault came back";
    } catch (const Error&) {
        FAIL() << "a fault became an item error";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "broken invariant");
    }
    // Every other chunk ran to its end before the fault was passed on; the faulty chunk stopped.
    const int before = done.load();
    // A worker still running after the rethrow would raise the counter during this pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(done.load(), before);
    // With chunks of 256, item 3000 lies in 2816..3071, so 72 items (3000 to 3071) are never
    // counted and 4024 are. The bound of 3968 leaves some room.
    EXPECT_GE(before, 4096 - 128);
}

TEST(Pass, AFaultOnTheCallingThreadPropagatesToo) {
    ForcedProcessorCount forced(1u);
    std::vector<int> items(10, 0);
    // The explicit int return type is needed: a body that only throws would be deduced as void.
    EXPECT_THROW(map_items(items, [](int) -> int { throw std::logic_error("x"); }), std::logic_error);
}

// ---- The passes over events ----------------------------------------------------------------

std::vector<store::PreparedEvent> chain(Author& author, size_t n) {
    std::vector<store::PreparedEvent> out;
    out.reserve(n);
    // Each event gets a fresh random id, so the n events concern n different records.
    for (size_t i = 0; i < n; ++i)
        out.push_back(author.make(Uuid::random_v4(), store::EventType::QsoCreated, store::Change::put(qso())));
    return out;
}

TEST(EventPasses, PrepareGivesTheStoredTextAndItsDigest) {
    Author a = author_a();
    std::vector<store::PreparedEvent> prepared = chain(a, 600);
    std::vector<store::SignedEvent> events;
    // Only the bare events are handed on, so the pass has to work out text and digest itself; the
    // prepared ones serve as the expected values.
    for (const store::PreparedEvent& p : prepared) events.push_back(p.event);
    for (unsigned processors : {1u, 8u}) {
        ForcedProcessorCount forced(processors);
        const auto results = run_parallel_pass_prepare(events, {});
        ASSERT_EQ(results.size(), events.size());
        for (size_t i = 0; i < results.size(); ++i) {
            ASSERT_TRUE(results[i].ok());
            EXPECT_EQ(results[i].value->json, prepared[i].json);
            EXPECT_EQ(results[i].value->digest, prepared[i].digest);
        }
    }
}

TEST(EventPasses, AuthorCheckGivesEachEventsOwnVerdict) {
    Author a = author_a();
    Author b = author_b();  // no grant
    std::vector<store::PreparedEvent> events = chain(a, 700);
    // With 8 processors the chunks start at 0, 256 and 512, so events 5 and 650 fall to different
    // workers and a verdict stored at the wrong index would show.
    events[5] = b.make(Uuid::random_v4(), store::EventType::QsoCreated, store::Change::put(qso()));
    // Always a real change: '0' becomes '1' and anything else becomes '0'. The length stays the
    // same.
    events[650].event.signature[10] = events[650].event.signature[10] == '0' ? '1' : '0';
    const store::DeviceMap devices{{a.id, a.device()}};
    const store::Context context{kCollection, crypto::public_key_of_secret(std::string(64, '1'))};
    for (unsigned processors : {1u, 8u}) {
        ForcedProcessorCount forced(processors);
        const auto checked = run_parallel_pass_ingest(events, devices, context, false, {});
        ASSERT_EQ(checked.size(), events.size());
        for (size_t i = 0; i < checked.size(); ++i) {
            if (i == 5) {
                ASSERT_TRUE(checked[i]);
                EXPECT_STREQ(checked[i]->what(), "event author not authorized");
            } else if (i == 650) {
                ASSERT_TRUE(checked[i]);
                // rfind from position 0 is a prefix test, so the detail after "signature error" is
                // left open.
                EXPECT_EQ(std::string(checked[i]->what()).rfind("signature error", 0), 0u) << checked[i]->what();
            } else {
                // An empty entry means the event was accepted. The streamed what() is evaluated
                // only when the expectation fails, so an empty entry is not dereferenced.
                EXPECT_FALSE(checked[i]) << i << ": " << checked[i]->what();
            }
        }
        // Trusted: the signature is not looked at, the grant still is.
        const auto trusted = run_parallel_pass_ingest(events, devices, context, true, {});
        EXPECT_TRUE(trusted[5]);
        EXPECT_FALSE(trusted[650]);
    }
}

TEST(EventPasses, ParseReadsTheWholeTableInIdOrder) {
    Logbook book;
    Author a = author_a();
    std::vector<store::PreparedEvent> events = chain(a, 520);
    store::Transaction tx(book.db, store::Transaction::Begin::Immediate);
    for (const store::PreparedEvent& p : events) book.put_event(hex(p), p.json);
    tx.commit();
    std::vector<std::string> ids;
    for (const store::PreparedEvent& p : events) ids.push_back(hex(p));
    // Sorting the hex strings gives the same order as comparing the id bytes, since the ids have
    // equal length. The rows went in unsorted, so insertion order would not pass for id order.
    std::sort(ids.begin(), ids.end());

    for (unsigned processors : {1u, 8u}) {
        ForcedProcessorCount forced(processors);
        const std::vector<store::SignedEvent> parsed = parse_events_parallel(book.db);
        ASSERT_EQ(parsed.size(), ids.size());
        // The id is the event's digest, so this one comparison checks both the content and the
        // position.
        for (size_t i = 0; i < parsed.size(); ++i) EXPECT_EQ(store::event_digest(parsed[i]), ids[i]);
    }

    // One text that does not decode fails the whole read with the reader's message.
    book.db.exec("UPDATE events SET json='{\"body\":1}' WHERE id=x'" + ids[300] + "'");
    // The expected message comes from the reader itself, and the check against "ok" makes sure
    // this text really fails to decode.
    const std::string expected = outcome([] { store::read_signed_event_json("{\"body\":1}"); });
    ASSERT_NE(expected, "ok");
    for (unsigned processors : {1u, 8u}) {
        ForcedProcessorCount forced(processors);
        EXPECT_EQ(outcome([&] { parse_events_parallel(book.db); }), expected);
    }

    // Of two bad texts, the one first in id order is reported, wherever the table holds it.
    const std::string early = hex(events[10]), late = hex(events[500]);
    book.db.exec("UPDATE events SET json='{\"body\":1}' WHERE id=x'" + ids[300] + "'");
    book.db.exec("UPDATE events SET json='[' WHERE id=x'" + early + "'");
    book.db.exec("UPDATE events SET json='{}' WHERE id=x'" + late + "'");
    const std::string lowest = std::min({ids[300], early, late});
    // The order of the tests matters if ids[300] happens to be early or late: the later UPDATE has
    // then replaced its text, and testing those two first picks what the row really holds.
    const std::string text = lowest == early ? "[" : lowest == late ? "{}" : "{\"body\":1}";
    const std::string first = outcome([&] { store::read_signed_event_json(text); });
    for (unsigned processors : {1u, 8u}) {
        ForcedProcessorCount forced(processors);
        // Under 8 processors a later chunk may hit its bad row sooner in time; the failure with
        // the lowest id must still be the one reported.
        EXPECT_EQ(outcome([&] { parse_events_parallel(book.db); }), first);
    }
}

}  // namespace
}  // namespace vantrel::projection
