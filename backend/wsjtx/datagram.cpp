#include "wsjtx/datagram.h"

#include "base/error.h"
#include "json/reader.h"

namespace vantrel::wsjtx {
namespace {

constexpr std::string_view kTruncated = "truncated WSJT-X message";

uint32_t read_u32(std::span<const uint8_t> bytes, size_t& pos) {
    if (bytes.size() - pos < 4) throw Error(std::string(kTruncated));
    const uint32_t v = (uint32_t{bytes[pos]} << 24) | (uint32_t{bytes[pos + 1]} << 16) | (uint32_t{bytes[pos + 2]} << 8) |
                       uint32_t{bytes[pos + 3]};
    pos += 4;
    return v;
}

// UTF-8 with every ill-formed sequence replaced by U+FFFD (one per maximal bad subpart).
std::string lossy_utf8(const uint8_t* p, size_t n) {
    std::string out;
    out.reserve(n);
    size_t i = 0;
    while (i < n) {
        const uint8_t c = p[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        size_t need = 0;
        uint8_t lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) need = 1;
        else if (c == 0xE0) need = 2, lo = 0xA0;
        else if (c >= 0xE1 && c <= 0xEC) need = 2;
        else if (c == 0xED) need = 2, hi = 0x9F;
        else if (c >= 0xEE && c <= 0xEF) need = 2;
        else if (c == 0xF0) need = 3, lo = 0x90;
        else if (c >= 0xF1 && c <= 0xF3) need = 3;
        else if (c == 0xF4) need = 3, hi = 0x8F;
        size_t j = i + 1;
        bool ok = need > 0;
        for (size_t k = 0; ok && k < need; ++k, ++j) {
            if (j >= n) {
                ok = false;
                break;
            }
            const uint8_t b = p[j];
            const uint8_t l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
            if (b < l || b > h) {
                ok = false;
                break;
            }
        }
        if (ok) {
            out.append(reinterpret_cast<const char*>(p + i), need + 1);
            i += need + 1;
        } else {
            out += "\xEF\xBF\xBD";
            i = j > i + 1 ? j : i + 1;
        }
    }
    return out;
}

// Latin-1 bytes as UTF-8: each byte is the code point of its value.
std::string latin1_as_utf8(const uint8_t* p, size_t n) {
    std::string out;
    out.reserve(n + n / 4);
    for (size_t i = 0; i < n; ++i) {
        if (p[i] < 0x80) {
            out += static_cast<char>(p[i]);
        } else {
            out += static_cast<char>(0xC0 | (p[i] >> 6));
            out += static_cast<char>(0x80 | (p[i] & 0x3F));
        }
    }
    return out;
}

uint64_t read_u64(std::span<const uint8_t> bytes, size_t& pos) {
    const uint64_t high = read_u32(bytes, pos);
    return (high << 32) | read_u32(bytes, pos);
}

uint8_t read_u8(std::span<const uint8_t> bytes, size_t& pos) {
    if (bytes.size() - pos < 1) throw Error(std::string(kTruncated));
    return bytes[pos++];
}

// The Julian day of 1970-01-01.
constexpr int64_t kUnixEpochJulianDay = 2440588;

// A QDateTime as QDataStream writes it: the Julian day (64 bits, signed), the milliseconds of
// the day (0xFFFFFFFF: no time), the kind of time (0 local, 1 UTC, 2 an offset that follows in
// seconds, 3 a time zone whose name follows). Only a UTC time or one with its offset is a time
// the contact can be matched by.
std::optional<int64_t> read_date_time(std::span<const uint8_t> bytes, size_t& pos) {
    const auto day = static_cast<int64_t>(read_u64(bytes, pos));
    const uint32_t ms = read_u32(bytes, pos);
    const uint8_t kind = read_u8(bytes, pos);
    int64_t offset = 0;
    if (kind == 2) offset = static_cast<int32_t>(read_u32(bytes, pos));
    else if (kind == 3) read_wsjtx_string(bytes, pos);
    // A day far outside any contact's (Qt's null date included) gives no time at all.
    constexpr int64_t kDays = int64_t{1} << 32;
    if ((kind != 1 && kind != 2) || ms == 0xFFFFFFFFu || ms >= 86'400'000u || day < kUnixEpochJulianDay - kDays ||
        day > kUnixEpochJulianDay + kDays)
        return std::nullopt;
    return (day - kUnixEpochJulianDay) * 86400 + ms / 1000 - offset;
}

QsoLogged read_qso_logged(std::span<const uint8_t> bytes, size_t& pos) {
    QsoLogged q;
    q.time_off = read_date_time(bytes, pos);
    q.dx_call = read_wsjtx_string(bytes, pos);
    q.dx_grid = read_wsjtx_string(bytes, pos);
    q.tx_frequency_hz = read_u64(bytes, pos);
    for (std::string* text : {&q.mode, &q.report_sent, &q.report_received, &q.tx_power, &q.comments, &q.name})
        *text = read_wsjtx_string(bytes, pos);
    // Older versions end here or after the start; a field begun must be whole.
    if (pos == bytes.size()) return q;
    q.time_on = read_date_time(bytes, pos);
    for (std::string* text :
         {&q.operator_call, &q.my_call, &q.my_grid, &q.exchange_sent, &q.exchange_received, &q.propagation_mode}) {
        if (pos == bytes.size()) break;
        *text = read_wsjtx_string(bytes, pos);
    }
    return q;
}

}  // namespace

std::string read_wsjtx_adif_string(std::span<const uint8_t> bytes, size_t& pos) {
    const uint32_t length = read_u32(bytes, pos);
    if (length == 0xFFFFFFFFu) return {};
    if (bytes.size() - pos < length) throw Error(std::string(kTruncated));
    const std::string_view raw(reinterpret_cast<const char*>(bytes.data() + pos), length);
    // WSJT-X 2.6 sends the ADIF of a logged contact in Latin-1 (its other strings in UTF-8): a
    // text that is not UTF-8 is read as Latin-1, where every byte is a letter.
    std::string text = json::valid_utf8(raw) ? std::string(raw) : latin1_as_utf8(bytes.data() + pos, length);
    pos += length;
    return text;
}

std::string read_wsjtx_string(std::span<const uint8_t> bytes, size_t& pos) {
    const uint32_t length = read_u32(bytes, pos);
    if (length == 0xFFFFFFFFu) return {};
    if (bytes.size() - pos < length) throw Error(std::string(kTruncated));
    std::string text = lossy_utf8(bytes.data() + pos, length);
    pos += length;
    return text;
}

WsjtxMessage decode_wsjtx_datagram(std::span<const uint8_t> bytes) {
    if (bytes.size() < 4) throw Error(std::string(kTruncated));
    size_t pos = 0;
    if (read_u32(bytes, pos) != kMagic) throw Error("not a WSJT-X message");
    if (bytes.size() < 12) throw Error(std::string(kTruncated));
    read_u32(bytes, pos);  // the schema number: any value reads the same
    const uint32_t type = read_u32(bytes, pos);
    WsjtxMessage message;
    message.id = read_wsjtx_string(bytes, pos);
    if (type == kHeartbeat) {
        message.kind = WsjtxMessage::Kind::Heartbeat;
        read_u32(bytes, pos);  // maximum schema number
        message.version = read_wsjtx_string(bytes, pos);
    } else if (type == kLoggedAdif) {
        message.kind = WsjtxMessage::Kind::LoggedAdif;
        message.adif = read_wsjtx_adif_string(bytes, pos);
    } else if (type == kQsoLogged) {
        message.kind = WsjtxMessage::Kind::QsoLogged;
        message.qso = read_qso_logged(bytes, pos);
    }
    return message;
}

DatagramWriter::DatagramWriter(uint32_t type, std::string_view id, uint32_t schema) {
    u32(kMagic).u32(schema).u32(type).string(id);
}

DatagramWriter& DatagramWriter::u32(uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes_ += static_cast<char>((v >> shift) & 0xFF);
    return *this;
}

DatagramWriter& DatagramWriter::u8(uint8_t v) {
    bytes_ += static_cast<char>(v);
    return *this;
}

DatagramWriter& DatagramWriter::u64(uint64_t v) { return u32(static_cast<uint32_t>(v >> 32)).u32(static_cast<uint32_t>(v)); }

DatagramWriter& DatagramWriter::string(std::optional<std::string_view> text) {
    if (!text) return u32(0xFFFFFFFFu);
    u32(static_cast<uint32_t>(text->size()));
    bytes_.append(*text);
    return *this;
}

std::string heartbeat_datagram(std::string_view id, std::string_view version, std::string_view revision) {
    return DatagramWriter(kHeartbeat, id).u32(3).string(version).string(revision).bytes();
}

std::string status_datagram(std::string_view id, uint64_t dial_hz, std::string_view mode, std::string_view dx_call) {
    // Dial frequency, mode, DX call, report, TX mode, TX enabled, transmitting, decoding.
    return DatagramWriter(kStatus, id)
        .u64(dial_hz)
        .string(mode)
        .string(dx_call)
        .string("")
        .string(mode)
        .u8(0)
        .u8(0)
        .u8(0)
        .bytes();
}

std::string logged_adif_datagram(std::string_view id, std::optional<std::string_view> adif) {
    return DatagramWriter(kLoggedAdif, id).string(adif).bytes();
}

namespace {

void write_date_time(DatagramWriter& w, std::optional<int64_t> unix_seconds) {
    const int64_t t = unix_seconds.value_or((2461000 - kUnixEpochJulianDay) * 86400);
    const int64_t day = t >= 0 ? t / 86400 : (t - 86399) / 86400;
    w.u64(static_cast<uint64_t>(day + kUnixEpochJulianDay)).u32(static_cast<uint32_t>((t - day * 86400) * 1000)).u8(1);
}

}  // namespace

std::string qso_logged_datagram(std::string_view id, const QsoLogged& q) {
    DatagramWriter w(kQsoLogged, id);
    write_date_time(w, q.time_off);
    w.string(q.dx_call).string(q.dx_grid).u64(q.tx_frequency_hz);
    for (const std::string* text : {&q.mode, &q.report_sent, &q.report_received, &q.tx_power, &q.comments, &q.name})
        w.string(*text);
    write_date_time(w, q.time_on);
    for (const std::string* text :
         {&q.operator_call, &q.my_call, &q.my_grid, &q.exchange_sent, &q.exchange_received, &q.propagation_mode})
        w.string(*text);
    return w.bytes();
}

std::string qso_logged_datagram(std::string_view id, std::string_view dx_call, uint64_t dial_hz, std::string_view mode) {
    QsoLogged q;
    q.dx_call = dx_call;
    q.tx_frequency_hz = dial_hz;
    q.mode = mode;
    q.report_sent = "-10";
    q.report_received = "-12";
    return qso_logged_datagram(id, q);
}

}  // namespace vantrel::wsjtx
