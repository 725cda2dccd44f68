/*
 * Exercises the writers for changes made on this device: appending new contacts, changing one
 * contact against its current heads, and saving a batch of corrections. A writer turns its input
 * into events, signs them onto the device's chain, hands them to a projection, and keeps either
 * the whole call or nothing. `Founded` supplies a store with the real projection, and `Peer` a
 * second device for conflicts and purges. Two projections that wrap the real one alter its result
 * to force a rollback. Where the chain matters, a Python script reads the finished database on its
 * own and checks digests, links and signatures.
 */
#include "projection/local_changes.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "crypto/hex.h"
#include "crypto/keys.h"
#include "crypto/memory_storage.h"
#include "crypto/sign.h"
#include "base/error.h"
#include "model/validate.h"
#include "projection/digest.h"
#include "projection/port.h"
#include "projection/rebuild.h"
#include "projection/tests/projection_support.h"
#include "projection/tests/writers_fixture.h"
#include "store/packed_text.h"
#include "store/device_keys.h"
#include "store/meta.h"
#include "store/schema.h"
#include "store/tables.h"
#include "store/verify_bundle.h"
#include "testing/outcome.h"
#include "testing/temp_dir.h"

namespace vantrel::projection {
namespace {

namespace fs = std::filesystem;
using store::Change;
using store::EventType;
using testing::outcome;
using testing::qso;
using ProgressCalls = std::vector<std::tuple<int, uint64_t, uint64_t>>;

using testing::Founded;
using testing::Peer;

// Returns what the command wrote to standard output. It throws if the command cannot be started or
// ends with a nonzero status, so a failed assertion or a bad signature in the script fails the
// test instead of yielding fewer rows. The command goes through a shell, so paths in it must not
// need quoting.
std::string run(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot start " + command);
    std::string out;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    if (pclose(pipe) != 0) throw std::runtime_error("failed: " + command + "\n" + out);
    return out;
}

// Python reads the database on its own: for every event (by sequence) whether its row id is the
// SHA-256 of its stored text, and the fields of its chain. It also checks each signature with
// PyNaCl over the context tag, a zero byte and the body's canonical text; a bad one fails it.
const char* kChainScript = R"(
import sys, sqlite3, json, hashlib, zlib
from nacl.signing import VerifyKey
db = sqlite3.connect('file:' + sys.argv[1] + '?mode=ro', uri=True)
dictionary = open(sys.argv[2], 'rb').read()
def unpacked(stored):
    # A packed text: its dictionary's number, its length, then raw deflate against the dictionary.
    assert stored[0] == 1
    z = zlib.decompressobj(-15, zdict=dictionary)
    text = z.decompress(stored[5:]) + z.flush()
    assert len(text) == int.from_bytes(stored[1:5], 'little') and z.eof and not z.unused_data
    return text.decode()
rows = []
for rid, stored in db.execute('SELECT lower(hex(id)), json FROM events'):
    text = unpacked(stored)
    env = json.loads(text)
    body = env['body']
    canon = json.dumps(body, sort_keys=True, separators=(',', ':'), ensure_ascii=False).encode()
    VerifyKey(bytes.fromhex(env['signer'])).verify(b'vantrel/event/1\x00' + canon, bytes.fromhex(env['signature']))
    rows.append((body['sequence'], rid, hashlib.sha256(text.encode()).hexdigest() == rid,
                 body.get('previous_event_hash') or '-', body['timestamp'], body['event_type']))
for r in sorted(rows):
    print(*r)
)";

// One line printed by the script. No field contains a space, so the line can be read with `>>`.
// `previous` is `-` for an event without a predecessor, because an empty field would shift those
// after it.
struct ChainRow {
    uint64_t sequence;
    std::string id;
    bool digest_ok;
    std::string previous, timestamp, type;
};

// Runs the script on the store's database and returns one row per event, ordered by sequence
// because that is the first field the script sorts by. It suits logs of a single device; the
// events of a second chain would be mixed in between.
std::vector<ChainRow> python_chain(Founded& f) {
    const fs::path script = f.dir / "chain.py";
    // This stream and the next are temporaries. Each is closed at the end of its statement, so
    // both files are complete before the script opens them.
    std::ofstream(script) << kChainScript;
    std::ofstream(f.dir / "dictionary", std::ios::binary) << store::packing_dictionary();
    std::istringstream lines(run("/usr/bin/python3 " + script.string() + " " + (f.dir / store::kDatabaseFile).string() + " " +
                                 (f.dir / "dictionary").string()));
    std::vector<ChainRow> rows;
    ChainRow r;
    std::string ok;
    while (lines >> r.sequence >> r.id >> ok >> r.previous >> r.timestamp >> r.type) {
        // Python prints `True` or `False`, which `>>` does not read into a bool by default, so the
        // word is read as text and compared.
        r.digest_ok = ok == "True";
        rows.push_back(r);
    }
    return rows;
}

TEST(AppendEvents, ContinuesTheDeviceChainAfterItsHead) {
    Founded f;
    // A first event has no predecessor; then the head reaches sequence 41.
    f.add();
    append_events(f.store, std::vector<model::Qso>(40, qso()), {}, f.projection);
    const std::vector<Uuid> ids = append_events(f.store, {qso("DL1AAA"), qso("DL2BBB"), qso("DL3CCC")}, {}, f.projection);
    ASSERT_EQ(ids.size(), 3u);

    const std::vector<ChainRow> rows = python_chain(f);
    // 1 + 40 + 3 events. `rows[i]` holds sequence i + 1, so the three of the last call are rows 41
    // to 43.
    ASSERT_EQ(rows.size(), 44u);
    EXPECT_EQ(rows[0].sequence, 1u);
    EXPECT_EQ(rows[0].previous, "-");
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].sequence, i + 1);
        EXPECT_TRUE(rows[i].digest_ok) << i;
        EXPECT_EQ(rows[i].type, "qso.created");
        if (i > 0) {
            EXPECT_EQ(rows[i].previous, rows[i - 1].id) << i;
        }
    }
    // 42..44: one call, one timestamp in whole seconds.
    EXPECT_EQ(rows[41].timestamp, rows[42].timestamp);
    EXPECT_EQ(rows[42].timestamp, rows[43].timestamp);
    // `YYYY-MM-DDThh:mm:ssZ` is twenty characters long, which leaves no room for fractions of a
    // second.
    EXPECT_EQ(rows[41].timestamp.size(), 20u);
    EXPECT_EQ(rows[41].timestamp.back(), 'Z');

    // The contacts are in input order and each has its own view.
    EXPECT_EQ(store::get_view_row(f.c(), ids[1])->variants.at(0).change.qso.call, "DL2BBB");
    // The view's only head is the event that created it, here the last one in the chain.
    EXPECT_EQ(f.heads(ids[2]), std::vector<std::string>{rows[43].id});
    // `count_events` gives the room left in the log, not the number of events stored: 44 have been
    // used up.
    EXPECT_EQ(count_events(f.store), kLogCapacity - 44);
}

TEST(AppendEvents, ProgressAndAllOrNothing) {
    Founded f;
    ProgressCalls calls;
    // Keeps the reports of stage 0, the signing. Later stages report as well, and this test leaves
    // them open.
    const store::Progress record = [&](uint8_t stage, uint64_t done, uint64_t total) {
        if (stage == 0) calls.emplace_back(stage, done, total);
    };
    // 500 contacts, signed before any is saved: reports at 0 and 256 and once at the end.
    EXPECT_EQ(append_events(f.store, std::vector<model::Qso>(500, qso()), record, f.projection).size(), 500u);
    EXPECT_EQ(calls, (ProgressCalls{{0, 0, 500}, {0, 256, 500}, {0, 500, 500}}));

    // One invalid contact: its own message, nothing of the batch stays.
    std::vector<model::Qso> batch(600, qso());
    batch[300].call = "";
    std::string expected;
    try {
        // Takes the message from the validator itself, so the test requires the writer to pass it
        // on unchanged without knowing its wording.
        model::validate_qso(batch[300]);
    } catch (const Error& e) {
        expected = e.what();
    }
    // If the validator had not thrown, `expected` would be empty and the comparison below would be
    // against nothing.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(outcome([&] { append_events(f.store, batch, {}, f.projection); }), expected);
    // These 500 come from the successful call above; the 300 good contacts before the invalid one
    // left nothing.
    EXPECT_EQ(f.count("events"), 500);
    EXPECT_EQ(f.count("nodes"), 500);
    EXPECT_FALSE(f.c().in_transaction());

    // An empty batch: one report, nothing written.
    calls.clear();
    EXPECT_TRUE(append_events(f.store, {}, record, f.projection).empty());
    EXPECT_EQ(calls, (ProgressCalls{{0, 0, 0}}));
    EXPECT_EQ(f.count("events"), 500);
}

TEST(AppendEvents, CapacityOfTheLog) {
    Founded f;
    // Stand-in rows for 1,999,998 events of another device; the capacity counts rows only.
    // Indexes are built once after the fill, which is much faster than keeping them up per row.
    f.c().exec(
        "DROP INDEX nodes_position; DROP INDEX nodes_event; DROP INDEX nodes_entity; DROP INDEX nodes_root; "
        "DROP INDEX nodes_order;");
    f.c().exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1999998) "
        "INSERT INTO nodes(digest,device_id,sequence,previous,entity_id,event_id,parents,kind,creation,stub,valid,"
        "refused,ord) SELECT i, 'other', i, NULL, 'e', i, x'00', 'put', 0, 0, 1, 0, i FROM n");
    f.c().exec(store::kProjectionSchema);
    // Room left: 2,000,000 - 1,999,998 = 2.
    EXPECT_EQ(count_events(f.store), 2u);
    // Three events do not fit into two places, and the batch is not cut down to the two that
    // would.
    EXPECT_EQ(outcome([&] { append_events(f.store, std::vector<model::Qso>(3, qso()), {}, f.projection); }), kCapacityMessage);
    EXPECT_EQ(f.count("events"), 0);
    EXPECT_EQ(append_events(f.store, std::vector<model::Qso>(2, qso()), {}, f.projection).size(), 2u);
    EXPECT_EQ(count_events(f.store), 0u);
    // A change of one contact takes no capacity check; a batch of corrections does.
    const Uuid id = Uuid::random_v4();
    EXPECT_NO_THROW(apply_qso_change(f.store, id, Change::put(qso()), {}, f.projection));
    // The log is now one row over its capacity. The room left is reported as 0 and does not wrap
    // around, as a plain unsigned difference would.
    EXPECT_EQ(count_events(f.store), 0u);
    EXPECT_EQ(outcome([&] {
                  save_corrections(f.store, {{f.heads(id), id, Change::deletion()}}, {}, f.projection);
              }),
              kCapacityMessage);
}

TEST(ApplyQsoChange, EventTypesAndParents) {
    Founded f;
    const Uuid id = Uuid::random_v4();
    // A put for an unknown id with no heads creates the contact.
    const store::SignedEvent created = apply_qso_change(f.store, id, Change::put(qso()), {}, f.projection);
    EXPECT_EQ(created.body.event_type, EventType::QsoCreated);
    EXPECT_TRUE(created.body.parents.empty());
    EXPECT_EQ(created.body.entity_id, id);
    EXPECT_EQ(f.heads(id), std::vector<std::string>{store::event_digest(created)});

    // IOTA extra fields become references before the event is signed.
    model::Qso edited = qso("SP9XYZ");
    edited.fields["IOTA"] = "EU-001";
    // `f.change` names the contact's current heads itself, as the parents checked below show.
    const store::SignedEvent updated = f.change(id, Change::put(edited));
    EXPECT_EQ(updated.body.event_type, EventType::QsoUpdated);
    EXPECT_EQ(updated.body.parents, std::vector<std::string>{store::event_digest(created)});
    EXPECT_FALSE(updated.body.payload.qso.fields.count("IOTA"));
    ASSERT_EQ(updated.body.payload.qso.references.size(), 1u);
    // Two links lead to the same event here. `parents` follows the history of the contact and
    // `previous_event_hash` the chain of the device; they coincide because the device wrote
    // nothing in between.
    EXPECT_EQ(updated.body.previous_event_hash, store::event_digest(created));
    EXPECT_EQ(updated.body.sequence, created.body.sequence + 1);

    EXPECT_EQ(f.change(id, Change::deletion()).body.event_type, EventType::QsoDeleted);
    EXPECT_TRUE(store::get_view_row(f.c(), id)->deleted);
    EXPECT_EQ(f.change(id, Change::restore(qso())).body.event_type, EventType::QsoRestored);
    EXPECT_FALSE(store::get_view_row(f.c(), id)->deleted);
    EXPECT_EQ(f.count("events"), 4);
}

TEST(ApplyQsoChange, Refusals) {
    Founded f;
    const Uuid active = f.add();
    const Uuid trashed = f.add();
    f.change(trashed, Change::deletion());
    const Uuid absent = Uuid::random_v4();
    const std::string head = f.heads(active).at(0);
    model::Qso invalid = qso();
    invalid.call = "";

    // `heads` are the ones the caller claims to have seen, and `message` is the refusal expected
    // for them.
    struct Case {
        const char* name;
        Uuid id;
        Change change;
        std::vector<std::string> heads;
        std::string message;
    };
    // Where a case breaks more than one rule, its message shows which check comes first: an
    // invalid contact with stale heads is reported as stale. The cases for an absent contact with
    // no heads pass the head check, since there are none to match, and fail on the rule for their
    // kind of change.
    const std::vector<Case> cases = {
        {"heads for an absent contact", absent, Change::put(qso()), {head}, std::string(kStaleHeadsMessage)},
        {"no heads for an existing one", active, Change::put(qso()), {}, std::string(kStaleHeadsMessage)},
        {"one head twice", active, Change::put(qso()), {head, head}, std::string(kStaleHeadsMessage)},
        {"stale before invalid", active, Change::put(invalid), {std::string(64, 'a')}, std::string(kStaleHeadsMessage)},
        {"put on the trash", trashed, Change::put(qso()), f.heads(trashed), std::string(kDeletedNeedsRestoreMessage)},
        {"purge", active, Change::purge({}), {head}, std::string(kPurgeElsewhereMessage)},
        {"delete absent", absent, Change::deletion(), {}, std::string(kDeleteAbsentMessage)},
        {"restore absent", absent, Change::restore(qso()), {}, std::string(kRestoreNeedsTombstoneMessage)},
        {"restore active", active, Change::restore(qso()), {head}, std::string(kRestoreNeedsTombstoneMessage)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outcome([&] { apply_qso_change(f.store, c.id, c.change, c.heads, f.projection); }), c.message) << c.name;
        // A refusal must also end the transaction, or the next write on this connection would
        // start inside it.
        EXPECT_FALSE(f.c().in_transaction()) << c.name;
    }
    // Two added contacts and one deletion; no refused change has left an event.
    EXPECT_EQ(f.count("events"), 3);

    // An invalid contact with the right heads gets the contact rule's message.
    EXPECT_NE(outcome([&] { apply_qso_change(f.store, active, Change::put(invalid), {head}, f.projection); }), "ok");
    EXPECT_EQ(f.count("events"), 3);
}

TEST(ApplyQsoChange, PurgeIsRefusedBeforeAnythingIsRead) {
    // A device that never joined a collection: the purge is still refused by its own message.
    const vantrel::testing::TempDir dir("vantrel-writers");
    store::Store loose = store::create_profile(dir.path, "Loose", false, std::make_shared<crypto::MemoryStorage>());
    Projection projection;
    EXPECT_EQ(outcome([&] { apply_qso_change(loose, Uuid::random_v4(), Change::purge({}), {}, projection); }),
              kPurgeElsewhereMessage);
    // `outcome` gives `ok` when nothing is thrown. A put fails on this store as well, so the purge
    // message above must come from a check made before the store's state matters.
    EXPECT_NE(outcome([&] { apply_qso_change(loose, Uuid::random_v4(), Change::put(qso()), {}, projection); }), "ok");
}

TEST(ApplyQsoChange, ConflictsAreResolvedAgainstAllHeads) {
    Founded f;
    Peer peer(f, '7');
    const Uuid id = f.add();
    const std::string root = f.heads(id).at(0);
    // This device puts, the peer deletes the same head: deleted and in conflict.
    f.change(id, Change::put(qso("SP1AAA")));
    // The peer names `root` as its parent and not the put made just before, so neither event
    // follows the other and both stay heads.
    peer.send(f, id, EventType::QsoDeleted, Change::deletion(), {root});
    std::vector<std::string> both = f.heads(id);
    ASSERT_EQ(both.size(), 2u);
    const store::QsoView view = *store::get_view_row(f.c(), id);
    EXPECT_TRUE(view.deleted && view.conflict);

    // The heads are right, yet a put is refused: one branch deleted the contact, so bringing it
    // back takes a restore.
    EXPECT_EQ(outcome([&] { apply_qso_change(f.store, id, Change::put(qso()), both, f.projection); }),
              kDeletedNeedsRestoreMessage);
    // Naming one of two heads counts as stale. Accepting it would leave the other branch open
    // while the caller believes the conflict settled.
    EXPECT_EQ(outcome([&] { apply_qso_change(f.store, id, Change::restore(qso()), {both[0]}, f.projection); }),
              kStaleHeadsMessage);
    // Named in the other order: accepted, parents stored sorted.
    const store::SignedEvent resolved =
        apply_qso_change(f.store, id, Change::restore(qso("SP2BBB")), {both[1], both[0]}, f.projection);
    // With two parents the event is typed as the resolution of a conflict, while the kind in its
    // payload still says that it restores.
    EXPECT_EQ(resolved.body.event_type, EventType::ConflictResolved);
    EXPECT_EQ(resolved.body.payload.kind, store::ChangeKind::Restore);
    EXPECT_EQ(resolved.body.parents, both);
    const store::QsoView after = *store::get_view_row(f.c(), id);
    // The new event follows both heads, so a single branch is left and its restore is what the
    // view shows.
    EXPECT_FALSE(after.deleted || after.conflict);
    EXPECT_EQ(after.variants.at(0).change.qso.call, "SP2BBB");
}

TEST(ApplyQsoChange, AnErasedContactCannotBeCreatedAgain) {
    Founded f;
    const Uuid id = f.add();
    f.change(id, Change::deletion());
    // Erase it the way a purge does, by hand: a purge event listing its two events.
    std::vector<store::ErasedEvent> erased;
    {
        // The statement lives in a block of its own, so it is gone before the peer's event is
        // written.
        store::Statement st = f.c().prepare("SELECT id, json FROM events");
        while (st.step())
            erased.push_back(*store::erased_event_of(store::read_signed_event_json(st.stored_text(1)), st.stored_digest(0)));
    }
    // The query promises no order, so sorting by digest gives the list a fixed one.
    std::sort(erased.begin(), erased.end(), [](auto& a, auto& b) { return a.digest < b.digest; });
    Peer peer(f, '7');
    // Read before the purge is sent, since the purge has to name the deletion as its parent.
    const std::vector<std::string> heads = f.heads(id);
    peer.send(f, id, EventType::QsoPurged, Change::purge(erased), heads);
    ASSERT_FALSE(store::get_view_row(f.c(), id).has_value());

    const int64_t events = f.count("events");
    // With no view left, the id looks like one never used, and a put without heads would normally
    // create the contact. The record of the erased events is what has to stop it.
    EXPECT_EQ(outcome([&] { apply_qso_change(f.store, id, Change::put(qso()), {}, f.projection); }), kErasedQsoMessage);
    EXPECT_EQ(f.count("events"), events);
    // A brand-new id is still fine.
    EXPECT_NO_THROW(apply_qso_change(f.store, Uuid::random_v4(), Change::put(qso()), {}, f.projection));
}

// Hands everything to the real projection but claims one event could not be placed.
class DeferringProjection : public store::ProjectionPort {
public:
    // Does the actual work, so the rows of a batch really are written before the false claim is
    // added. Only then does the test show that they are taken back.
    Projection real;
    void rebuild_projection(store::Connection& c, const store::Context& x) override { real.rebuild_projection(c, x); }
    store::IngestOutcome prepare_events(store::Connection& c, const store::Context& x, std::vector<store::SignedEvent> e, bool t,
                                        bool r, const store::Progress& p) override {
        // Copied before the batch is moved away on the next line. `at(0)` throws on an empty
        // batch, so this class needs at least one event per call.
        store::SignedEvent first = e.at(0);
        store::IngestOutcome out = real.prepare_events(c, x, std::move(e), t, r, p);
        out.deferred.push_back(first);
        return out;
    }
    // Makes the same claim as `prepare_events`, so the refusal appears whichever of the two a
    // writer goes through.
    store::IngestOutcome ingest_events(store::Connection& c, const store::Context& x, std::vector<store::PreparedEvent> e, bool t,
                                       bool r, const store::Progress& p) override {
        store::SignedEvent first = e.at(0).event;
        store::IngestOutcome out = real.ingest_events(c, x, std::move(e), t, r, p);
        out.deferred.push_back(first);
        return out;
    }
    std::optional<store::DeviceHead> device_head(store::Connection& c, const Uuid& d) override { return real.device_head(c, d); }
    uint64_t purge_erased_records(store::Connection& c) override { return real.purge_erased_records(c); }
    void bump_views_version(store::Connection& c) override { real.bump_views_version(c); }
};

TEST(LocalWriters, UnplacedEventsRollTheCallBack) {
    Founded f;
    const Uuid id = f.add();
    DeferringProjection deferring;
    // A local event that finds no place has no predecessor in the log, so each of the three
    // writers must fail instead of returning ids for events that were not placed.
    EXPECT_EQ(outcome([&] { append_events(f.store, {qso()}, {}, deferring); }), kMissingPreviousMessage);
    EXPECT_EQ(outcome([&] { apply_qso_change(f.store, id, Change::deletion(), f.heads(id), deferring); }),
              kMissingPreviousMessage);
    EXPECT_EQ(outcome([&] {
                  save_corrections(f.store, {{f.heads(id), id, Change::deletion()}}, {}, deferring);
              }),
              kMissingPreviousMessage);
    // Only the event of `f.add()` is left in both tables, although the real projection had already
    // stored the others inside the transaction.
    EXPECT_EQ(f.count("events"), 1);
    EXPECT_EQ(f.count("nodes"), 1);
    EXPECT_FALSE(f.c().in_transaction());
}

// Hands everything to the real projection, then marks what it placed as not counting.
class HidingProjection : public store::ProjectionPort {
public:
    Projection real;
    void rebuild_projection(store::Connection& c, const store::Context& x) override { real.rebuild_projection(c, x); }
    // Passes everything on unchanged; the hiding is done in `ingest_events` alone.
    store::IngestOutcome prepare_events(store::Connection& c, const store::Context& x, std::vector<store::SignedEvent> e, bool t,
                                        bool r, const store::Progress& p) override {
        return real.prepare_events(c, x, std::move(e), t, r, p);
    }
    store::IngestOutcome ingest_events(store::Connection& c, const store::Context& x, std::vector<store::PreparedEvent> e, bool t,
                                       bool r, const store::Progress& p) override {
        // The digests are collected first, because the batch is moved into the real projection and
        // cannot be read afterwards.
        std::vector<std::string> digests;
        for (const store::PreparedEvent& one : e) digests.push_back(crypto::to_hex(one.digest));
        store::IngestOutcome out = real.ingest_events(c, x, std::move(e), t, r, p);
        // Runs on the connection it was given, so the change is part of the writer's transaction:
        // the writer sees it before committing, and a rollback undoes it.
        store::Statement hide = c.prepare("UPDATE nodes SET valid=0 WHERE digest=?");
        for (const std::string& d : digests) {
            // A prepared statement that has been stepped must be reset before it can be bound and
            // run again.
            hide.reset();
            hide.bind_digest(1, d);
            hide.step();
        }
        return out;
    }
    std::optional<store::DeviceHead> device_head(store::Connection& c, const Uuid& d) override { return real.device_head(c, d); }
    uint64_t purge_erased_records(store::Connection& c) override { return real.purge_erased_records(c); }
    void bump_views_version(store::Connection& c) override { real.bump_views_version(c); }
};

// A save, an import or a contact from another program is acknowledged only if this device
// shows it; one that would not count here is not saved at all.
TEST(LocalWriters, AChangeThisDeviceWouldNotShowIsNotSaved) {
    Founded f;
    const Uuid id = f.add();
    HidingProjection hiding;
    EXPECT_EQ(outcome([&] { append_events(f.store, {qso()}, {}, hiding); }), uncounted_change_message());
    EXPECT_EQ(outcome([&] { apply_qso_change(f.store, id, Change::deletion(), f.heads(id), hiding); }),
              uncounted_change_message());
    EXPECT_EQ(outcome([&] {
                  save_corrections(f.store, {{f.heads(id), id, Change::deletion()}}, {}, hiding);
              }),
              uncounted_change_message());
    EXPECT_EQ(f.count("events"), 1);
    // The first event of the contact still counts: only the digests of the offered batch were
    // marked, and that mark was rolled back with it.
    EXPECT_EQ(f.count("nodes WHERE valid=1"), 1);
    EXPECT_FALSE(f.c().in_transaction());
    // The real projection counts them all.
    EXPECT_NO_THROW(apply_qso_change(f.store, id, Change::deletion(), f.heads(id), f.projection));
}

// A batch larger than one chunk is signed beside its saving: the chain runs on unbroken across
// the chunks, the stages still come in order, and a bad contact in a later chunk keeps nothing.
TEST(AppendEvents, ALargeBatchIsOneChainAndAllOrNothing) {
    Founded f;
    // One event comes before the batch, so the batch has to continue a chain at sequence 2 and
    // does not start one.
    f.add("DL1AAA");
    // Two full chunks and a third of five contacts: the chain crosses two borders and ends in a
    // short chunk.
    const size_t n = 2 * kPipelineChunk + 5;
    std::vector<model::Qso> bad(n, qso());
    // The eighth contact of the second chunk, so a whole valid chunk comes before the one that
    // fails.
    bad[kPipelineChunk + 7].call = "";
    std::string expected;
    try {
        model::validate_qso(bad[kPipelineChunk + 7]);
    } catch (const Error& e) {
        expected = e.what();
    }
    EXPECT_EQ(outcome([&] { append_events(f.store, bad, {}, f.projection); }), expected);
    // Only the event added at the start remains; the valid first chunk must not survive the
    // failure in the second.
    EXPECT_EQ(f.count("events"), 1);
    EXPECT_EQ(f.count("views"), 1);
    EXPECT_FALSE(f.c().in_transaction());

    ProgressCalls calls;
    // Records all stages this time, since the order between them is what the loop below checks.
    const store::Progress record = [&](uint8_t stage, uint64_t done, uint64_t total) { calls.emplace_back(stage, done, total); };
    const std::vector<Uuid> ids = append_events(f.store, std::vector<model::Qso>(n, qso()), record, f.projection);
    ASSERT_EQ(ids.size(), n);
    EXPECT_EQ(f.count("views"), static_cast<int64_t>(n + 1));
    EXPECT_EQ(f.heads(ids.back()).size(), 1u);
    // Each stage moves forward only, ends at the total, and follows the one before.
    int stage = 0;
    uint64_t last = 0;
    for (const auto& [s, done, total] : calls) {
        EXPECT_EQ(total, n);
        ASSERT_GE(s, stage);
        // `done` starts again with a new stage, so it is compared only within one. At the change,
        // `last` still holds the final report of the stage before, which must have reached n.
        if (s > stage) {
            EXPECT_EQ(last, n) << "stage " << stage << " ended early";
            stage = s;
        } else {
            EXPECT_GE(done, last);
        }
        last = done;
    }
    // The loop checks the end of a stage only when the next one begins, so the last stage is
    // checked here.
    EXPECT_EQ(stage, 2);
    EXPECT_EQ(last, n);

    const std::vector<ChainRow> rows = python_chain(f);
    ASSERT_EQ(rows.size(), n + 1);
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].sequence, i + 1);
        EXPECT_TRUE(rows[i].digest_ok) << i;
        if (i > 0) {
            // This covers the borders as well: the first event of a chunk must name the last one
            // of the chunk before it.
            EXPECT_EQ(rows[i].previous, rows[i - 1].id) << i;
        }
    }
    // Packed ahead on other threads or not, each event is stored as its text alone packs.
    store::Statement st = f.c().prepare("SELECT json FROM events ORDER BY rowid");
    size_t stored = 0;
    while (st.step()) {
        std::string bytes;
        ASSERT_TRUE(st.stored_bytes(0, bytes));
        // Unpacking and packing again must give the same bytes, so the stored form depends on the
        // text alone and not on where it was packed.
        EXPECT_EQ(store::pack_text(store::unpack_text(bytes)), bytes) << stored;
        ++stored;
    }
    // Makes sure the loop saw every event; with no rows it would have passed without checking
    // anything.
    EXPECT_EQ(stored, n + 1);

    // Made ahead beside the signing, each view row is byte for byte the one a rebuild of the log
    // makes from the stored events.
    using ViewRows = std::vector<std::tuple<std::string, std::string, std::string, int64_t>>;
    // Reads the columns that make up a view's content. `changed` is not among them, as it tells
    // when a row changed and not what it holds. The blobs are copied into strings so that they
    // outlast the next step.
    const auto view_rows = [&] {
        ViewRows out;
        store::Statement v = f.c().prepare("SELECT id, json, digest, state FROM views ORDER BY id");
        while (v.step()) out.emplace_back(v.text(0), std::string(v.blob_view(1)), std::string(v.blob_view(2)), v.integer(3));
        return out;
    };
    const ViewRows appended = view_rows();
    ASSERT_EQ(appended.size(), n + 1);
    // Makes the views anew from the stored events. `appended` has to be read before this, because
    // the rebuild replaces the rows it came from.
    store::in_transaction(f.c(), store::Transaction::Begin::Immediate,
                          [&](store::Connection& c) { rebuild_projection(c, store::require_context(f.store), {}); });
    const ViewRows rebuilt = view_rows();
    // The loop below uses one index for both lists, so their sizes must agree before it runs.
    ASSERT_EQ(rebuilt.size(), appended.size());
    for (size_t i = 0; i < rebuilt.size(); ++i) EXPECT_EQ(rebuilt[i], appended[i]) << i;
}

TEST(SaveCorrections, PutsAndDeletesInOneBatch) {
    Founded f;
    const Uuid a = f.add("DL1AAA"), b = f.add("DL2BBB");
    const std::string head_a = f.heads(a).at(0);
    ProgressCalls calls;
    const store::Progress record = [&](uint8_t stage, uint64_t done, uint64_t total) {
        if (stage == 0) calls.emplace_back(stage, done, total);
    };
    model::Qso corrected = qso("DL1ZZZ");
    // This field becomes a reference, as `IOTA` does for a single change; it is the one reference
    // counted below.
    corrected.fields["MY_IOTA"] = "EU-002";
    EXPECT_EQ(save_corrections(f.store, {{f.heads(a), a, Change::put(corrected)}, {f.heads(b), b, Change::deletion()}}, record,
                               f.projection),
              2u);
    // Two items are too few for a report in between, so there is one at the start and one at the
    // end.
    EXPECT_EQ(calls, (ProgressCalls{{0, 0, 2}, {0, 2, 2}}));

    const store::QsoView view_a = *store::get_view_row(f.c(), a);
    EXPECT_EQ(view_a.variants.at(0).change.qso.call, "DL1ZZZ");
    EXPECT_EQ(view_a.variants.at(0).change.qso.references.size(), 1u);
    EXPECT_TRUE(store::get_view_row(f.c(), b)->deleted);

    const std::vector<ChainRow> rows = python_chain(f);
    // Rows 0 and 1 are the two added contacts, rows 2 and 3 the corrections in the order given.
    // One call gives both the same timestamp and links the second to the first.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[2].type, "qso.updated");
    EXPECT_EQ(rows[3].type, "qso.deleted");
    EXPECT_EQ(rows[2].timestamp, rows[3].timestamp);
    EXPECT_EQ(rows[3].previous, rows[2].id);
    for (const ChainRow& r : rows) EXPECT_TRUE(r.digest_ok);
    // The correction has replaced the old head, so a caller still holding `head_a` would now be
    // refused as stale.
    EXPECT_NE(f.heads(a).at(0), head_a);
}

TEST(SaveCorrections, RefusalsLeaveNothing) {
    Founded f;
    Peer peer(f, '7');
    const Uuid other = f.add(), active = f.add(), trashed = f.add(), conflicted = f.add();
    f.change(trashed, Change::deletion());
    // Read before the contact changes, so that the peer can branch off from it. The `stale` case
    // uses it again as a head that does not belong to `active`.
    const std::string root = f.heads(conflicted).at(0);
    f.change(conflicted, Change::put(qso("SP1AAA")));
    // Builds on `root` beside this device's own change, which leaves the contact with two heads
    // and in conflict.
    peer.send(f, conflicted, EventType::QsoUpdated, Change::put(qso("SP2BBB")), {root});
    // Valid on its own, as the last line of the test shows. Being first in each batch, it would be
    // the one left behind by a writer that saves item by item.
    const Correction good{f.heads(other), other, Change::put(qso("DL5EEE"))};

    struct Case {
        const char* name;
        Correction item;
        std::string message;
    };
    // Trash and conflict share one message, as do restore and purge. In the last case the heads
    // for `other` are right and a deletion is allowed in a batch; it fails only because `good`
    // already corrects that contact.
    const std::vector<Case> cases = {
        {"absent", {{}, Uuid::random_v4(), Change::deletion()}, std::string(kCorrectAbsentMessage)},
        {"stale", {{root}, active, Change::deletion()}, std::string(kStaleHeadsMessage)},
        {"delete in the trash", {f.heads(trashed), trashed, Change::deletion()}, std::string(kOneAtATimeMessage)},
        {"in conflict", {f.heads(conflicted), conflicted, Change::put(qso())}, std::string(kOneAtATimeMessage)},
        {"restore", {f.heads(active), active, Change::restore(qso())}, std::string(kBatchKindsMessage)},
        {"purge", {f.heads(active), active, Change::purge({})}, std::string(kBatchKindsMessage)},
        {"the same contact twice", {f.heads(other), other, Change::deletion()}, std::string(kCorrectedTwiceMessage)},
    };
    // Counted after the setup, so the loop compares against the log as the refused calls find it.
    const int64_t events = f.count("events");
    for (const Case& c : cases) {
        // The failing item comes second: the good first one must not stay either.
        EXPECT_EQ(outcome([&] { save_corrections(f.store, {good, c.item}, {}, f.projection); }), c.message) << c.name;
        EXPECT_EQ(f.count("events"), events) << c.name;
    }
    // Absence is reported before a restore is looked at; a restore passes the other checks first.
    EXPECT_EQ(outcome([&] {
                  save_corrections(f.store, {{{}, Uuid::random_v4(), Change::restore(qso())}}, {}, f.projection);
              }),
              kCorrectAbsentMessage);
    // The restore in the table is for an active contact and fails on its kind. For a trashed
    // contact the state is reported instead, so the state is checked before the kind.
    EXPECT_EQ(outcome([&] {
                  save_corrections(f.store, {{f.heads(trashed), trashed, Change::restore(qso())}}, {}, f.projection);
              }),
              kOneAtATimeMessage);
    // The item that came first in the refused batches now goes through alone. Its heads are still
    // current, which shows again that none of those batches was kept.
    EXPECT_EQ(save_corrections(f.store, {good}, {}, f.projection), 1u);
}

}  // namespace
}  // namespace vantrel::projection
