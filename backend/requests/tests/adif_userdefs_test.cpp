// The USERDEF declarations of imported ADIF files: kept with the import's contacts, all or none,
// and declared again by an export of contacts that carry their fields.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crypto/memory_storage.h"
#include "json/reader.h"
#include "logbooks/store_access.h"
#include "requests/request_run.h"
#include "store/meta.h"
#include "store/sqlite.h"
#include "testing/outcome.h"
#include "testing/temp_dir.h"

namespace vantrel::requests {
namespace {

namespace fs = std::filesystem;
using json::Value;

// An ADIF file whose header declares `field` and whose `n` records each carry it (calls differ
// per `prefix`, so two files share no contact).
std::string userdef_file(const std::string& field, const std::string& prefix, size_t n) {
    std::ostringstream out;
    out << "Club log\n<ADIF_VER:5>3.1.5<USERDEF1:" << field.size() << ":N>" << field << "<EOH>\n";
    for (size_t i = 0; i < n; ++i) {
        const std::string call = prefix + std::to_string(i);
        const std::string value = std::to_string(i % 90 + 10);
        out << "<CALL:" << call.size() << ">" << call << "<QSO_DATE:8>20240501<TIME_ON:4>1430<BAND:3>20m<MODE:2>CW"
            << "<STATION_CALLSIGN:6>SP9XYZ<" << field << ":" << value.size() << ">" << value << "<EOR>\n";
    }
    return out.str();
}

struct Book {
    vantrel::testing::TempDir temp{"vantrel-userdefs"};
    std::shared_ptr<crypto::MemoryStorage> storage = std::make_shared<crypto::MemoryStorage>();
    logbooks::StateHandle state;

    Book() {
        state = logbooks::new_desktop_state(temp.path, storage);
        run(R"({"command":"init","name":"PC","join_device":false})");
    }

    // The logbook as a second program sees it: a state of its own on the same folder.
    logbooks::StateHandle another_state() { return logbooks::new_desktop_state(temp.path, storage); }

    Value run(std::string_view text, const fs::path& path = {}) { return run_on(*state, text, path); }

    static Value run_on(logbooks::DesktopState& on, std::string_view text, const fs::path& path = {}) {
        Value request = json::parse_value(text);
        if (!path.empty()) request.add("path", Value::string(path.string()));
        return handle_request(on, request_from_value(std::move(request)));
    }

    fs::path file(const std::string& name, const std::string& text) {
        const fs::path path = temp.path / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    Value import(const fs::path& path) { return run(R"({"command":"import_adif"})", path); }

    std::string declarations() {
        store::Store store = logbooks::open_logbook_store(*state);
        return store::get_json_text(store.connection(), store::Table::meta, store::meta_keys::adif_userdefs).value_or("");
    }

    int64_t contacts() {
        store::Store store = logbooks::open_logbook_store(*state);
        store::Statement st = store.connection().prepare("SELECT count(*) FROM views");
        st.step();
        return st.integer(0);
    }

    void sql(std::string_view batch) { logbooks::open_logbook_store(*state).connection().exec(batch); }

    // The header of an export of the whole log.
    std::string exported_header() {
        const fs::path out = temp.path / "out.adi";
        run(R"({"command":"export_adif"})", out);
        std::ifstream in(out, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.substr(0, text.find("<EOH>"));
    }
};

// Two imports at once, each declaring a field of its own, through one logbook state and through
// two (as two programs on one folder): the log keeps both declarations, and an export declares
// both fields.
TEST(AdifUserdefs, TwoImportsAtOnceKeepBothDeclarations) {
    for (const bool separate : {false, true}) {
        SCOPED_TRACE(separate ? "two states" : "one state");
        Book book;
        const fs::path a = book.file("a.adi", userdef_file("EPC", "K1A", 3000));
        const fs::path b = book.file("b.adi", userdef_file("SHOESIZE", "K2B", 3000));
        const logbooks::StateHandle states[] = {book.state, separate ? book.another_state() : book.state};
        std::latch start(2);
        std::vector<std::string> outcomes(2);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < 2; ++i)
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                outcomes[i] =
                    vantrel::testing::outcome([&] { Book::run_on(*states[i], R"({"command":"import_adif"})", i == 0 ? a : b); });
            });
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(outcomes, (std::vector<std::string>{"ok", "ok"}));
        EXPECT_EQ(book.contacts(), 6000);
        const std::string kept = book.declarations();
        EXPECT_NE(kept.find(R"("name":"EPC")"), std::string::npos) << kept;
        EXPECT_NE(kept.find(R"("name":"SHOESIZE")"), std::string::npos) << kept;
        const std::string header = book.exported_header();
        EXPECT_NE(header.find(">EPC"), std::string::npos) << header;
        EXPECT_NE(header.find(">SHOESIZE"), std::string::npos) << header;
    }
}

// The declarations and the contacts of one import are written together: when either cannot be
// written, neither is, and an import that fails leaves the earlier declarations as they were.
TEST(AdifUserdefs, AFailedImportKeepsNoDeclarationAndNoContact) {
    Book book;
    book.import(book.file("first.adi", userdef_file("EPC", "K1A", 2)));
    const std::string before = book.declarations();
    ASSERT_NE(before.find(R"("name":"EPC")"), std::string::npos) << before;

    const fs::path other = book.file("other.adi", userdef_file("SHOESIZE", "K2B", 5));
    book.sql("CREATE TRIGGER refuse_events BEFORE INSERT ON events BEGIN SELECT RAISE(ABORT, 'events refused'); END");
    EXPECT_NE(vantrel::testing::outcome([&] { book.import(other); }), "ok");
    EXPECT_EQ(book.declarations(), before);
    EXPECT_EQ(book.contacts(), 2);

    // The declarations refused: the contacts go back with them.
    book.sql("DROP TRIGGER refuse_events");
    book.sql(
        "CREATE TRIGGER refuse_declarations BEFORE UPDATE ON meta WHEN NEW.id = 'adif_userdefs_v1' "
        "BEGIN SELECT RAISE(ABORT, 'declarations refused'); END");
    EXPECT_NE(vantrel::testing::outcome([&] { book.import(other); }), "ok");
    EXPECT_EQ(book.declarations(), before);
    EXPECT_EQ(book.contacts(), 2);

    book.sql("DROP TRIGGER refuse_declarations");
    EXPECT_EQ(book.import(other).find("added")->u64, 5u);
    EXPECT_NE(book.declarations().find(R"("name":"SHOESIZE")"), std::string::npos);
}

}  // namespace
}  // namespace vantrel::requests
