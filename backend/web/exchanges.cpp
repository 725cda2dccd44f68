/*
 * Carries out the exchanges with QRZ, eQSL and LoTW and turns each result into the answer's text
 * or an Error worded for the user. The transport methods build a form, URL or multipart body, send
 * it through perform, and then translate the kind of failure. QRZ is read strictly, with invalid
 * UTF-8 refused, while eQSL and LoTW share a lenient reading. An inbox download takes two
 * exchanges, first a page and then the file it links to. Request text holding credentials is wiped
 * after its exchange, so whatever is still needed from it must be read before that.
 */
#include <chrono>
#include <memory>

#include "crypto/identity.h"
#include "http/exchange.h"
#include "http/fetch.h"
#include "http/url.h"
#include "base/error.h"
#include "base/language.h"
#include "base/utf8.h"
#include "web/web.h"

namespace vantrel::web {

std::string utf8_fault_text(size_t position) { return "invalid UTF-8 sequence at byte " + std::to_string(position); }

// Gives the offset of the first byte of the faulty sequence, not of the byte that broke it: for 61
// C3 28 the answer is 1. Empty text is valid and gives nullopt.
std::optional<size_t> first_invalid_utf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The lead byte's top bits tell the sequence length: E2 starts three bytes. A stray
        // continuation byte (80 to BF) or F8 and above gives 0 and is refused.
        size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        // A sequence cut off by the end of the text is refused here, before the loop below would
        // read past it.
        if (n == 0 || i + n > text.size()) return i;
        char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        for (size_t k = 1; k < n; ++k) {
            const auto cont = static_cast<unsigned char>(text[i + k]);
            if ((cont & 0xC0) != 0x80) return i;
            // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            cp = (cp << 6) | (cont & 0x3F);
        }
        // The bit pattern alone is not enough. A value that fits a shorter form is refused (C0 AF
        // would be a second spelling of 0x2F), as are surrogates and values above 0x10FFFF.
        if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return i;
        i += n;
    }
    return std::nullopt;
}

namespace {

std::string status_with_phrase(long code) {
    const std::string_view phrase = http::reason_phrase(code);
    // A code without a known phrase still gets readable text after its number.
    return std::to_string(code) + " " + (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

// A client, or the client's own failure. Anything but our error type says no more than this.
std::unique_ptr<http::Client> new_client() {
    try {
        return std::make_unique<http::Client>();
    } catch (const Error&) {
        throw;
    } catch (...) {
        throw Error("cannot start the HTTP client");
    }
}

http::ExchangeResult perform(http::Client& client, const http::ExchangeRequest& request, bool https_base) {
    if (!https_base) {
        // A test base that is not https: refused like a redirect to such an address.
        http::ExchangeResult out;
        out.failure = http::ExchangeFailure::no_answer;
        return out;
    }
    // Whatever the client throws becomes a result, so callers have one failure path and reach the
    // wiping that follows their call.
    try {
        return client.perform(request);
    } catch (...) {
        http::ExchangeResult out;
        out.failure = http::ExchangeFailure::no_answer;
        return out;
    }
}

// The eQSL and LoTW reading of an exchange's result. A body still coming when the request's
// deadline passed is told as the service being too slow: it was reached and had begun to answer.
std::string lenient_text(const http::ExchangeResult& r, const std::string& connect, std::string_view service,
                         std::string_view too_large, std::chrono::milliseconds deadline) {
    switch (r.failure) {
        case http::ExchangeFailure::none: return utf8_lossy(r.body);
        case http::ExchangeFailure::status:
            throw Error(bilingual(std::string(service) + " odpowiedział błędem " + status_with_phrase(r.status) + ".",
                                  std::string(service) + " answered with error " + status_with_phrase(r.status) + "."));
        case http::ExchangeFailure::too_large: throw Error(std::string(too_large));
        case http::ExchangeFailure::late_body: throw Error(http::late_answer_text(service, deadline));
        // No answer and a body that broke off are not told apart here: both end in the connect
        // message below, whereas QRZ reports the second as incomplete.
        case http::ExchangeFailure::no_answer:
        case http::ExchangeFailure::broken_body: break;
    }
    throw Error(connect);
}

std::string lenient_eqsl_text(const http::ExchangeResult& r, const http::ExchangeRequest& request) {
    // The deadline comes from the request itself, so a late answer is reported with the limit that
    // was really in force, including one shortened through the environment.
    return lenient_text(r, eqsl_connect_message(), "eQSL", "eQSL answer too large", request.deadline);
}

// Settings shared by the upload, the inbox page and the inbox file; the caller adds the URL and,
// for the upload, the method, header and body. Only the size limit differs between them.
http::ExchangeRequest eqsl_request(size_t limit) {
    http::ExchangeRequest r;
    r.user_agent = std::string(kUserAgent);
    r.deadline = service_time_limit(kEqslTimeout);
    r.max_redirects = 10;
    r.limit = limit;
    r.limit_check = http::LimitCheck::after_append;
    return r;
}

}  // namespace

std::string qrz_connect_message() {
    return bilingual("Nie można połączyć się z QRZ. Spróbuj ponownie.", "Cannot connect to QRZ. Try again.");
}
std::string eqsl_connect_message() {
    return bilingual("Nie można połączyć się z eQSL. Spróbuj ponownie.", "Cannot connect to eQSL. Try again.");
}
std::string lotw_connect_message() {
    return bilingual("Nie można połączyć się z LoTW. Spróbuj ponownie.", "Cannot connect to LoTW. Try again.");
}

std::string run_qrz_post(const std::string& body) {
    auto client = new_client();
    http::ExchangeRequest request;
    request.method = http::ExchangeRequest::Method::post;
    request.url = qrz_logbook_api_url();
    request.headers = {"Content-Type: application/x-www-form-urlencoded"};
    request.body = body;
    request.user_agent = std::string(kUserAgent);
    request.deadline = service_time_limit(kQrzTimeout);
    // With no redirects allowed, the API key in the body is not sent on to an address named by an
    // answer.
    request.max_redirects = 0;
    request.limit = kQrzAnswerLimit;
    request.limit_check = http::LimitCheck::before_append;
    http::ExchangeResult r = perform(*client, request, http::is_https_url(request.url));
    // This has to come before the switch, since each failure below throws and would leave the key
    // in memory.
    crypto::wipe_string(request.body);  // it holds the API key
    client.reset();
    switch (r.failure) {
        case http::ExchangeFailure::none: break;
        case http::ExchangeFailure::no_answer: throw Error(qrz_connect_message());
        case http::ExchangeFailure::status:
            throw Error(bilingual("QRZ zwrócił błąd HTTP " + std::to_string(r.status) + ".",
                                  "QRZ returned HTTP error " + std::to_string(r.status) + "."));
        case http::ExchangeFailure::broken_body:
        case http::ExchangeFailure::late_body: throw Error(bilingual("Niepełna odpowiedź QRZ.", "Incomplete QRZ response."));
        case http::ExchangeFailure::too_large:
            throw Error(bilingual("Odpowiedź QRZ jest za duża.", "The QRZ response is too large."));
    }
    // The user's message stays general, while the byte position travels as its cause and shows up
    // in the Error's chain.
    if (const auto at = first_invalid_utf8(r.body)) {
        throw Error(bilingual("Nieprawidłowe kodowanie odpowiedzi QRZ.", "Invalid QRZ response encoding."),
                    Error(utf8_fault_text(*at)));
    }
    // A member of a local is not moved implicitly on return; without std::move the whole answer
    // would be copied.
    return std::move(r.body);
}

// LoTW takes the login and password in the query, so the URL itself is secret. This wipes only the
// copy in its own request; the caller must wipe the string it passed in.
std::string run_lotw_report(const std::string& url) {
    auto client = new_client();
    http::ExchangeRequest request;
    request.url = url;
    request.user_agent = std::string(kUserAgent);
    request.deadline = service_time_limit(kLotwTimeout);
    request.max_redirects = 10;
    request.limit = kLotwAnswerLimit;
    request.limit_check = http::LimitCheck::after_append;
    http::ExchangeResult r = perform(*client, request, http::is_https_url(url));
    crypto::wipe_string(request.url);  // it holds the password
    return lenient_text(r, lotw_connect_message(), "LoTW", "LoTW answer too large", request.deadline);
}

std::string HttpsQrzTransport::post_form(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
        // The separator goes before each pair but the first, as in a=1&b=2. Even an empty first
        // name leaves "=" in the body, so the test still holds.
        if (!body.empty()) body += '&';
        body += http::percent_encode(name);
        body += '=';
        body += http::percent_encode(value);
    }
    try {
        std::string out = run_qrz_post(body);
        crypto::wipe_string(body);
        // The body is wiped on both ways out, because run_qrz_post reports its failures by
        // throwing.
        return out;
    } catch (...) {
        crypto::wipe_string(body);
        throw;
    }
}

std::string HttpsLotwTransport::fetch_report(const std::string& login, const std::string& password, const std::string& since) {
    std::string url = lotw_report_url(login, password, since);
    try {
        std::string out = run_lotw_report(url);
        crypto::wipe_string(url);
        return out;
    } catch (...) {
        // The failure path needs its own wipe, as run_lotw_report throws for anything but a
        // complete answer.
        crypto::wipe_string(url);
        throw;
    }
}

std::string HttpsEqslTransport::upload_file(const std::string& user, const std::string& password, const std::string& file) {
    // One boundary must serve both the header and the body; if they differed, the service could
    // not find the parts.
    const std::string boundary = new_upload_boundary();
    http::ExchangeRequest request = eqsl_request(kEqslPageLimit);
    request.method = http::ExchangeRequest::Method::post;
    request.url = eqsl_upload_url();
    request.headers = {"Content-Type: multipart/form-data; boundary=" + boundary};
    request.body = eqsl_upload_body(boundary, user, password, file);
    auto client = new_client();
    const http::ExchangeResult r = perform(*client, request, http::is_https_url(request.url));
    crypto::wipe_string(request.body);
    return lenient_eqsl_text(r, request);
}

std::string HttpsEqslTransport::download_inbox(const std::string& user, const std::string& password,
                                               const std::string& nickname) {
    http::ExchangeRequest request = eqsl_request(kEqslPageLimit);
    request.url = eqsl_inbox_url(user, password, nickname);
    // Wipes the referenced string on each way out, including the early return and the throws
    // below. It must be declared after its request, so that it is destroyed while the string still
    // exists.
    struct Wipe {
        std::string& text;
        ~Wipe() { crypto::wipe_string(text); }
    } wipe_url{request.url};
    auto client = new_client();
    const bool https = http::is_https_url(request.url);
    const std::string page = lenient_eqsl_text(perform(*client, request, https), request);
    const std::optional<std::string> link = parse_eqsl_inbox_page(page);
    // A page that yields no link gives an empty string, not an error.
    if (!link) return {};
    // The link may be relative, so it is resolved against the page's own URL, which therefore
    // stays unwiped until the function ends.
    std::optional<std::string> target = resolve_link(request.url, *link);
    if (!target) throw Error(eqsl_connect_message());
    http::ExchangeRequest file = eqsl_request(kEqslFileLimit);
    file.url = std::move(*target);
    Wipe wipe_file{file.url};
    // The https test is repeated for the linked address: a page pointing to a plain http file ends
    // in the connect message.
    return lenient_eqsl_text(perform(*client, file, http::is_https_url(file.url)), file);
}

}  // namespace vantrel::web
