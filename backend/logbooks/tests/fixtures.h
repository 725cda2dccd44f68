#pragma once
// Shared helpers of the logbooks tests: temporary data folders, logbooks set up with a real
// store over an in-memory credential store, and a stand-in request layer.
#include <gtest/gtest.h>

#include "testing/python.h"
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crypto/memory_storage.h"
#include "base/error.h"
#include "projection/port.h"
#include "logbooks/request_port.h"
#include "logbooks/state.h"
#include "store/store.h"
#include "testing/temp_dir.h"

namespace vantrel::logbooks::testing {

namespace fs = std::filesystem;

using vantrel::testing::TempDir;

inline std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_text(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A logbook in `folder` that belongs to a collection of its own.
inline void set_up_logbook(const fs::path& folder, const std::shared_ptr<crypto::SecureStorage>& storage) {
    store::create_profile(folder, "Test station", true, storage);
}
// A logbook that has an identity but no collection yet (its joining was never finished).
inline void unfinished_logbook(const fs::path& folder, const std::shared_ptr<crypto::SecureStorage>& storage) {
    store::create_profile(folder, "Test station", false, storage);
}

// Stands in for the request layer: records every "sync" it is asked for, answers {} (with the
// change notice the request entry sends) or fails, and runs what a test gives it for the
// Internet listener and the snapshot.
struct FakeRequestPort final : RequestPort {
    struct Call {
        std::string command;
        const DesktopState* state;
    };
    std::mutex mutex;
    std::vector<Call> calls;
    std::set<std::string> failing;
    std::function<void(DesktopState&)> listener;
    std::function<json::Value(DesktopState&)> snapshot_builder;
    projection::Projection plain;

    json::Value sync(DesktopState& state) override {
        {
            std::lock_guard lock(mutex);
            calls.push_back({"sync", &state});
        }
        notify_changed(state.status);
        if (failing.count("sync")) throw Error("arm failed");
        return json::Value::object();
    }
    json::Value snapshot(DesktopState& state) override {
        if (!snapshot_builder) throw Error("no snapshot");
        return snapshot_builder(state);
    }
    void start_internet_listener(DesktopState& state) override {
        if (listener) listener(state);
    }
    store::ProjectionHooks& projection() override { return plain; }

    size_t count(std::string_view command, const DesktopState* state = nullptr) {
        std::lock_guard lock(mutex);
        size_t n = 0;
        for (const Call& c : calls)
            if (c.command == command && (!state || c.state == state)) ++n;
        return n;
    }
};

// Polls `condition` for up to `limit`.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

}  // namespace vantrel::logbooks::testing
