// What the interface is told when the logbook's database fails, from the failures SQLite gives.
#include "requests/store_failures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "base/language.h"
#include "store/sqlite.h"
#include "testing/temp_dir.h"

namespace vantrel::requests {
namespace {

// The SqliteError `f` throws.
template <class F>
store::SqliteError failure_of(F&& f) {
    try {
        f();
    } catch (const store::SqliteError& e) {
        return e;
    }
    // Reached only when `f` returns normally: the test then fails here instead of judging an
    // invented error. An exception of another type passes through uncaught.
    throw std::runtime_error("no SQLite failure");
}

TEST(StoreFailures, ADamagedFileAndAFileOutOfReachAreToldInBothLanguages) {
    testing::TempDir dir("vantrel-store-failures");
    const std::filesystem::path damaged = dir / "vantrel.sqlite3";
    // An SQLite database begins with a fixed text header, so 8192 bytes of 'x' cannot pass for
    // one. The temporary stream is closed at the end of this statement, which puts the bytes in
    // the file before it is opened.
    std::ofstream(damaged, std::ios::binary) << std::string(8192, 'x');
    const store::SqliteError not_a_database = failure_of([&] {
        store::Connection c = store::Connection::open(damaged, store::Connection::Mode::ReadWrite);
        // SQLite may put off reading a file until the first statement that needs it, so the query
        // forces the header to be read.
        c.exec("SELECT count(*) FROM sqlite_master");
    });
    EXPECT_EQ(store::classify_store_failure(not_a_database), store::StoreFailure::Damaged);
    const std::filesystem::path away = dir / "gone" / "vantrel.sqlite3";
    // The folder "gone" is never created, so SQLite can neither open nor create a file in it.
    const store::SqliteError cannot_open = failure_of([&] { store::Connection::open(away, store::Connection::Mode::ReadWrite); });
    EXPECT_EQ(store::classify_store_failure(cannot_open), store::StoreFailure::ReadOnly);

    set_interface_language(Language::English);
    EXPECT_EQ(store_failure_text(not_a_database, damaged),
              "The logbook's file " + damaged.string() +
                  " is damaged or is not a Vantrel logbook; nothing was changed. Close the program, keep a copy of "
                  "that file, and restore the logbook from a backup or join this computer again from another of your "
                  "devices.");
    // `rfind` with position 0 tries only the start of the text, so 0 means "begins with this". The
    // folder is named here, not the file.
    EXPECT_EQ(store_failure_text(cannot_open, away)
                  ->rfind("The logbook's folder " + away.parent_path().string() +
                              " cannot be written (it is read-only or out of reach)",
                          0),
              0u);
    // Both errors were caught before either language was set, so the wording follows the language
    // at the time of the call.
    set_interface_language(Language::Polish);
    EXPECT_EQ(store_failure_text(not_a_database, damaged)->rfind("Plik dziennika " + damaged.string() + " jest uszkodzony", 0),
              0u);
    EXPECT_EQ(store_failure_text(cannot_open, away)->rfind("Nie można zapisywać w folderze dziennika", 0), 0u);
    // A failure the operator cannot act on keeps SQLite's own text.
    EXPECT_EQ(store_failure_text(store::SqliteError("constraint failed", 19, 0), damaged), std::nullopt);
}

}  // namespace
}  // namespace vantrel::requests
