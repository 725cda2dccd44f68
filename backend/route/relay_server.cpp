/*
 * Runs a relay on one thread: it accepts connections, logs endpoints in by signature and passes
 * their datagrams to each other by id. The constructor opens the listener and starts run(), which
 * keeps the connections in local containers; callers meet that thread through the counters under
 * stats_lock_, the stop flag and the wake-up descriptor. A client goes from request to challenged
 * to online, and until it is dropped it sits in one relay-wide queue and one queue of its share.
 * Each round of the loop serves events, drops the overdue, writes, and only then frees the
 * dropped, which keeps the pointers between these steps valid.
 */
#include "route/relay_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sodium.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <optional>
#include <set>
#include <vector>

#include "base/error.h"
#include "route/relay_protocol.h"

namespace vantrel::route {
namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kMaxRequestHead = 8192;
// Files the relay keeps for itself besides its connections.
constexpr size_t kFileReserve = 64;
// The login code takes this status as a refusal by the relay rather than a failure of the link.
constexpr std::string_view kFullAnswer = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

struct Client;
using Queue = std::list<Client*>;

// What one share (an IPv4 address, an IPv6 /64) holds.
struct Share {
    Queue waiting;  // not logged in yet, in arrival order
    Queue logins;   // longest-silent first
    size_t held() const { return waiting.size() + logins.size(); }
};

// Named by plain pointers in the queues, the online map and the poller's event data, so it lives
// in a std::list, whose elements never move. Until it is dropped, its two queue iterators belong
// to the queues of its current state: the waiting ones before login, then quiet and logins.
struct Client {
    int fd = -1;
    enum class State { request, challenged, online } state = State::request;
    std::vector<uint8_t> in;
    size_t in_start = 0;
    std::vector<uint8_t> out;
    size_t out_start = 0;
    std::array<uint8_t, relay::kChallengeBytes> challenge{};
    RelayServer::Id id{};
    RelayShare share{};
    Share* home = nullptr;  // lives while it holds this client
    Clock::time_point login_by;
    Clock::time_point heard;  // the last whole frame of a login
    bool dead = false;
    bool writing = false;      // the poller is asked for room to write
    Queue::iterator order;     // in the relay's waiting or quiet queue
    Queue::iterator in_share;  // in its share's waiting or logins queue
    std::list<Client>::iterator self;
};

// Takes numeric addresses only, split at the last colon so that the colons within an IPv6 literal
// stay in the host: "[::]:8443" gives "[::]" and 8443. IPv6 needs the brackets, as anything
// without them is parsed as IPv4.
bool parse_bind(const std::string& text, sockaddr_storage& out, socklen_t& length) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    const std::string host = text.substr(0, colon);
    const std::string port_text = text.substr(colon + 1);
    // At most five digits, so stoul cannot overflow; 99999 passes here and fails the range test
    // below. Port 0 is allowed and leaves the choice to the system.
    if (port_text.empty() || port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long port = std::stoul(port_text);
    if (port > 65535) return false;
    std::memset(&out, 0, sizeof out);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        auto& six = reinterpret_cast<sockaddr_in6&>(out);
        six.sin6_family = AF_INET6;
        six.sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof six;
        return inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &six.sin6_addr) == 1;
    }
    auto& four = reinterpret_cast<sockaddr_in&>(out);
    four.sin_family = AF_INET;
    four.sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof four;
    return inet_pton(AF_INET, host.c_str(), &four.sin_addr) == 1;
}

void queue(Client& c, relay::Frame type, std::span<const uint8_t> a, std::span<const uint8_t> b, size_t limit, bool droppable) {
    // Whole frames are dropped, never parts, so the stream to a slow receiver stays in step. With
    // a limit of 1000 and 900 bytes unsent, a body of 120 is dropped and one of 100 is queued.
    if (droppable && c.out.size() - c.out_start + a.size() + b.size() > limit) return;
    relay::append_frame(c.out, type, a, b);
}

// Tells a newcomer that no place could be made, reading what it sent first so that the
// answer is not lost to a reset.
void refuse_full(int fd) {
    uint8_t buffer[4096];
    for (int i = 0; i < 4 && ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0; ++i) {
    }
    [[maybe_unused]] ssize_t n = ::send(fd, kFullAnswer.data(), kFullAnswer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
}

}  // namespace

// Gives the key under which connections are counted together, laid out like an IPv6 address. IPv4
// fills the last four bytes behind the mapped prefix, whether it arrived natively or mapped; other
// IPv6 fills the first eight and leaves bytes 10 and 11 zero, so the two kinds never share a key.
RelayShare relay_share_of(const sockaddr* address, socklen_t length) {
    RelayShare out{};
    if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        out[10] = out[11] = 0xff;
        std::memcpy(out.data() + 12, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
    } else if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        const in6_addr& six = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&six)) {
            out[10] = out[11] = 0xff;
            std::memcpy(out.data() + 12, six.s6_addr + 12, 4);
        } else {
            std::memcpy(out.data(), six.s6_addr, 8);
        }
    }
    return out;
}

RelayServer::RelayServer(const std::string& bind, RelayLimits limits) : limits_(limits) {
    sockaddr_storage address{};
    socklen_t address_length = 0;
    if (!parse_bind(bind, address, address_length)) throw Error("relay: invalid listening address " + bind);
    listener_ = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener_ < 0) throw Error("relay: cannot listen on " + bind + ": " + std::strerror(errno));
    int one = 1, zero = 0;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // "[::]" takes IPv4 clients too, as mapped addresses.
    if (address.ss_family == AF_INET6) ::setsockopt(listener_, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), address_length) != 0 || ::listen(listener_, SOMAXCONN) != 0) {
        // Saved before close() can overwrite errno. The listener is closed by hand, since a
        // constructor that throws gets no destructor call.
        std::string why = std::strerror(errno);
        ::close(listener_);
        throw Error("relay: cannot listen on " + bind + ": " + why);
    }
    // Read back from the socket, so that binding port 0 yields the port actually assigned.
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                                : reinterpret_cast<sockaddr_in&>(address).sin_port);
    // A relay that runs out of files cannot accept at all: it keeps its connections below the
    // open-file limit, with room for its own files.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        // A limit of 1024 files leaves 960 connections; at 64 or fewer, one is still allowed. The
        // configured maximum is only ever lowered.
        const size_t usable = files.rlim_cur > kFileReserve ? static_cast<size_t>(files.rlim_cur) - kFileReserve : 1;
        limits_.max_connections = std::min(limits_.max_connections, usable);
    }
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The thread starts last, because run() reads the listener, the limits and the wake-up
    // descriptor without a lock.
    thread_ = std::thread([this] { run(); });
}

RelayServer::~RelayServer() {
    // The flag is set before the wake-up, so the loop finds it when epoll_wait returns. The
    // descriptors are closed only after the join, as the thread uses them until then.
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
    // The number is brought up to date at each login and at the end of each round, so a dropped
    // login leaves it by the round's end.
    return logged_in_;
}

RelayDrops RelayServer::drops() {
    std::lock_guard<std::mutex> guard(stats_lock_);
    return drops_;
}

void RelayServer::run() {
    const int poller = ::epoll_create1(EPOLL_CLOEXEC);
    // The listener and the wake-up are told apart from clients by these addresses.
    static char listener_tag, wake_tag;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = &listener_tag;
    ::epoll_ctl(poller, EPOLL_CTL_ADD, listener_, &event);
    event.data.ptr = &wake_tag;
    ::epoll_ctl(poller, EPOLL_CTL_ADD, wake_, &event);

    std::list<Client> clients;
    std::map<Id, Client*> online;
    std::map<RelayShare, Share> shares;
    // Shares by what they hold in all and by what they have waiting, for making room.
    std::set<std::pair<size_t, RelayShare>> by_held, by_waiting;
    Queue waiting;               // every connection not logged in yet, in arrival order (and so of deadline)
    Queue quiet;                 // every login, longest-silent first
    std::vector<Client*> gone;   // dropped this round; freed once no event of the round can name them
    std::vector<Client*> dirty;  // with something to write
    std::optional<Clock::time_point> accept_paused;

    auto count = [&](uint64_t RelayDrops::*reason) {
        std::lock_guard<std::mutex> guard(stats_lock_);
        ++(drops_.*reason);
    };
    // After a share's queues changed from `held_before` in all and `waiting_before` waiting.
    auto retally = [&](const RelayShare& key, size_t held_before, size_t waiting_before) {
        // The old counts are part of the set entries, so callers take them before they change a
        // queue: a share going from 3 to 4 has {3, key} erased and {4, key} inserted. A count of 0
        // has no entry. A share that holds nobody is erased, which ends every reference to it.
        auto it = shares.find(key);
        const size_t held = it == shares.end() ? 0 : it->second.held();
        const size_t waits = it == shares.end() ? 0 : it->second.waiting.size();
        if (held != held_before) {
            if (held_before) by_held.erase({held_before, key});
            if (held) by_held.insert({held, key});
        }
        if (waits != waiting_before) {
            if (waiting_before) by_waiting.erase({waiting_before, key});
            if (waits) by_waiting.insert({waits, key});
        }
        if (it != shares.end() && held == 0) shares.erase(it);
    };
    // Takes a client out of its queues and closes its socket, but leaves the object in place,
    // since events of this round and the dirty list may still point at it. A second call does
    // nothing.
    auto drop = [&](Client& c) {
        if (c.dead) return;
        c.dead = true;
        Share& share = *c.home;
        const size_t held_before = share.held(), waiting_before = share.waiting.size();
        if (c.state == Client::State::online) {
            quiet.erase(c.order);
            share.logins.erase(c.in_share);
            auto it = online.find(c.id);
            if (it != online.end() && it->second == &c) online.erase(it);
        } else {
            waiting.erase(c.order);
            share.waiting.erase(c.in_share);
        }
        // Cleared first, because retally may erase the share.
        c.home = nullptr;
        retally(c.share, held_before, waiting_before);
        ::close(c.fd);  // which also takes it off the poller
        c.fd = -1;
        gone.push_back(&c);
    };
    // A login heard from: the last to give way.
    auto hear = [&](Client& c, Clock::time_point now) {
        // Moving it to the back keeps both queues sorted by heard, so the front is always the
        // longest silent. splice leaves the stored iterators valid.
        c.heard = now;
        quiet.splice(quiet.end(), quiet, c.order);
        c.home->logins.splice(c.home->logins.end(), c.home->logins, c.in_share);
    };
    // Makes one place for a newcomer of share `key`; false when none may be made. A share gives
    // way only when it holds more than the newcomer's would, so a crowd that comes back at once
    // takes its places from itself, never from a device that is logging in or has just logged in.
    auto make_room = [&](const RelayShare& key, Clock::time_point now) -> bool {
        const auto own = shares.find(key);
        const size_t held = own == shares.end() ? 0 : own->second.held();
        const size_t waits = own == shares.end() ? 0 : own->second.waiting.size();
        Client* victim = nullptr;
        // held + 1 is what the newcomer's share would hold. If it holds 2 now, a share of 3 keeps
        // its places, but one of 4 gives one up and both end at 3. Connections still waiting go
        // before logins.
        if (!by_held.empty() && by_held.rbegin()->first > held + 1) {
            Share& most = shares.at(by_held.rbegin()->second);
            victim = !most.waiting.empty() ? most.waiting.front() : most.logins.front();
        } else if (!by_waiting.empty() && by_waiting.rbegin()->first > waits + 1) {
            // The same test on waiting connections alone, for a crowd that does not stand out by
            // its total.
            victim = shares.at(by_waiting.rbegin()->second).waiting.front();
        } else if (!quiet.empty() && now - quiet.front()->heard >= limits_.yield_after) {
            victim = quiet.front();
        }
        if (!victim) return false;
        count(&RelayDrops::made_room);
        drop(*victim);
        return true;
    };
    auto accept_all = [&] {
        // Bounded so that a flood of newcomers cannot starve the clients; the poller reports the
        // listener again while more are pending.
        for (int round = 0; round < 256; ++round) {
            sockaddr_storage from{};
            socklen_t from_length = sizeof from;
            const int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&from), &from_length, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                // Out of files: the listener rests a moment instead of waking the loop at once.
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    // No events are asked for, which mutes the listener; the main loop asks for
                    // EPOLLIN again once accept_paused has passed.
                    epoll_event rest{};
                    rest.data.ptr = &listener_tag;
                    ::epoll_ctl(poller, EPOLL_CTL_MOD, listener_, &rest);
                    accept_paused = Clock::now() + std::chrono::milliseconds(100);
                }
                return;
            }
            const RelayShare key = relay_share_of(reinterpret_cast<sockaddr*>(&from), from_length);
            const Clock::time_point now = Clock::now();
            const auto share = shares.find(key);
            // Counted before the close, so whoever sees the close sees the count.
            if (share != shares.end() && share->second.waiting.size() >= limits_.waiting_per_address) {
                count(&RelayDrops::address_waiting);
                // The oldest waiting connection of the same share makes way and the newcomer takes
                // its place, so the total limit needs no test in this case.
                drop(*share->second.waiting.front());
            } else if (waiting.size() + quiet.size() >= limits_.max_connections && !make_room(key, now)) {
                count(&RelayDrops::full);
                refuse_full(fd);
                continue;
            }
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            Client& c = clients.emplace_back();
            c.self = std::prev(clients.end());
            c.fd = fd;
            c.share = key;
            c.login_by = now + std::chrono::seconds(limits_.login_seconds);
            // Looked up afresh: the drop above may have emptied and erased the share found
            // earlier.
            Share& home = shares[key];
            const size_t held_before = home.held(), waiting_before = home.waiting.size();
            c.home = &home;
            c.order = waiting.insert(waiting.end(), &c);
            c.in_share = home.waiting.insert(home.waiting.end(), &c);
            retally(key, held_before, waiting_before);
            epoll_event e{};
            e.events = EPOLLIN;
            e.data.ptr = &c;
            ::epoll_ctl(poller, EPOLL_CTL_ADD, fd, &e);
        }
    };
    // The login frame of a challenged connection; false when it was refused.
    auto log_in = [&](Client& c, const std::vector<uint8_t>& body, Clock::time_point now) -> bool {
        // The length is tested first, as the id is read from bytes 0 to 31 and the signature from
        // 32 to 95. The id must be a valid point of the curve's main subgroup, which keeps out
        // low-order keys.
        if (body.size() != 96 || crypto_core_ed25519_is_valid_point(body.data()) != 1) return false;
        std::vector<uint8_t> message = relay::login_message(c.challenge);
        if (crypto_sign_verify_detached(body.data() + 32, message.data(), message.size(), body.data()) != 0) return false;
        std::copy(body.begin(), body.begin() + 32, c.id.begin());
        // A newer login of the same id takes over.
        if (auto it = online.find(c.id); it != online.end()) drop(*it->second);
        Share& home = *c.home;  // c still waits in it, so it stays
        if (home.logins.size() >= limits_.logins_per_address) {
            Client* quietest = home.logins.front();
            // A full share takes a new login only in place of one silent for at least yield_after,
            // so its active logins keep their places.
            if (now - quietest->heard < limits_.yield_after) {
                count(&RelayDrops::address_logins);
                return false;
            }
            count(&RelayDrops::made_room);
            drop(*quietest);
        }
        // Measured only now, since the drops above have already retallied the share.
        const size_t held_before = home.held(), waiting_before = home.waiting.size();
        waiting.erase(c.order);
        home.waiting.erase(c.in_share);
        c.order = quiet.insert(quiet.end(), &c);
        c.in_share = home.logins.insert(home.logins.end(), &c);
        retally(c.share, held_before, waiting_before);
        c.heard = now;
        c.state = Client::State::online;
        online[c.id] = &c;
        {
            // Counted before the welcome goes out, so an endpoint that was welcomed is seen.
            std::lock_guard<std::mutex> guard(stats_lock_);
            logged_in_ = online.size();
        }
        relay::append_frame(c.out, relay::Frame::welcome, {});
        return true;
    };
    // Reads what `c` sent and acts on every whole frame.
    auto serve = [&](Client& c, Clock::time_point now) {
        uint8_t buffer[65536];
        for (;;) {
            ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                drop(c);
                return;
            }
            if (n < 0) break;
            c.in.insert(c.in.end(), buffer, buffer + n);
            // The rest waits for the next round; the poller reports it again.
            if (c.in.size() - c.in_start > 4 * relay::kMaxFrame) break;
        }
        if (c.state == Client::State::request) {
            // in_start is still 0 here, as no frame is taken before the upgrade.
            std::string_view head(reinterpret_cast<const char*>(c.in.data()), c.in.size());
            size_t end = head.find("\r\n\r\n");
            if (end == std::string_view::npos) {
                if (c.in.size() > kMaxRequestHead) drop(c);
                return;
            }
            std::string lower(head.substr(0, end));
            // The head is matched without regard to case, which works because kUpgrade is itself
            // lower case.
            for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            if (lower.rfind("get ", 0) != 0 || lower.find("\r\nupgrade: " + std::string(relay::kUpgrade)) == std::string::npos) {
                static constexpr std::string_view refusal =
                    "HTTP/1.1 426 Upgrade Required\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                [[maybe_unused]] ssize_t n = ::send(c.fd, refusal.data(), refusal.size(), MSG_NOSIGNAL);
                drop(c);
                return;
            }
            c.in.erase(c.in.begin(), c.in.begin() + static_cast<long>(end + 4));
            std::string answer =
                "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: " + std::string(relay::kUpgrade) +
                "\r\n\r\n";
            // Answer and challenge go into one buffer, so the client may read both at once. The
            // challenge is random for each connection, so a signature from one login does not fit
            // another.
            c.out.insert(c.out.end(), answer.begin(), answer.end());
            randombytes_buf(c.challenge.data(), c.challenge.size());
            relay::append_frame(c.out, relay::Frame::challenge, c.challenge);
            c.state = Client::State::challenged;
            dirty.push_back(&c);
        }
        bool bad = false;
        while (!c.dead) {
            auto frame = relay::take_frame(c.in, c.in_start, bad);
            if (!frame) break;
            auto& [type, body] = *frame;
            if (c.state == Client::State::challenged) {
                if (type != relay::Frame::login || !log_in(c, body, now)) {
                    drop(c);
                    break;
                }
                dirty.push_back(&c);
                continue;
            }
            hear(c, now);
            if (type == relay::Frame::keep_alive) {
                queue(c, relay::Frame::keep_alive, {}, {}, limits_.queue_bytes, true);
                dirty.push_back(&c);
            } else if ((type == relay::Frame::send && body.size() > 32) ||
                       (type == relay::Frame::candidates && body.size() > 32 && body.size() <= 32 + relay::kMaxCandidateFrame)) {
                // The body is the destination id and at least one byte more; for candidates that
                // means 33 to 1056 bytes in all.
                Id to{};
                std::copy(body.begin(), body.begin() + 32, to.begin());
                auto it = online.find(to);
                // A frame for an id that is not online is dropped silently; the sender stays
                // connected.
                if (it == online.end() || it->second->dead) continue;
                const bool datagram = type == relay::Frame::send;
                // The destination id is replaced by the sender's own, the one proved at login, so
                // a sender cannot name another source.
                queue(*it->second, datagram ? relay::Frame::receive : relay::Frame::candidates, c.id,
                      std::span<const uint8_t>(body).subspan(32), limits_.queue_bytes, true);
                dirty.push_back(it->second);
                // Candidates are not datagrams of the pair: left out of the counts.
                if (datagram) {
                    std::lock_guard<std::mutex> guard(stats_lock_);
                    counts_[{c.id, to}]++;
                }
            } else {
                drop(c);
            }
        }
        if (bad) drop(c);
    };
    // Writes what `c` has waiting; asks the poller for room when the socket is full.
    auto flush = [&](Client& c) {
        while (!c.dead && c.out.size() > c.out_start) {
            ssize_t n = ::send(c.fd, c.out.data() + c.out_start, c.out.size() - c.out_start, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) drop(c);
                break;
            }
            c.out_start += static_cast<size_t>(n);
        }
        if (c.dead) return;
        if (c.out_start == c.out.size()) {
            c.out.clear();
            c.out_start = 0;
        } else if (c.out_start > 65536) {
            // The sent front is cut off only past 64 KiB, so short partial writes do not each move
            // the rest.
            c.out.erase(c.out.begin(), c.out.begin() + static_cast<long>(c.out_start));
            c.out_start = 0;
        }
        // The poller would report a writable socket at every call, so EPOLLOUT is asked for only
        // while bytes are left, and only a change costs a system call.
        const bool want = c.out.size() > c.out_start;
        if (want != c.writing) {
            epoll_event e{};
            e.events = EPOLLIN | (want ? EPOLLOUT : 0u);
            e.data.ptr = &c;
            ::epoll_ctl(poller, EPOLL_CTL_MOD, c.fd, &e);
            c.writing = want;
        }
    };

    std::vector<epoll_event> events(512);
    while (!stopping_) {
        // Sleeps until the next login deadline or silence bound, a second at most.
        Clock::time_point due = Clock::now() + std::chrono::seconds(1);
        // The fronts are enough: both queues are in order of time, so no other client can be due
        // sooner.
        if (!waiting.empty()) due = std::min(due, waiting.front()->login_by);
        if (!quiet.empty()) due = std::min(due, quiet.front()->heard + limits_.silence);
        if (accept_paused) due = std::min(due, *accept_paused);
        // The cast cuts off fractions, so one millisecond is added below: with 0.6 ms left the
        // wait is 1 ms, not 0, which would spin until the time is reached.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
        const int ready = ::epoll_wait(poller, events.data(), static_cast<int>(events.size()),
                                       static_cast<int>(std::clamp<long long>(wait + 1, 0, 1000)));
        Clock::time_point now = Clock::now();
        if (accept_paused && now >= *accept_paused) {
            epoll_event listen{};
            listen.events = EPOLLIN;
            listen.data.ptr = &listener_tag;
            ::epoll_ctl(poller, EPOLL_CTL_MOD, listener_, &listen);
            accept_paused.reset();
        }
        for (int i = 0; i < ready; ++i) {
            void* tag = events[static_cast<size_t>(i)].data.ptr;
            const uint32_t what = events[static_cast<size_t>(i)].events;
            if (tag == &wake_tag) {
                uint64_t value = 0;
                [[maybe_unused]] ssize_t n = ::read(wake_, &value, sizeof value);
                continue;
            }
            if (tag == &listener_tag) {
                accept_all();
                now = Clock::now();
                continue;
            }
            Client& c = *static_cast<Client*>(tag);
            if (c.dead) continue;
            // Hang-ups and errors go through serve too, where recv reports them and the client is
            // dropped.
            if (what & (EPOLLIN | EPOLLHUP | EPOLLERR)) serve(c, now);
            if (!c.dead && (what & EPOLLOUT)) dirty.push_back(&c);
        }
        while (!waiting.empty() && now >= waiting.front()->login_by) drop(*waiting.front());
        while (!quiet.empty() && now - quiet.front()->heard >= limits_.silence) {
            count(&RelayDrops::silent);
            drop(*quiet.front());
        }
        // Written after the events are served, so frames from several senders to one client can
        // leave together. flush may drop a client, which adds to gone but never to dirty, so the
        // iteration stays valid.
        for (Client* c : dirty) flush(*c);
        dirty.clear();
        // Comes after the flush, as dirty may still name dropped clients.
        for (Client* c : gone) clients.erase(c->self);
        gone.clear();
        std::lock_guard<std::mutex> guard(stats_lock_);
        logged_in_ = online.size();
    }
    for (Client& c : clients)
        if (!c.dead) ::close(c.fd);
    ::close(poller);
}

}  // namespace vantrel::route
