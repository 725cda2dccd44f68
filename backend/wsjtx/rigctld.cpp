/*
 * Speaks rigctld's line protocol over TCP as a client, with bounded waits. connect_rigctld hands
 * back a RigctldConnection that owns two handles to one socket; commands go out through write, and
 * read_line cuts the answers out of a buffer that carries unread bytes from call to call.
 * poll_rigctld and identify_radio build on these, turning RPRT errors into bilingual texts.
 * Replies are matched to commands by their order alone, so after a failed exchange the connection
 * is dropped rather than reused.
 */
#include "wsjtx/rigctld.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

#include "base/error.h"
#include "base/words.h"
#include "base/language.h"
#include "json/reader.h"
#include "model/text.h"
#include "base/ascii.h"

namespace vantrel::wsjtx {
namespace {

[[noreturn]] void system_error(int code) { throw Error(std::strerror(code)); }

// A read that waited its whole time-out reports the system's time-out text rather than the
// "try again" of a non-blocking socket.
[[noreturn]] void read_error(int code) {
    if (code == EAGAIN || code == EWOULDBLOCK) code = ETIMEDOUT;
    // A type of its own lets run_rig_poller and identify_radio tell a reset from other failures
    // and try again.
    if (code == ECONNRESET || code == EPIPE) throw RigctldReset(std::strerror(code));
    system_error(code);
}

timeval to_timeval(std::chrono::milliseconds wait) {
    // A timeval of zero would mean waiting without limit, so the shortest wait is 1 ms. 1500 ms
    // becomes 1 s and 500000 µs.
    if (wait.count() < 1) wait = std::chrono::milliseconds(1);
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(wait.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((wait.count() % 1000) * 1000);
    return tv;
}

void set_timeout(int fd, int option, std::chrono::milliseconds wait) {
    const timeval tv = to_timeval(wait);
    if (setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) system_error(errno);
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// Connects within `wait`; false on refusal, unreachability or time-out.
bool connect_within(int fd, const sockaddr* address, socklen_t length, std::chrono::milliseconds wait) {
    // Non-blocking mode lasts only for the connect, so that poll can bound it; later reads and
    // writes rely on a blocking socket with time-outs.
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) system_error(errno);
    if (connect(fd, address, length) != 0) {
        if (errno != EINPROGRESS) return false;
        pollfd p{fd, POLLOUT, 0};
        int ready = 0;
        do {
            ready = poll(&p, 1, static_cast<int>(wait.count()));
        } while (ready < 0 && errno == EINTR);
        if (ready <= 0) return false;
        int error = 0;
        socklen_t size = sizeof error;
        // A writable socket may also be one whose connect failed; SO_ERROR holds the real outcome.
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return false;
    }
    if (fcntl(fd, F_SETFL, flags) < 0) system_error(errno);
    return true;
}

}  // namespace

// The buffer lies inside the object, so unread bytes are copied; start_ and end_ are offsets and
// stay right. The source is left with -1 handles, which its destructor skips.
RigctldConnection::RigctldConnection(RigctldConnection&& other) noexcept
    : reader_(std::exchange(other.reader_, -1)),
      writer_(std::exchange(other.writer_, -1)),
      start_(other.start_),
      end_(other.end_) {
    std::memcpy(buffer_, other.buffer_, end_);
}

RigctldConnection& RigctldConnection::operator=(RigctldConnection&& other) noexcept {
    if (this != &other) {
        close();
        reader_ = std::exchange(other.reader_, -1);
        writer_ = std::exchange(other.writer_, -1);
        start_ = other.start_;
        end_ = other.end_;
        std::memcpy(buffer_, other.buffer_, end_);
    }
    return *this;
}

RigctldConnection::~RigctldConnection() { close(); }

void RigctldConnection::close() {
    if (writer_ >= 0) ::close(writer_);
    if (reader_ >= 0) ::close(reader_);
    reader_ = writer_ = -1;
    start_ = end_ = 0;
}

void RigctldConnection::write(std::string_view bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a broken pipe
        // into EPIPE, where a SIGPIPE would by default end the process.
        const ssize_t n = ::send(writer_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            read_error(errno);
        }
        sent += static_cast<size_t>(n);
    }
}

void RigctldConnection::set_receive_timeout(std::chrono::milliseconds wait) { set_timeout(reader_, SO_RCVTIMEO, wait); }

// Refills the buffer only when it is used up. If "14074000\nUSB\n2400\n" arrives in one piece,
// three calls take 9, 4 and 5 bytes from a single recv.
bool RigctldConnection::read_line(std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
        if (start_ == end_) {
            ssize_t n = 0;
            do {
                n = ::recv(reader_, buffer_, sizeof buffer_, 0);
            } while (n < 0 && errno == EINTR);
            if (n < 0) read_error(errno);
            start_ = 0;
            end_ = static_cast<size_t>(n);
            // The stream has ended; text already gathered without a line feed still counts as a
            // line.
            if (n == 0) break;
        }
        const char* from = buffer_ + start_;
        const void* feed = std::memchr(from, '\n', end_ - start_);
        const size_t take = feed ? static_cast<size_t>(static_cast<const char*>(feed) - from) + 1 : end_ - start_;
        // The line feed is not counted: 8192 bytes and a feed pass, while one byte more throws
        // before it is appended.
        if (line.size() + take - (feed ? 1 : 0) > kMaxReplyLine)
            throw WordedError(Words{"rigctld wysłał wiersz dłuższy niż 8 KiB", "rigctld sent a line longer than 8 KiB"});
        line.append(from, take);
        start_ += take;
        any = true;
        if (feed) break;
    }
    // Checked on the whole line, as a character may be split between two receives.
    if (!json::valid_utf8(line)) throw Error("stream did not contain valid UTF-8");
    return any;
}

std::string no_connection_error(const RigEndpoint& endpoint) {
    const std::string where = model::trimmed(endpoint.host) + ":" + std::to_string(endpoint.port);
    return bilingual("Brak połączenia z rigctld na " + where + ". Czy rigctld jest uruchomiony?",
                     "No connection to rigctld at " + where + ". Is rigctld running?");
}

std::string rprt_error(std::string_view code) {
    const std::string c(code);
    return bilingual("rigctld nie odczytał radia (kod " + c + "). Sprawdź, czy radio jest włączone i podłączone.",
                     "rigctld could not read the radio (code " + c + "). Check the radio is on and connected.");
}

RigctldConnection connect_rigctld(const RigEndpoint& endpoint) {
    const std::string host = model::trimmed(endpoint.host);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(endpoint.port);
    const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    // For EAI_SYSTEM the reason is in errno, not in the resolver's own code.
    if (rc != 0) throw Error(rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc));
    if (!found) throw Error("no address");
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, freeaddrinfo);
    const int fd = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
    if (fd < 0) throw WordedError(in_both_languages([&] { return no_connection_error(endpoint); }));
    // Owns the socket until the pair of handles does; closes it on every failure.
    std::unique_ptr<int, void (*)(int*)> guard(new int(fd), [](int* f) {
        if (*f >= 0) ::close(*f);
        delete f;
    });
    if (!connect_within(fd, found->ai_addr, found->ai_addrlen, kRigctldWait))
        throw WordedError(in_both_languages([&] { return no_connection_error(endpoint); }));
    set_timeout(fd, SO_RCVTIMEO, kRigctldWait);
    set_timeout(fd, SO_SNDTIMEO, kRigctldWait);
    const int one = 1;
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) system_error(errno);
    const int writer = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (writer < 0) system_error(errno);
    *guard = -1;
    // The guard now holds -1, so it frees its int and leaves the socket to the connection, which
    // closes both handles.
    return RigctldConnection(fd, writer);
}

// Throws for "RPRT 0" as well, so a caller that expects a success line must test for it first, as
// dump_caps_name does. From "RPRT -5" the error text gets the code -5.
std::string check_rprt(std::string_view text) {
    std::string line = model::trimmed(text);
    if (starts_with(line, "RPRT "))
        throw WordedError(in_both_languages([&] { return rprt_error(std::string_view(line).substr(5)); }));
    return line;
}

std::string read_reply_line(RigctldConnection& connection, std::string& line) {
    if (!connection.read_line(line)) throw WordedError(Words{"rigctld zamknął połączenie.", "rigctld closed the connection."});
    return check_rprt(line);
}

// "14074000.000000" gives 14074000; a minus sign, a letter before the full stop, an empty text and
// 0 give nullopt.
std::optional<uint64_t> parse_rig_frequency(std::string_view line) {
    std::string_view digits = line.substr(0, line.find('.'));
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t d = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, so value never wraps: at 1844674407370955161 a next digit 5
        // just fits and 6 is refused.
        if (value > (UINT64_MAX - d) / 10) return std::nullopt;
        value = value * 10 + d;
    }
    if (value == 0) return std::nullopt;
    return value;
}

// The two commands bring three lines: frequency, mode and passband. All three must be taken, or
// the next poll would read the leftover passband as a frequency.
RigReading poll_rigctld(RigctldConnection& connection) {
    connection.write("f\nm\n");
    std::string line;
    const std::string frequency = read_reply_line(connection, line);
    const std::optional<uint64_t> hz = parse_rig_frequency(frequency);
    if (!hz) throw Error("rigctld frequency: " + frequency);
    RigReading reading;
    reading.frequency_hz = *hz;
    reading.mode = read_reply_line(connection, line);
    read_reply_line(connection, line);  // the passband width; only its errors count
    return reading;
}

std::optional<RigMode> rig_mode_to_mode(std::string_view text) {
    struct Row {
        std::string_view rig, mode, submode;
    };
    static constexpr Row kTable[] = {
        {"USB", "SSB", "USB"}, {"LSB", "SSB", "LSB"}, {"CW", "CW", ""},     {"CWR", "CW", ""},
        {"AM", "AM", ""},      {"SAM", "AM", ""},     {"AMS", "AM", ""},    {"FM", "FM", ""},
        {"FMN", "FM", ""},     {"WFM", "FM", ""},     {"RTTY", "RTTY", ""}, {"RTTYR", "RTTY", ""},
    };
    // Whole names are compared, in either letter case. A name outside the table gives nullopt,
    // which makes apply_rig_reading keep the stored mode.
    const std::string_view name = model::trim_unicode_whitespace(text);
    for (const Row& row : kTable)
        if (ascii_iequal(name, row.rig)) return RigMode{std::string(row.mode), std::string(row.submode)};
    return std::nullopt;
}

namespace {

std::string dump_caps_name(RigctldConnection& connection, std::chrono::steady_clock::time_point deadline) {
    connection.write("\\dump_caps\n");
    std::string maker, model, line;
    for (size_t n = 0; n < kMaxDumpLines; ++n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Reports the spent deadline like a read time-out; as it is no RigctldReset,
        // identify_radio does not try again.
        if (left.count() <= 0) read_error(ETIMEDOUT);
        connection.set_receive_timeout(std::min(kRigctldWait, left));
        if (!connection.read_line(line)) break;
        const std::string text = model::trimmed(line);
        if (starts_with(text, "Model name:")) {
            model = model::trimmed(std::string_view(text).substr(11));
        } else if (starts_with(text, "Mfg name:")) {
            maker = model::trimmed(std::string_view(text).substr(9));
        } else if (starts_with(text, "RPRT")) {
            // rigctld ends every answer, a successful one too, with "RPRT 0".
            if (text == "RPRT 0") break;
            check_rprt(text);
            break;
        }
        // The rest of the dump stays unread, which does no harm because identify_radio drops the
        // connection afterwards.
        if (!maker.empty() && !model.empty()) break;
    }
    // Only the model is required; with no maker the trim removes the leading space.
    if (model.empty()) throw WordedError(Words{"rigctld nie podał modelu radia.", "rigctld did not name the radio."});
    return model::trimmed(maker + " " + model);
}

}  // namespace

// One deadline covers the dumps of both tries, so the second gets what the first and the pause
// left. The first connection is closed by unwinding before the pause, and a second reset goes to
// the caller.
std::string identify_radio(const std::string& host, uint16_t port) {
    const auto deadline = std::chrono::steady_clock::now() + kIdentifyTotal;
    const RigEndpoint endpoint{host, port};
    try {
        RigctldConnection connection = connect_rigctld(endpoint);
        return dump_caps_name(connection, deadline);
    } catch (const RigctldReset&) {
        std::this_thread::sleep_for(kResetRetryPause);
    }
    RigctldConnection connection = connect_rigctld(endpoint);
    return dump_caps_name(connection, deadline);
}

}  // namespace vantrel::wsjtx
