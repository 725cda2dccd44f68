#pragma once
// The HTTPS exchanges of the confirmation services (QRZ logbook, eQSL, LoTW) and the transports
// the service clients reach the network through. Each call builds its own client and drops it
// when it returns; nothing is kept between calls and nothing here touches the log or the store.
//
// Failure texts are the services' own user messages; no text of the HTTP library, no URL and no
// request body ever appears in one (URLs and bodies carry passwords and keys).
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel::web {

inline constexpr std::string_view kUserAgent = "vantrel/0.38.0";

// Test settings: each replaces the scheme, host and port of a service's endpoints (https only;
// the paths stay), and the time-out cap bounds every service time-out and deadline.
inline constexpr const char* kQrzLogbookEndpointVariable = "VANTREL_QRZ_LOGBOOK_ENDPOINT";
inline constexpr const char* kEqslEndpointVariable = "VANTREL_EQSL_ENDPOINT";
inline constexpr const char* kLotwEndpointVariable = "VANTREL_LOTW_ENDPOINT";
inline constexpr const char* kServiceTimeoutVariable = "VANTREL_SERVICE_TIMEOUT_S";

inline constexpr std::string_view kQrzLogbookBase = "https://logbook.qrz.com";
inline constexpr std::string_view kEqslBase = "https://www.eqsl.cc";
inline constexpr std::string_view kLotwBase = "https://lotw.arrl.org";
// The QRZ logbook's web site as messages name it.
inline constexpr std::string_view kQrzLogbookHost = "logbook.qrz.com";

inline constexpr std::chrono::milliseconds kQrzTimeout{25'000};
inline constexpr std::chrono::milliseconds kEqslTimeout{120'000};
inline constexpr std::chrono::milliseconds kLotwTimeout{300'000};
inline constexpr size_t kQrzAnswerLimit = 8'388'608;
inline constexpr size_t kEqslPageLimit = 2'097'152;
inline constexpr size_t kEqslFileLimit = 67'108'864;
inline constexpr size_t kLotwAnswerLimit = 134'217'728;

// `time_limit`, or the cap of VANTREL_SERVICE_TIMEOUT_S when that is set and smaller. Also for
// the time limits of outside programs a service needs (TQSL).
std::chrono::milliseconds service_time_limit(std::chrono::milliseconds time_limit);

// The endpoint URLs, with the test bases applied.
std::string qrz_logbook_api_url();
std::string eqsl_upload_url();
std::string eqsl_inbox_endpoint_url();   // without a query
std::string lotw_report_endpoint_url();  // without a query

// The application/x-www-form-urlencoded serializer of the URL Standard: letters, digits and
// "*", "-", ".", "_" stay, a space is "+", every other byte "%XX"; pairs joined by "&".
std::string form_urlencode_component(std::string_view text);
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs);

// The inbox query pairs: UserName, Password, HamOnly=1, and QTHNickname when not empty.
std::string eqsl_inbox_url(std::string_view user, std::string_view password, std::string_view nickname);
// The report query pairs: login, password, qso_query=1, qso_qsl=yes, qso_qsldetail=yes,
// qso_qslsince (since, or "1900-01-01" when empty).
std::string lotw_report_url(std::string_view login, std::string_view password, std::string_view since);

// "vantrel-" and the 32 hex digits of a new random version-4 UUID.
std::string new_upload_boundary();
// The multipart body of an eQSL upload; the values go in as they are.
std::string eqsl_upload_body(std::string_view boundary, std::string_view user, std::string_view password, std::string_view adif);

// What the eQSL inbox page says: the link of the built ADIF file (in the page's letter case), or
// nothing (the inbox has nothing to download). Throws vantrel::Error with eQSL's page messages.
std::optional<std::string> parse_eqsl_inbox_page(std::string_view page);

// The link resolved against the base by the URL Standard; none when the result has no host.
std::optional<std::string> resolve_link(const std::string& base, const std::string& link);

// The exchanges. Each throws vantrel::Error with the service's message.
// POST of the encoded form to the QRZ logbook API: no redirect followed, 8 MiB checked before a
// chunk is kept, strict UTF-8 (the decoding failure, with its byte position, as the cause).
std::string run_qrz_post(const std::string& body);
// GET of a LoTW report URL: redirects followed (at most 10), 128 MiB, UTF-8 with replacement.
std::string run_lotw_report(const std::string& url);

// The transports the service clients are given. The HTTPS ones below hold no state.
class QrzTransport {
public:
    virtual ~QrzTransport() = default;
    // Each name and value through http::percent_encode (a space is "%20"), "=" between, "&"
    // between the pairs.
    virtual std::string post_form(const std::vector<std::pair<std::string, std::string>>& fields) = 0;
};

class EqslTransport {
public:
    virtual ~EqslTransport() = default;
    // The answer page of one ADIF upload (2 MiB).
    virtual std::string upload_file(const std::string& user, const std::string& password, const std::string& file) = 0;
    // The inbox ADIF text (64 MiB), or empty text when the inbox page offers no file.
    virtual std::string download_inbox(const std::string& user, const std::string& password, const std::string& nickname) = 0;
    // The same operation under its other name.
    std::string upload_adif(const std::string& user, const std::string& password, const std::string& file) {
        return upload_file(user, password, file);
    }
};

class LotwTransport {
public:
    virtual ~LotwTransport() = default;
    virtual std::string fetch_report(const std::string& login, const std::string& password, const std::string& since) = 0;
};

class HttpsQrzTransport final : public QrzTransport {
public:
    std::string post_form(const std::vector<std::pair<std::string, std::string>>& fields) override;
};

class HttpsEqslTransport final : public EqslTransport {
public:
    std::string upload_file(const std::string& user, const std::string& password, const std::string& file) override;
    std::string download_inbox(const std::string& user, const std::string& password, const std::string& nickname) override;
};

class HttpsLotwTransport final : public LotwTransport {
public:
    std::string fetch_report(const std::string& login, const std::string& password, const std::string& since) override;
};

// Where the first invalid UTF-8 sequence of the bytes starts, or none when they are UTF-8.
std::optional<size_t> first_invalid_utf8(std::string_view bytes);
// "invalid UTF-8 sequence at byte N", the cause the strict decodings carry.
std::string utf8_fault_text(size_t position);

// The messages the exchanges fail with, for callers that speak of the same failures.
std::string qrz_connect_message();
std::string eqsl_connect_message();
std::string lotw_connect_message();

}  // namespace vantrel::web
