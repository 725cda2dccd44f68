// Synchronisation and the session server between real stores over loopback TCP: convergence,
// revocations met in a session, grants of another authority, hostile servers, the pairing roles
// and the limits applied to what a peer sends.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sqlite3.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "crypto/hash.h"
#include "crypto/keys.h"
#include "crypto/memory_storage.h"
#include "crypto/sign.h"
#include "crypto/spake2.h"
#include "base/error.h"
#include "base/language.h"
#include "model/qso.h"
#include "network/code_pairing.h"
#include "network/server.h"
#include "network/sync.h"
#include "network/tests/two_profiles.h"
#include "projection/local_changes.h"
#include "projection/port.h"
#include "projection/sync_support.h"
#include "store/bundle.h"
#include "store/device_keys.h"
#include "store/membership.h"
#include "store/meta.h"
#include "store/schema.h"
#include "store/tables.h"
#include "testing/outcome.h"
#include "testing/python.h"

namespace vantrel::network {
namespace {

using vantrel::testing::outcome_chain;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Returns the first column of the result as text and ignores other columns. The order is the
// statement's own, so a comparison that depends on order needs an ORDER BY in the SQL.
std::vector<std::string> rows(store::Store& s, const std::string& sql) {
    std::vector<std::string> out;
    store::Statement st = s.connection().prepare(sql);
    while (st.step()) out.push_back(st.text(0));
    return out;
}

// Adds to TwoProfiles what a synchronisation needs: SetUp shortens one session time and admits the
// second store to the first one's collection. Tests then fill the stores, start a server with
// serve_a and run the client on their own thread through sync_b.
class SyncTest : public TwoProfiles {
protected:
    SyncTest() : TwoProfiles("vantrel-sync-test-") {}

    void SetUp() override {
        TwoProfiles::SetUp();
        // The times are read, changed in one field and written back whole, so the other limits
        // stay as the base SetUp left them.
        SessionTimes t = session_times();
        t.slice = 100ms;
        set_session_times(t);
        admit(*b);
    }

    // Works in two steps on two stores. The device is enrolled in `*a`, which returns the grants,
    // and then the joiner saves the collection's context together with those grants. Tests also
    // use it for further profiles they create, so that these share the authority of `*a`.
    void admit(store::Store& joiner) {
        const auto grants = store::enroll_peer(*a, store::load_identity(joiner.connection()).device, std::nullopt);
        store::save_join(joiner, store::load_context(a->connection()), grants);
    }
    Uuid id_of(store::Store& s) { return store::load_identity(s.connection()).device.id; }

    // Appends n contacts in one call. They differ only in the call, prefix plus index, so "DL" and
    // 3 give DL0, DL1 and DL2. Tests rely on one event per contact: three contacts are expected to
    // yield three events.
    void add_contacts(store::Store& s, int n, const std::string& prefix) {
        std::vector<model::Qso> list;
        for (int i = 0; i < n; ++i) {
            model::Qso q;
            q.station_callsign = "SP1ABC";
            q.operator_ = "SP1ABC";
            q.call = prefix + std::to_string(i);
            q.start_utc = "2026-12-15T03:04:05Z";
            q.band = "20m";
            q.mode = "CW";
            list.push_back(std::move(q));
        }
        projection::append_events(s, std::move(list), {}, projection);
    }

    // Runs the client side on the calling thread and returns the agreed state hash. The server
    // must already have been started on the listener, because this call blocks until the session
    // ends. The client may be a store other than `*b`; the device expected at the address is in
    // each case that of `*a`.
    std::string sync_b(Listener& l, store::Store& client) {
        DirectTcpDialer dialer;
        return sync_with_peer(client, SyncAttempt{l.address(), id_of(*a)}, dialer);
    }

    // Servers started by the tests work on this object by reference from another thread, so it
    // belongs to the fixture and not to a helper's scope.
    RefusingPairingHost host;
};

TEST_F(SyncTest, TwoStoresComeIntoStepAndAcknowledge) {
    add_contacts(*a, 20, "DL");
    add_contacts(*b, 15, "OK");
    Listener l;
    auto served = serve_a(l, host);
    const std::string hash = sync_b(l, *b);
    // The server's future is taken before the tables are compared, so that its side of the session
    // has ended too. The text is the server's failure, empty when it had none.
    EXPECT_EQ(served.get(), "");
    EXPECT_EQ(hash, store::compute_state_hash(*a, projection));
    EXPECT_EQ(rows(*a, "SELECT lower(hex(id)) FROM events ORDER BY id"),
              rows(*b, "SELECT lower(hex(id)) FROM events ORDER BY id"));
    // 20 contacts from one side and 15 from the other, with no overlap in calls, make 35 views.
    EXPECT_EQ(rows(*a, "SELECT id FROM views").size(), 35u);
    for (store::Store* s : {&*a, &*b}) {
        const std::vector<PeerSync> acks = load_peer_sync(s->connection());
        ASSERT_EQ(acks.size(), 1u);
        EXPECT_EQ(acks[0].state_hash, hash);
        EXPECT_EQ(acks[0].device, id_of(s == &*a ? *b : *a));
        // Each side's own knowledge at the agreement.
        EXPECT_EQ(acks[0].confirmed, local_knowledge_vector(s->connection()));
        // A vector holds nothing beyond itself, so counting it against itself must give zero.
        EXPECT_EQ(count_known_events(acks[0].confirmed, acks[0].confirmed), 0u);
    }
    // Nothing new: the same hash again.
    auto again = serve_a(l, host);
    EXPECT_EQ(sync_b(l, *b), hash);
    EXPECT_EQ(again.get(), "");
}

// A logbook that another writer of its process holds: a short hold is waited for; one longer
// than the session can wait is named as a busy logbook on either side, never as a refusal.
TEST_F(SyncTest, ABusyLogbookIsWaitedForOrNamed) {
    add_contacts(*a, 5, "DL");
    // Takes the write lock of the logbook in `folder` from a second connection on its own thread,
    // and returns only once the lock is held. Without that wait the sync could slip in before the
    // holder. The caller has to join the returned thread, since destroying a joinable std::thread
    // ends the process.
    const auto hold = [this](const fs::path& folder, std::chrono::milliseconds how_long) {
        // Shared with the thread because this function can return while set_value is still
        // finishing there; a promise on this stack could be gone by then.
        auto held = std::make_shared<std::promise<void>>();
        std::future<void> ready = held->get_future();
        std::thread holder([this, folder, how_long, held] {
            store::Store s = store::open_store(folder, storage, projection);
            // Immediate takes SQLite's write lock at the start. A deferred transaction would take
            // none here, since nothing is written in it.
            store::Transaction tx(s.connection(), store::Transaction::Begin::Immediate);
            held->set_value();
            std::this_thread::sleep_for(how_long);
            tx.commit();
        });
        ready.wait();
        return holder;
    };
    const std::chrono::milliseconds wait = sync_write_wait();
    // The holds below are measured against this wait. A third of it, about 833 ms, ends in time;
    // the wait plus 1500 ms, 4 seconds in all, outlasts it.
    ASSERT_EQ(wait, 2500ms);
    {
        Listener l;
        auto served = serve_a(l, host);
        std::thread holder = hold(root / "a", wait / 3);
        EXPECT_EQ(outcome_chain([&] { sync_b(l, *b); }), "ok");
        EXPECT_EQ(served.get(), "");
        holder.join();
    }
    {
        Listener l;
        auto served = serve_a(l, host);
        std::thread holder = hold(root / "a", wait + 1500ms);
        EXPECT_EQ(outcome_chain([&] { sync_b(l, *b); }), "the other computer is importing a log; try again in a moment");
        // The two sides report the same cause differently: the server's own failure keeps SQLite's
        // words, while the client was given a sentence for its user.
        EXPECT_EQ(served.get(), "database is locked");
        holder.join();
    }
    {
        // The first sync already brought the two stores into step, so a new contact gives the
        // client something to write while its own logbook is held.
        add_contacts(*a, 1, "SP");
        Listener l;
        auto served = serve_a(l, host);
        std::thread holder = hold(root / "b", wait + 1500ms);
        EXPECT_EQ(outcome_chain([&] { sync_b(l, *b); }), "this logbook is busy writing (an import, say); try again in a moment");
        // Only the end of the server is awaited here. Its failure text is left open, because it
        // depends on how the client's departure reaches it.
        served.wait();
        holder.join();
    }
    // Once free, they come into step.
    Listener l;
    auto served = serve_a(l, host);
    EXPECT_EQ(sync_b(l, *b), store::compute_state_hash(*a, projection));
    EXPECT_EQ(served.get(), "");
}

TEST_F(SyncTest, RevokedClientStoresItsRevocation) {
    // The revocation is written to the server's store alone. The client still takes itself for a
    // member when it dials, and learns of it from the answer.
    store::revoke_device(*a, id_of(*b), projection);
    Listener l;
    auto served = serve_a(l, host);
    EXPECT_EQ(outcome_chain([&] { sync_b(l, *b); }), "device revoked");
    EXPECT_EQ(served.get(), "");
    const auto stored = store::get_revocation(b->connection(), id_of(*b));
    ASSERT_TRUE(stored);
    // Checked independently: signed by the collection authority.
    crypto::verify_record(*stored, store::load_context(b->connection()).authority, crypto::tag::kRevocation);
    // Later attempts stop at the own standing check, without dialling.
    EXPECT_EQ(outcome_chain([&] { sync_b(l, *b); }), "device revoked");
}

// A session pair on loopback: the accepting end and the dialling end.
std::pair<Session, Session> session_pair() {
    // The handshake needs both ends at work, so accepting runs on a second thread while this one
    // dials. The listener is declared before the future: should dialling throw, the future's
    // destructor waits for the accepting thread while the listener still exists. Session times are
    // read during this call, so a test that changes them must do so first.
    Listener l;
    auto accepted = std::async(std::launch::async, [&l] {
        return noise_accept(tcp_transport(::accept(l.fd, nullptr, nullptr), session_times().tcp_initial), std::string(64, '3'));
    });
    Session dialled = noise_initiate(dial_direct_tcp(l.address()), std::string(64, '4'), std::nullopt);
    return {accepted.get(), std::move(dialled)};
}

// Collects the whole log of a store as signed events. An empty inventory makes the plan cover
// everything, and batches are loaded until one says that no more follow; its events are added
// before that check, so the last batch is kept.
std::vector<store::SignedEvent> events_of(store::Store& s) {
    projection::Inventory nothing;
    projection::DeltaPlan plan = projection::collect_delta(s.connection(), nothing);
    std::vector<store::SignedEvent> out;
    for (;;) {
        projection::DeltaBatch batch = projection::load_events_json(plan, s.connection());
        for (auto& e : batch.bundle.events) out.push_back(std::move(e));
        if (!batch.more) return out;
    }
}

// Builds a delta that carries events and nothing else in its bundle. `more` promises a further
// delta, and the receiver goes on reading until one arrives without it.
Delta delta_of(std::vector<store::SignedEvent> events, bool more) {
    Delta d;
    d.bundle.events = std::move(events);
    d.more = more;
    return d;
}

// The three events of one device form a chain in which an event names its predecessor. The first
// message brings the third and second, which cannot be applied yet; the second message brings the
// first, and then all three must be stored.
TEST_F(SyncTest, EventsWaitForTheBatchThatCarriesTheirPredecessor) {
    add_contacts(*b, 3, "OK");
    const std::vector<store::SignedEvent> e = events_of(*b);
    ASSERT_EQ(e.size(), 3u);
    const size_t before = rows(*a, "SELECT lower(hex(id)) FROM events").size();
    {
        auto [receiver, sender] = session_pair();
        // Both messages are written before the receiver starts, on the same thread. That works
        // because they are small enough for the socket's buffers; the tests with large batches
        // write from a thread of their own.
        write_message(sender, delta_of({e[2], e[1]}, true));
        write_message(sender, delta_of({e[0]}, false));
        EXPECT_EQ(outcome_chain([&] { receive_deltas(receiver, *a, projection); }), "ok");
        EXPECT_EQ(rows(*a, "SELECT lower(hex(id)) FROM events").size(), before + 3);
    }
    // The predecessor never comes: the call asks for a complete sync.
    store::Store c = store::create_profile(root / "c", "C", false, storage);
    // The new store joins the same collection, so what stops the receive below is the missing
    // event and not an unknown authority.
    admit(c);
    {
        auto [receiver, sender] = session_pair();
        write_message(sender, delta_of({e[1], e[2]}, true));
        // An empty last delta ends the stream. Until then the gap could still be filled, so this
        // is the point where the waiting events turn into a failure, and none of them may be
        // stored.
        write_message(sender, delta_of({}, false));
        EXPECT_EQ(outcome_chain([&] { receive_deltas(receiver, c, projection); }), "missing previous event; retry complete sync");
        EXPECT_TRUE(rows(c, "SELECT lower(hex(id)) FROM events").empty());
        {
            auto [receiver2, sender2] = session_pair();
            // A message of another kind in place of a delta ends the receive at once.
            write_message(sender2, Ack{"x"});
            EXPECT_EQ(outcome_chain([&] { receive_deltas(receiver2, c, projection); }), "expected peer delta");
        }
    }
}

TEST_F(SyncTest, HeldBackEventsStayUnderOneMessage) {
    // A sender that leaves out the first event of a long chain: what waits for it is bounded.
    add_contacts(*b, 20000, "OK");
    std::vector<store::SignedEvent> e = events_of(*b);
    // With the chain's first event gone, the other 19999 can only wait. They go out in five
    // messages, four of 4000 and one of 3999.
    e.erase(e.begin());
    auto [receiver, sender] = session_pair();
    auto writing = std::async(std::launch::async, [&, &sender = sender] {
        try {
            // Each message promises more, so the receiver is never told that the stream has ended.
            // Its failure therefore has to come from the bound on what it holds back.
            for (size_t at = 0; at < e.size(); at += 4000)
                write_message(
                    sender,
                    delta_of(std::vector<store::SignedEvent>(e.begin() + at, e.begin() + std::min(e.size(), at + 4000)), true));
        } catch (const Error&) {
        }
    });
    EXPECT_EQ(outcome_chain([&] { receive_deltas(receiver, *a, projection); }), "missing previous event; retry complete sync");
    // Closing the receiving end wakes a writer that is blocked on full socket buffers. Without it,
    // the get below could wait until the session's deadline.
    receiver.transport.reset();
    writing.get();
}

// The bytes that passed a session's transport, for a test to wait on.
struct Passed {
    // Guards `bytes`, which session threads add to while a test reads it. A test may also wait on
    // `changed` with this lock, as long as its condition reads `bytes` directly: now() would lock
    // the same mutex again.
    std::mutex lock;
    std::condition_variable changed;
    size_t bytes = 0;
    void add(size_t n) {
        {
            const std::lock_guard<std::mutex> hold(lock);
            bytes += n;
        }
        changed.notify_all();
    }
    size_t now() {
        const std::lock_guard<std::mutex> hold(lock);
        return bytes;
    }
};

// Wraps a session's transport and adds up what went through, in both directions, after the inner
// call has returned. A read or write that throws counts nothing. The counter is held by reference,
// so it has to live as long as the session is in use.
class CountingTransport final : public Transport {
public:
    CountingTransport(std::unique_ptr<Transport> inner, Passed& passed) : inner_(std::move(inner)), passed_(passed) {}
    size_t read(uint8_t* buffer, size_t size) override {
        const size_t n = inner_->read(buffer, size);
        passed_.add(n);
        return n;
    }
    size_t write(const uint8_t* bytes, size_t size) override {
        const size_t n = inner_->write(bytes, size);
        passed_.add(n);
        return n;
    }
    void extend_deadline(Clock::time_point instant) override { inner_->extend_deadline(instant); }
    // Passed on explicitly because the base class has a default for it: FirstWriteHeld below
    // compiles without an override. A wrapper that left it out would not stop the inner transport,
    // and a read waiting there would go on.
    void stop_reading() noexcept override { inner_->stop_reading(); }

private:
    std::unique_ptr<Transport> inner_;
    Passed& passed_;
};

// The real projection, with a step of the test's own before each batch it is handed (as texts
// and digests already made, or not).
class StepBeforeBatch final : public store::ProjectionPort {
public:
    // The step runs on whichever thread hands over the batch, before the real projection sees it.
    // A step that waits delays the batch, and a step that throws fails it with nothing applied.
    explicit StepBeforeBatch(std::function<void()> step) : step_(std::move(step)) {}
    void rebuild_projection(store::Connection& c, const store::Context& context) override {
        real_.rebuild_projection(c, context);
    }
    store::IngestOutcome prepare_events(store::Connection& c, const store::Context& context,
                                        std::vector<store::SignedEvent> events, bool trusted, bool force_rebuild,
                                        const store::Progress& progress) override {
        // The step stands in both entry points because a batch may come through either. The real
        // projection calls its own methods and not these, so one batch handed over runs the step
        // once.
        step_();
        return real_.prepare_events(c, context, std::move(events), trusted, force_rebuild, progress);
    }
    store::IngestOutcome ingest_events(store::Connection& c, const store::Context& context,
                                       std::vector<store::PreparedEvent> prepared, bool trusted, bool force_rebuild,
                                       const store::Progress& progress) override {
        step_();
        return real_.ingest_events(c, context, std::move(prepared), trusted, force_rebuild, progress);
    }
    std::optional<store::DeviceHead> device_head(store::Connection& c, const Uuid& device) override {
        return real_.device_head(c, device);
    }
    uint64_t purge_erased_records(store::Connection& c) override { return real_.purge_erased_records(c); }
    void bump_views_version(store::Connection& c) override { real_.bump_views_version(c); }

private:
    std::function<void()> step_;
    projection::Projection real_;
};

// Shows that reading runs ahead of applying. The step before the first batch waits until the
// second has also come off the wire; a receiver that read and applied in turn would leave that
// wait to time out.
TEST_F(SyncTest, TheNextBatchIsTakenOffTheWireWhileOneIsApplied) {
    add_contacts(*b, 3, "OK");
    const std::vector<store::SignedEvent> e = events_of(*b);
    const size_t before = rows(*a, "SELECT lower(hex(id)) FROM events").size();
    auto [receiver, sender] = session_pair();
    Passed sent, taken;
    // The counters are put in after the handshake, so both start from zero and cover the same
    // messages. They can therefore be compared for equality.
    sender.transport = std::make_unique<CountingTransport>(std::move(sender.transport), sent);
    receiver.transport = std::make_unique<CountingTransport>(std::move(receiver.transport), taken);
    // Both messages are written before the receive begins, so the sent total is final by the time
    // the step compares against it.
    write_message(sender, delta_of({e[0]}, true));
    write_message(sender, delta_of({e[1], e[2]}, false));
    // Each batch waits, before it is applied, for all that was sent to have been read.
    std::vector<bool> all_read;
    StepBeforeBatch held([&] {
        std::unique_lock<std::mutex> hold(taken.lock);
        // The wait gives up taken.lock while it sleeps, which lets the reading thread add to the
        // count. If 30 seconds pass without the totals meeting, it pushes false and the batch goes
        // on, so a failure shows as a wrong value and not as a hang.
        all_read.push_back(taken.changed.wait_for(hold, 30s, [&] { return taken.bytes == sent.now(); }));
    });
    EXPECT_EQ(outcome_chain([&] { receive_deltas(receiver, *a, held); }), "ok");
    // One entry per batch: two batches were handed over, and both found everything already read.
    EXPECT_EQ(all_read, (std::vector<bool>{true, true}));
    EXPECT_EQ(rows(*a, "SELECT lower(hex(id)) FROM events").size(), before + 3);
}

// Signatures are checked as a batch is read, on several threads for a large one; a bad one is
// still refused by the batch's transaction, in the words applying the batch gives.
TEST_F(SyncTest, SignaturesCheckedAheadAreRefusedAsTheBatchWouldBe) {
    add_contacts(*b, 600, "OK");
    const std::vector<store::SignedEvent> good = events_of(*b);
    // Runs once untouched and once with event 300 of 600 altered, well inside the batch. The
    // untouched run guards against a check that refuses everything.
    for (const std::optional<size_t> tampered : {std::optional<size_t>{}, std::optional<size_t>{300}}) {
        std::vector<store::SignedEvent> e = good;
        if (tampered) {
            std::string& signature = e[*tampered].signature;
            // Swaps the first character for another digit, so the signature keeps its length and
            // its form and fails only when it is verified.
            signature[0] = signature[0] == '0' ? '1' : '0';
        }
        const std::string name = tampered ? "tampered" : "good";
        store::Store c = store::create_profile(root / ("applied-" + name), "C", false, storage);
        store::Store d = store::create_profile(root / ("received-" + name), "D", false, storage);
        admit(c);
        admit(d);
        store::Bundle bundle;
        bundle.events = e;
        // The outcome of applying the bundle directly is the reference. The receive below must
        // give the same words and leave the same events stored, whatever they are for the altered
        // batch.
        const std::string applied = outcome_chain([&] { store::apply_bundle(c, bundle, projection, store::Progress{}); });
        auto [receiver, sender] = session_pair();
        write_message(sender, delta_of(e, false));
        EXPECT_EQ(outcome_chain([&] { receive_deltas(receiver, d, projection); }), applied);
        EXPECT_EQ(rows(d, "SELECT lower(hex(id)) FROM events"), rows(c, "SELECT lower(hex(id)) FROM events"));
        // Ties the reference itself to the case; otherwise two stores that both refused the good
        // batch would count as agreeing.
        EXPECT_EQ(applied == "ok", !tampered);
    }
}

TEST_F(SyncTest, ABatchThatFailsEndsTheReceiveWhileThePeerSaysNothingMore) {
    add_contacts(*b, 2, "OK");
    const std::vector<store::SignedEvent> e = events_of(*b);
    const size_t before = rows(*a, "SELECT lower(hex(id)) FROM events").size();
    SessionTimes t = session_times();
    // Puts the session's deadline far beyond the 300 seconds allowed below, so a receive that
    // merely waited for it would fail the test. It has to be set before the sessions are made.
    t.step_extension = 600s;
    set_session_times(t);
    auto [receiver, sender] = session_pair();
    // The peer sends one batch, promises more and then keeps its end open in silence: the read
    // waiting for that next batch must not hold the failure back until the session's deadline.
    write_message(sender, delta_of({e[0]}, true));
    // Throws before the real projection is reached, which stands for a store that cannot take the
    // batch.
    StepBeforeBatch refusing([] { throw Error("the store refused the batch"); });
    const auto start = Clock::now();
    EXPECT_EQ(outcome_chain([&] { receive_deltas(receiver, *a, refusing); }), "the store refused the batch");
    EXPECT_LT(Clock::now() - start, 300s);
    EXPECT_EQ(rows(*a, "SELECT lower(hex(id)) FROM events").size(), before);
    // The session still writes: the answering side tells its peer why it stopped.
    write_message(receiver, ErrorMessage{std::string(kDiskFullText)});
    EXPECT_EQ(outcome_chain([&] { read_message(sender); }), peer_disk_full_text());
}

// A large receive leaves the write-ahead log empty, as an import does; a small one leaves it to
// SQLite's own checkpoints. What counts is the events received, stored before or not.
TEST_F(SyncTest, ALargeReceiveEndsWithAnEmptyWriteAheadLog) {
    add_contacts(*b, 500, "OK");
    const std::vector<store::SignedEvent> e = events_of(*b);
    const fs::path log = root / "a" / (std::string(store::kDatabaseFile) + "-wal");
    // The first run sends the 500 events once. The second repeats the same message as often as 500
    // goes into the threshold; a threshold of 10000, say, would take 20 sends. The repeats store
    // nothing new, which shows that received events are counted and not added ones.
    for (const size_t sends : {size_t{1}, kCheckpointAfterEvents / e.size()}) {
        SCOPED_TRACE(sends);
        auto [receiver, sender] = session_pair();
        // Many repeats can exceed what the socket buffers hold, so they are written from another
        // thread while this one receives.
        auto sent = std::async(std::launch::async, [&, &sender = sender] {
            for (size_t i = 0; i < sends; ++i) write_message(sender, delta_of(e, i + 1 < sends));
        });
        EXPECT_EQ(outcome_chain([&] { receive_deltas(receiver, *a, projection); }), "ok");
        sent.get();
        // The fixture's own connection stays open, so SQLite does not delete the log file as it
        // would when the last connection closes. An emptied log is therefore seen as a file of
        // size zero.
        EXPECT_EQ(fs::file_size(log) == 0, sends * e.size() >= kCheckpointAfterEvents);
    }
    // The repeated sends must not have left duplicates: the receiver ends with as many events as
    // the sender has.
    EXPECT_EQ(rows(*a, "SELECT lower(hex(id)) FROM events").size(), rows(*b, "SELECT lower(hex(id)) FROM events").size());
}

// Counts the event texts a connection reads for a delta, whichever thread reads them.
class EventReads {
public:
    // SQLite reports a row event whenever a statement on this connection yields a row. A
    // connection keeps one trace callback, so a second EventReads on it would displace the first.
    // The callback holds `this`, hence the deleted copies and the destructor that takes it out
    // again.
    explicit EventReads(store::Connection& c) : db_(c.raw()) { sqlite3_trace_v2(db_, SQLITE_TRACE_ROW, &EventReads::row, this); }
    ~EventReads() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
    EventReads(const EventReads&) = delete;
    EventReads& operator=(const EventReads&) = delete;
    // Returns true once at least n texts have been read, counted from construction, and false when
    // the limit passes first.
    bool wait_for(size_t n, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, limit, [&] { return count_ >= n; });
    }
    size_t now() {
        const std::lock_guard<std::mutex> hold(lock_);
        return count_;
    }

private:
    static int row(unsigned, void* self, void* statement, void*) {
        // sqlite3_sql gives the text with its placeholders, not the bound values, so one prefix
        // matches the query for whichever event. It has to agree with the query that
        // load_events_json runs: if that wording changes, nothing is counted and the waits time
        // out.
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        if (sql && std::string_view(sql).starts_with("SELECT json FROM events WHERE id=")) {
            auto* reads = static_cast<EventReads*>(self);
            {
                // The callback runs on the thread that steps the statement, which may not be the
                // one waiting, so the count changes under the lock.
                const std::lock_guard<std::mutex> hold(reads->lock_);
                ++reads->count_;
            }
            reads->changed_.notify_all();
        }
        return 0;
    }
    sqlite3* db_;
    std::mutex lock_;
    std::condition_variable changed_;
    size_t count_ = 0;
};

// Runs `on_first` inside the first write, before it goes on.
class FirstWriteHeld final : public Transport {
public:
    FirstWriteHeld(std::unique_ptr<Transport> inner, std::function<void()> on_first)
        : inner_(std::move(inner)), on_first_(std::move(on_first)) {}
    size_t read(uint8_t* buffer, size_t size) override { return inner_->read(buffer, size); }
    size_t write(const uint8_t* bytes, size_t size) override {
        // The member is emptied before the function runs, so later writes go straight through, and
        // so does a write after a hook that threw.
        if (on_first_) std::exchange(on_first_, nullptr)();
        return inner_->write(bytes, size);
    }
    void extend_deadline(Clock::time_point instant) override { inner_->extend_deadline(instant); }

private:
    std::unique_ptr<Transport> inner_;
    std::function<void()> on_first_;
};

// A plan of two batches of one stored event's text, `first` of them filling the first.
projection::DeltaPlan two_batches_of(store::Store& s, size_t& first) {
    // The store must hold at least one event, otherwise at(0) throws. The same text is then used
    // throughout, so batches fill up evenly and their sizes can be foretold.
    const std::string digest = rows(s, "SELECT lower(hex(id)) FROM events ORDER BY id LIMIT 1").at(0);
    projection::DeltaPlan probe;
    // A plan far larger than one batch is loaded once just to see how many copies of this text
    // fit. With 1000 fitting, the real plan gets 1500 digests and splits into 1000 and 500.
    probe.digests.assign(100000, digest);
    first = projection::load_events_json(probe, s.connection()).bundle.events.size();
    projection::DeltaPlan plan;
    plan.digests.assign(first + first / 2, digest);
    return plan;
}

// What a peer took off the wire: the events of each delta until the last.
std::future<std::vector<size_t>> drain_deltas(Session& peer) {
    // Reads on its own thread so that the sender is not blocked by full buffers. The session is
    // captured by reference and must outlive the future. A message other than a delta makes
    // std::get throw, which surfaces when the result is taken.
    return std::async(std::launch::async, [&peer] {
        std::vector<size_t> batches;
        for (;;) {
            Message m = read_message(peer);
            const Delta& d = std::get<Delta>(m);
            batches.push_back(d.bundle.events.size());
            if (!d.more) return batches;
        }
    });
}

TEST_F(SyncTest, TheNextBatchIsReadAndEncodedWhileOneIsWritten) {
    add_contacts(*b, 1, "OK");
    size_t first = 0;
    projection::DeltaPlan plan = two_batches_of(*b, first);
    const size_t total = plan.digests.size();
    auto [receiver, sender] = session_pair();
    // Created after two_batches_of, whose trial load reads events through the same connection and
    // would otherwise be counted as well.
    EventReads reads(b->connection());
    // The first batch's write waits until every event of the second has been read from the store.
    std::optional<bool> read_meanwhile;
    // The hook sits inside the first write and waits for the second batch's reads. A sender that
    // read a batch only after writing the one before would stop at `first`, and the wait would
    // return false after 30 seconds. An empty optional would mean that nothing was written.
    sender.transport =
        std::make_unique<FirstWriteHeld>(std::move(sender.transport), [&] { read_meanwhile = reads.wait_for(total, 30s); });
    auto drained = drain_deltas(receiver);
    EXPECT_EQ(outcome_chain([&] { send_planned_deltas(sender, *b, std::move(plan)); }), "ok");
    EXPECT_EQ(read_meanwhile, std::optional<bool>(true));
    EXPECT_EQ(drained.get(), (std::vector<size_t>{first, total - first}));
    // Exactly as many reads as planned digests: preparing ahead must not load a text twice.
    EXPECT_EQ(reads.now(), total);
}

// Whatever ends a send early, it ends with that failure and leaves the session to the caller.
TEST_F(SyncTest, ASendThatFailsEndsWithItsFailureAndFreesTheSession) {
    add_contacts(*b, 1, "OK");
    const std::string missing(64, 'e');
    for (const std::string which : {"store", "wire"}) {
        SCOPED_TRACE(which);
        size_t first = 0;
        projection::DeltaPlan plan = two_batches_of(*b, first);
        auto [receiver, sender] = session_pair();
        std::string told;
        if (which == "store") {
            // The second batch names an event this logbook does not hold.
            plan.digests.back() = missing;
            told = "event " + missing + " is not stored";
        } else {
            // The peer is gone before anything is written.
            receiver.transport.reset();
            // Only the start of the message is compared, because what follows is the operating
            // system's reason.
            told = "write: ";
        }
        const std::string outcome = outcome_chain([&] { send_planned_deltas(sender, *b, std::move(plan)); });
        EXPECT_EQ(outcome.substr(0, told.size()), told);
        if (which == "store") {
            // The first batch went whole, and the session still carries what the caller says next.
            Message m = read_message(receiver);
            // The batch that was ready goes out complete before the failure ends the send. The
            // error message after it must then be readable, which shows that no half-written
            // message is left on the wire.
            EXPECT_EQ(std::get<Delta>(m).bundle.events.size(), first);
            write_message(sender, ErrorMessage{std::string(kDiskFullText)});
            EXPECT_EQ(outcome_chain([&] { read_message(receiver); }), peer_disk_full_text());
        }
    }
}

// A server of this collection's address that answers Sync with a message of its own choosing.
std::future<std::string> scripted_server(Listener& l, std::string secret, std::function<Message()> answer) {
    // Serves one connection: handshake, one message read without looking at its kind, one answer.
    // `answer` runs on this thread after the client has spoken, while the listener and what the
    // callback refers to belong to the test, so the future must be finished before they go. Its
    // result is the failure text, empty if the answer went out.
    return std::async(std::launch::async, [&l, secret, answer] {
        const int fd = ::accept(l.fd, nullptr, nullptr);
        try {
            Session s = noise_accept(tcp_transport(fd, session_times().tcp_initial), secret);
            read_message(s);
            write_message(s, answer());
        } catch (const Error& e) {
            return e.chain();
        }
        return std::string();
    });
}

TEST_F(SyncTest, RevocationOfAnotherDeviceIsRefused) {
    const store::DeviceKeys keys = store::load_device_keys(*a);
    // Signed with the collection's real authority key but naming the server's own device. The
    // signature would pass, so the refusal has to come from comparing the device with the client's
    // own.
    const store::Revocation other{store::load_context(a->connection()).collection, id_of(*a), 0, std::nullopt};
    const store::SignedRevocation signed_other =
        crypto::sign_record(other, keys.authority_secret->view(), crypto::tag::kRevocation);
    Listener l;
    auto served = scripted_server(l, std::string(keys.transport_secret.view()), [&] { return Revoked{signed_other}; });
    EXPECT_EQ(outcome_chain([&] { sync_b(l, *b); }), "revocation targets another device");
    served.get();
    EXPECT_TRUE(store::load_revocations(b->connection()).empty());
}

TEST_F(SyncTest, HostileServers) {
    const store::DeviceKeys keys = store::load_device_keys(*a);
    {
        // Another transport key at the peer's address: refused before message 3 is sent.
        Listener l;
        // The secret is not that of the device the client expects at this address, unlike in the
        // following cases, where the server uses the right one and the client reads its answer.
        auto served = scripted_server(l, std::string(64, '7'), [] { return Ack{"x"}; });
        EXPECT_EQ(outcome_chain([&] { sync_b(l, *b); }), different_device_text());
        EXPECT_NE(served.get().find("end of stream"), std::string::npos);
    }
    {
        Listener l;
        auto served = scripted_server(l, std::string(keys.transport_secret.view()),
                                      [] { return ErrorMessage{std::string(kRejectionText)}; });
        // An ErrorMessage from the other side becomes a thrown error whose text gets the prefix
        // "peer: ".
        EXPECT_EQ(outcome_chain([&] { sync_b(l, *b); }), "peer: " + std::string(kRejectionText));
        served.get();
    }
    {
        Listener l;
        auto served = scripted_server(l, std::string(keys.transport_secret.view()), [] { return Ack{"x"}; });
        EXPECT_EQ(outcome_chain([&] { sync_b(l, *b); }), "expected peer inventory");
        served.get();
    }
    {
        // Metadata may carry grants and revocations only.
        add_contacts(*a, 1, "DL");
        InventoryMessage answer;
        // The events are genuine and correctly signed. They are refused for where they stand,
        // since events belong in deltas, and none may be stored.
        answer.metadata.events = events_of(*a);
        Listener l;
        auto served = scripted_server(l, std::string(keys.transport_secret.view()), [&] { return answer; });
        EXPECT_EQ(outcome_chain([&] { sync_b(l, *b); }), "invalid inventory metadata");
        served.get();
        EXPECT_TRUE(rows(*b, "SELECT lower(hex(id)) FROM events").empty());
    }
    {
        std::string address;
        {
            Listener closed;
            // The listener closes at the end of this block, which leaves an address with nobody
            // listening, so the dial is refused.
            address = closed.address();
        }
        DirectTcpDialer dialer;
        const std::string text = outcome_chain([&] { sync_with_peer(*b, SyncAttempt{address, id_of(*a)}, dialer); });
        EXPECT_EQ(text.rfind("direct-tcp route to " + address + " failed: ", 0), 0u) << text;
        EXPECT_NE(text.find("refused"), std::string::npos) << text;
        // Two addresses: both failures, joined.
        const std::string both = outcome_chain([&] {
            // The same dead address twice gives two attempts and twice the same failure. In the
            // last case the list is empty, so no dialer is needed and the factory can be null.
            sync_over_routes(*b, SyncPeer{id_of(*a), {address, address}},
                             [](std::string_view) { return std::make_unique<DirectTcpDialer>(); });
        });
        EXPECT_EQ(both, text + " \u00b7 " + text);
        EXPECT_EQ(outcome_chain([&] { sync_over_routes(*b, SyncPeer{id_of(*a), {}}, nullptr); }), "no route to this device");
    }
}

TEST_F(SyncTest, GrantOfAnotherAuthorityIsRejectedByTheServer) {
    // Z founds its own collection and signs itself a grant naming A's device, so that it passes
    // its own checks; A refuses Z's grant.
    store::Store z = store::create_profile(root / "z", "Z", true, storage);
    const store::DeviceKeys zkeys = store::load_device_keys(z);
    const store::Device a_device = store::load_identity(a->connection()).device;
    store::put_grant(z.connection(), a_device.id.str(),
                     crypto::sign_record(store::Grant{store::load_context(z.connection()).collection, a_device},
                                         zkeys.authority_secret->view(), crypto::tag::kGrant));
    // Taken before the session, so the comparison at the end shows that the refused attempt
    // changed nothing in the server's state.
    const auto before = store::compute_state_hash(*a, projection);
    Listener l;
    auto served = serve_a(l, host);
    EXPECT_EQ(outcome_chain([&] { sync_b(l, z); }), "peer: " + std::string(kRejectionText));
    EXPECT_NE(served.get(), "");
    EXPECT_EQ(store::compute_state_hash(*a, projection), before);
}

TEST_F(SyncTest, GrantSignedByTheAuthorityButNeverStoredIsAccepted) {
    // C holds a grant the administrator signed without storing it (as a restored kit would).
    store::Store c = store::create_profile(root / "c", "C", false, storage);
    const store::DeviceKeys akeys = store::load_device_keys(*a);
    const store::Context context = store::load_context(a->connection());
    const store::SignedGrant c_grant =
        crypto::sign_record(store::Grant{context.collection, store::load_identity(c.connection()).device},
                            akeys.authority_secret->view(), crypto::tag::kGrant);
    store::save_join(c, context, {store::load_own_grant(*a), c_grant});
    const Uuid c_id = id_of(c);
    // Makes sure the server really lacks the grant; otherwise the test would pass without the
    // grant ever travelling.
    ASSERT_FALSE(store::get_grant(a->connection(), c_id));
    Listener l;
    auto served = serve_a(l, host);
    const std::string hash = sync_b(l, c);
    EXPECT_EQ(served.get(), "");
    EXPECT_EQ(hash, store::compute_state_hash(*a, projection));
    // The grant the client brought along is now stored in the server, identical to the one that
    // was signed.
    EXPECT_EQ(store::get_grant(a->connection(), c_id), c_grant);
}

// C holds only its own grant, signed by the collection's authority (a computer restored from the
// kit): it introduces itself at A's address and gets the log; an introduction that expects another
// device at that address takes nothing from the one that answers.
TEST_F(SyncTest, AnIntroductionBringsTheLogToADeviceThatKnowsNoOther) {
    add_contacts(*a, 12, "DL");
    store::Store c = store::create_profile(root / "c", "C", false, storage);
    const store::Context context = store::load_context(a->connection());
    const store::SignedGrant c_grant =
        crypto::sign_record(store::Grant{context.collection, store::load_identity(c.connection()).device},
                            store::load_device_keys(*a).authority_secret->view(), crypto::tag::kGrant);
    store::save_join(c, context, {c_grant});
    const Uuid c_id = id_of(c);
    Listener l;
    DirectTcpDialer dialer;

    auto refused = serve_a(l, host);
    // The server is the device of `*a`, while the caller says it expects the device of `*b`. The
    // mismatch must be found before the client stores the server's grant or part of its log.
    EXPECT_EQ(outcome_chain([&] { sync_with_address(c, l.address(), dialer, id_of(*b)); }),
              "peer answers as another device than the one announced");
    refused.get();
    EXPECT_FALSE(store::get_grant(c.connection(), id_of(*a)));
    EXPECT_TRUE(rows(c, "SELECT id FROM views").empty());

    // A call to serve_a handles one connection, so it is started anew for each attempt on the same
    // listener.
    auto served = serve_a(l, host);
    const IntroducedSync done = sync_with_address(c, l.address(), dialer, id_of(*a));
    EXPECT_EQ(served.get(), "");
    EXPECT_EQ(done.device, id_of(*a));
    EXPECT_EQ(done.state_hash, store::compute_state_hash(*a, projection));
    EXPECT_EQ(rows(c, "SELECT lower(hex(id)) FROM events ORDER BY id"),
              rows(*a, "SELECT lower(hex(id)) FROM events ORDER BY id"));
    EXPECT_EQ(store::get_grant(a->connection(), c_id), c_grant);
    // The introduction leaves both sides with the other's grant, which is what lets the next sync
    // name its peer outright.
    EXPECT_EQ(store::get_grant(c.connection(), id_of(*a)), store::load_own_grant(*a));
    // Known to each other now: the next sync is an ordinary one.
    auto again = serve_a(l, host);
    EXPECT_EQ(sync_with_peer(c, SyncAttempt{l.address(), id_of(*a)}, dialer), done.state_hash);
    EXPECT_EQ(again.get(), "");
}

// A device of another collection introducing itself is refused before it learns anything, and
// one that A dials shows a grant A does not take.
TEST_F(SyncTest, AnIntroductionFromAnotherCollectionGetsNothing) {
    add_contacts(*a, 3, "DL");
    store::Store z = store::create_profile(root / "z", "Z", true, storage);
    const auto before = store::compute_state_hash(*a, projection);
    Listener l;
    DirectTcpDialer dialer;
    auto served = serve_a(l, host);
    EXPECT_EQ(outcome_chain([&] { sync_with_address(z, l.address(), dialer); }), "peer: " + std::string(kRejectionText));
    EXPECT_NE(served.get(), "");
    EXPECT_EQ(store::compute_state_hash(*a, projection), before);
    EXPECT_TRUE(rows(z, "SELECT id FROM views").empty());
    // Just the grant it made for itself when it was founded: the refusal taught it no other
    // device.
    EXPECT_EQ(rows(z, "SELECT id FROM grants").size(), 1u);

    Listener zl;
    auto z_served = std::async(std::launch::async, [&] {
        const int fd = ::accept(zl.fd, nullptr, nullptr);
        try {
            // The server thread opens the profile for itself and does not share the test's store,
            // whose connection is used from this thread.
            store::Store own = store::open_store(root / "z", storage, projection);
            serve_tcp_connection(own, fd, host);
        } catch (const Error& e) {
            return e.chain();
        }
        return std::string();
    });
    EXPECT_NE(outcome_chain([&] { sync_with_address(*a, zl.address(), dialer); }), "");
    z_served.get();
    EXPECT_EQ(store::compute_state_hash(*a, projection), before);
    EXPECT_TRUE(rows(z, "SELECT id FROM views").empty());
}

TEST_F(SyncTest, ASessionIsAdmittedOnlyOnceThePeerHasShownWhoItIs) {
    SessionTimes t = session_times();
    // The two limits are set far apart so that they can be told from each other. A stalled peer
    // must be dropped after 1.5 seconds, and the 10-second check below would fail if the 20-second
    // limit applied.
    t.tcp_initial = 20s;
    t.handshake = 1500ms;
    set_session_times(t);
    // C holds a grant A never stored: it shows who it is with its Sync.
    store::Store c = store::create_profile(root / "c", "C", false, storage);
    const store::Context context = store::load_context(a->connection());
    store::save_join(c, context,
                     {store::load_own_grant(*a),
                      crypto::sign_record(store::Grant{context.collection, store::load_identity(c.connection()).device},
                                          store::load_device_keys(*a).authority_secret->view(), crypto::tag::kGrant)});
    store::Store stranger = store::create_profile(root / "s", "S", false, storage);

    struct Served {
        std::string failure;
        // A count and not a flag, so that a session admitted twice would show.
        int admitted = 0;
        bool messaged_first = false;  // the first message had come when it was admitted
    };
    auto serve = [&](Listener& l, bool busy) {
        // `busy` is copied because the parameter is gone by the time the thread uses it, while the
        // listener belongs to the caller and outlives the thread.
        return std::async(std::launch::async, [&, busy] {
            Served out;
            const int fd = ::accept(l.fd, nullptr, nullptr);
            try {
                store::Store own = store::open_store(root / "a", storage, projection);
                serve_tcp_connection(own, fd, host, {}, Clock::now(), [&] {
                    // Counted before the throw, so a session that finds every place taken still
                    // shows one request for admission.
                    ++out.admitted;
                    if (busy) throw SessionsBusy();
                });
            } catch (const Error& e) {
                out.failure = e.chain();
            }
            return out;
        });
    };
    {
        SCOPED_TRACE("a paired device");
        add_contacts(*a, 20, "DL");
        Listener l;
        auto served = serve(l, false);
        sync_b(l, *b);
        const Served s = served.get();
        EXPECT_EQ(s.failure, "");
        EXPECT_EQ(s.admitted, 1);
    }
    {
        SCOPED_TRACE("a device whose grant comes with its Sync");
        Listener l;
        auto served = serve(l, false);
        sync_b(l, c);
        EXPECT_EQ(served.get().admitted, 1);
    }
    {
        SCOPED_TRACE("every place taken");
        Listener l;
        auto served = serve(l, true);
        // The client gets the general rejection, while the reason stays in the server's own
        // failure.
        EXPECT_EQ(outcome_chain([&] { sync_b(l, *b); }), "peer: " + std::string(kRejectionText));
        const Served s = served.get();
        EXPECT_EQ(s.failure, "every session place is taken");
        EXPECT_EQ(s.admitted, 1);
    }
    {
        SCOPED_TRACE("a stranger that stalls after the handshake");
        Listener l;
        auto served = serve(l, false);
        const auto started = Clock::now();
        Session session =
            noise_initiate(dial_direct_tcp(l.address()), store::load_device_keys(stranger).transport_secret.view(), std::nullopt);
        // `session` is still open here and sends nothing after the handshake, so the server sees
        // silence and not a closed stream, and has to end the session by time.
        const Served s = served.get();
        EXPECT_LT(Clock::now() - started, 10s) << "the handshake time, not the connection's";
        EXPECT_EQ(s.failure, "TCP session deadline exceeded");
        EXPECT_EQ(s.admitted, 0);
    }
}

// A client that completes the handshake with its own key and sends one message; the server's
// failure text and the client's reading of the answer.
struct Served {
    std::string server;
    std::string client;
};

class ServerRoles : public SyncTest {
protected:
    // The default secret is also newcomer's default, so a device named in `first` matches the key
    // of the session. Tests of the key binding break this on purpose.
    Served send_first(const Message& first, const std::string& secret = std::string(64, '5'), PairingHost* other = nullptr) {
        Listener l;
        auto served = serve_a(l, other ? *other : host);
        Served out;
        out.client = outcome_chain([&] {
            Session s = noise_initiate(dial_direct_tcp(l.address()), secret, std::nullopt);
            write_message(s, first);
            const Message answer = read_message(s);
            // Thrown even when an answer came, so that outcome_chain turns both endings into text:
            // "answered paired" for an answer, "peer: ..." for an error message.
            throw Error(std::string("answered ") + std::string(message_type(answer)));
        });
        out.server = served.get();
        return out;
    }
    store::Device newcomer(const std::string& secret = std::string(64, '5')) {
        // The id and signing key are fixed, while the transport key follows from `secret`. Passing
        // the secret of the session gives a device that really owns the key it names.
        return store::Device{Uuid::parse("6f9619ff-8b86-d011-b42d-00c04fc964ff"), "Laptop",
                             crypto::public_key_of_secret(std::string(64, '9')), crypto::x25519_public_key_of_secret(secret)};
    }
};

TEST_F(ServerRoles, FirstMessagesThatOpenNoRole) {
    const std::string rejected = "peer: " + std::string(kRejectionText);
    // These messages have their place later in a session. As the first one they must be refused,
    // and the client hears the same rejection whatever the server's reason was.
    for (const Message& m : std::vector<Message>{Ack{"x"}, Delta{}, PairCodeProof{{}}, Paired{}}) {
        const Served s = send_first(m);
        EXPECT_EQ(s.server, "unexpected initial request");
        EXPECT_EQ(s.client, rejected);
    }
    // Only the exact protocol tag opens a synchronisation.
    for (const std::string protocol : {"vantrel/mesh/11 ", "vantrel/mesh/12"}) {
        const Served s = send_first(SyncMessage{protocol, store::load_own_grant(*b), {}});
        EXPECT_EQ(s.server, "unsupported protocol");
        EXPECT_EQ(s.client, rejected);
    }
    const Served error = send_first(ErrorMessage{"boom"});
    EXPECT_EQ(error.server, "peer: boom");
    EXPECT_EQ(error.client, rejected);
}

TEST_F(ServerRoles, PairingByRequestAndByInvitation) {
    const auto grants_before = store::load_grants(a->connection()).size();
    // This request is well formed and gets as far as the host, which refuses. The two after it
    // fail earlier, on a nil device id and on the protocol tag.
    EXPECT_EQ(send_first(PairRequest{"vantrel/mesh/11", newcomer(), std::nullopt}).server, "pairing refused on the other device");
    store::Device nil = newcomer();
    nil.id = Uuid();
    EXPECT_EQ(send_first(PairRequest{"vantrel/mesh/11", nil, std::nullopt}).server, "invalid device");
    EXPECT_EQ(send_first(PairRequest{"vantrel/mesh/10", newcomer(), std::nullopt}).server, "invalid pairing request");

    const std::string token(64, 'f');
    EXPECT_EQ(send_first(Pair{"vantrel/mesh/11 ", token, newcomer(), std::nullopt}).server, "invalid pairing request");
    EXPECT_EQ(send_first(Pair{"vantrel/mesh/11", token.substr(1), newcomer(), std::nullopt}).server, "invalid pairing request");
    store::Device shouting = newcomer();
    // The same key in capitals. As hexadecimal it means the same bytes, but the binding compares
    // text, so it is a mismatch.
    for (char& c : shouting.transport_key) c = static_cast<char>(std::toupper(c));
    EXPECT_EQ(send_first(Pair{"vantrel/mesh/11", token, shouting, std::nullopt}).server, "pairing transport binding mismatch");
    // Well formed throughout, yet no invitation with this token is stored. The grant count that
    // follows confirms that none of the attempts so far admitted a device.
    EXPECT_EQ(send_first(Pair{"vantrel/mesh/11", token, newcomer(), std::nullopt}).server, "invalid invitation");
    EXPECT_EQ(store::load_grants(a->connection()).size(), grants_before);

    // A stored invitation: admitted, answered with Paired; an unusable address is not kept.
    store::Statement st = a->connection().prepare("INSERT INTO invites(token_hash,expires,used_by) VALUES (?,?,NULL)");
    // The table holds the SHA-256 of the token, not the token, so the row must be written with the
    // hash for the server to find it. The expiry is in seconds and lies decades ahead.
    st.bind_text(1, crypto::sha256_hex(token));
    st.bind_int64(2, 4'000'000'000);
    st.step();
    // One byte over the address limit of 1024. The pairing goes through and adds a grant, while
    // the address is dropped.
    const Served paired = send_first(Pair{"vantrel/mesh/11", token, newcomer(), std::string(1025, 'a')});
    EXPECT_EQ(paired.server, "");
    EXPECT_EQ(paired.client, "answered paired");
    EXPECT_EQ(store::load_grants(a->connection()).size(), grants_before + 1);
    EXPECT_TRUE(load_peers(a->connection()).empty());
    // The same device again with an address it can be reached at: remembered.
    EXPECT_EQ(send_first(Pair{"vantrel/mesh/11", token, newcomer(), std::string("127.0.0.1:7355")}).server, "");
    ASSERT_EQ(load_peers(a->connection()).size(), 1u);
    EXPECT_EQ(load_peers(a->connection())[0].address, "127.0.0.1:7355");
}

// A host whose window holds one code; it counts the codes handed out and answers the user's
// question as told.
class CodeHost final : public PairingHost {
public:
    explicit CodeHost(std::optional<std::string> code, bool accept = true) : code_(std::move(code)), accept_(accept) {}
    bool approve_pair_request(const PairingPrompt&) override { return false; }
    std::optional<std::string> take_pairing_code() override {
        // Empty when the window holds no code or after five have been handed out. The server then
        // ends with "pairing closed or attempt limit reached".
        if (!code_ || taken >= 5) return std::nullopt;
        ++taken;
        return code_;
    }
    bool confirm_code_pairing(const PairingPrompt& prompt, std::string_view code) override {
        // Records what the user would have been shown: the device name, followed by the check code
        // if the prompt has one. It is written on the server's thread, so tests read it after the
        // server has finished.
        asked = prompt.device.name + (prompt.check_code.empty() ? "" : " " + prompt.check_code);
        // Reached only after a code was handed out, so `code_` holds a value here.
        return accept_ && code == *code_;
    }
    int taken = 0;
    std::string asked;

private:
    std::optional<std::string> code_;
    bool accept_;
};

class CodePairing : public ServerRoles {
protected:
    void SetUp() override {
        ServerRoles::SetUp();
        // The joiner's failures are compared word for word in English, so the language is fixed
        // for these tests and put back in TearDown.
        set_interface_language(Language::English);
        c.emplace(store::create_profile(root / "c", "C", false, storage));
    }
    void TearDown() override {
        // The store is closed before the base class tears down the profiles.
        c.reset();
        set_interface_language(Language::Polish);
        ServerRoles::TearDown();
    }
    // Joins C to A's collection with `typed` against `host`; the joiner's and the host's failures.
    Served join(CodeHost& code_host, std::string_view typed) {
        Listener l;
        auto served = serve_a(l, code_host);
        Served out;
        out.client = outcome_chain([&] {
            // The callback counts on the test's own thread, since the joiner runs there. The
            // counter belongs to the fixture and adds up over joins unless a test resets it.
            host_id =
                pair_with_code(*c, dial_direct_tcp(l.address()), std::string("127.0.0.1:7355"), typed, [&] { ++authenticated; });
        });
        out.server = served.get();
        return out;
    }
    bool c_joined() {
        // require_context throws while the store belongs to no collection, so "ok" means that the
        // join was saved.
        return outcome_chain([&] { store::require_context(*c); }) == "ok";
    }
    std::optional<store::Store> c;
    Uuid host_id;
    int authenticated = 0;
};

TEST_F(CodePairing, RightCodeAdmitsAndStoresTheCollection) {
    // The leading zeros matter: a code handled as a number would become 12345 and no longer match.
    CodeHost code_host("00012345");
    const Served s = join(code_host, "00012345");
    EXPECT_EQ(s.client, "ok");
    EXPECT_EQ(s.server, "");
    EXPECT_EQ(host_id, id_of(*a));
    EXPECT_EQ(authenticated, 1);
    EXPECT_EQ(code_host.taken, 1);
    EXPECT_EQ(code_host.asked, "C");  // no check code for code pairing
    EXPECT_EQ(store::require_context(*c).authority, store::require_context(*a).authority);
    EXPECT_EQ(store::load_grants(c->connection()).size(), store::load_grants(a->connection()).size());
    ASSERT_EQ(load_peers(a->connection()).size(), 1u);
    EXPECT_EQ(load_peers(a->connection())[0].address, "127.0.0.1:7355");
    // Joined now: a second run stops before it sends anything.
    EXPECT_EQ(outcome_chain([&] { pair_with_code(*c, nullptr, std::nullopt, "00012345", {}); }),
              "the device already belongs to the log");
}

TEST_F(CodePairing, FailuresOnEitherSideStoreNothingOnTheJoiner) {
    const std::string rejected = "peer: " + std::string(kRejectionText);
    const auto grants_before = store::load_grants(a->connection()).size();
    struct Case {
        std::optional<std::string> code;
        bool accept;
        std::string typed, client, server;
        int authenticated, taken;
    };
    const Case cases[] = {
        // The joiner stops at the host's proof and never sends its own: the host waits for it
        // until the stream ends.
        {"12345678", true, "12345679", "wrong code or a different device; check the code and try again",
         "unexpected end of stream", 0, 1},
        {std::nullopt, true, "12345678", rejected, "pairing closed or attempt limit reached", 0, 0},
        {"12345678", false, "12345678", rejected, "pairing refused", 1, 1},
    };
    // In the first case the codes differ in one digit, so the host's proof fails at the joiner:
    // one code is spent and the callback does not run. In the second there is no code to take. In
    // the third both proofs hold, so the callback runs once, and then the host's user declines.
    for (const Case& k : cases) {
        authenticated = 0;
        CodeHost code_host(k.code, k.accept);
        const Served s = join(code_host, k.typed);
        EXPECT_EQ(s.client, k.client);
        EXPECT_EQ(s.server, k.server);
        EXPECT_EQ(authenticated, k.authenticated);
        EXPECT_EQ(code_host.taken, k.taken);
        EXPECT_FALSE(c_joined());
    }
    EXPECT_EQ(store::load_grants(a->connection()).size(), grants_before);
    // Seven digits, a trailing space, a letter, and a full-width digit that looks right but is not
    // ASCII. With no transport given, the check has to come before anything is sent.
    for (const std::string typed : {"1234567", "12345678 ", "1234567a", "１2345678"})
        EXPECT_EQ(outcome_chain([&] { pair_with_code(*c, nullptr, std::nullopt, typed, {}); }), "the code must have 8 digits");
}

TEST_F(CodePairing, HostRefusesFalseProofsAndForeignExchanges) {
    const std::string secret(64, '7');
    store::Device device = newcomer(secret);
    CodeHost code_host("12345678");
    // A side-B message, and a point that is not in the group.
    crypto::Spake2 wrong_side(crypto::Spake2::Side::B, "12345678", kJoinerIdentity, kHostIdentity);
    // The joiner plays side A in this exchange, so a message made for side B is refused before a
    // proof is asked for.
    EXPECT_EQ(send_first(PairCodeRequest{device, wrong_side.outbound(), std::nullopt}, secret, &code_host).server,
              "invalid code exchange");
    // The right exchange followed by a proof for the wrong role.
    Listener l;
    auto served = serve_a(l, code_host);
    const std::string client = outcome_chain([&] {
        Session s = noise_initiate(dial_direct_tcp(l.address()), secret, std::nullopt);
        crypto::Spake2 spake(crypto::Spake2::Side::A, "12345678", kJoinerIdentity, kHostIdentity);
        write_message(s, PairCodeRequest{device, spake.outbound(), std::nullopt});
        const auto answer = std::get<PairCodeExchange>(read_message(s));
        const crypto::SecretBuffer key = spake.finish(answer.exchange);
        // The key and handshake hash are right and only the role is wrong. It is the proof the
        // host itself sends, so accepting it would let a joiner return the host's own proof as its
        // answer.
        auto state = pair_code_mac({key.data(), key.size()}, s.handshake_hash, "host");
        Bytes proof(32);
        crypto_auth_hmacsha256_final(&state, proof.data());
        write_message(s, PairCodeProof{proof});
        // The host's rejection is read here and thrown, which gives `client` its text.
        read_message(s);
    });
    EXPECT_EQ(served.get(), "invalid code proof");
    EXPECT_EQ(client, "peer: " + std::string(kRejectionText));
    // One code for the side-B message and one for this exchange: a failed attempt uses up its
    // code.
    EXPECT_EQ(code_host.taken, 2);
    // A device that does not own the transport key it names.
    EXPECT_EQ(send_first(PairCodeRequest{newcomer(), wrong_side.outbound(), std::nullopt}, secret, &code_host).server,
              "pairing transport binding mismatch");
}

// The proof is HMAC-SHA-256 over the tag, the handshake hash and the role, as Python's hmac
// computes it; a proof of the wrong length or with one bit changed is a mismatch.
TEST(PairCodeMac, MatchesPythonHmacAndRefusesNearMisses) {
    std::array<uint8_t, 32> key{}, hash{};
    // The key is the bytes 0 to 31 and the hash 0xa0 to 0xbf, the same ranges the Python script
    // builds. The two must be changed together.
    for (size_t i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i), hash[i] = static_cast<uint8_t>(0xa0 + i);
    const std::string expected = vantrel::testing::run_python(R"(
import hmac, hashlib
key = bytes(range(32)); h = bytes(range(0xa0, 0xc0))
for role in (b"host", b"joiner"):
    print(hmac.new(key, b"vantrel-pair-code-v1" + h + role, hashlib.sha256).hexdigest())
)");
    std::string ours;
    for (const char* role : {"host", "joiner"}) {
        auto state = pair_code_mac(key, hash, role);
        Bytes proof(32);
        crypto_auth_hmacsha256_final(&state, proof.data());
        for (uint8_t b : proof) {
            static const char* digits = "0123456789abcdef";
            // Lowercase hexadecimal, high half first, as hexdigest prints it: 0xa5 gives "a5". The
            // newline after each proof matches Python's print.
            ours += digits[b >> 4];
            ours += digits[b & 15];
        }
        ours += "\n";
        // Finishing a MAC uses up its state, so each check below starts from a fresh one.
        auto check = pair_code_mac(key, hash, role);
        EXPECT_TRUE(verify_pair_code_mac(check, proof));
        Bytes flipped = proof;
        flipped[31] ^= 1;
        check = pair_code_mac(key, hash, role);
        EXPECT_FALSE(verify_pair_code_mac(check, flipped));
        check = pair_code_mac(key, hash, role);
        // A proof of 31 bytes, right as far as it goes, must still be a mismatch.
        EXPECT_FALSE(verify_pair_code_mac(check, Bytes(proof.begin(), proof.end() - 1)));
    }
    EXPECT_EQ(ours, expected);
}

TEST(Inventory, LimitsOfAReceivedInventory) {
    const std::string hash(64, 'A');
    const Uuid device = Uuid::parse("6f9619ff-8b86-d011-b42d-00c04fc964ff");
    auto with_packs = [&](size_t n, const std::string& prefix) {
        projection::Inventory inv;
        for (size_t i = 0; i < n; ++i) {
            const std::string n = std::to_string(1000 + i);
            // Pads a four-digit number with the prefix letter to the 64 characters of a hash: "a"
            // and index 0 give sixty a's and 1000. The ids are distinct, so the set really holds n
            // of them.
            std::string id = std::string(64 - n.size(), prefix[0]) + n;
            inv.packs.insert(id);
        }
        return inv;
    };
    EXPECT_EQ(outcome_chain([&] { check_inventory(with_packs(64, "a")); }), "ok");
    EXPECT_EQ(outcome_chain([&] { check_inventory(with_packs(65, "a")); }), "inventory too large");
    projection::Inventory both = with_packs(65, "a");
    // This id is malformed as well, yet the size is what gets reported. Adding a frontier with
    // sequence 0 then changes the message again, so frontiers are checked first, sizes next and
    // the form of ids last.
    both.links.insert("short");
    EXPECT_EQ(outcome_chain([&] { check_inventory(both); }), "inventory too large");
    both.events.devices[device] = projection::Frontier{0, hash};
    EXPECT_EQ(outcome_chain([&] { check_inventory(both); }), "invalid knowledge vector frontier");
    projection::Inventory bad_id;
    // The right length, with a last character that is not hexadecimal.
    bad_id.proofs.insert(std::string(63, 'a') + "g");
    EXPECT_EQ(outcome_chain([&] { check_inventory(bad_id); }), "invalid inventory hash");
    projection::Inventory edges;
    edges.events.devices[device] = projection::Frontier{2'000'000, hash};
    EXPECT_EQ(outcome_chain([&] { check_inventory(edges); }), "ok");
}

TEST(Inventory, CountKnownEvents) {
    const Uuid d1 = Uuid::parse("6f9619ff-8b86-d011-b42d-00c04fc964ff");
    const Uuid d2 = Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
    projection::KnowledgeVector mine, empty, ahead;
    mine.devices[d1] = {5, ""};
    mine.devices[d2] = {7, ""};
    ahead.devices[d1] = {9, ""};
    ahead.devices[d2] = {7, ""};
    // Adds up, device by device, how far the first vector is ahead of the second. Against an empty
    // one that is 5 + 7 = 12. Where the second is ahead, the device counts as zero and not as
    // negative, and the reverse comparison gives 9 - 5 = 4.
    EXPECT_EQ(count_known_events(mine, empty), 12u);
    EXPECT_EQ(count_known_events(mine, ahead), 0u);
    EXPECT_EQ(count_known_events(ahead, mine), 4u);
}

TEST(PeerAddress, PrintableAndAtMost1024Bytes) {
    struct Case {
        std::string address;
        bool ok;
    };
    // Covers both sides of the length limit, the empty address and control characters. U+0085 is a
    // control character that takes two bytes in UTF-8, so looking at single ASCII bytes would miss
    // it, while the accented letter and U+00A0 must pass.
    const std::vector<Case> cases = {
        {std::string(1024, 'a'), true},
        {std::string(1025, 'a'), false},
        {"", false},
        {"a\tb", false},
        {"a\x7f", false},
        {"a\xc2\x85", false},
        {"h\xc3\xb3st:1", true},
        {"route:abc", true},
        {"a\xc2\xa0", true},
    };
    for (const Case& c : cases) {
        const std::string text = outcome_chain([&] { check_peer_address(c.address); });
        EXPECT_EQ(text, c.ok ? "ok" : "peer address must be printable and at most 1024 characters") << c.address;
    }
}

}  // namespace
}  // namespace vantrel::network
