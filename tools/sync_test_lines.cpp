// The request runner's test-only lines for peer sessions, until the listener and the device
// requests exist:
//
//   {"test":"serve"}                            a loopback session server on the active logbook
//                                               → {"address":"127.0.0.1:P"}; one thread per
//                                               session; a failed session's text becomes the
//                                               logbook's network_error
//   {"test":"sync","device":U,"address":A}      one synchronisation over direct TCP
//                                               → {"state_hash":H}
//   {"test":"admit","device":D}                 enroll a device → {"context":C,"grants":[...]}
//   {"test":"join","context":C,"grants":[...]}  take such an answer → null
//   {"test":"revoke","device":D}                revoke a device of the collection → null
#include "sync_test_lines.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

#include "crypto/signed.h"
#include "json/decode.h"
#include "json/error.h"
#include "logbooks/state.h"
#include "logbooks/store_access.h"
#include "network/server.h"
#include "network/sync.h"
#include "projection/port.h"
#include "store/device_keys.h"
#include "store/membership.h"

namespace vantrel::tools {
namespace {

using json::Value;

class TestServer {
public:
    TestServer(logbooks::StateHandle state, int fd) : state_(std::move(state)), fd_(fd) {
        thread_ = std::thread([this] { accept_loop(); });
    }
    ~TestServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
        std::lock_guard lock(sessions_mutex_);
        for (std::thread& t : sessions_)
            if (t.joinable()) t.join();
    }

private:
    void accept_loop() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
            const int socket = ::accept(fd_, nullptr, nullptr);
            if (socket < 0) continue;
            if (!state_->session_permits->try_acquire()) {
                ::close(socket);
                continue;
            }
            std::lock_guard lock(sessions_mutex_);
            sessions_.emplace_back([this, socket] { serve(socket); });
        }
    }

    void serve(int socket) {
        std::optional<std::string> failure;
        try {
            std::optional<store::Store> store;
            try {
                store.emplace(logbooks::open_logbook_store(*state_));
            } catch (...) {
                ::close(socket);
                throw;
            }
            network::RefusingPairingHost host;
            network::serve_tcp_connection(*store, socket, host);
        } catch (const Error& e) {
            failure = e.chain();
        } catch (const std::exception& e) {
            failure = e.what();
        }
        state_->session_permits->release();
        if (failure) state_->status->with([&](logbooks::SharedStatus& s) { s.network_error = failure; });
        logbooks::notify_changed(state_->status);
    }

    logbooks::StateHandle state_;
    int fd_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex sessions_mutex_;
    std::list<std::thread> sessions_;
};

std::mutex servers_mutex;
std::list<std::unique_ptr<TestServer>> servers;

std::string serve(const logbooks::StateHandle& state) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw Error(std::strerror(errno));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || ::listen(fd, 16) < 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) < 0) {
        const int code = errno;
        ::close(fd);
        throw Error(std::strerror(code));
    }
    std::lock_guard lock(servers_mutex);
    servers.push_back(std::make_unique<TestServer>(state, fd));
    return "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
}

const Value& member(const Value& input, const char* key) {
    const Value* v = input.find(key);
    if (!v) throw Error(std::string("a test line needs `") + key + "`");
    return *v;
}

Value one(const char* key, Value value) {
    Value v = Value::object();
    v.add(key, std::move(value));
    return v;
}

}  // namespace

Value run_test_line(logbooks::Logbooks& books, const Value& input) {
    const Value& kind = member(input, "test");
    const json::Decoder d = json::Decoder::buffered();
    const logbooks::StateHandle state = books.active_logbook();
    if (kind.is_string() && kind.str == "serve") return one("address", Value::string(serve(state)));
    store::Store store = logbooks::open_logbook_store(*state);
    if (kind.is_string() && kind.str == "sync") {
        network::SyncAttempt peer{d.text(member(input, "address")), d.uuid(member(input, "device"))};
        network::DirectTcpDialer dialer;
        try {
            return one("state_hash", Value::string(network::sync_with_peer(store, peer, dialer)));
        } catch (const Error& e) {
            // Shown as the interface shows a failed peer: the message and each cause after ": ".
            throw Error(e.chain());
        }
    }
    if (kind.is_string() && kind.str == "admit") {
        const store::Device device = json::read_record(d, member(input, "device"), store::device_record());
        Value grants = Value::array();
        for (const store::SignedGrant& g : store::enroll_peer(store, device, std::nullopt)) grants.push(crypto::to_value(g));
        Value out = one("context", store::to_value(store::require_context(store)));
        out.add("grants", std::move(grants));
        return out;
    }
    if (kind.is_string() && kind.str == "join") {
        const store::Context context = json::read_record(d, member(input, "context"), store::context_record());
        const auto grants = crypto::read_signed_list_content(d, member(input, "grants"), store::grant_record());
        store::save_join(store, context, grants);
        return Value::null();
    }
    if (kind.is_string() && kind.str == "revoke") {
        projection::Projection projection;
        store::revoke_device(store, d.uuid(member(input, "device")), projection);
        return Value::null();
    }
    throw Error("a test line is serve, sync, admit, join or revoke");
}

void stop_test_servers() {
    std::lock_guard lock(servers_mutex);
    servers.clear();
}

}  // namespace vantrel::tools
