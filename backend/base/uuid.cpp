/*
 * Reads, makes and writes 16-byte ids. Parsing tries the form that the length of the text allows,
 * and only when that fails is the text gone through again to word the reason; an empty reason
 * means success, and Uuid::parse turns any other into an Error. New ids come from the kernel's
 * random source, with the version and variant bits set afterwards. The text writers share chars(),
 * so they agree on the layout.
 */
#include "base/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "base/error.h"

namespace vantrel {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// May leave `out` half written on failure, which is why parse_error parses into a Uuid of its own
// and copies it only on success.
bool parse_simple(std::string_view s, Uuid& out) {
    if (s.size() != 32) return false;
    for (size_t i = 0; i < 16; ++i) {
        int hi = hex_value(s[2 * i]), lo = hex_value(s[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return true;
}

bool parse_hyphenated(std::string_view s, Uuid& out) {
    if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return false;
    std::string simple;
    simple.reserve(32);
    // Dropping the four fixed hyphens leaves 32 characters; a hyphen anywhere else stays in and
    // fails as a hex digit.
    for (size_t i = 0; i < s.size(); ++i)
        if (i != 8 && i != 13 && i != 18 && i != 23) simple += s[i];
    return parse_simple(simple, out);
}

// Why a text is not a UUID, in the words of the usual UUID parsers.
std::string explain(std::string_view input) {
    std::string_view s = input;
    size_t offset = 0;
    bool simple = true;
    if (s.size() >= 2 && s.front() == '{' && s.back() == '}') {
        s = s.substr(1, s.size() - 2);
        offset = 1;
        simple = false;
    } else if (s.substr(0, 9) == "urn:uuid:") {
        s = s.substr(9);
        offset = 9;
        simple = false;
    }
    size_t hyphens = 0;
    size_t bounds[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            // The lead byte gives the length, so the message quotes a whole character; substr
            // stops at the end if it is cut short.
            size_t n = (c >= 0xF0) ? 4 : (c >= 0xE0) ? 3 : 2;
            return "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `" +
                   std::string(s.substr(i, n)) + "` at " + std::to_string(i + offset + 1);
        }
        if (c == '-') {
            if (hyphens < 4) bounds[hyphens] = i;
            ++hyphens;
        } else if (hex_value(static_cast<char>(c)) < 0) {
            // Positions count bytes from 1 in the whole input: in "{12g}" the g has i 2 and offset
            // 1, so it is reported at 4.
            return "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `" +
                   std::string(1, static_cast<char>(c)) + "` at " + std::to_string(i + offset + 1);
        }
    }
    if (hyphens == 0 && simple) return "invalid length: expected length 32 for simple format, found " + std::to_string(s.size());
    if (hyphens != 4) return "invalid group count: expected 5, found " + std::to_string(hyphens + 1);
    static const size_t starts[5] = {0, 9, 14, 19, 24};
    static const size_t lengths[5] = {8, 4, 4, 4, 12};
    for (size_t i = 0; i < 4; ++i) {
        // The earlier hyphens are in place by now, so this one cannot lie before starts[i] and the
        // subtraction does not wrap. A first hyphen at 7 gives "group 0: expected 8, found 7".
        if (bounds[i] != starts[i + 1] - 1)
            return "invalid group length in group " + std::to_string(i) + ": expected " + std::to_string(lengths[i]) +
                   ", found " + std::to_string(bounds[i] - starts[i]);
    }
    return "invalid group length in group 4: expected 12, found " + std::to_string(s.size() - starts[4]);
}

}  // namespace

std::string Uuid::parse_error(std::string_view text, Uuid* out) {
    Uuid u;
    bool ok = false;
    switch (text.size()) {
        case 32: ok = parse_simple(text, u); break;
        case 36: ok = parse_hyphenated(text, u); break;
        case 38: ok = text.front() == '{' && text.back() == '}' && parse_hyphenated(text.substr(1, 36), u); break;
        case 45: ok = text.substr(0, 9) == "urn:uuid:" && parse_hyphenated(text.substr(9), u); break;
        default: break;
    }
    if (ok) {
        if (out) *out = u;
        return {};
    }
    std::string why = explain(text);
    return why.empty() ? "failed to parse a UUID" : why;
}

Uuid Uuid::parse(std::string_view text) {
    Uuid u;
    std::string reason = parse_error(text, &u);
    if (!reason.empty()) throw Error("UUID parsing failed: " + reason);
    return u;
}

Uuid Uuid::random_v4() {
    Uuid u;
    random_v4(&u, 1);
    return u;
}

void Uuid::random_v4(Uuid* out, size_t count) {
    static_assert(sizeof(Uuid) == 16, "ids are filled as one byte array");
    auto* bytes = reinterpret_cast<uint8_t*>(out);
    const size_t total = count * sizeof(Uuid);
    size_t got = 0;
    while (got < total) {
        // getrandom may return fewer bytes than asked, so the loop goes on from where it stopped;
        // a call interrupted by a signal is repeated.
        ssize_t n = getrandom(bytes + got, total - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Error("system random source failed");
        }
        got += static_cast<size_t>(n);
    }
    for (size_t i = 0; i < count; ++i) {
        // The top four bits of byte 6 become 0100 (version 4) and the top two of byte 8 become 10
        // (the variant): AB turns into 4B, FF into BF.
        out[i].bytes[6] = static_cast<uint8_t>((out[i].bytes[6] & 0x0F) | 0x40);
        out[i].bytes[8] = static_cast<uint8_t>((out[i].bytes[8] & 0x3F) | 0x80);
    }
}

std::array<char, 36> Uuid::chars() const {
    static const char* hex = "0123456789abcdef";
    std::array<char, 36> out{};
    size_t at = 0;
    for (size_t i = 0; i < 16; ++i) {
        // Puts the hyphens at text positions 8, 13, 18 and 23, where parse_hyphenated looks for
        // them; 32 digits and 4 hyphens fill the array exactly.
        if (i == 4 || i == 6 || i == 8 || i == 10) out[at++] = '-';
        out[at++] = hex[bytes[i] >> 4];
        out[at++] = hex[bytes[i] & 15];
    }
    return out;
}

std::string Uuid::str() const {
    const std::array<char, 36> text = chars();
    return std::string(text.data(), text.size());
}

void Uuid::append_to(std::string& out) const {
    const std::array<char, 36> text = chars();
    out.append(text.data(), text.size());
}

bool Uuid::is_nil() const {
    for (uint8_t b : bytes)
        if (b) return false;
    return true;
}

}  // namespace vantrel
