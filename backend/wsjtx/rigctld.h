#pragma once
// The client side of rigctld's plain-text TCP protocol: a connection with bounded waits, one
// polling exchange ("f" and "m" in one write), the reply lines with rigctld's "RPRT <code>"
// errors, the mode table, and naming the radio through "\dump_caps".
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vantrel::wsjtx {

inline constexpr std::chrono::milliseconds kRigctldWait{2000};
inline constexpr std::chrono::milliseconds kIdentifyTotal{10000};
inline constexpr size_t kRigctldBuffer = 8192;
inline constexpr size_t kMaxReplyLine = 8192;
inline constexpr size_t kMaxDumpLines = 2000;
// rigctld resets a connection that arrives just as its last client leaves; a fresh connection
// reset before its first answer is tried once more after this pause.
inline constexpr std::chrono::milliseconds kResetRetryPause{200};

// The system's "Connection reset by peer" (or a broken pipe) on a rigctld connection.
class RigctldReset : public Error {
public:
    using Error::Error;
};

struct RigEndpoint {
    std::string host;  // trimmed before use
    uint16_t port = 0;
};

// One open connection: a buffered reader and a duplicate handle for writing. Move-only.
class RigctldConnection {
public:
    RigctldConnection() = default;
    RigctldConnection(int reader, int writer) : reader_(reader), writer_(writer) {}
    RigctldConnection(RigctldConnection&& other) noexcept;
    RigctldConnection& operator=(RigctldConnection&& other) noexcept;
    RigctldConnection(const RigctldConnection&) = delete;
    RigctldConnection& operator=(const RigctldConnection&) = delete;
    ~RigctldConnection();

    bool open() const { return reader_ >= 0; }
    // Writes all of `bytes` in one send; the system's error.
    void write(std::string_view bytes);
    // Reads up to and including the next line feed or the end of the stream into `line` (cleared
    // first). Answers false when nothing at all was read (end of stream). A line longer than
    // 8 KiB, bytes that are not UTF-8 and the system's read errors throw.
    bool read_line(std::string& line);
    // Sets the receive time-out of later reads.
    void set_receive_timeout(std::chrono::milliseconds wait);
    void close();

private:
    int reader_ = -1;
    int writer_ = -1;
    char buffer_[kRigctldBuffer];
    size_t start_ = 0, end_ = 0;
};

struct RigReading {
    uint64_t frequency_hz = 0;
    std::string mode;  // trimmed, letter case as sent
    bool operator==(const RigReading&) const = default;
};

struct RigMode {
    std::string mode;
    std::string submode;
    bool operator==(const RigMode&) const = default;
};

// The bilingual "no connection to rigctld at host:port" text.
std::string no_connection_error(const RigEndpoint& endpoint);
// The bilingual read error of an "RPRT <code>" reply.
std::string rprt_error(std::string_view code);
// Resolves (first address only), connects within 2 s and sets 2 s send and receive time-outs
// and no-delay.
RigctldConnection connect_rigctld(const RigEndpoint& endpoint);
// One reply line, trimmed; end of stream and "RPRT " lines throw their bilingual texts.
std::string read_reply_line(RigctldConnection& connection, std::string& line);
// The trimmed text, or the read error when it is an "RPRT " reply.
std::string check_rprt(std::string_view text);
// "f\nm\n" and the three reply lines.
RigReading poll_rigctld(RigctldConnection& connection);
// The reading of a frequency line: digits before the first full stop, optional "+", above 0.
std::optional<uint64_t> parse_rig_frequency(std::string_view line);
std::optional<RigMode> rig_mode_to_mode(std::string_view text);
// Maker and model from the capability dump, within 10 s in all.
std::string identify_radio(const std::string& host, uint16_t port);

}  // namespace vantrel::wsjtx
