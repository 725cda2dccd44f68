#pragma once
// Two fresh profiles for session tests over loopback TCP: A holds the collection key, B does not;
// each test gets a folder of its own and short session deadlines.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "crypto/memory_storage.h"
#include "base/error.h"
#include "base/language.h"
#include "network/server.h"
#include "network/tests/loopback_listener.h"
#include "projection/port.h"
#include "store/membership.h"
#include "testing/outcome.h"
#include "testing/temp_dir.h"

namespace vantrel::network {

class TwoProfiles : public ::testing::Test {
protected:
    explicit TwoProfiles(std::string folder_prefix) : prefix_(std::move(folder_prefix)) {}

    void SetUp() override {
        set_interface_language(Language::English);
        using namespace std::chrono_literals;
        SessionTimes t;
        t.tcp_initial = 5000ms;
        t.step = 5000ms;
        set_session_times(t);
        folder_.emplace(prefix_ + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        root = folder_->path;
        a.emplace(store::create_profile(root / "a", "A", true, storage));
        b.emplace(store::create_profile(root / "b", "B", false, storage));
    }
    void TearDown() override {
        set_session_times(SessionTimes{});
        a.reset();
        b.reset();
        folder_.reset();
    }

    // Serves one session with a store of its own on A's folder; its failure text, or "".
    std::future<std::string> serve_a(Listener& l, PairingHost& host) {
        return std::async(std::launch::async, [this, &l, &host] {
            const int fd = ::accept(l.fd, nullptr, nullptr);
            try {
                store::Store own = store::open_store(root / "a", storage, projection);
                serve_tcp_connection(own, fd, host);
            } catch (const Error& e) {
                return e.chain();
            }
            return std::string();
        });
    }

    std::filesystem::path root;
    std::shared_ptr<crypto::MemoryStorage> storage = std::make_shared<crypto::MemoryStorage>();
    projection::Projection projection;
    std::optional<store::Store> a, b;

private:
    std::string prefix_;
    std::optional<vantrel::testing::TempDir> folder_;
};

}  // namespace vantrel::network
