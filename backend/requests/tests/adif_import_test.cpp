// An ADIF import holds the contacts of its first reading for the writing while they fit in its
// bound, and otherwise reads the file again: either way the log gets the same contacts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/memory_storage.h"
#include "json/reader.h"
#include "json/writer.h"
#include "logbooks/store_access.h"
#include "model/qso.h"
#include "requests/files/file_arms.h"
#include "requests/request_run.h"
#include "store/event.h"
#include "store/sqlite.h"
#include "testing/temp_dir.h"

namespace vantrel::requests {
namespace {

namespace fs = std::filesystem;
using json::Value;

// Records of distinct contacts with a duplicate of an earlier one, one without a call (skipped)
// and one without its country's fields (filled from the callsign), under a USERDEF header.
std::string mixed_file() {
    std::ostringstream out;
    out << "Mixed log\n<ADIF_VER:5>3.1.5<USERDEF1:5:N>POINT<EOH>\n";
    const auto record = [&](const std::string& call, int minute) {
        if (!call.empty()) out << "<CALL:" << call.size() << ">" << call;
        out << "<QSO_DATE:8>20240501<TIME_ON:4>14" << (minute < 10 ? "0" : "") << minute
            << "<BAND:3>20m<MODE:2>CW<STATION_CALLSIGN:6>SP9XYZ<POINT:1>" << minute % 10 << "<COMMENT:12>Zażółć gęślą<EOR>\n";
    };
    for (int i = 0; i < 12; ++i) record("DL" + std::to_string(i) + "ABC", i);
    record("DL3ABC", 3);
    record("", 40);
    record("JA1XYZ", 41);
    return out.str();
}

struct Imported {
    std::string summary;
    std::vector<std::string> contacts;  // each event's contact, in the log's order
};

Imported import_holding(const fs::path& dir, const fs::path& file, size_t held_bytes) {
    auto storage = std::make_shared<crypto::MemoryStorage>();
    logbooks::StateHandle state = logbooks::new_desktop_state(dir, storage);
    handle_request(*state, request_from_value(json::parse_value(R"({"command":"init","name":"PC","join_device":false})")));
    ImportAdifRequest request;
    request.path = file.string();
    Imported out;
    out.summary = json::sorted(import_adif_holding(*state, request, held_bytes));
    store::Store store = logbooks::open_logbook_store(*state);
    store::Statement st = store.connection().prepare("SELECT json FROM events ORDER BY rowid");
    while (st.step())
        out.contacts.push_back(model::canonical_text(store::read_signed_event_json(st.stored_text(0)).body.payload.qso));
    return out;
}

TEST(AdifImport, HeldOrReadAgainTheLogGetsTheSameContacts) {
    vantrel::testing::TempDir temp{"vantrel-adif-import"};
    const fs::path file = temp.path / "mixed.adi";
    std::ofstream(file, std::ios::binary) << mixed_file();
    const Imported held = import_holding(temp.path / "held", file, kHeldContactBytes);
    ASSERT_EQ(held.contacts.size(), 13u);
    EXPECT_NE(held.contacts.back().find("\"CQZ\":\"25\""), std::string::npos) << held.contacts.back();
    const struct {
        const char* name;
        size_t held_bytes;
    } cases[] = {
        {"read again", 0},
        {"let go of after a few contacts", 3000},
    };
    for (const auto& c : cases) {
        const Imported other = import_holding(temp.path / c.name, file, c.held_bytes);
        EXPECT_EQ(other.summary, held.summary) << c.name;
        EXPECT_EQ(other.contacts, held.contacts) << c.name;
    }
}

}  // namespace
}  // namespace vantrel::requests
