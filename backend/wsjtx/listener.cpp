#include "wsjtx/listener.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "json/error.h"
#include "json/language.h"
#include "logbooks/store_access.h"
#include "model/text.h"
#include "store/write_turn.h"
#include "wsjtx/datagram.h"
#include "wsjtx/logging.h"
#include "json/time.h"

namespace vantrel::wsjtx {
namespace {

[[noreturn]] void system_error(int code) { throw Error(std::strerror(code)); }

std::string dotted(const std::array<uint8_t, 4>& a) {
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

// The IPv4 addresses of the interfaces that are up, in network order.
std::vector<in_addr> up_interface_addresses() {
    std::vector<in_addr> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
        out.push_back(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr);
    }
    freeifaddrs(list);
    return out;
}

// A join on the default interface alone does not hear datagrams sent through loopback, so the
// group is joined on every interface; one that refuses is skipped.
void join_group(int fd, const std::array<uint8_t, 4>& group) {
    ip_mreq request{};
    std::memcpy(&request.imr_multiaddr, group.data(), 4);
    int joined = 0, last_error = 0;
    for (const in_addr& address : up_interface_addresses()) {
        request.imr_interface = address;
        if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0) ++joined;
        else last_error = errno;
    }
    if (joined == 0) system_error(last_error ? last_error : ENODEV);
}

// The CALL of a Logged ADIF text's first record, for the status of a text not read yet.
std::string first_call(std::string_view adif) {
    for (size_t at = 0; (at = adif.find('<', at)) != std::string_view::npos; ++at) {
        if (adif.size() - at < 6) break;
        std::string tag(adif.substr(at + 1, 5));
        for (char& c : tag) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (tag != "CALL:") continue;
        const size_t close = adif.find('>', at);
        if (close == std::string_view::npos) break;
        size_t length = 0;
        for (size_t i = at + 6; i < close && std::isdigit(static_cast<unsigned char>(adif[i])); ++i)
            length = length * 10 + static_cast<size_t>(adif[i] - '0');
        return std::string(adif.substr(close + 1, std::min(length, adif.size() - close - 1)));
    }
    return "?";
}

std::string waiting_text(const std::string& call, size_t texts) {
    if (texts <= 1)
        return bilingual("łączność z " + call + " czeka na zapis w dzienniku",
                         "the contact with " + call + " waits to be stored in the log");
    const std::string n = std::to_string(texts);
    return bilingual("łączność z " + call + " czeka na zapis w dzienniku (wpisów w kolejce: " + n + ")",
                     "the contact with " + call + " waits to be stored in the log (" + n + " entries waiting)");
}

void update_status(ListenerContext& context, const std::function<void(logbooks::WsjtxStatus&)>& change) {
    context.status->with(change);
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Socket::~Socket() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::array<uint8_t, 4>> parse_ipv4(std::string_view text) {
    std::array<uint8_t, 4> out{};
    size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.') return std::nullopt;
            ++pos;
        }
        size_t digits = 0;
        unsigned value = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 4) {
            value = value * 10 + static_cast<unsigned>(text[pos] - '0');
            ++pos;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) return std::nullopt;
        out[static_cast<size_t>(part)] = static_cast<uint8_t>(value);
    }
    if (pos != text.size()) return std::nullopt;
    return out;
}

Socket bind_wsjtx_socket(const WsjtxSettings& settings) {
    Socket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (socket.fd() < 0) system_error(errno);
    const int one = 1;
    if (setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) system_error(errno);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(settings.port);
    if (bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const std::string port = std::to_string(settings.port);
        throw Error(bilingual("nie można nasłuchiwać na porcie UDP " + port + "; zajmuje go inny program",
                              "cannot listen on UDP port " + port + "; another program holds it") +
                    ": " + std::strerror(errno));
    }
    const std::string group(model::trim_unicode_whitespace(settings.multicast));
    if (!group.empty()) {
        const std::optional<std::array<uint8_t, 4>> parsed = parse_ipv4(group);
        if (!parsed) throw Error(bilingual("nieprawidłowy adres multicast " + group, "invalid multicast address " + group));
        if ((*parsed)[0] < 224 || (*parsed)[0] > 239) {
            const std::string text = dotted(*parsed);
            throw Error(bilingual(text + " nie jest adresem multicast (224.0.0.0\u2013239.255.255.255)",
                                  text + " is not a multicast address (224.0.0.0\u2013239.255.255.255)"));
        }
        join_group(socket.fd(), *parsed);
    }
    timeval wait{};
    wait.tv_usec = static_cast<suseconds_t>(kReceiveWait.count() * 1000);
    if (setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0) system_error(errno);
    return socket;
}

bool LocalSenders::is_local(uint32_t address) {
    if ((address >> 24) == 127) return true;
    if (known_.count(address)) return true;
    const auto now = std::chrono::steady_clock::now();
    if (read_at_ && now - *read_at_ < std::chrono::seconds(1)) return false;
    read_at_ = now;
    known_.clear();
    for (const in_addr& a : up_interface_addresses()) known_.insert(ntohl(a.s_addr));
    return known_.count(address) > 0;
}

bool handle_datagram(ListenerContext& context, LocalSenders& senders, uint32_t sender, std::span<const uint8_t> bytes) {
    WsjtxMessage message;
    try {
        message = decode_wsjtx_datagram(bytes);
    } catch (const Error&) {
        return false;
    }
    // Datagrams from other hosts could write contacts into the log: only this machine's count.
    if (!senders.is_local(sender)) return false;
    const int64_t now = now_unix_seconds();
    switch (message.kind) {
        case WsjtxMessage::Kind::Other: update_status(context, [&](logbooks::WsjtxStatus& s) { s.heard_at = now; }); return true;
        case WsjtxMessage::Kind::Heartbeat:
            update_status(context, [&](logbooks::WsjtxStatus& s) {
                s.client = message.id;
                s.version = message.version.empty() ? std::nullopt : std::optional<std::string>(message.version);
                s.heard_at = now;
            });
            return true;
        case WsjtxMessage::Kind::LoggedAdif: break;
    }
    update_status(context, [&](logbooks::WsjtxStatus& s) {
        s.client = message.id;
        s.heard_at = now;
    });
    if (context.pending.size() >= kMaxPendingTexts) {
        const std::string n = std::to_string(kMaxPendingTexts);
        update_status(context, [&](logbooks::WsjtxStatus& s) {
            s.error = bilingual("dziennik nie przyjmuje zapisów, a " + n + " wpisów już czeka; ta łączność nie została zapisana",
                                "the log takes no writes and " + n + " entries already wait; this contact was not logged");
        });
        logbooks::notify_changed(context.shared);
        return true;
    }
    context.pending.push_back(PendingText{std::move(message.adif)});
    log_pending(context);
    logbooks::notify_changed(context.shared);
    return true;
}

bool log_pending(ListenerContext& context) {
    if (context.pending.empty()) return false;
    while (!context.pending.empty()) {
        PendingText& text = context.pending.front();
        WsjtxLogged logged;
        try {
            store::Store store = context.open_store();
            logged = log_wsjtx_adif(store, text.adif, *context.projection);
        } catch (const std::exception& e) {
            logged.error = dynamic_cast<const Error*>(&e) ? static_cast<const Error&>(e).chain() : e.what();
            logged.busy = store::is_store_busy(e);
            if (logged.busy) logged.busy_reason = *logged.error;
        }
        const auto appended = static_cast<uint32_t>(logged.summaries.size());
        if (logged.busy) {
            text.appended += appended;
            const std::string call = logged.waiting_call.empty() ? first_call(text.adif) : logged.waiting_call;
            const std::string reason = waiting_text(call, context.pending.size()) + ": " + logged.busy_reason;
            update_status(context, [&](logbooks::WsjtxStatus& s) {
                s.logged += appended;
                if (appended > 0) s.last = logged.summaries.back();
                s.error = reason;
            });
            context.retry_at = std::chrono::steady_clock::now() + kRetryWait;
            return true;
        }
        // What an earlier try appended is in the log: not duplicates of the operator's.
        const uint32_t duplicates = logged.duplicates - std::min(logged.duplicates, text.appended);
        update_status(context, [&](logbooks::WsjtxStatus& s) {
            s.logged += appended;
            s.duplicates += duplicates;
            if (appended > 0) s.last = logged.summaries.back();
            s.error = logged.error;
        });
        context.pending.pop_front();
    }
    return true;
}

void run_wsjtx_listener(ListenerContext& context) {
    std::vector<uint8_t> buffer(kReceiveBuffer);
    LocalSenders senders;
    while (!logbooks::raised(context.stop)) {
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const ssize_t n =
            recvfrom(context.socket.fd(), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
        try {
            if (n >= 0 && size >= sizeof from && from.sin_family == AF_INET)
                handle_datagram(context, senders, ntohl(from.sin_addr.s_addr),
                                std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)));
            // Texts the log was too busy for are tried again, however many datagrams come.
            if (!context.pending.empty() && std::chrono::steady_clock::now() >= context.retry_at && log_pending(context))
                logbooks::notify_changed(context.shared);
        } catch (const std::exception& e) {
            // The thread goes on; what went wrong is shown where its status is.
            update_status(context, [&](logbooks::WsjtxStatus& s) { s.error = e.what(); });
        }
    }
    // A stop (a restart, another logbook, the exit) gives the waiting contacts one more try.
    try {
        if (log_pending(context)) logbooks::notify_changed(context.shared);
    } catch (const std::exception&) {
        // Nothing more can be done for them; the thread is ending.
    }
}

logbooks::ServiceHandle start_wsjtx_listener(const WsjtxSettings& settings, logbooks::DesktopState& state,
                                             store::ProjectionPort& projection) {
    auto context = std::make_shared<ListenerContext>();
    context->socket = bind_wsjtx_socket(settings);
    logbooks::ServiceHandle handle;
    context->stop = handle.stop;
    context->status = state.wsjtx_status;
    context->open_store = [&state] { return logbooks::open_logbook_store(state); };
    context->shared = state.status;
    context->projection = &projection;
    state.wsjtx_status->with([](logbooks::WsjtxStatus& s) {
        s = logbooks::WsjtxStatus{};
        s.listening = true;
    });
    try {
        handle.thread = logbooks::ServiceThread::spawn("vantrel-wsjtx", [context] { run_wsjtx_listener(*context); });
    } catch (...) {
        logbooks::reset_wsjtx_status(*state.wsjtx_status);
        throw;
    }
    return handle;
}

void apply_wsjtx_settings(logbooks::DesktopState& state, const WsjtxSettings& settings, store::ProjectionPort& projection) {
    state.wsjtx_listener.with([&](std::optional<logbooks::ServiceHandle>& slot) {
        if (slot) {
            slot->stop_and_join();
            slot.reset();
        }
        logbooks::reset_wsjtx_status(*state.wsjtx_status);
        if (!settings.enabled) return;
        try {
            slot = start_wsjtx_listener(settings, state, projection);
        } catch (const Error& e) {
            const std::string text = e.chain();
            state.wsjtx_status->with([&](logbooks::WsjtxStatus& s) { s.error = text; });
            throw Error(text);
        }
    });
}

}  // namespace vantrel::wsjtx
