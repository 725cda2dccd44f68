#include "testing/outcome.h"
#include "wsjtx/listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/error.h"
#include "base/language.h"
#include "projection/tests/writers_fixture.h"
#include "store/presets.h"
#include "store/sqlite_error.h"
#include "testing/temp_dir.h"
#include "wsjtx/datagram.h"
#include "wsjtx/tests/fixture.h"
#include "wsjtx/tests/plain_log.h"
#include "wsjtx/tests/spool_copy.h"

namespace vantrel::wsjtx {
namespace {

using projection::testing::Founded;

std::string bind_failure(const WsjtxSettings& s) {
    return vantrel::testing::outcome([&] { bind_wsjtx_socket(s); });
}

uint16_t free_udp_port() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

TEST(WsjtxSocket, GroupsAndHeldPorts) {
    set_interface_language(Language::English);
    const struct {
        const char* group;
        const char* message;
    } cases[] = {
        {" 239.255.0.1 ", "ok"},
        {"224.0.0.1", "ok"},
        {"   ", "ok"},
        {"240.0.0.1", "240.0.0.1 is not a multicast address (224.0.0.0\u2013239.255.255.255)"},
        {"223.255.255.255", "223.255.255.255 is not a multicast address (224.0.0.0\u2013239.255.255.255)"},
        {"239.1.2", "invalid multicast address 239.1.2"},
        {"abc", "invalid multicast address abc"},
        {"239.1.2.256", "invalid multicast address 239.1.2.256"},
        {"239.1.2.3.4", "invalid multicast address 239.1.2.3.4"},
    };
    for (const auto& c : cases) EXPECT_EQ(bind_failure({true, free_udp_port(), c.group}), c.message) << c.group;

    // A port another program holds without sharing it.
    const int holder = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t n = sizeof a;
    getsockname(holder, reinterpret_cast<sockaddr*>(&a), &n);
    const uint16_t port = ntohs(a.sin_port);
    EXPECT_EQ(bind_failure({true, port, ""}),
              "cannot listen on UDP port " + std::to_string(port) + "; another program holds it: the address is already in use");
    close(holder);
    // Two listeners of ours share a port, as WSJT-X's own servers may.
    const uint16_t shared = free_udp_port();
    Socket first = bind_wsjtx_socket({true, shared, ""});
    EXPECT_EQ(bind_failure({true, shared, ""}), "ok");
}

struct DatagramTest : ::testing::Test {
    Founded f;
    ListenerContext context;
    LocalSenders senders;
    std::atomic<int> notified{0};
    std::shared_ptr<testing::PlainLog> plain = std::make_shared<testing::PlainLog>(f.projection);
    void SetUp() override {
        // Each test runs in a process of its own; its texts are read in English unless it says.
        set_interface_language(Language::English);
        model::Operating op;
        op.station_callsign = "SP1ABC";
        store::save_operating(f.store, op);
        context.status = std::make_shared<logbooks::Guarded<logbooks::WsjtxStatus>>();
        context.open_store = [this] { return store::open_store(f.dir, f.storage, f.projection); };
        context.shared = std::make_shared<logbooks::Guarded<logbooks::SharedStatus>>();
        context.shared->with([this](logbooks::SharedStatus& s) { s.on_change = [this] { ++notified; }; });
        context.log = plain;
        context.spool = std::make_shared<WsjtxSpool>(f.dir);
    }
    // Received and, the test's thread being the storing one too, stored.
    bool feed(const std::string& d, uint32_t sender = INADDR_LOOPBACK) {
        const bool counted = handle_datagram(context, senders, sender, {reinterpret_cast<const uint8_t*>(d.data()), d.size()});
        // As the storing thread does.
        while (store_oldest(context)) settle_when_idle(context);
        return counted;
    }
    logbooks::WsjtxStatus status() { return context.status->copy(); }
    // The listener of the logbook's next opening: the same store and log, a status of its own and
    // the spool read afresh from its file.
    void next_listener(ListenerContext& next) {
        next.status = std::make_shared<logbooks::Guarded<logbooks::WsjtxStatus>>();
        next.open_store = context.open_store;
        next.shared = context.shared;
        next.log = plain;
        next.spool = std::make_shared<WsjtxSpool>(f.dir);
    }
};

std::span<const uint8_t> bytes(const std::string& d) { return {reinterpret_cast<const uint8_t*>(d.data()), d.size()}; }

std::string record(const std::string& call, const std::string& time) {
    return "<CALL:" + std::to_string(call.size()) + ">" + call + "<QSO_DATE:8>20261215<TIME_ON:6>" + time +
           "<BAND:3>20m<MODE:3>FT8<STATION_CALLSIGN:6>SP1ABC<EOR>";
}

TEST_F(DatagramTest, StatusFollowsWhatWasHeard) {
    EXPECT_TRUE(feed(heartbeat_datagram("WSJT-X", "2.6.1")));
    EXPECT_EQ(status().client, "WSJT-X");
    EXPECT_EQ(status().version, "2.6.1");
    ASSERT_TRUE(status().heard_at);
    EXPECT_EQ(notified, 0);
    EXPECT_TRUE(feed(heartbeat_datagram("JTDX", "")));
    EXPECT_EQ(status().client, "JTDX");
    EXPECT_EQ(status().version, std::nullopt);
    // A status message with its id cut short is dropped.
    context.status->with([](logbooks::WsjtxStatus& s) { s.heard_at.reset(); });
    EXPECT_FALSE(feed(status_datagram("WSJT-X", 14074000, "FT8", "").substr(0, 14)));
    EXPECT_FALSE(status().heard_at);
    EXPECT_TRUE(feed(status_datagram("WSJT-X", 14074000, "FT8", "")));
    EXPECT_TRUE(status().heard_at);
    EXPECT_EQ(status().client, "JTDX");

    const std::string one = record("DL1ABC", "120000");
    // A sender that is not this machine changes nothing; the next good datagram counts.
    EXPECT_FALSE(feed(logged_adif_datagram("Far", one), 0xCB007105));  // 203.0.113.5
    EXPECT_EQ(status().client, "JTDX");
    EXPECT_EQ(notified, 0);
    EXPECT_TRUE(feed(logged_adif_datagram("WSJT-X", one)));
    EXPECT_EQ(status().logged, 1u);
    EXPECT_EQ(status().waiting, 0u);
    EXPECT_EQ(status().last, "DL1ABC \u00B7 20m \u00B7 FT8");
    EXPECT_EQ(notified, 1);
    EXPECT_TRUE(feed(logged_adif_datagram("WSJT-X", one)));
    EXPECT_EQ(status().duplicates, 1u);
    EXPECT_EQ(status().logged, 1u);
    EXPECT_EQ(notified, 2);

    // A text that never reads is named, and stays named after the next text, until the listener
    // starts again; it leaves the spool.
    EXPECT_TRUE(feed(logged_adif_datagram("WSJT-X", "<CALL:99>ABC")));
    ASSERT_TRUE(status().error);
    const std::string named = status().error->said();
    EXPECT_EQ(context.spool->waiting(), 0u);
    EXPECT_TRUE(feed(logged_adif_datagram("WSJT-X", std::nullopt)));
    EXPECT_EQ(status().error, named);
    EXPECT_EQ(status().last, "DL1ABC \u00B7 20m \u00B7 FT8");
    EXPECT_EQ(notified, 4);
    EXPECT_TRUE(testing::spooled_on_disk(f.dir).empty());
}

// A log that another process holds: the contacts wait, kept on disk, in their order; the status
// names the first of them, how many wait and why, until they are stored; later texts do not
// clear it.
// The log's durability level at each append, and on the same connection after it.
class LevelLog : public testing::PlainLog {
public:
    using PlainLog::PlainLog;
    void append(store::Store& store, const Uuid& id, model::Qso qso) override {
        during.push_back(level(store));
        PlainLog::append(store, id, std::move(qso));
    }
    static int64_t level(store::Store& store) {
        store::Statement st = store.connection().prepare("PRAGMA synchronous");
        return st.step() ? st.integer(0) : -1;
    }
    std::vector<int64_t> during;
};

// A text on disk in the spool is committed to the log without a flush of the log's own, and its
// entry leaves the disk only when the spool settles, once the storing thread has nothing else to
// do; a text the spool could not keep is committed with the log's own flush.
TEST_F(DatagramTest, AKeptTextSharesTheSpoolsFlush) {
    auto levels = std::make_shared<LevelLog>(f.projection);
    context.log = levels;
    const std::string one = logged_adif_datagram("WSJT-X", record("DL1ABC", "120000"));
    ASSERT_TRUE(handle_datagram(context, senders, INADDR_LOOPBACK, bytes(one)));
    const auto kept = std::filesystem::file_size(f.dir / kSpoolFile);
    EXPECT_GT(kept, 0u);
    ASSERT_TRUE(store_oldest(context));
    EXPECT_EQ(status().logged, 1u);
    EXPECT_EQ(levels->during, (std::vector<int64_t>{1})) << "NORMAL: no flush at the commit";
    EXPECT_EQ(std::filesystem::file_size(f.dir / kSpoolFile), kept) << "the entry stays, its mark waiting for the log's flush";
    EXPECT_EQ(testing::spooled_on_disk(f.dir).size(), 1u);
    settle_when_idle(context);
    EXPECT_TRUE(testing::spooled_on_disk(f.dir).empty());

    // Another process's spool: the text is not kept, and the log flushes as usual.
    context.spool.reset();
    WsjtxSpool holder(f.dir);
    context.spool = std::make_shared<WsjtxSpool>(f.dir);
    ASSERT_TRUE(
        handle_datagram(context, senders, INADDR_LOOPBACK, bytes(logged_adif_datagram("WSJT-X", record("DL2ABC", "121000")))));
    ASSERT_TRUE(store_oldest(context));
    EXPECT_EQ(status().logged, 2u);
    EXPECT_EQ(levels->during, (std::vector<int64_t>{1, 2}));
}

TEST_F(DatagramTest, ContactsTheLogCannotTakeYetWaitInOrderWithTheirReason) {
    set_interface_language(Language::English);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((f.dir / "vantrel.sqlite3").string().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_TRUE(feed(logged_adif_datagram("WSJT-X", record("DL1ABC", "120000"))));
    EXPECT_EQ(status().logged, 0u);
    EXPECT_EQ(status().client, "WSJT-X");
    EXPECT_EQ(status().waiting, 1u);
    // A busy moment says nothing; a log held through several tries does.
    EXPECT_EQ(status().error, std::nullopt);
    for (int i = 0; i < 3; ++i) store_oldest(context);
    EXPECT_EQ(status().error,
              "the contact with DL1ABC waits to be stored in the log: the log is busy (an import or another program "
              "holds it); it is kept and will be stored once the log takes it");
    EXPECT_TRUE(feed(logged_adif_datagram("WSJT-X", record("DL2ABC", "120100"))));
    EXPECT_EQ(status().error,
              "2 contacts wait to be stored in the log, the first with DL1ABC: the log is busy (an import or another "
              "program holds it); they are kept and will be stored once the log takes them");
    set_interface_language(Language::Polish);
    EXPECT_TRUE(feed(heartbeat_datagram("WSJT-X", "2.6.1")));
    EXPECT_EQ(
        status().error->said().rfind("na zapis w dzienniku czekają łączności (2), pierwsza z DL1ABC: dziennik jest zajęty", 0),
        0u);
    set_interface_language(Language::English);
    EXPECT_EQ(status().waiting, 2u);
    EXPECT_EQ(context.spool->waiting(), 2u);

    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_TRUE(store_oldest(context));
    EXPECT_TRUE(status().error) << "one still waits";
    EXPECT_TRUE(store_oldest(context));
    EXPECT_FALSE(store_oldest(context));
    EXPECT_EQ(status().logged, 2u);
    EXPECT_EQ(status().duplicates, 0u);
    EXPECT_EQ(status().waiting, 0u);
    EXPECT_EQ(status().error, std::nullopt);
    EXPECT_EQ(status().last, "DL2ABC \u00B7 20m \u00B7 FT8");
    EXPECT_EQ(context.spool->waiting(), 0u);
    EXPECT_EQ(f.count("views"), 2);
}

// Past the spool's bound every contact turned away is named, by count and call, and stays named
// after the waiting ones are stored; damage found in the spool is named with where it was put.
TEST_F(DatagramTest, NamesEveryRefusedContactAndTheSpoolsDamage) {
    struct Busy : testing::PlainLog {
        using PlainLog::PlainLog;
        bool full = true;
        void append(store::Store& store, const Uuid& id, model::Qso qso) override {
            if (full) throw store::SqliteError("database or disk is full", SQLITE_FULL, ENOSPC);
            PlainLog::append(store, id, std::move(qso));
        }
    };
    auto disk = std::make_shared<Busy>(f.projection);
    context.log = disk;
    const auto call = [](size_t i) { return "DL" + std::to_string(i % 10) + "R" + std::to_string(1000 + i); };
    const auto time = [](size_t i) {
        char t[7];
        std::snprintf(t, sizeof t, "%02zu%02zu%02zu", i / 3600 % 24, i / 60 % 60, i % 60);
        return std::string(t);
    };
    for (size_t i = 0; i < kMaxSpoolEntries + 10; ++i) {
        const std::string d = logged_adif_datagram("WSJT-X", record(call(i), time(i)));
        handle_datagram(context, senders, INADDR_LOOPBACK, {reinterpret_cast<const uint8_t*>(d.data()), d.size()});
    }
    EXPECT_EQ(status().waiting, kMaxSpoolEntries);
    std::string named = "10 contact(s) only in WSJT-X's own log: ";
    for (size_t i = kMaxSpoolEntries; i < kMaxSpoolEntries + 10; ++i) named += (i > kMaxSpoolEntries ? ", " : "") + call(i);
    ASSERT_TRUE(status().error);
    EXPECT_NE(status().error->said().find(named + "; they could not be kept"), std::string::npos) << *status().error;
    disk->full = false;
    EXPECT_TRUE(store_oldest(context));
    EXPECT_NE(status().error->said().find(named), std::string::npos) << "not cleared by the next contact stored";
    set_interface_language(Language::Polish);
    EXPECT_TRUE(store_oldest(context));
    EXPECT_NE(status().error->said().find("łączności tylko w dzienniku WSJT-X (10): " + call(kMaxSpoolEntries) + ", "),
              std::string::npos);
    set_interface_language(Language::English);

    // A spool with a damaged record: the rest is taken in, and the status says where the damage went.
    const vantrel::testing::TempDir other;
    {
        WsjtxSpool spool(other.path);
        for (const char* c : {"SP1AA", "SP1BB"}) {
            SpoolEntry e;
            e.id = Uuid::random_v4();
            e.client = "WSJT-X";
            e.adif = record(c, "120000");
            spool.keep(e);
        }
    }
    {
        // A byte of the first entry's random id turned over: a fixed byte would leave it whole
        // whenever the id already held that byte.
        std::fstream file(other.path / kSpoolFile, std::ios::binary | std::ios::in | std::ios::out);
        file.seekg(20);
        const int byte = file.get();
        file.seekp(20);
        file.put(static_cast<char>(byte ^ 0xFF));
    }
    ListenerContext next;
    next.status = std::make_shared<logbooks::Guarded<logbooks::WsjtxStatus>>();
    next.spool = std::make_shared<WsjtxSpool>(other.path);
    take_spooled(next);
    EXPECT_EQ(next.status->copy().waiting, 1u);
    ASSERT_TRUE(next.status->copy().error);
    EXPECT_NE(next.status->copy().error->said().find("1 damaged record(s) of the WSJT-X contacts' spool were put aside in " +
                                                     (other.path / kDamagedSpoolFile).string()),
              std::string::npos)
        << *next.status->copy().error;
}

// A spool another process keeps is named, and what waits in it is taken in once it lets go.
TEST_F(DatagramTest, ASpoolKeptElsewhereIsNamedAndTakenUpOnceFree) {
    set_interface_language(Language::English);
    const vantrel::testing::TempDir other;
    auto holder = std::make_unique<WsjtxSpool>(other.path);
    SpoolEntry e;
    e.id = Uuid::random_v4();
    e.client = "WSJT-X";
    e.adif = record("SP2HLD", "120000");
    holder->keep(e);
    context.spool = std::make_shared<WsjtxSpool>(other.path);
    EXPECT_EQ(context.spool->closed_because(), EWOULDBLOCK);
    show_wsjtx_backlog(context);
    ASSERT_TRUE(status().error);
    EXPECT_EQ(*status().error,
              "another program holds this logbook's WSJT-X contacts' spool; the contacts waiting in it will be "
              "stored once it lets go");
    holder.reset();
    context.spool->retry_open();
    EXPECT_EQ(context.spool->closed_because(), 0);
    EXPECT_TRUE(store_oldest(context));
    EXPECT_EQ(status().logged, 1u);
    EXPECT_EQ(status().error, std::nullopt);
}

// Any failure of the log keeps the contact waiting with the reason in the operator's words; a
// contact that cannot even be kept is named as being only in WSJT-X's own log.
TEST_F(DatagramTest, AFullDiskKeepsTheContactAndAnUnwritableSpoolSaysWhereItIs) {
    struct FullDisk : testing::PlainLog {
        using PlainLog::PlainLog;
        bool full = true;
        void append(store::Store& store, const Uuid& id, model::Qso qso) override {
            if (full) throw store::SqliteError("database or disk is full", SQLITE_FULL, ENOSPC);
            PlainLog::append(store, id, std::move(qso));
        }
    };
    auto disk = std::make_shared<FullDisk>(f.projection);
    context.log = disk;
    const struct {
        Language language;
        const char* text;
    } cases[] = {
        {Language::English,
         "the contact with DL1ABC waits to be stored in the log: the disk is full; it is kept and will be stored once "
         "the log takes it"},
        {Language::Polish,
         "łączność z DL1ABC czeka na zapis w dzienniku: brak miejsca na dysku; jest przechowana i zostanie zapisana, "
         "gdy dziennik ją przyjmie"},
    };
    EXPECT_TRUE(feed(logged_adif_datagram("WSJT-X", record("DL1ABC", "120000"))));
    for (const auto& c : cases) {
        set_interface_language(c.language);
        EXPECT_FALSE(store_oldest(context));
        EXPECT_EQ(status().error, c.text);
    }
    set_interface_language(Language::English);
    // On disk for the next start, however the program ends.
    EXPECT_EQ(context.spool->waiting(), 1u);
    EXPECT_GT(std::filesystem::file_size(f.dir / kSpoolFile), 0u);
    disk->full = false;
    EXPECT_TRUE(store_oldest(context));
    EXPECT_EQ(status().error, std::nullopt);
    EXPECT_EQ(status().logged, 1u);

    // A spool that cannot be written: the contact is still stored from memory when the log takes it.
    context.spool = std::make_shared<WsjtxSpool>(f.dir / "gone");
    disk->full = true;
    EXPECT_TRUE(feed(logged_adif_datagram("WSJT-X", record("DL3ABC", "120200"))));
    ASSERT_TRUE(status().error);
    EXPECT_EQ(status().error->said().rfind("the contact with DL3ABC is only in WSJT-X's own log: it could not be kept (", 0), 0u)
        << *status().error;
    disk->full = false;
    EXPECT_TRUE(store_oldest(context));
    EXPECT_EQ(status().error, std::nullopt);
    EXPECT_EQ(status().logged, 2u);
}

// The receiving and the storing thread for real: datagrams sent while the log is held are read at
// once and kept; a stop that comes before they are stored leaves them in the spool, and the next
// listener of the logbook stores them first, each once.
// The QSO Logged message and the Logged ADIF of one contact, in either order: the contact keeps
// the letters the ADIF lost, also when the program is killed before it is stored, for the two
// are on disk together before anything is done with them.
TEST_F(DatagramTest, TheQsoLoggedMessageGivesTheContactItsLettersInEitherOrder) {
    const std::vector<std::string> pair = testing::polish_contact();
    for (const bool message_first : {true, false}) {
        Founded g;
        const auto stored_name = [&] {
            const std::vector<store::QsoView> views = store::load_views(g.c());
            return views.size() == 1
                       ? views[0].variants[0].change.qso.fields.at("NAME") + " | " + views[0].variants[0].change.qso.comment
                       : "contacts: " + std::to_string(views.size());
        };
        auto log = std::make_shared<testing::PlainLog>(g.projection);
        const auto context_of = [&](ListenerContext& c) {
            c.status = std::make_shared<logbooks::Guarded<logbooks::WsjtxStatus>>();
            c.open_store = [&g] { return store::open_store(g.dir, g.storage, g.projection); };
            c.shared = std::make_shared<logbooks::Guarded<logbooks::SharedStatus>>();
            c.log = log;
            c.spool = std::make_shared<WsjtxSpool>(g.dir);
        };
        {
            ListenerContext first;
            context_of(first);
            for (const std::string& d : message_first ? pair : std::vector<std::string>{pair[1], pair[0]})
                EXPECT_TRUE(handle_datagram(first, senders, INADDR_LOOPBACK, bytes(d)));
            EXPECT_EQ(first.status->copy().waiting, 1u);
            // Killed here: nothing stored.
        }
        ListenerContext next;
        context_of(next);
        take_spooled(next);
        EXPECT_TRUE(store_oldest(next));
        EXPECT_EQ(stored_name(), "Łukasz Żółć | żółw ąę café") << message_first;
        EXPECT_EQ(next.spool->waiting(), 0u);
    }
    // Stored at once, and a Logged ADIF alone as it stands.
    EXPECT_TRUE(feed(pair[0]));
    EXPECT_TRUE(feed(pair[1]));
    Founded h;
    ListenerContext alone;
    alone.status = std::make_shared<logbooks::Guarded<logbooks::WsjtxStatus>>();
    alone.open_store = [&h] { return store::open_store(h.dir, h.storage, h.projection); };
    alone.shared = std::make_shared<logbooks::Guarded<logbooks::SharedStatus>>();
    alone.log = std::make_shared<testing::PlainLog>(h.projection);
    alone.spool = std::make_shared<WsjtxSpool>(h.dir);
    EXPECT_TRUE(handle_datagram(alone, senders, INADDR_LOOPBACK, bytes(pair[1])));
    EXPECT_TRUE(store_oldest(alone));
    for (auto* folder : {&f, &h}) {
        const std::vector<store::QsoView> views = store::load_views(folder->c());
        ASSERT_EQ(views.size(), 1u);
        EXPECT_EQ(views[0].variants[0].change.qso.fields.at("NAME"), folder == &f ? "Łukasz Żółć" : "?ukasz ?ó??");
    }
}

// Every contact the contact rules refuse is named, by count and calls, with the last reason; every
// contact stored with a text cut to its bound is named too.
TEST_F(DatagramTest, NamesEveryContactNotLoggedAndEveryTextCut) {
    const auto modeless = [](const std::string& call) {
        return "<CALL:" + std::to_string(call.size()) + ">" + call +
               "<QSO_DATE:8>20261215<TIME_ON:6>120000<BAND:3>20m<STATION_CALLSIGN:6>SP1ABC<EOR>";
    };
    EXPECT_TRUE(feed(logged_adif_datagram("WSJT-X", modeless("SP1AA"))));
    EXPECT_EQ(status().error, "the contact with SP1AA was not logged: invalid mode");
    EXPECT_TRUE(feed(logged_adif_datagram("WSJT-X", record("DL1OK", "120000"))));
    EXPECT_EQ(status().error, "the contact with SP1AA was not logged: invalid mode") << "not cleared by the next";
    for (const char* call : {"SP1BB", "SP1CC"}) EXPECT_TRUE(feed(logged_adif_datagram("WSJT-X", modeless(call))));
    EXPECT_EQ(status().error,
              "3 contact(s) from WSJT-X were not logged: SP1AA, SP1BB, SP1CC; the last: the contact with SP1CC was not "
              "logged: invalid mode");
    EXPECT_EQ(status().logged, 1u);

    std::string long_record = record("DL9CUT", "120500");
    long_record.insert(long_record.size() - 5, "<COMMENT:5000>" + std::string(5000, 'c'));
    EXPECT_TRUE(feed(logged_adif_datagram("WSJT-X", long_record)));
    EXPECT_EQ(status().logged, 2u);
    ASSERT_TRUE(status().error);
    EXPECT_NE(status().error->said().find("; 1 contact(s) from WSJT-X were stored with a text cut short: DL9CUT; a text longer "
                                          "than a contact holds (a comment up to 4 KiB) was cut at a character boundary"),
              std::string::npos)
        << *status().error;
    set_interface_language(Language::Polish);
    EXPECT_TRUE(feed(logged_adif_datagram("WSJT-X", modeless("SP1DD"))));
    EXPECT_EQ(status().error,
              "niezapisane łączności z WSJT-X (4): SP1AA, SP1BB, SP1CC, SP1DD; ostatnio: nie zapisano kontaktu z SP1DD: "
              "invalid mode; łączności z WSJT-X zapisane ze skróconym tekstem (1): DL9CUT; tekst dłuższy, niż mieści łączność "
              "(komentarz do 4 KiB), skrócono na granicy znaku");
    const std::vector<store::QsoView> views = store::load_views(f.c());
    ASSERT_EQ(views.size(), 2u);
    bool cut_seen = false;
    for (const store::QsoView& v : views)
        if (v.variants[0].change.qso.call == "DL9CUT") cut_seen = v.variants[0].change.qso.comment == std::string(4096, 'c');
    EXPECT_TRUE(cut_seen);
}

// A kill between a text's commit and its mark leaves its entry waiting in the spool with its
// contacts in the log: read back, they count as logged, once, and never as duplicates; the
// duplicate in the same text still counts as one.
TEST_F(DatagramTest, AnEntryReadBackWithItsContactsInTheLogCountsThemLogged) {
    context.spool.reset();
    const struct {
        const char* name;
        std::string adif;
        uint32_t logged, duplicates;
        int views;
    } cases[] = {
        {"one contact", record("DL1ABC", "120000"), 1, 0, 1},
        {"two and a duplicate", record("DL2ABC", "120100") + record("DL3ABC", "120200") + record("DL2ABC", "120100"), 2, 1, 3},
    };
    for (const auto& c : cases) {
        SpoolEntry entry;
        entry.id = Uuid::random_v4();
        entry.received_at = 1765800000;
        entry.client = "WSJT-X";
        entry.adif = c.adif;
        {
            WsjtxSpool killed(f.dir);
            killed.keep(entry);
            log_wsjtx_adif(f.store, entry.adif, entry.id, *plain);
        }
        ListenerContext next;
        next_listener(next);
        const int appended = plain->appended;
        ASSERT_TRUE(store_oldest(next)) << c.name;
        const logbooks::WsjtxStatus st = next.status->copy();
        EXPECT_EQ(st.logged, c.logged) << c.name;
        EXPECT_EQ(st.duplicates, c.duplicates) << c.name;
        EXPECT_EQ(st.waiting, 0u) << c.name;
        EXPECT_FALSE(st.error) << c.name;
        EXPECT_EQ(plain->appended, appended) << c.name << ": nothing stored twice";
        EXPECT_EQ(f.count("views"), c.views) << c.name;
        EXPECT_FALSE(store_oldest(next)) << c.name << ": it leaves the spool";
        settle_when_idle(next);
        EXPECT_TRUE(testing::spooled_on_disk(f.dir).empty()) << c.name;
    }
}

TEST_F(DatagramTest, WhatAStopLeavesIsStoredByTheNextListener) {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((f.dir / "vantrel.sqlite3").string().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    const uint16_t port = free_udp_port();
    const auto run = [&](ListenerContext& c) {
        c.socket = bind_wsjtx_socket({true, port, ""});
        c.stop = logbooks::make_stop_flag();
        return std::thread([&c] { run_wsjtx_listener(c); });
    };
    std::thread first = run(context);
    const int out = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 20; ++i) {
        const std::string d =
            logged_adif_datagram("WSJT-X", record("DL" + std::to_string(i) + "ABC", "1200" + std::to_string(10 + i)));
        sendto(out, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    close(out);
    for (int i = 0; i < 200 && context.spool->waiting() < 20; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(context.spool->waiting(), 20u);
    logbooks::raise(context.stop);
    first.join();
    EXPECT_EQ(f.count("views"), 0);
    context.spool.reset();
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    ListenerContext next;
    next_listener(next);
    take_spooled(next);
    EXPECT_EQ(next.status->copy().waiting, 20u);
    std::thread second = run(next);
    for (int i = 0; i < 500 && next.status->copy().logged < 20; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    logbooks::raise(next.stop);
    second.join();
    EXPECT_EQ(next.status->copy().logged, 20u);
    EXPECT_EQ(next.status->copy().waiting, 0u);
    EXPECT_EQ(f.count("views"), 20);
    EXPECT_EQ(plain->appended, 20);
}

}  // namespace
}  // namespace vantrel::wsjtx
