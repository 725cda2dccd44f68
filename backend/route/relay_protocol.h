#pragma once
// What endpoints and the relay say to each other after the HTTP/1.1 upgrade on the relay URL:
// frames of a 4-byte big-endian length and that many bytes, the first being the frame's type.
// The relay sends a random challenge; the endpoint logs in with its id and an Ed25519
// signature over the login tag, a zero byte and the challenge; then datagrams travel to and
// from endpoint ids. Keep-alives go both ways.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::route::relay {

inline constexpr std::string_view kUpgrade = "vantrel-relay/1";
inline constexpr std::string_view kLoginTag = "vantrel/relay-login/1";
inline constexpr size_t kMaxFrame = 65536 + 64;
inline constexpr size_t kChallengeBytes = 32;

enum class Frame : uint8_t {
    challenge = 1,  // relay: 32 random bytes
    login = 2,      // endpoint: id (32) and signature (64)
    welcome = 3,    // relay: logged in
    send = 4,       // endpoint: destination id (32) and a datagram
    receive = 5,    // relay: source id (32) and a datagram
    keep_alive = 6,
    // endpoint: destination id (32) and a sealed candidate list; relay: source id (32) and the list
    candidates = 7,
};
// A candidate frame's body after the id: at most this many bytes.
inline constexpr size_t kMaxCandidateFrame = 1024;

inline void append_frame(std::vector<uint8_t>& out, Frame type, std::span<const uint8_t> a, std::span<const uint8_t> b = {}) {
    uint32_t length = static_cast<uint32_t>(1 + a.size() + b.size());
    out.push_back(static_cast<uint8_t>(length >> 24));
    out.push_back(static_cast<uint8_t>(length >> 16));
    out.push_back(static_cast<uint8_t>(length >> 8));
    out.push_back(static_cast<uint8_t>(length));
    out.push_back(static_cast<uint8_t>(type));
    out.insert(out.end(), a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
}

// Takes one whole frame off the front of `buffer` (type and body); nothing while incomplete.
// `bad` is set for a frame of length 0 or over the limit.
inline std::optional<std::pair<Frame, std::vector<uint8_t>>> take_frame(std::vector<uint8_t>& buffer, size_t& start, bool& bad) {
    if (buffer.size() - start < 4) return std::nullopt;
    const uint8_t* p = buffer.data() + start;
    uint32_t length = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    if (length == 0 || length > kMaxFrame) {
        bad = true;
        return std::nullopt;
    }
    if (buffer.size() - start < 4 + length) return std::nullopt;
    std::pair<Frame, std::vector<uint8_t>> out{static_cast<Frame>(p[4]), std::vector<uint8_t>(p + 5, p + 4 + length)};
    start += 4 + length;
    if (start == buffer.size()) {
        buffer.clear();
        start = 0;
    } else if (start > 65536) {
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(start));
        start = 0;
    }
    return out;
}

// The signed login message.
inline std::vector<uint8_t> login_message(std::span<const uint8_t> challenge) {
    std::vector<uint8_t> out(kLoginTag.begin(), kLoginTag.end());
    out.push_back(0);
    out.insert(out.end(), challenge.begin(), challenge.end());
    return out;
}

}  // namespace vantrel::route::relay
