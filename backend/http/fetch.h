#pragma once
// The one HTTP client of the program: a GET over HTTPS only (redirects included), with the
// peer's certificate checked against the system's trust store plus the certificates of the PEM
// file named by VANTREL_EXTRA_CA, one time bound for the whole exchange and a cap on the body.
//
// Failure texts never carry the URL or anything the client library wrote about it: an address
// may hold a user name and password.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vantrel::http {

// The program's name and version, also sent as the lookup services' agent.
inline constexpr std::string_view kUserAgent = "Vantrel/0.38.0";
inline constexpr const char* kExtraCaVariable = "VANTREL_EXTRA_CA";
// The largest trust file read: many times the system's whole bundle.
inline constexpr uint64_t kMaxTrustFileBytes = uint64_t{4} << 20;

// The PEM text of the file VANTREL_EXTRA_CA names; none when it names none. Read as every given
// file is (regular files only, kMaxTrustFileBytes at most), so a device or a pipe is refused at
// once; the failure says, in the interface's language, which file and why ("cannot read the
// certificate file /dev/zero: it is a device, not a regular file"). The HTTP client and the
// route's relay links read it alike.
std::optional<std::string> extra_ca_text();

struct FetchOptions {
    // Covers connecting, the TLS handshake, every redirect and the whole body.
    std::chrono::milliseconds time_limit{8000};
    // The largest body accepted, in bytes.
    size_t max_body = 1024 * 1024;
};

// What fetch_url_text throws when the answer's head came in time but its body was still
// arriving when the time bound ran out: the service was reached and had begun to answer. Its
// text is the same time-bound text as for an answer that never began.
class LateAnswer : public Error {
public:
    LateAnswer(std::string message, std::chrono::milliseconds limit) : Error(std::move(message)), limit_(limit) {}
    std::chrono::milliseconds limit() const { return limit_; }

private:
    std::chrono::milliseconds limit_;
};

// One GET of `url`; the body as text when the status is 2xx. Throws vantrel::Error:
// "usługa odpowiedziała 503 Service Unavailable" / "the service answered 503 Service
// Unavailable" for any other status, a limit text for a slow or oversized answer (LateAnswer
// when the body was still coming), the client's generic text for other failures; anything else
// escaping the client becomes "the request to the service was interrupted". The body is
// decoded by the answer's declared charset (a byte order mark first, UTF-8 when none is
// declared or the label is unknown).
std::string fetch_url_text(const std::string& url, const FetchOptions& options = {});

// Why a fetch found no answer (libcurl's result code), in the interface's language.
std::string connection_failure_text(int curl_code);

// The one text for a service that was reached but whose answer was still coming when its time
// bound ran out: "<service> did not answer within 8 s. Try again." and its Polish twin. Whoever
// tells the operator of such an answer says this, never that the service could not be reached.
std::string late_answer_text(std::string_view service, std::chrono::milliseconds limit);

// The standard reason phrase of a status code ("Service Unavailable"), or empty when the code
// has none.
std::string_view reason_phrase(long code);

// "503 Service Unavailable"; just "599" for a code without a standard phrase.
std::string status_text(long code);

// Whether `url` names the https scheme (letter case ignored, as in URLs).
bool is_https_url(std::string_view url);

}  // namespace vantrel::http
