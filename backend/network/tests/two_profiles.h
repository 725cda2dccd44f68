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
#include "json/error.h"
#include "json/language.h"
#include "network/server.h"
#include "network/tests/loopback_listener.h"
#include "projection/port.h"
#include "store/membership.h"

namespace vantrel::network {

// The failure of `f` with its causes, or "no failure".
inline std::string failure_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.chain();
    }
    return "no failure";
}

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
        root = std::filesystem::temp_directory_path() /
               (prefix_ + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root);
        a.emplace(store::create_profile(root / "a", "A", true, storage));
        b.emplace(store::create_profile(root / "b", "B", false, storage));
    }
    void TearDown() override {
        set_session_times(SessionTimes{});
        a.reset();
        b.reset();
        std::filesystem::remove_all(root);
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
};

}  // namespace vantrel::network
