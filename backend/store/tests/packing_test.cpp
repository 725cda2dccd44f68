#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "crypto/hash.h"
#include "crypto/memory_storage.h"
#include "crypto/sign.h"
#include "projection/local_changes.h"
#include "projection/port.h"
#include "projection/state_hash.h"
#include "projection/view_read.h"
#include "records_fixtures.h"
#include "store/bundle.h"
#include "store/meta.h"
#include "store/packed_text.h"
#include "store/schema.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "testing/outcome.h"
#include "testing/temp_dir.h"

namespace vantrel::store {
namespace {

using vantrel::testing::outcome;

TEST(PackedText, GivesBackEveryTextByteForByte) {
    std::string large;
    for (int i = 0; large.size() < (1u << 20); ++i) large += std::to_string(i * 7919 % 104729) + "Zażółć,";
    for (const std::string& text : std::vector<std::string>{"", "{}", "{\"body\":{\"call\":\"SP9XYZ\",\"name\":\"Łódź — 73\"}}",
                                                            std::string("a\0b", 3), large}) {
        const std::string packed = pack_text(text);
        EXPECT_EQ(unpack_text(packed), text);
        if (text.size() > 100) {
            EXPECT_LT(packed.size(), text.size() / 2);
        }
    }
}

// Rows packed earlier are compared and deduplicated by their bytes: a text packs the same
// whatever was packed, unpacked or refused before it, on this thread or another.
TEST(PackedText, ATextPacksToTheSameBytesWhateverCameBefore) {
    const std::string text = "{\"body\":{\"call\":\"SP9XYZ\",\"comment\":\"tnx QSO — 73\",\"name\":\"Łódź\"},\"kind\":\"qso\"}";
    // The bytes zlib gives for it from a new stream (level 6, raw, 15 bits, memory level 9).
    const std::string known = "7279d8e3f241003aa9a6be48582a5dab1cfbdb652a40bb14976e856ae88498b2";
    std::string large;
    for (int i = 0; large.size() < (1u << 18); ++i) large += std::to_string(i * 7919 % 104729) + "SP9XYZ";
    EXPECT_EQ(crypto::sha256_hex(pack_text(text)), known);
    const std::string packed_large = pack_text(large);
    EXPECT_EQ(crypto::sha256_hex(pack_text(text)), known);
    std::string cut = packed_large.substr(0, packed_large.size() / 2);
    EXPECT_EQ(outcome([&] { unpack_text(cut); }), "a stored text is damaged");
    EXPECT_EQ(unpack_text(pack_text(text)), text);
    EXPECT_EQ(unpack_text(packed_large), large);
    std::string other;
    std::thread([&] { other = pack_text(text) + unpack_text(packed_large); }).join();
    EXPECT_EQ(other, pack_text(text) + large);
}

TEST(PackedText, RefusesADamagedValue) {
    const std::string good = pack_text("{\"body\":{\"call\":\"DL1XYZ\",\"sequence\":12}}");
    std::string other_dictionary = good, longer = good, shorter = good, cut = good.substr(0, good.size() - 2);
    other_dictionary[0] = 2;
    longer[1] = static_cast<char>(longer[1] + 1);
    shorter[1] = static_cast<char>(shorter[1] - 1);
    std::string flipped = good;
    flipped[flipped.size() / 2 + 3] = static_cast<char>(flipped[flipped.size() / 2 + 3] ^ 0x5a);
    const std::string huge = std::string("\x01\xff\xff\xff\xff", 5) + good.substr(5);
    for (const std::string& bad :
         {std::string(), std::string("\x01", 1), other_dictionary, longer, shorter, cut, good + "x", huge}) {
        EXPECT_EQ(outcome([&] { unpack_text(bad); }), "a stored text is damaged") << bad.size();
    }
    // A flipped byte is refused or, where deflate cannot tell, still gives a text of the length.
    try {
        EXPECT_EQ(unpack_text(flipped).size(), unpack_text(good).size());
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "a stored text is damaged");
    }
}

// Everything a log's events say, read through the store.
struct LogRead {
    std::map<std::string, std::string> events;  // id -> text
    std::map<std::string, std::string> views;   // id -> text
    std::vector<size_t> history;                // the length of each contact's history
    std::vector<std::string> nodes;             // each node's digests, ids, place and flags
    std::string state_hash;
    bool operator==(const LogRead&) const = default;
};

LogRead read_log(Store& store, projection::Projection& real, const std::vector<Uuid>& contacts) {
    LogRead out;
    Statement events = store.connection().prepare("SELECT id, json FROM events");
    while (events.step()) out.events.emplace(events.stored_digest(0), events.stored_text(1));
    Statement views = store.connection().prepare("SELECT id, json FROM views");
    while (views.step()) out.views.emplace(views.text(0), views.stored_text(1));
    for (const Uuid& id : contacts) out.history.push_back(projection::load_signed_qso_history(store.connection(), id).size());
    Statement nodes = store.connection().prepare(
        "SELECT stored_digest(digest) || ' ' || stored_uuid(device_id) || ' ' || sequence || ' ' || "
        "ifnull(stored_digest(previous), '-') || ' ' || stored_uuid(entity_id) || ' ' || stored_uuid(event_id) || ' ' || "
        "kind || creation || stub || valid || refused || ' ' || ord FROM nodes ORDER BY ord");
    while (nodes.step()) out.nodes.push_back(nodes.text(0));
    out.state_hash = compute_state_hash(store, real);
    return out;
}

int64_t count_of(Connection& c, const std::string& sql) {
    Statement st = c.prepare(sql);
    return st.step() ? st.integer(0) : -1;
}

// The packing steps, each from the form before it.
struct PackingCase {
    const char* name;
    int64_t version;       // the form the log is put back into
    bool plain_events;     // its events as plain text (version 10)
    int64_t packed_views;  // views packed when the kill comes after the third batch of four
    int64_t packed_events;
    int64_t binary_events;    // events under their ids' 32 bytes at the kill
    int64_t binary_nodes;     // nodes under their digests' 32 bytes
    int64_t binary_node_ids;  // nodes with their ids as 16 bytes
    bool before_compaction;   // killed once every step is done, before the file is compacted
};

// Up to version 13 the nodes' device, contact and event ids were their hyphenated texts.
void put_back_text_ids(Connection& c) {
    c.exec("UPDATE nodes SET device_id=stored_uuid(device_id), entity_id=stored_uuid(entity_id), event_id=stored_uuid(event_id)");
}

// Pages left free in the file, as a large write taken back leaves them.
void leave_free_pages(Connection& c) {
    c.exec(
        "CREATE TABLE filler(x BLOB);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 64) INSERT INTO filler SELECT "
        "randomblob(16000) FROM n;"
        "DROP TABLE filler;");
}

// Up to version 12 the events' ids and the nodes' digests were hex texts, the parents a JSON list.
void put_back_hex_ids(Connection& c) {
    c.exec(
        "UPDATE events SET id=lower(hex(id));"
        "UPDATE nodes SET digest=lower(hex(digest)), previous=CASE WHEN previous IS NULL THEN NULL ELSE "
        "lower(hex(previous)) END;");
    std::vector<std::pair<int64_t, std::string>> parents;
    {
        Statement st = c.prepare("SELECT rowid, parents FROM nodes");
        while (st.step()) {
            const std::string_view bytes = st.blob_view(1);
            std::string list = "[";
            for (size_t at = 0; at < bytes.size(); at += 32)
                list += std::string(at ? "," : "") + "\"" + unpack_digest(bytes.substr(at, 32)) + "\"";
            parents.emplace_back(st.integer(0), list + "]");
        }
    }
    Statement update = c.prepare("UPDATE nodes SET parents=? WHERE rowid=?");
    for (const auto& [rowid, list] : parents) {
        update.reset();
        update.bind_text(1, list);
        update.bind_int64(2, rowid);
        update.step();
    }
    c.exec("DROP INDEX nodes_root; CREATE UNIQUE INDEX nodes_root ON nodes(entity_id) WHERE parents = '[]';");
}

// A log in an older form (plain event texts at version 10, plain view texts and hex digests at
// 11, hex event ids and node digests up to 12, text node ids up to 13) is packed at its first
// open, a kill in the middle of the packing loses nothing, and the next open finishes it: every
// event and view text, node, history and signature is as it was, and so is the state hash,
// counted afresh from the stored digests. A kill after the last step, before the file is
// compacted, leaves the compaction to the next open, and only to that one.
TEST(PackStoredTexts, AKilledMigrationGoesOnAtTheNextOpen) {
    for (const PackingCase& k : {
             PackingCase{"version 10", 10, true, 0, 12, 0, 0, 0, false},
             PackingCase{"version 11", 11, false, 12, 45, 0, 0, 0, false},
             PackingCase{"version 12", 12, false, 40, 45, 12, 0, 0, false},
             PackingCase{"version 13", 13, false, 40, 45, 45, 45, 12, false},
             PackingCase{"version 13, killed before its compaction", 13, false, 40, 45, 45, 45, 45, true},
         }) {
        SCOPED_TRACE(k.name);
        auto storage = std::make_shared<crypto::MemoryStorage>();
        projection::Projection real;
        vantrel::testing::TempDir dir("vantrel-packing");
        const std::filesystem::path folder = dir.path / "log";
        std::vector<Uuid> contacts;
        LogRead before;
        std::map<std::string, std::string> digests;  // view id -> digest as hex
        {
            Store store = create_profile(folder, "PC", true, storage);
            std::vector<model::Qso> qsos;
            for (int i = 0; i < 40; ++i) {
                model::Qso q = testing::valid_qso();
                q.call = "DL" + std::to_string(i) + "XYZ";
                qsos.push_back(q);
            }
            contacts = projection::append_events(store, qsos, Progress{}, real);
            for (int i = 0; i < 5; ++i) {
                model::Qso q = testing::valid_qso();
                q.call = "SP" + std::to_string(i) + "EDIT";
                const std::string head = get_view_row(store.connection(), contacts[i])->variants.at(0).head;
                projection::apply_qso_change(store, contacts[i], Change::put(q), {head}, real);
            }
            before = read_log(store, real, contacts);
            ASSERT_EQ(before.events.size(), 45u);
            ASSERT_EQ(before.views.size(), 40u);
            Connection& c = store.connection();
            EXPECT_EQ(count_of(c, "SELECT count(*) FROM events WHERE typeof(json) != 'blob'"), 0);
            EXPECT_EQ(count_of(c, "SELECT count(*) FROM views WHERE typeof(json) != 'blob' OR length(digest) != 32"), 0);
            {
                Statement st = c.prepare("SELECT id, digest FROM views");
                while (st.step()) digests.emplace(st.text(0), st.stored_digest(1));
            }

            // The older form: the same texts and digests, stored plain.
            Transaction tx(c, Transaction::Begin::Immediate);
            if (k.plain_events) {
                Statement update = c.prepare("UPDATE events SET json=? WHERE id=?");
                for (const auto& [id, text] : before.events) {
                    update.reset();
                    update.bind_text(1, text);
                    update.bind_digest(2, id);
                    update.step();
                }
            }
            if (k.version < 12) {
                Statement update = c.prepare("UPDATE views SET json=?, digest=? WHERE id=?");
                for (const auto& [id, text] : before.views) {
                    update.reset();
                    update.bind_text(1, text);
                    update.bind_text(2, digests.at(id));
                    update.bind_text(3, id);
                    update.step();
                }
            }
            if (k.version < 13) put_back_hex_ids(c);
            put_back_text_ids(c);
            c.exec("PRAGMA user_version=" + std::to_string(k.version));
            tx.commit();
            leave_free_pages(c);
        }

        // Killed after its third batch of four rows, the migration leaves those packed, the rest
        // plain and the version where it was.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            try {
                Connection c = open_working_connection(folder / kDatabaseFile);
                int batches = 0;
                const auto stop = [&] {
                    const char byte = 'k';
                    if (write(ready[1], &byte, 1) != 1) _exit(3);
                    for (;;) pause();
                };
                pack_stored_texts(c, 4, [&] {
                    if (!k.before_compaction && ++batches >= 3) stop();
                });
                // The compaction is one transaction: a kill during it leaves the file as it is here.
                if (k.before_compaction) stop();
            } catch (...) {
            }
            _exit(2);
        }
        close(ready[1]);
        char byte = 0;
        const ssize_t got = read(ready[0], &byte, 1);
        close(ready[0]);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_EQ(got, 1);
        ASSERT_TRUE(WIFSIGNALED(status));
        {
            Connection c = open_working_connection(folder / kDatabaseFile);
            EXPECT_EQ(read_user_version(c), k.before_compaction ? kSchemaVersion : k.version);
            EXPECT_EQ(get_json_text(c, Table::meta, meta_keys::compaction_due).has_value(), k.before_compaction);
            EXPECT_GT(count_of(c, "PRAGMA freelist_count"), 0);
            EXPECT_EQ(count_of(c, "SELECT count(*) FROM events WHERE typeof(json) = 'blob'"), k.packed_events);
            EXPECT_EQ(count_of(c, "SELECT count(*) FROM views WHERE typeof(json) = 'blob'"), k.packed_views);
            EXPECT_EQ(count_of(c, "SELECT count(*) FROM views WHERE typeof(digest) = 'blob'"), k.packed_views);
            EXPECT_EQ(count_of(c, "SELECT count(*) FROM events WHERE typeof(id) = 'blob'"), k.binary_events);
            EXPECT_EQ(count_of(c, "SELECT count(*) FROM nodes WHERE typeof(digest) = 'blob'"), k.binary_nodes);
            EXPECT_EQ(count_of(c, "SELECT count(*) FROM nodes WHERE typeof(entity_id) = 'blob'"), k.binary_node_ids);
        }

        Store again = open_store(folder, storage, real);
        Connection& c = again.connection();
        EXPECT_EQ(read_user_version(c), kSchemaVersion);
        EXPECT_EQ(count_of(c, "SELECT count(*) FROM events WHERE typeof(json) != 'blob'"), 0);
        EXPECT_EQ(count_of(c, "SELECT count(*) FROM views WHERE typeof(json) != 'blob' OR length(digest) != 32"), 0);
        EXPECT_FALSE(get_json_text(c, Table::meta, meta_keys::packed_events_through).has_value());
        EXPECT_FALSE(get_json_text(c, Table::meta, meta_keys::packed_views_through).has_value());
        EXPECT_FALSE(get_json_text(c, Table::meta, meta_keys::binary_events_through).has_value());
        EXPECT_FALSE(get_json_text(c, Table::meta, meta_keys::binary_nodes_through).has_value());
        EXPECT_FALSE(get_json_text(c, Table::meta, meta_keys::binary_node_ids_through).has_value());
        EXPECT_FALSE(get_json_text(c, Table::meta, meta_keys::compaction_due).has_value());
        EXPECT_EQ(count_of(c,
                           "SELECT count(*) FROM nodes WHERE typeof(device_id) != 'blob' OR typeof(entity_id) != 'blob' OR "
                           "typeof(event_id) != 'blob' OR length(device_id) != 16 OR length(entity_id) != 16 OR "
                           "length(event_id) != 16"),
                  0);
        EXPECT_EQ(count_of(c, "SELECT count(*) FROM events WHERE typeof(id) != 'blob' OR length(id) != 32"), 0);
        EXPECT_EQ(
            count_of(c,
                     "SELECT count(*) FROM nodes WHERE typeof(digest) != 'blob' OR typeof(parents) != 'blob' OR "
                     "length(digest) != 32 OR length(parents) % 32 != 0 OR (previous IS NOT NULL AND length(previous) != 32)"),
            0);
        EXPECT_EQ(count_of(c, "SELECT count(*) FROM sqlite_master WHERE name='nodes_root' AND sql LIKE '%parents = x%'"), 1);
        // The pages the smaller rows left are given back.
        EXPECT_EQ(count_of(c, "PRAGMA freelist_count"), 0);
        {
            // Every bucket counted again from what the rows now hold.
            Transaction tx(c, Transaction::Begin::Immediate);
            projection::reset_state_buckets(c);
            tx.commit();
        }
        const LogRead after = read_log(again, real, contacts);
        EXPECT_EQ(after.events, before.events);
        EXPECT_EQ(after.views, before.views);
        EXPECT_EQ(after.history, before.history);
        EXPECT_EQ(after.state_hash, before.state_hash);
        {
            Statement st = c.prepare("SELECT id, digest FROM views");
            while (st.step()) EXPECT_EQ(st.stored_digest(1), digests.at(st.text(0)));
        }
        for (size_t i = 0; i < contacts.size(); ++i) EXPECT_EQ(after.history[i], i < 5 ? 2u : 1u);
        // Each text is still the one its id digests, and its signature holds over it.
        const std::string signer = load_identity(c).device.signing_key;
        for (const auto& [id, text] : after.events) {
            EXPECT_EQ(crypto::sha256_hex(text), id);
            EXPECT_NO_THROW(crypto::verify_record(read_signed_event_json(text), signer, crypto::tag::kEvent));
        }
        for (const auto& [id, text] : after.views) EXPECT_EQ(crypto::sha256_hex(text), digests.at(id));

        // Compacted once: a later open leaves the file as it finds it.
        leave_free_pages(c);
        const int64_t left = count_of(c, "PRAGMA freelist_count");
        ASSERT_GT(left, 0);
        Store third = open_store(folder, storage, real);
        EXPECT_EQ(count_of(third.connection(), "PRAGMA freelist_count"), left);
    }
}

// What a migration step told, in order: (stage, done, total).
using Reports = std::vector<std::tuple<ProgressStage, uint64_t, uint64_t>>;

// done rising from `from` by `by` to `to`, each of `total`.
Reports counted(ProgressStage stage, uint64_t from, uint64_t to, uint64_t by, uint64_t total) {
    Reports out;
    for (uint64_t done = from; done < to; done += by) out.emplace_back(stage, done, total);
    out.emplace_back(stage, to, total);
    return out;
}

Reports operator+(Reports a, const Reports& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A version 12 log's migration tells each step with its rows done of its table's rows: at its
// start and after every batch, counted from what earlier, stopped runs left, up to every row; then
// the file's compaction, which has no count.
TEST(PackStoredTexts, TheMigrationTellsEachStepsRowsAsItGoes) {
    auto storage = std::make_shared<crypto::MemoryStorage>();
    projection::Projection real;
    vantrel::testing::TempDir dir("vantrel-migration-progress");
    const std::filesystem::path folder = dir.path / "log";
    uint64_t events = 0, nodes = 0;
    {
        Store store = create_profile(folder, "PC", true, storage);
        std::vector<model::Qso> qsos;
        for (int i = 0; i < 33; ++i) {
            model::Qso q = testing::valid_qso();
            q.call = "DL" + std::to_string(i) + "XYZ";
            qsos.push_back(q);
        }
        projection::append_events(store, qsos, Progress{}, real);
        Connection& c = store.connection();
        events = static_cast<uint64_t>(count_of(c, "SELECT count(*) FROM events"));
        nodes = static_cast<uint64_t>(count_of(c, "SELECT count(*) FROM nodes"));
        ASSERT_EQ(events, 33u);
        ASSERT_EQ(nodes, 33u);
        Transaction tx(c, Transaction::Begin::Immediate);
        put_back_hex_ids(c);
        put_back_text_ids(c);
        c.exec("PRAGMA user_version=12");
        tx.commit();
    }
    Reports seen;
    struct Stopped {};
    // Stops the run once the node step has told `at` rows.
    auto recorder = [&seen](std::optional<uint64_t> stop_at_nodes) -> Progress {
        return [&seen, stop_at_nodes](uint8_t stage, uint64_t done, uint64_t total) {
            seen.emplace_back(static_cast<ProgressStage>(stage), done, total);
            if (stop_at_nodes && stage == static_cast<uint8_t>(ProgressStage::node_ids) && done == *stop_at_nodes)
                throw Stopped{};
        };
    };
    {
        // Stopped after three batches of four event ids.
        Connection c = open_working_connection(folder / kDatabaseFile);
        int batches = 0;
        EXPECT_THROW(pack_stored_texts(
                         c, 4,
                         [&] {
                             if (++batches == 3) throw Stopped{};
                         },
                         recorder(std::nullopt)),
                     Stopped);
        EXPECT_EQ(seen, counted(ProgressStage::event_ids, 0, 12, 4, events));
    }
    seen.clear();
    {
        // Going on in batches of five from the twelfth, through the event ids, stopped after two
        // batches of nodes.
        Connection c = open_working_connection(folder / kDatabaseFile);
        EXPECT_THROW(pack_stored_texts(c, 5, {}, recorder(10)), Stopped);
        EXPECT_EQ(seen,
                  counted(ProgressStage::event_ids, 12, events, 5, events) + counted(ProgressStage::node_ids, 0, 10, 5, nodes));
    }
    seen.clear();
    // The opening finishes it: the event ids found done, the nodes from the tenth to the last in
    // one batch, their ids in one more, then the file.
    Store again = open_store(folder, storage, real, recorder(std::nullopt));
    EXPECT_EQ(seen,
              (Reports{{ProgressStage::event_ids, events, events}} + counted(ProgressStage::node_ids, 10, nodes, nodes, nodes) +
               counted(ProgressStage::node_uuids, 0, nodes, nodes, nodes) + Reports{{ProgressStage::compact, 0, 0}}));
    EXPECT_EQ(read_user_version(again.connection()), kSchemaVersion);
    EXPECT_EQ(count_of(again.connection(), "SELECT count(*) FROM nodes WHERE typeof(digest) != 'blob'"), 0);
    // An opening with nothing to migrate tells nothing.
    seen.clear();
    { Store later = open_store(folder, storage, real, recorder(std::nullopt)); }
    EXPECT_TRUE(seen.empty());
}

// The dictionary is a data file read by the program and by the tests' decoder; a changed byte
// would leave every packed row unreadable.
TEST(PackedText, TheDictionaryIsTheOneTheRowsWerePackedWith) {
    EXPECT_EQ(crypto::sha256_hex(packing_dictionary()), "3a5050b7a099ed0f64d8eebb53efcf6e5a4b6112ceadb29348be1ec64d7cfdb0");
}

// A view's digest is kept as its bytes and given back as the hex it was.
TEST(PackedText, DigestsComeBackAsTheirHex) {
    const std::string hex = "00ff" + std::string(56, 'a') + "0919";
    const std::optional<std::string> packed = pack_digest(hex);
    ASSERT_TRUE(packed.has_value());
    EXPECT_EQ(packed->size(), 32u);
    EXPECT_EQ(unpack_digest(*packed), hex);
    // Only the lowercase 64-digit form is packed: any other text stays as it is.
    for (const std::string& other : {std::string(), std::string("d1"), std::string(64, 'A'), std::string(63, 'a'),
                                     std::string(65, 'a'), std::string(62, 'a') + "g0"})
        EXPECT_FALSE(pack_digest(other).has_value()) << other;
    for (const std::string& bad : {std::string(), std::string(31, 'x'), std::string(33, 'x')})
        EXPECT_EQ(outcome([&] { unpack_digest(bad); }), "a stored digest is damaged");
}

// A node's id is kept as its 16 bytes and given back in the form it was bound in; only that form
// is packed, so that no other text could come back changed.
TEST(PackedText, IdsComeBackInTheirHyphenatedForm) {
    const std::string text = "00ff0919-abcd-4ef0-8123-456789abcdef";
    const std::optional<std::string> packed = pack_uuid(text);
    ASSERT_TRUE(packed.has_value());
    EXPECT_EQ(*packed, std::string(reinterpret_cast<const char*>(Uuid::parse(text).bytes.data()), 16));
    EXPECT_EQ(unpack_uuid(*packed), text);
    for (const std::string& other :
         {std::string(), std::string("00FF0919-ABCD-4EF0-8123-456789ABCDEF"), std::string("00ff0919abcd4ef08123456789abcdef"),
          std::string("{00ff0919-abcd-4ef0-8123-456789abcdef}"), std::string("00ff0919-abcd-4ef0-8123-456789abcdeg"),
          std::string("00ff09190-abc-4ef0-8123-456789abcdef"), std::string("00ff0919-abcd-4ef0-8123-456789abcde"),
          std::string("00ff0919-abcd-4ef0-8123-456789abcdef0")})
        EXPECT_FALSE(pack_uuid(other).has_value()) << other;
    for (const std::string& bad : {std::string(), std::string(15, 'x'), std::string(17, 'x'), std::string(32, 'x')})
        EXPECT_EQ(outcome([&] { unpack_uuid(bad); }), "a stored id is damaged");
}

}  // namespace
}  // namespace vantrel::store
