#pragma once
// URLs of the http and https schemes, read and written as web browsers do (the WHATWG URL
// Standard): scheme and host lower-cased, international names through IDNA (UTS #46), the
// IPv4 number forms, IPv6 in its shortest form, the default port dropped, dot segments
// resolved, the percent-encode sets applied, an empty path written as "/".
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::http {

struct Url {
    std::string scheme;  // "http" or "https"
    std::string username;
    std::string password;
    std::string host;              // serialized: a domain, a dotted IPv4 address or "[v6]"
    std::optional<uint16_t> port;  // absent for the scheme's default
    std::string path;              // begins with "/"
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    std::string href() const;
};

// Nothing when the text is no valid http or https URL.
std::optional<Url> parse_http_url(std::string_view text);

// Every byte outside the unreserved ASCII (letters, digits, "-", ".", "_", "~") as %XX in
// upper-case hex: a value written into a query by hand, safe between any separators.
std::string percent_encode(std::string_view text);

}  // namespace vantrel::http
