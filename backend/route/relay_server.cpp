#include "route/relay_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sodium.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <list>
#include <optional>
#include <vector>

#include "json/error.h"
#include "route/relay_protocol.h"

namespace vantrel::route {
namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kMaxRequestHead = 8192;

struct Client {
    int fd = -1;
    enum class State { request, challenged, online } state = State::request;
    std::vector<uint8_t> in;
    size_t in_start = 0;
    std::vector<uint8_t> out;
    size_t out_start = 0;
    std::array<uint8_t, relay::kChallengeBytes> challenge{};
    RelayServer::Id id{};
    uint32_t address = 0;    // the remote IPv4 address
    Clock::time_point login_by;
    Clock::time_point heard;  // the last whole frame of a login
    bool dead = false;
};

// What one remote address holds.
struct AddressShare {
    size_t waiting = 0;
    size_t online = 0;
};

bool parse_bind(const std::string& text, sockaddr_in& out) {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    std::memset(&out, 0, sizeof out);
    out.sin_family = AF_INET;
    out.sin_port = htons(static_cast<uint16_t>(std::stoi(text.substr(colon + 1))));
    return inet_pton(AF_INET, text.substr(0, colon).c_str(), &out.sin_addr) == 1;
}

void queue(Client& c, relay::Frame type, std::span<const uint8_t> a, std::span<const uint8_t> b, size_t limit,
           bool droppable) {
    if (droppable && c.out.size() - c.out_start + a.size() + b.size() > limit) return;
    relay::append_frame(c.out, type, a, b);
}

}  // namespace

RelayServer::RelayServer(const std::string& bind, RelayLimits limits) : limits_(limits) {
    sockaddr_in address{};
    if (!parse_bind(bind, address)) throw Error("relay: invalid listening address " + bind);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 64) != 0) {
        std::string why = std::strerror(errno);
        ::close(listener_);
        throw Error("relay: cannot listen on " + bind + ": " + why);
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // A relay that runs out of files cannot accept at all: it keeps its connections below the
    // open-file limit, with room for its own files.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        const size_t usable = files.rlim_cur > 64 ? static_cast<size_t>(files.rlim_cur) - 64 : 1;
        limits_.max_connections = std::min(limits_.max_connections, usable);
    }
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { run(); });
}

RelayServer::~RelayServer() {
    stopping_ = true;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
    thread_.join();
    ::close(listener_);
    ::close(wake_);
}

uint64_t RelayServer::forwarded(const Id& from, const Id& to) {
    std::lock_guard<std::mutex> guard(stats_lock_);
    auto it = counts_.find({from, to});
    return it == counts_.end() ? 0 : it->second;
}

std::map<std::pair<RelayServer::Id, RelayServer::Id>, uint64_t> RelayServer::counts() {
    std::lock_guard<std::mutex> guard(stats_lock_);
    return counts_;
}

size_t RelayServer::logged_in() {
    std::lock_guard<std::mutex> guard(stats_lock_);
    return logged_in_;
}

RelayDrops RelayServer::drops() {
    std::lock_guard<std::mutex> guard(stats_lock_);
    return drops_;
}

void RelayServer::run() {
    std::list<Client> clients;
    std::map<Id, Client*> online;
    std::map<uint32_t, AddressShare> shares;
    size_t live = 0;
    auto drop = [&](Client& c) {
        if (c.dead) return;
        c.dead = true;
        --live;
        AddressShare& share = shares[c.address];
        if (c.state == Client::State::online) {
            --share.online;
            auto it = online.find(c.id);
            if (it != online.end() && it->second == &c) online.erase(it);
        } else {
            --share.waiting;
        }
        if (share.online == 0 && share.waiting == 0) shares.erase(c.address);
    };
    auto count = [&](uint64_t RelayDrops::*reason) {
        std::lock_guard<std::mutex> guard(stats_lock_);
        ++(drops_.*reason);
    };
    // The oldest connection not logged in yet of `address`, or of the address with the most.
    auto oldest_waiting = [&](std::optional<uint32_t> address) -> Client* {
        if (!address) {
            size_t most = 0;
            for (const auto& [a, share] : shares)
                if (share.waiting > most) most = share.waiting, address = a;
            if (!address) return nullptr;
        }
        for (Client& c : clients)
            if (!c.dead && c.state != Client::State::online && c.address == *address) return &c;
        return nullptr;
    };
    // The login silent the longest, of `address` when given, if it has been silent long enough.
    auto yielding_login = [&](std::optional<uint32_t> address, Clock::time_point now) -> Client* {
        Client* quiet = nullptr;
        for (Client& c : clients) {
            if (c.dead || c.state != Client::State::online || (address && c.address != *address)) continue;
            if (!quiet || c.heard < quiet->heard) quiet = &c;
        }
        return quiet && now - quiet->heard >= limits_.yield_after ? quiet : nullptr;
    };
    while (!stopping_) {
        std::vector<pollfd> fds;
        fds.push_back({listener_, POLLIN, 0});
        fds.push_back({wake_, POLLIN, 0});
        for (Client& c : clients) {
            short events = POLLIN;
            if (c.out.size() > c.out_start) events |= POLLOUT;
            fds.push_back({c.fd, events, 0});
        }
        ::poll(fds.data(), fds.size(), 1000);
        if (fds[0].revents & POLLIN) {
            for (;;) {
                sockaddr_in from{};
                socklen_t from_length = sizeof from;
                int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&from), &from_length,
                                   SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0) break;
                const uint32_t address = ntohl(from.sin_addr.s_addr);
                const Clock::time_point now = Clock::now();
                const auto share = shares.find(address);
                if (share != shares.end() && share->second.waiting >= limits_.waiting_per_address) {
                    if (Client* old = oldest_waiting(address)) drop(*old);
                    count(&RelayDrops::address_waiting);
                } else if (live >= limits_.max_connections) {
                    Client* room = oldest_waiting(std::nullopt);
                    if (!room) room = yielding_login(std::nullopt, now);
                    if (!room) {
                        count(&RelayDrops::full);
                        ::close(fd);
                        continue;
                    }
                    drop(*room);
                    count(&RelayDrops::made_room);
                }
                int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                Client& c = clients.emplace_back();
                c.fd = fd;
                c.address = address;
                c.login_by = now + std::chrono::seconds(limits_.login_seconds);
                ++live;
                ++shares[address].waiting;
            }
        }
        size_t index = 2;
        Clock::time_point now = Clock::now();
        for (Client& c : clients) {
            short revents = index < fds.size() && fds[index].fd == c.fd ? fds[index].revents : 0;
            ++index;
            if (c.dead) continue;
            if (c.state != Client::State::online && now >= c.login_by) {
                drop(c);
                continue;
            }
            if (revents & (POLLIN | POLLHUP | POLLERR)) {
                uint8_t buffer[65536];
                for (;;) {
                    ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
                    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                        drop(c);
                        break;
                    }
                    if (n < 0) break;
                    c.in.insert(c.in.end(), buffer, buffer + n);
                    if (c.in.size() - c.in_start > 4 * relay::kMaxFrame) break;
                }
            }
            if (c.dead) continue;
            if (c.state == Client::State::request) {
                std::string_view head(reinterpret_cast<const char*>(c.in.data()), c.in.size());
                size_t end = head.find("\r\n\r\n");
                if (end == std::string_view::npos) {
                    if (c.in.size() > kMaxRequestHead) drop(c);
                    continue;
                }
                std::string lower(head.substr(0, end));
                for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                if (lower.rfind("get ", 0) != 0 || lower.find("\r\nupgrade: " + std::string(relay::kUpgrade)) ==
                                                        std::string::npos) {
                    static constexpr std::string_view refusal =
                        "HTTP/1.1 426 Upgrade Required\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                    [[maybe_unused]] ssize_t n = ::send(c.fd, refusal.data(), refusal.size(), MSG_NOSIGNAL);
                    drop(c);
                    continue;
                }
                c.in.erase(c.in.begin(), c.in.begin() + static_cast<long>(end + 4));
                std::string answer = "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: " +
                                     std::string(relay::kUpgrade) + "\r\n\r\n";
                c.out.insert(c.out.end(), answer.begin(), answer.end());
                randombytes_buf(c.challenge.data(), c.challenge.size());
                relay::append_frame(c.out, relay::Frame::challenge, c.challenge);
                c.state = Client::State::challenged;
            }
            bool bad = false;
            while (!c.dead) {
                auto frame = relay::take_frame(c.in, c.in_start, bad);
                if (!frame) break;
                auto& [type, body] = *frame;
                if (c.state == Client::State::challenged) {
                    if (type != relay::Frame::login || body.size() != 96 ||
                        crypto_core_ed25519_is_valid_point(body.data()) != 1) {
                        drop(c);
                        break;
                    }
                    std::vector<uint8_t> message = relay::login_message(c.challenge);
                    if (crypto_sign_verify_detached(body.data() + 32, message.data(), message.size(), body.data()) !=
                        0) {
                        drop(c);
                        break;
                    }
                    std::copy(body.begin(), body.begin() + 32, c.id.begin());
                    // A newer login of the same id takes over.
                    auto it = online.find(c.id);
                    if (it != online.end()) drop(*it->second);
                    const auto share = shares.find(c.address);
                    if (share->second.online >= limits_.logins_per_address) {
                        Client* quiet = yielding_login(c.address, now);
                        if (!quiet) {
                            drop(c);
                            count(&RelayDrops::address_logins);
                            break;
                        }
                        drop(*quiet);
                        count(&RelayDrops::made_room);
                    }
                    --shares[c.address].waiting;
                    ++shares[c.address].online;
                    c.heard = now;
                    online[c.id] = &c;
                    {
                        // Counted before the welcome goes out, so an endpoint that was welcomed is seen.
                        std::lock_guard<std::mutex> guard(stats_lock_);
                        logged_in_ = online.size();
                    }
                    c.state = Client::State::online;
                    relay::append_frame(c.out, relay::Frame::welcome, {});
                    continue;
                }
                c.heard = now;
                if (type == relay::Frame::keep_alive) {
                    queue(c, relay::Frame::keep_alive, {}, {}, limits_.queue_bytes, true);
                } else if (type == relay::Frame::send && body.size() > 32) {
                    Id to{};
                    std::copy(body.begin(), body.begin() + 32, to.begin());
                    auto it = online.find(to);
                    if (it == online.end() || it->second->dead) continue;
                    queue(*it->second, relay::Frame::receive, c.id,
                          std::span<const uint8_t>(body).subspan(32), limits_.queue_bytes, true);
                    std::lock_guard<std::mutex> guard(stats_lock_);
                    counts_[{c.id, to}]++;
                } else if (type == relay::Frame::candidates && body.size() > 32 &&
                           body.size() <= 32 + relay::kMaxCandidateFrame) {
                    // Not a datagram of the pair: left out of the counts.
                    Id to{};
                    std::copy(body.begin(), body.begin() + 32, to.begin());
                    auto it = online.find(to);
                    if (it == online.end() || it->second->dead) continue;
                    queue(*it->second, relay::Frame::candidates, c.id, std::span<const uint8_t>(body).subspan(32),
                          limits_.queue_bytes, true);
                } else {
                    drop(c);
                }
            }
            if (bad) drop(c);
            if (!c.dead && c.state == Client::State::online && now - c.heard >= limits_.silence) {
                drop(c);
                count(&RelayDrops::silent);
            }
        }
        // Writes what each connection has waiting.
        for (Client& c : clients) {
            while (!c.dead && c.out.size() > c.out_start) {
                ssize_t n = ::send(c.fd, c.out.data() + c.out_start, c.out.size() - c.out_start, MSG_NOSIGNAL);
                if (n < 0) {
                    if (errno != EAGAIN && errno != EWOULDBLOCK) drop(c);
                    break;
                }
                c.out_start += static_cast<size_t>(n);
            }
            if (c.out_start == c.out.size()) {
                c.out.clear();
                c.out_start = 0;
            }
        }
        for (auto it = clients.begin(); it != clients.end();) {
            if (it->dead) {
                ::close(it->fd);
                it = clients.erase(it);
            } else {
                ++it;
            }
        }
        std::lock_guard<std::mutex> guard(stats_lock_);
        logged_in_ = online.size();
    }
    for (Client& c : clients) ::close(c.fd);
}

}  // namespace vantrel::route
