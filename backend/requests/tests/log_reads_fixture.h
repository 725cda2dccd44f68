#pragma once
// What the tests of the log reads' units build their cases from: a contact, its view, what a
// refused decoding said, and a real logbook of three contacts in a folder of its own.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "crypto/memory_storage.h"
#include "base/error.h"
#include "json/reader.h"
#include "logbooks/store_access.h"
#include "model/qso.h"
#include "projection/local_changes.h"
#include "requests/common/projection.h"
#include "requests/request_run.h"
#include "store/view.h"
#include "testing/outcome.h"
#include "testing/temp_dir.h"
#include "testing/views.h"

// In a nameless namespace: each test file has its own copy, as when they were written in it.
namespace vantrel::requests {
namespace {

namespace fs = std::filesystem;

using vantrel::testing::contact;
using vantrel::testing::live_view;

inline std::string refusal(const std::function<void()>& f) { return vantrel::testing::outcome(f); }

struct Logbook {
    vantrel::testing::TempDir temp{"vantrel-log-reads"};
    fs::path dir = temp.path;
    logbooks::StateHandle state;
    std::vector<Uuid> ids;
    Logbook() {
        state = logbooks::new_desktop_state(dir, std::make_shared<crypto::MemoryStorage>());
        handle_request(*state, request_from_value(json::parse_value(R"({"command":"init","name":"PC","join_device":false})")));
        store::Store store = logbooks::open_logbook_store(*state);
        ids = projection::append_events(
            store,
            {contact("2026-01-01T00:00:00Z"), contact("2026-01-02T00:00:00Z", "40m"), contact("2026-01-03T00:00:00Z", "2m")}, {},
            projection_port());
    }
};

}  // namespace
}  // namespace vantrel::requests
