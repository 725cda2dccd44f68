#include "http/fetch.h"

#include "http/encoding.h"
#include "http/trust.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

#include "base/error.h"
#include "base/file_read.h"
#include "base/language.h"
#include "base/utf8.h"

namespace vantrel::http {

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The certificates of the extra trust file, when VANTREL_EXTRA_CA names one. A named file that
// cannot be read or holds no certificate fails the fetch: quietly trusting less than asked would
// hide the mistake, trusting more is never done.
std::optional<std::string> extra_ca_text() {
    const char* path = std::getenv(kExtraCaVariable);
    if (!path || !*path) return std::nullopt;
    const std::string context = bilingual("nie można odczytać pliku certyfikatów ", "cannot read the certificate file ") + path;
    try {
        // Regular files only: a pipe or a device named here would hold every fetch, /dev/zero
        // fill the memory.
        return read_file_with_context(path, kMaxTrustFileBytes);
    } catch (const NotRegularFile& e) {
        throw Error(context + ": " + file_kind_reason(e.kind()), e);
    } catch (const UnreadableFile& e) {
        throw Error(context + ": " + system_failure_text(e.code()), e);
    } catch (const FileTooLarge& e) {
        throw Error(context + ": " + e.cause()->what(), e);
    }
}

std::vector<Certificate> extra_certificates() {
    std::vector<Certificate> out;
    const std::optional<std::string> text = extra_ca_text();
    if (!text) return out;
    const std::string& pem = *text;
    const char* path = std::getenv(kExtraCaVariable);
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) throw Error("out of memory");
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) out.emplace_back(cert);
    BIO_free(bio);
    ERR_clear_error();
    if (out.empty())
        throw Error(
            bilingual("w pliku " + std::string(path) + " nie ma certyfikatu", "no certificate in the file " + std::string(path)));
    return out;
}

CURLcode add_extra_trust(CURL*, void* ssl_ctx, void* data) {
    auto* certs = static_cast<const std::vector<Certificate>*>(data);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    for (const Certificate& cert : *certs) X509_STORE_add_cert(store, cert.get());  // a repeat is harmless
    ERR_clear_error();
    return CURLE_OK;
}

namespace {

struct Transfer {
    CURL* curl = nullptr;
    size_t max_body = 0;
    std::string body;
    std::string content_type;  // of the last answer (a redirect's headers are replaced)
    bool head_done = false;    // the head of a 2xx answer has ended: the body is what comes
    bool too_large = false;
    bool refused_status = false;
};

long response_code(CURL* curl) {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    if (line.rfind("HTTP/", 0) == 0) t->content_type.clear();  // a new answer after a redirect
    if (line == "\r\n" || line == "\n") {
        const long code = response_code(t->curl);
        t->head_done = code >= 200 && code <= 299;
        return n;
    }
    constexpr std::string_view name = "content-type:";
    if (line.size() >= name.size()) {
        bool match = true;
        for (size_t i = 0; i < name.size() && match; ++i) {
            char c = line[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            match = c == name[i];
        }
        if (match) {
            std::string_view value = line.substr(name.size());
            while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
            t->content_type = std::string(value);
        }
    }
    return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    const long code = response_code(t->curl);
    if (code < 200 || code > 299) {
        // Only the status matters then; the body is not read at all.
        t->refused_status = true;
        return 0;
    }
    if (n > t->max_body - t->body.size()) {
        t->too_large = true;
        return 0;
    }
    t->body.append(data, n);
    return n;
}

std::string seconds_text(std::chrono::milliseconds limit) {
    const auto ms = limit.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    std::string frac = std::to_string(ms % 1000);
    frac.insert(0, 3 - frac.size(), '0');
    while (frac.back() == '0') frac.pop_back();
    return std::to_string(ms / 1000) + "." + frac + " s";
}

std::string size_text(size_t bytes) {
    constexpr size_t KiB = 1024, MiB = 1024 * 1024;
    if (bytes >= MiB && bytes % MiB == 0) return std::to_string(bytes / MiB) + " MiB";
    if (bytes >= KiB && bytes % KiB == 0) return std::to_string(bytes / KiB) + " KiB";
    return std::to_string(bytes) + " B";
}

struct EasyFree {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

}  // namespace

bool is_https_url(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() < scheme.size()) return false;
    for (size_t i = 0; i < scheme.size(); ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != scheme[i]) return false;
    }
    return true;
}

std::string_view reason_phrase(long code) {
    switch (code) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return {};
    }
}

std::string late_answer_text(std::string_view service, std::chrono::milliseconds limit) {
    const std::string name(service);
    const std::string within = seconds_text(limit);
    return bilingual(name + " nie odpowiedział w ciągu " + within + ". Spróbuj ponownie.",
                     name + " did not answer within " + within + ". Try again.");
}

std::string status_text(long code) {
    std::string out = std::to_string(code);
    const std::string_view phrase = reason_phrase(code);
    if (!phrase.empty()) out += " " + std::string(phrase);
    return out;
}

namespace {
std::string fetch_once(const std::string& url, const FetchOptions& options);
}  // namespace

std::string fetch_url_text(const std::string& url, const FetchOptions& options) {
    try {
        return fetch_once(url, options);
    } catch (const Error&) {
        throw;
    } catch (...) {
        // Anything else escaping the client (memory, a library fault) says no more than this.
        throw Error(bilingual("zapytanie do usługi zostało przerwane", "the request to the service was interrupted"));
    }
}

namespace {
std::string fetch_once(const std::string& url, const FetchOptions& options) {
    if (!is_https_url(url)) throw Error("only https addresses are allowed");
    const std::vector<Certificate> extra = extra_certificates();
    global_init();
    std::unique_ptr<CURL, EasyFree> curl(curl_easy_init());
    if (!curl) throw Error("cannot start the HTTP client");
    CURL* c = curl.get();
    Transfer t;
    t.curl = c;
    t.max_body = options.max_body;

    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // The store the extra certificates go into stays this transfer's own.
    curl_easy_setopt(c, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.time_limit.count()));
    curl_easy_setopt(c, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_body));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    if (!extra.empty()) {
        curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, add_extra_trust);
        curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &extra);
    }

    const CURLcode result = curl_easy_perform(c);
    const long code = response_code(c);
    if (t.refused_status || (result == CURLE_OK && (code < 200 || code > 299))) {
        throw Error(bilingual("usługa odpowiedziała ", "the service answered ") + status_text(code));
    }
    if (t.too_large || result == CURLE_FILESIZE_EXCEEDED) {
        throw Error(bilingual("odpowiedź usługi jest większa niż ", "the service's answer is larger than ") +
                    size_text(options.max_body));
    }
    if (result == CURLE_OPERATION_TIMEDOUT) {
        std::string text = bilingual("usługa nie odpowiedziała w ciągu ", "the service did not answer within ") +
                           seconds_text(options.time_limit);
        if (t.head_done) throw LateAnswer(std::move(text), options.time_limit);
        throw Error(std::move(text));
    }
    // The library's error buffer, which may quote the URL, is never asked for.
    if (result != CURLE_OK) throw Error(connection_failure_text(result));
    return decode_body(t.body, charset_label(t.content_type));
}

}  // namespace

std::string connection_failure_text(int curl_code) {
    switch (static_cast<CURLcode>(curl_code)) {
        case CURLE_COULDNT_RESOLVE_HOST:
            return bilingual("nie znaleziono adresu serwera (brak połączenia z internetem albo błędna nazwa)",
                             "the server's address was not found (no Internet connection, or a wrong name)");
        case CURLE_COULDNT_RESOLVE_PROXY:
            return bilingual("nie znaleziono adresu serwera pośredniczącego (proxy)", "the proxy's address was not found");
        case CURLE_COULDNT_CONNECT:
            return bilingual("nie udało się połączyć z serwerem (brak sieci, serwer nie działa albo zapora blokuje połączenie)",
                             "could not connect to the server (no network, the server is down, or a firewall blocks it)");
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
            return bilingual("serwer nie potwierdził swojej tożsamości: jego certyfikat nie jest zaufany",
                             "the server did not prove who it is: its certificate is not trusted");
        case CURLE_SSL_CONNECT_ERROR:
            return bilingual("nie udało się nawiązać bezpiecznego połączenia z serwerem",
                             "a secure connection with the server could not be made");
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return bilingual("połączenie z serwerem zostało przerwane", "the connection with the server broke off");
        // The first address was checked before the fetch, so only a redirect can name another
        // scheme.
        case CURLE_UNSUPPORTED_PROTOCOL:
            return bilingual("odmówiono przekierowania na adres inny niż https",
                             "a redirect to an address that is not https was refused");
        case CURLE_TOO_MANY_REDIRECTS: return bilingual("zbyt wiele przekierowań", "too many redirects");
        case CURLE_OUT_OF_MEMORY: return bilingual("brak pamięci", "out of memory");
        default: break;
    }
    return bilingual("połączenie z serwerem nie powiodło się (błąd libcurl " + std::to_string(curl_code) + ")",
                     "the connection with the server failed (libcurl error " + std::to_string(curl_code) + ")");
}

}  // namespace vantrel::http
