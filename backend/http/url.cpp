/*
 * Cuts a URL text into its parts and normalises each one, so that href can join them with no
 * further escaping. parse_http_url trims the text, finds the separators and passes user info, path
 * segments, query and fragment to encode, each with the predicate that says which bytes to escape.
 * The host goes to parse_host, which reads brackets as IPv6 and otherwise decodes, applies IDNA
 * and sends names ending in a number to parse_ipv4. A part that cannot be read gives an empty
 * optional, which ends the whole parse.
 */
#include "http/url.h"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <vector>

namespace vantrel::http {
namespace {

// Takes in DEL and the bytes from 0x80 up as well as the controls, so each byte of a UTF-8
// sequence is escaped by the sets built on this one.
bool in_c0(unsigned char c) { return c < 0x20 || c > 0x7e; }
bool in_fragment_set(unsigned char c) { return in_c0(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`'; }
bool in_query_set(unsigned char c) { return in_c0(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>'; }
// Adds the single quote for the queries of http and https: b'c becomes b%27c.
bool in_special_query_set(unsigned char c) { return in_query_set(c) || c == '\''; }
bool in_path_set(unsigned char c) { return in_query_set(c) || c == '?' || c == '`' || c == '{' || c == '}'; }
// Names the bytes to keep, not those to escape, so "%" itself is encoded. The URL part sets leave
// "%" alone, and an escape already in the text, such as %7B, stays as written.
bool outside_unreserved(unsigned char c) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                            c == '_' || c == '~';
    return !unreserved;
}
bool in_userinfo_set(unsigned char c) {
    return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' || c == ']' ||
           c == '^' || c == '|';
}

template <class Set>
std::string encode(std::string_view text, Set set) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    // Read as unsigned char because a negative char would index before the start of digits. "{" is
    // 0x7B, so its halves 7 and 11 give %7B.
    for (unsigned char c : text) {
        if (set(c)) {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must exist and be hex; otherwise the "%" is kept as it stands and nothing
        // fails here. "%41" becomes "A", while "%4" at the end of the text stays.
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// One IPv4 part: decimal, 0x hex or 0-led octal; nothing when it is none of them.
std::optional<uint64_t> ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int base = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        part.remove_prefix(2);
        base = 16;
    } else if (part.size() >= 2 && part[0] == '0') {
        part.remove_prefix(1);
        base = 8;
    }
    // A bare "0x" counts as zero.
    if (part.empty()) return 0;
    uint64_t value = 0;
    for (char c : part) {
        int d = hex_value(c);
        // hex_value serves all three bases, so the digit is held against the base here: "09" is
        // octal by its leading zero, and its 9 makes it no number.
        if (d < 0 || d >= base) return std::nullopt;
        value = value * base + d;
        // The clamp keeps long digit strings from wrapping round to a small number. One more step
        // gives at most 2^40 * 16 + 15, which fits in 64 bits, and 2^40 is above each limit in
        // parse_ipv4.
        if (value > (1ull << 40)) value = 1ull << 40;  // already too large for any part
    }
    return value;
}

// Gives at least one part, if only an empty one, so back() is valid on the result: "a..b" gives
// "a", "" and "b". The views point into text, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

// Decides by the last part alone whether the host has to be an IPv4 address; one trailing dot is
// disregarded.
bool ends_in_number(std::string_view host) {
    std::vector<std::string_view> parts = split_dots(host);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    // Digits are enough even where ipv4_number refuses them. "foo.09" counts as numeric, so
    // parse_ipv4 then fails the URL instead of it passing as a domain.
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
    return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X');
}

std::optional<std::string> parse_ipv4(std::string_view host) {
    std::vector<std::string_view> parts = split_dots(host);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<uint64_t> numbers;
    for (std::string_view part : parts) {
        std::optional<uint64_t> n = ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    if (numbers.back() >= (1ull << (8 * (5 - numbers.size())))) return std::nullopt;
    uint64_t address = numbers.back();
    for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return std::to_string((address >> 24) & 255) + "." + std::to_string((address >> 16) & 255) + "." +
           std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

// Takes the text between the brackets, fills eight 16-bit pieces from the left, moves what
// followed "::" to the end and writes the result with its brackets. compress is the index just
// after the piece that "::" reserves, or -1 while none was seen.
std::optional<std::string> parse_ipv6(std::string_view input) {
    std::array<uint16_t, 8> pieces{};
    int piece = 0;
    int compress = -1;
    size_t p = 0;
    auto at = [&](size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (at(p) != -1) {
        if (piece == 8) return std::nullopt;
        if (at(p) == ':') {
            // Only one "::" may occur, since two would leave open how many zeros each stands for.
            if (compress != -1) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        int value = 0;
        int length = 0;
        while (length < 4 && at(p) != -1 && hex_value(static_cast<char>(at(p))) >= 0) {
            value = value * 16 + hex_value(static_cast<char>(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return std::nullopt;
            // The digits just read as hex begin a dotted IPv4 tail, so step back and read them as
            // decimal. The tail fills two pieces, hence the bound of 6 on piece.
            p -= length;
            if (piece > 6) return std::nullopt;
            int seen = 0;
            while (at(p) != -1) {
                int v4 = -1;
                if (seen > 0) {
                    if (at(p) == '.' && seen < 4) {
                        ++p;
                    } else {
                        return std::nullopt;
                    }
                }
                if (at(p) < '0' || at(p) > '9') return std::nullopt;
                while (at(p) >= '0' && at(p) <= '9') {
                    int d = at(p) - '0';
                    if (v4 == -1) {
                        v4 = d;
                    } else if (v4 == 0) {
                        // A digit after a leading zero is refused: "0" passes, "01" does not.
                        return std::nullopt;
                    } else {
                        v4 = v4 * 10 + d;
                    }
                    if (v4 > 255) return std::nullopt;
                    ++p;
                }
                // Two decimals share a piece: 192 and then 168 give 192 * 256 + 168, which is
                // 0xc0a8. piece moves on after the second and the fourth.
                pieces[piece] = static_cast<uint16_t>(pieces[piece] * 0x100 + v4);
                ++seen;
                if (seen == 2 || seen == 4) ++piece;
            }
            if (seen != 4) return std::nullopt;
            break;
        } else if (at(p) == ':') {
            ++p;
            if (at(p) == -1) return std::nullopt;
        } else if (at(p) != -1) {
            return std::nullopt;
        }
        pieces[piece++] = static_cast<uint16_t>(value);
    }
    if (compress != -1) {
        int swaps = piece - compress;
        piece = 7;
        // Moves the pieces after the gap to the end, the last one first, and the zeros there take
        // their places. For 2001:db8::1 compress is 3 and piece was 4, so a single swap takes the
        // 1 from index 3 to index 7.
        while (piece != 0 && swaps > 0) {
            std::swap(pieces[piece], pieces[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    // The longest run of two or more zero pieces (the first of equals) becomes "::".
    int best = -1, best_length = 1;
    for (int i = 0; i < 8;) {
        if (pieces[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && pieces[j] == 0) ++j;
        if (j - i > best_length) {
            best = i;
            best_length = j - i;
        }
        i = j;
    }
    std::string out = "[";
    static constexpr char digits[] = "0123456789abcdef";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && pieces[i] == 0) continue;
        ignore0 = false;
        if (i == best) {
            // A piece before the run has already written its colon, so one more makes "::"; a run
            // at index 0 needs both. 1:0:0:2:0:0:0:3 comes out as 1:0:0:2::3.
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string hex;
        uint16_t v = pieces[i];
        // The body runs at least once, so a zero piece outside the run still writes "0".
        do {
            hex.insert(hex.begin(), digits[v & 15]);
            v >>= 4;
        } while (v);
        out += hex;
        if (i != 7) out += ':';
    }
    return out + "]";
}

bool forbidden_domain_point(unsigned char c) {
    return c <= 0x20 || c == '#' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' || c == '@' || c == '[' ||
           c == '\\' || c == ']' || c == '^' || c == '|' || c == '%' || c == 0x7f;
}

// The ICU handle is opened on first use and kept for later calls. A failed call shows in status, a
// name that breaks the rules in info.errors, and both are tested. Nontransitional processing keeps
// ß distinct, so faß.example becomes xn--fa-hia.example and not fass.example.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
    UErrorCode status = U_ZERO_ERROR;
    static UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    if (!idna) return std::nullopt;
    std::string out(domain.size() * 4 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                            static_cast<int32_t>(out.size()), &info, &status);
    if (U_FAILURE(status)) return std::nullopt;
    // Hyphen placement and DNS lengths are not checked for URLs.
    uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                       UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if (info.errors & ~ignored) return std::nullopt;
    out.resize(static_cast<size_t>(length));
    // A name made only of characters that IDNA drops, such as the soft hyphen, ends up empty.
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<std::string> parse_host(std::string_view input) {
    if (input.empty()) return std::nullopt;
    if (input.front() == '[') {
        if (input.back() != ']') return std::nullopt;
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    std::optional<std::string> ascii = domain_to_ascii(percent_decode(input));
    if (!ascii) return std::nullopt;
    // Tested after decoding and mapping because both can bring in such a character: "%2F" decodes
    // to a slash. A "%" left from a broken escape, as in "exa%mple", is refused here too.
    for (unsigned char c : *ascii) {
        if (forbidden_domain_point(c)) return std::nullopt;
    }
    if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
// Segments are compared as written, before encoding, so the escaped spellings of a dot are listed:
// "%2e%2E" goes up one level just as ".." does.
bool double_dot(std::string_view s) {
    return s == ".." || s == ".%2e" || s == ".%2E" || s == "%2e." || s == "%2E." || s == "%2e%2e" || s == "%2E%2E" ||
           s == "%2e%2E" || s == "%2E%2e";
}

}  // namespace

std::string percent_encode(std::string_view text) { return encode(text, outside_unreserved); }

// Query and fragment are tested for presence, not content, so an empty query still writes its "?".
// A password without a username still gets its ":" and "@".
std::string Url::href() const {
    std::string out = scheme + "://";
    if (!username.empty() || !password.empty()) {
        out += username;
        if (!password.empty()) out += ":" + password;
        out += "@";
    }
    out += host;
    if (port) out += ":" + std::to_string(*port);
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::optional<Url> parse_http_url(std::string_view raw) {
    // Leading and trailing C0 controls and spaces go, and every tab and line break inside.
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
    std::string text;
    for (char c : raw) {
        if (c != '\t' && c != '\n' && c != '\r') text += c;
    }
    size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    Url url;
    for (size_t i = 0; i < colon; ++i) {
        char c = text[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
        url.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (!std::isalpha(static_cast<unsigned char>(url.scheme[0]))) return std::nullopt;
    if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
    size_t p = colon + 1;
    while (p < text.size() && (text[p] == '/' || text[p] == '\\')) ++p;
    size_t authority_end = text.find_first_of("/\\?#", p);
    if (authority_end == std::string::npos) authority_end = text.size();
    std::string_view authority(text.data() + p, authority_end - p);
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        std::string_view userinfo = authority.substr(0, at);
        size_t split = userinfo.find(':');
        url.username = encode(userinfo.substr(0, split), in_userinfo_set);
        if (split != std::string_view::npos) url.password = encode(userinfo.substr(split + 1), in_userinfo_set);
        authority.remove_prefix(at + 1);
    }
    size_t bracket_end = authority.rfind(']');
    size_t port_colon = authority.rfind(':');
    std::string_view host_text = authority;
    // The colons inside "[::1]" are part of the address, so a port colon has to come after the
    // bracket.
    if (port_colon != std::string_view::npos && (bracket_end == std::string_view::npos || port_colon > bracket_end)) {
        std::string_view port_text = authority.substr(port_colon + 1);
        host_text = authority.substr(0, port_colon);
        if (!port_text.empty()) {
            uint32_t port = 0;
            for (char c : port_text) {
                if (c < '0' || c > '9') return std::nullopt;
                port = port * 10 + static_cast<uint32_t>(c - '0');
                // Tested after each digit, so port cannot overflow however long the text is.
                if (port > 65535) return std::nullopt;
            }
            uint16_t standard = url.scheme == "http" ? 80 : 443;
            if (port != standard) url.port = static_cast<uint16_t>(port);
        }
    }
    std::optional<std::string> host = parse_host(host_text);
    if (!host) return std::nullopt;
    url.host = *host;

    size_t query_at = text.find('?', authority_end);
    size_t fragment_at = text.find('#', authority_end);
    // A "?" after the "#" belongs to the fragment: "/x#a?b" has no query.
    if (query_at != std::string::npos && fragment_at != std::string::npos && query_at > fragment_at) {
        query_at = std::string::npos;
    }
    size_t path_end = std::min(query_at, fragment_at);
    if (path_end == std::string::npos) path_end = text.size();
    std::string_view path_text(text.data() + authority_end, path_end - authority_end);
    std::vector<std::string> segments;
    if (!path_text.empty()) path_text.remove_prefix(1);  // the separator after the host
    size_t start = 0;
    for (;;) {
        size_t sep = path_text.find_first_of("/\\", start);
        bool last = sep == std::string_view::npos;
        std::string_view segment = path_text.substr(start, last ? std::string_view::npos : sep - start);
        if (double_dot(segment)) {
            // At the root there is nothing left to remove, and the extra ".." is dropped.
            if (!segments.empty()) segments.pop_back();
            // A dot segment at the end leaves an empty segment, which keeps the closing slash:
            // "/a/.." becomes "/" and "/a/." becomes "/a/".
            if (last) segments.emplace_back();
        } else if (single_dot(segment)) {
            if (last) segments.emplace_back();
        } else {
            segments.push_back(encode(segment, in_path_set));
        }
        if (last) break;
        start = sep + 1;
    }
    for (const std::string& s : segments) url.path += "/" + s;
    if (url.path.empty()) url.path = "/";
    if (query_at != std::string::npos) {
        size_t end = fragment_at == std::string::npos ? text.size() : fragment_at;
        url.query = encode(std::string_view(text).substr(query_at + 1, end - query_at - 1), in_special_query_set);
    }
    if (fragment_at != std::string::npos) {
        url.fragment = encode(std::string_view(text).substr(fragment_at + 1), in_fragment_set);
    }
    return url;
}

}  // namespace vantrel::http
