#pragma once
// What the tests of the log index build their cases from: a contact, its view, what a refused
// call said, and a logbook of three contacts in a folder of its own, opened as a store, with the
// index built from it.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "crypto/memory_storage.h"
#include "log_index/log_index.h"
#include "logbooks/state.h"
#include "model/qso.h"
#include "projection/local_changes.h"
#include "projection/port.h"
#include "store/store.h"
#include "store/view.h"
#include "testing/outcome.h"
#include "testing/temp_dir.h"
#include "testing/views.h"

// In a nameless namespace: each test file has its own copy.
namespace vantrel::log_index {
namespace {

using vantrel::testing::contact;
using vantrel::testing::live_view;

inline std::string refusal(const std::function<void()>& f) { return vantrel::testing::outcome(f); }

// A logbook founded in a folder of its own, its store open, with three contacts (20m, 40m, 2m,
// a day apart) written through the projection; the state is the one its index is kept in.
struct Logbook {
    vantrel::testing::TempDir temp{"vantrel-log-index"};
    std::shared_ptr<crypto::MemoryStorage> storage = std::make_shared<crypto::MemoryStorage>();
    projection::Projection projection;
    store::Store store;
    logbooks::StateHandle state;
    std::vector<Uuid> ids;
    Logbook() : store(store::create_profile(temp.path, "PC", true, storage)) {
        state = logbooks::new_desktop_state(temp.path, storage);
        ids = projection::append_events(
            store,
            {contact("2026-01-01T00:00:00Z"), contact("2026-01-02T00:00:00Z", "40m"), contact("2026-01-03T00:00:00Z", "2m")}, {},
            projection);
    }
};

}  // namespace
}  // namespace vantrel::log_index
