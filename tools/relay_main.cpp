// vantrel-relay: the relay that devices on different networks meet through. Operators may run
// their own. Usage: vantrel-relay [ipv4:port [stats-ipv4:port]] (default 0.0.0.0:7843); runs
// until killed. The stats address must be on loopback: each connection to it gets one line of
// JSON (the logins, the datagrams forwarded per (from, to) pair of endpoint ids, the
// connections closed to keep to the limits, by reason, and those limits), and is closed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <thread>

#include "crypto/hex.h"
#include "json/value.h"
#include "json/writer.h"
#include "route/relay_server.h"

namespace {

// A listening TCP socket on a loopback "a.b.c.d:port", or -1.
int loopback_listener(const std::string& text, uint16_t& port) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (inet_pton(AF_INET, text.substr(0, colon).c_str(), &address.sin_addr) != 1) return -1;
    if ((ntohl(address.sin_addr.s_addr) >> 24) != 127) return -1;
    try {
        const unsigned long p = std::stoul(text.substr(colon + 1));
        if (p > 65535) return -1;
        address.sin_port = htons(static_cast<uint16_t>(p));
    } catch (const std::exception&) {
        return -1;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

std::string stats_line(vantrel::route::RelayServer& relay) {
    using vantrel::json::Value;
    Value pairs = Value::array();
    for (const auto& [pair, count] : relay.counts()) {
        Value v = Value::object();
        v.add("from", Value::string(vantrel::crypto::to_hex(pair.first.data(), pair.first.size())));
        v.add("to", Value::string(vantrel::crypto::to_hex(pair.second.data(), pair.second.size())));
        v.add("datagrams", Value::from_u64(count));
        pairs.push(std::move(v));
    }
    // Fields of one level, each a count.
    const auto counts = [](std::initializer_list<std::pair<const char*, uint64_t>> fields) {
        Value v = Value::object();
        for (const auto& [name, count] : fields) v.add(name, Value::from_u64(count));
        return v;
    };
    const vantrel::route::RelayDrops drops = relay.drops();
    const vantrel::route::RelayLimits& limits = relay.limits();
    const auto seconds = [](std::chrono::milliseconds d) { return static_cast<uint64_t>(d.count() / 1000); };
    Value out = Value::object();
    out.add("logged_in", Value::from_u64(relay.logged_in()));
    out.add("pairs", std::move(pairs));
    out.add("dropped", counts({{"silent", drops.silent},
                               {"address_waiting", drops.address_waiting},
                               {"address_logins", drops.address_logins},
                               {"made_room", drops.made_room},
                               {"full", drops.full}}));
    out.add("limits", counts({{"max_connections", limits.max_connections},
                              {"login_seconds", static_cast<uint64_t>(limits.login_seconds)},
                              {"silence_seconds", seconds(limits.silence)},
                              {"yield_after_seconds", seconds(limits.yield_after)},
                              {"waiting_per_address", limits.waiting_per_address},
                              {"logins_per_address", limits.logins_per_address}}));
    return vantrel::json::compact(out) + "\n";
}

}  // namespace

int main(int argc, char** argv) {
    // Every connection is a file: the relay takes all the files the system lets it have, and
    // holds as many connections as they allow.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    try {
        std::unique_ptr<vantrel::route::RelayServer> made;
        if (argc > 1) {
            made = std::make_unique<vantrel::route::RelayServer>(argv[1]);
        } else {
            try {
                made = std::make_unique<vantrel::route::RelayServer>("[::]:7843");
            } catch (const std::exception&) {
                made = std::make_unique<vantrel::route::RelayServer>("0.0.0.0:7843");
            }
        }
        vantrel::route::RelayServer& relay = *made;
        int stats = -1;
        uint16_t stats_port = 0;
        if (argc > 2) {
            stats = loopback_listener(argv[2], stats_port);
            if (stats < 0) throw std::runtime_error("the stats address must be a free loopback ipv4:port");
        }
        std::printf("listening %u\n", static_cast<unsigned>(relay.port()));
        if (stats >= 0) std::printf("stats %u\n", static_cast<unsigned>(stats_port));
        std::fflush(stdout);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        if (stats >= 0) {
            std::thread([&relay, stats] {
                for (;;) {
                    const int client = ::accept4(stats, nullptr, nullptr, SOCK_CLOEXEC);
                    if (client < 0) continue;
                    const std::string line = stats_line(relay);
                    [[maybe_unused]] ssize_t n = ::send(client, line.data(), line.size(), MSG_NOSIGNAL);
                    ::close(client);
                }
            }).detach();
        }
        int signal = 0;
        sigwait(&set, &signal);
        // The stats thread still reads the relay: the process ends without unwinding under it.
        if (stats >= 0) {
            std::fflush(stdout);
            std::_Exit(0);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vantrel-relay: %s\n", e.what());
        return 1;
    }
    return 0;
}
