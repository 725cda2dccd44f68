#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "crypto/hash.h"
#include "crypto/memory_storage.h"
#include "crypto/sign.h"
#include "projection/local_changes.h"
#include "projection/port.h"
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
    std::string state_hash;
    bool operator==(const LogRead&) const = default;
};

LogRead read_log(Store& store, projection::Projection& real, const std::vector<Uuid>& contacts) {
    LogRead out;
    Statement events = store.connection().prepare("SELECT id, json FROM events");
    while (events.step()) out.events.emplace(events.text(0), events.stored_text(1));
    Statement views = store.connection().prepare("SELECT id, json FROM views");
    while (views.step()) out.views.emplace(views.text(0), views.stored_text(1));
    for (const Uuid& id : contacts) out.history.push_back(projection::load_signed_qso_history(store.connection(), id).size());
    out.state_hash = compute_state_hash(store, real);
    return out;
}

int64_t count_of(Connection& c, const std::string& sql) {
    Statement st = c.prepare(sql);
    return st.step() ? st.integer(0) : -1;
}

// A version 10 log (its events as plain text) is packed at its first open, a kill in the middle
// of the packing loses nothing, and the next open finishes it: every event text, history and
// signature is as it was and so is the state hash.
TEST(PackStoredTexts, AKilledMigrationGoesOnAtTheNextOpen) {
    auto storage = std::make_shared<crypto::MemoryStorage>();
    projection::Projection real;
    vantrel::testing::TempDir dir("vantrel-packing");
    const std::filesystem::path folder = dir.path / "log";
    std::vector<Uuid> contacts;
    LogRead before;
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
        EXPECT_EQ(count_of(store.connection(), "SELECT count(*) FROM events WHERE typeof(json) != 'blob'"), 0);

        // The form of version 10: the same texts, stored plain.
        Connection& c = store.connection();
        Transaction tx(c, Transaction::Begin::Immediate);
        Statement update = c.prepare("UPDATE events SET json=? WHERE id=?");
        for (const auto& [id, text] : before.events) {
            update.reset();
            update.bind_text(1, text);
            update.bind_text(2, id);
            update.step();
        }
        c.exec("PRAGMA user_version=10");
        tx.commit();
    }

    // Killed after its third batch of four events, the migration leaves those packed, the rest
    // plain and the version at 10.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            Connection c = open_working_connection(folder / kDatabaseFile);
            int batches = 0;
            pack_stored_texts(c, 4, [&] {
                if (++batches < 3) return;
                const char byte = 'k';
                if (write(ready[1], &byte, 1) != 1) _exit(3);
                for (;;) pause();
            });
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
        EXPECT_EQ(read_user_version(c), 10);
        EXPECT_EQ(count_of(c, "SELECT count(*) FROM events WHERE typeof(json) = 'blob'"), 12);
        EXPECT_EQ(count_of(c, "SELECT count(*) FROM events WHERE typeof(json) = 'text'"), 33);
    }

    Store again = open_store(folder, storage, real);
    EXPECT_EQ(read_user_version(again.connection()), kSchemaVersion);
    EXPECT_EQ(count_of(again.connection(), "SELECT count(*) FROM events WHERE typeof(json) != 'blob'"), 0);
    EXPECT_FALSE(get_json_text(again.connection(), Table::meta, meta_keys::packed_events_through).has_value());
    const LogRead after = read_log(again, real, contacts);
    EXPECT_EQ(after.events, before.events);
    EXPECT_EQ(after.views, before.views);
    EXPECT_EQ(after.history, before.history);
    EXPECT_EQ(after.state_hash, before.state_hash);
    for (size_t i = 0; i < contacts.size(); ++i) EXPECT_EQ(after.history[i], i < 5 ? 2u : 1u);
    // Each text is still the one its id digests, and its signature holds over it.
    const std::string signer = load_identity(again.connection()).device.signing_key;
    for (const auto& [id, text] : after.events) {
        EXPECT_EQ(crypto::sha256_hex(text), id);
        EXPECT_NO_THROW(crypto::verify_record(read_signed_event_json(text), signer, crypto::tag::kEvent));
    }
}

}  // namespace
}  // namespace vantrel::store
