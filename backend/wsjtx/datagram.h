#pragma once
// WSJT-X's UDP messages as far as the logbook reads them (heartbeat and Logged ADIF), and the
// writing of the few kinds the tests and the emitter send. Qt's QDataStream framing: big-endian
// 32-bit integers, magic AD BC CB DA, strings as a 32-bit length and UTF-8 bytes, 0xFFFFFFFF
// for a null string.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantrel::wsjtx {

inline constexpr uint32_t kMagic = 0xADBCCBDA;
inline constexpr uint32_t kHeartbeat = 0;
inline constexpr uint32_t kStatus = 1;
inline constexpr uint32_t kQsoLogged = 5;
inline constexpr uint32_t kLoggedAdif = 12;

// The texts of a QSO Logged message (type 5), which WSJT-X sends beside the Logged ADIF of the
// same contact. They are UTF-8 where the ADIF is Latin-1, so they hold whole the letters the
// ADIF has as "?".
struct QsoLogged {
    std::optional<int64_t> time_off, time_on;  // Unix seconds; none unless given in UTC or as an offset
    std::string dx_call, dx_grid;
    uint64_t tx_frequency_hz = 0;
    std::string mode, report_sent, report_received, tx_power, comments, name;
    // Sent by later versions only; empty when the message ends before them.
    std::string operator_call, my_call, my_grid, exchange_sent, exchange_received, propagation_mode;
};

struct WsjtxMessage {
    enum class Kind { Heartbeat, LoggedAdif, QsoLogged, Other };
    Kind kind = Kind::Other;
    std::string id;
    std::string version;  // heartbeat
    std::string adif;     // logged ADIF
    QsoLogged qso;        // QSO Logged
};

// Every length is checked against the bytes left before anything is allocated; errors are
// "truncated WSJT-X message" and "not a WSJT-X message". Invalid UTF-8 becomes U+FFFD, except in
// the Logged ADIF text, which is then read as Latin-1.
WsjtxMessage decode_wsjtx_datagram(std::span<const uint8_t> bytes);
// One string field at `pos`, which moves past it.
std::string read_wsjtx_string(std::span<const uint8_t> bytes, size_t& pos);
// The Logged ADIF text's field: UTF-8 when it is valid UTF-8, otherwise Latin-1.
std::string read_wsjtx_adif_string(std::span<const uint8_t> bytes, size_t& pos);

// Writers of the test emitter. `schema` is the schema number after the magic.
class DatagramWriter {
public:
    explicit DatagramWriter(uint32_t type, std::string_view id, uint32_t schema = 3);
    DatagramWriter& u32(uint32_t v);
    DatagramWriter& u8(uint8_t v);
    DatagramWriter& u64(uint64_t v);
    DatagramWriter& string(std::optional<std::string_view> text);  // none: the null string
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

std::string heartbeat_datagram(std::string_view id, std::string_view version, std::string_view revision = "");
std::string status_datagram(std::string_view id, uint64_t dial_hz, std::string_view mode, std::string_view dx_call);
std::string logged_adif_datagram(std::string_view id, std::optional<std::string_view> adif);
// A QSO Logged message as WSJT-X 2.6 writes it (times in UTC; a time of none is written as
// 2461000 days, midnight).
std::string qso_logged_datagram(std::string_view id, const QsoLogged& qso);
// One with only a call, a frequency and a mode.
std::string qso_logged_datagram(std::string_view id, std::string_view dx_call, uint64_t dial_hz, std::string_view mode);

}  // namespace vantrel::wsjtx
