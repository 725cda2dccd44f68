/*
 * Builds the URLs, form text and multipart body that the exchanges send, and resolves links found
 * in answers. A service URL is a base, from an environment variable or else built in, followed by
 * a fixed path. The inbox and report URLs add credentials through the form encoder, so their
 * callers must treat them as secrets. Nothing is cached: the environment is read at each call.
 */
#include <curl/curl.h>

#include <cmath>
#include <cstdlib>

#include "base/uuid.h"
#include "web/web.h"

namespace vantrel::web {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool ascii_alnum(unsigned char b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9'); }

// The byte must be unsigned for the shift to index the table: 0xC5 gives 12 and 5, hence "%C5".
void put_escaped(std::string& out, unsigned char b) {
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
}

std::string base_of(const char* variable, std::string_view fallback) {
    const char* value = std::getenv(variable);
    // An empty variable counts as unset. Trailing slashes are then dropped, because callers append
    // a path that starts with one.
    std::string base = value && *value ? std::string(value) : std::string(fallback);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

}  // namespace

std::chrono::milliseconds service_time_limit(std::chrono::milliseconds time_limit) {
    const char* value = std::getenv(kServiceTimeoutVariable);
    if (!value || !*value) return time_limit;
    char* end = nullptr;
    const double seconds = std::strtod(value, &end);
    // Only a complete, finite, positive number counts; "5s", "0" and "nan" leave the given limit
    // as it is.
    if (end == value || *end != '\0' || !std::isfinite(seconds) || seconds <= 0) return time_limit;
    // Rounding up keeps a tiny value from becoming 0 ms: 0.0001 s gives 1 ms.
    const auto cap = std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000)));
    // The variable can only shorten: against 30 s, "2.5" gives 2500 ms and "60" changes nothing.
    return cap < time_limit ? cap : time_limit;
}

std::string qrz_logbook_api_url() { return base_of(kQrzLogbookEndpointVariable, kQrzLogbookBase) + "/api"; }
std::string eqsl_upload_url() { return base_of(kEqslEndpointVariable, kEqslBase) + "/qslcard/ImportADIF.cfm"; }
std::string eqsl_inbox_endpoint_url() { return base_of(kEqslEndpointVariable, kEqslBase) + "/qslcard/DownloadInBox.cfm"; }
std::string lotw_report_endpoint_url() { return base_of(kLotwEndpointVariable, kLotwBase) + "/lotwuser/lotwreport.adi"; }

std::string form_urlencode_component(std::string_view text) {
    std::string out;
    // Three bytes for each input byte is the worst case, so the text never has to grow.
    out.reserve(text.size() * 3);
    for (char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        // Bytes, not characters, are encoded: "A b~" becomes "A+b%7E", and a two-byte UTF-8 letter
        // becomes two escapes.
        if (ascii_alnum(b) || b == '*' || b == '-' || b == '.' || b == '_') out += ch;
        else if (b == ' ') out += '+';
        else put_escaped(out, b);
    }
    return out;
}

std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        if (!out.empty()) out += '&';
        out += form_urlencode_component(name);
        out += '=';
        out += form_urlencode_component(value);
    }
    return out;
}

std::string eqsl_inbox_url(std::string_view user, std::string_view password, std::string_view nickname) {
    std::vector<std::pair<std::string, std::string>> pairs{
        {"UserName", std::string(user)}, {"Password", std::string(password)}, {"HamOnly", "1"}};
    // Without a nickname the parameter is left out altogether, not sent empty.
    if (!nickname.empty()) pairs.emplace_back("QTHNickname", std::string(nickname));
    return eqsl_inbox_endpoint_url() + "?" + form_urlencode(pairs);
}

std::string lotw_report_url(std::string_view login, std::string_view password, std::string_view since) {
    // An empty `since` becomes 1900-01-01, which in practice sets no lower bound.
    const std::vector<std::pair<std::string, std::string>> pairs{
        {"login", std::string(login)},
        {"password", std::string(password)},
        {"qso_query", "1"},
        {"qso_qsl", "yes"},
        {"qso_qsldetail", "yes"},
        {"qso_qslsince", since.empty() ? "1900-01-01" : std::string(since)}};
    return lotw_report_endpoint_url() + "?" + form_urlencode(pairs);
}

std::string new_upload_boundary() {
    std::string out = "vantrel-";
    // Dropping the hyphens leaves 32 random hex digits, so the uploaded file is very unlikely to
    // contain the boundary.
    for (char ch : Uuid::random_v4().str())
        if (ch != '-') out += ch;
    return out;
}

std::string eqsl_upload_body(std::string_view boundary, std::string_view user, std::string_view password, std::string_view adif) {
    const std::string b(boundary);
    std::string out;
    out.reserve(adif.size() + 512);
    // The blank line ends the part's headers, and the last line break belongs to the next
    // delimiter, not to the value. Values are written as they are, without escaping.
    auto part = [&](std::string_view name, std::string_view value) {
        out += "--" + b + "\r\n";
        out += "Content-Disposition: form-data; name=\"";
        out += name;
        out += "\"\r\n\r\n";
        out += value;
        out += "\r\n";
    };
    part("EQSL_USER", user);
    part("EQSL_PSWD", password);
    out += "--" + b + "\r\n";
    out += "Content-Disposition: form-data; name=\"Filename\"; filename=\"vantrel.adi\"\r\n";
    out += "Content-Type: text/plain\r\n\r\n";
    out += adif;
    out += "\r\n";
    // The two extra hyphens mark the end of the whole body.
    out += "--" + b + "--\r\n";
    return out;
}

std::optional<std::string> resolve_link(const std::string& base, const std::string& link) {
    CURLU* url = curl_url();
    if (!url) return std::nullopt;
    std::optional<std::string> out;
    // The order matters: libcurl resolves the second URL against the one already set, so
    // "../files/a.adi" on "/qslcard/DownloadInBox.cfm" gives "/files/a.adi". The flag lets
    // unsupported schemes through, leaving the https decision to the caller.
    if (curl_url_set(url, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
        curl_url_set(url, CURLUPART_URL, link.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        char* host = nullptr;
        // A result without a host is refused and gives nullopt.
        if (curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host) {
            char* full = nullptr;
            if (curl_url_get(url, CURLUPART_URL, &full, 0) == CURLUE_OK && full) out = std::string(full);
            curl_free(full);
        }
        // libcurl allocated this string, so curl_free must release it; null is accepted when the
        // lookup failed.
        curl_free(host);
    }
    curl_url_cleanup(url);
    return out;
}

}  // namespace vantrel::web
