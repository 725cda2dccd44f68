/*
 * Performs HTTPS requests one after another on a single libcurl handle that the client owns. For
 * each request perform sets the options and runs the transfer, during which libcurl calls
 * on_header and on_body. The two share a Transfer: the header side judges the status when a head
 * ends, and the body side collects bytes only after a 2xx head. Either can stop the transfer,
 * leaving a flag that perform then turns into the kind of failure.
 */
#include "http/exchange.h"

#include <curl/curl.h>

#include <string_view>

#include "http/trust.h"
#include "base/error.h"

namespace vantrel::http {
namespace {

// Lives on the stack of perform and borrows the handle and the request, so it is valid for one
// transfer only.
struct Transfer {
    CURL* curl = nullptr;
    const ExchangeRequest* request = nullptr;
    std::string body;
    bool location_seen = false;  // in the head being read
    bool head_done = false;      // a final 2xx head arrived
    bool refused_status = false;
    bool too_large = false;
};

long response_code(CURL* curl) {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

// Only the line is lowered, so the name must be passed in lower case.
bool starts_with_name(std::string_view line, std::string_view name) {
    if (line.size() < name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = line[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != name[i]) return false;
    }
    return true;
}

// Called once for each header line. Returning anything but n makes libcurl abort, which is how an
// unwanted status ends the transfer before its body is read.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    const std::string_view line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
        // Each answer in a chain of redirects starts with its own status line, so a Location from
        // an earlier head must not count for this one.
        t->location_seen = false;
        return n;
    }
    if (starts_with_name(line, "location:")) t->location_seen = true;
    if (line != "\r\n" && line != "\n") return n;
    // The head has ended: judge its status before any body byte comes.
    const long code = response_code(t->curl);
    if (code >= 100 && code < 200) return n;  // an interim answer; the real one follows
    if (code >= 300 && code < 400 && t->request->max_redirects > 0 && t->location_seen) return n;  // followed
    if (code < 200 || code > 299) {
        t->refused_status = true;
        return 0;
    }
    t->head_done = true;
    return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (!t->head_done) {
        // A status the head judgement let pass (a redirect the library does not follow).
        t->refused_status = true;
        return 0;
    }
    const size_t limit = t->request->limit;
    // Both ways accept exactly limit bytes and differ in what is held on failure. With a limit of
    // 10, 8 bytes held and 3 arriving, the first stops at 8 and the second at 11.
    if (t->request->limit_check == LimitCheck::before_append) {
        if (t->body.size() + n > limit) {
            t->too_large = true;
            return 0;
        }
        t->body.append(data, n);
    } else {
        t->body.append(data, n);
        if (t->body.size() > limit) {
            t->too_large = true;
            return 0;
        }
    }
    return n;
}

}  // namespace

Client::Client() : curl_(nullptr), trust_(nullptr) {
    // Held by a unique_ptr until nothing more can throw: the destructor does not run for a
    // constructor that fails, so the list would otherwise leak.
    auto extra = std::make_unique<std::vector<Certificate>>(extra_certificates());
    global_init();
    curl_ = curl_easy_init();
    if (!curl_) throw Error("cannot start the HTTP client");
    trust_ = extra.release();
}

Client::~Client() {
    if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
    // Cast back to the type the constructor released, since delete needs it.
    delete static_cast<std::vector<Certificate>*>(trust_);
}

ExchangeResult Client::perform(const ExchangeRequest& request) {
    CURL* c = static_cast<CURL*>(curl_);
    auto* extra = static_cast<std::vector<Certificate>*>(trust_);
    Transfer t;
    t.curl = c;
    t.request = &request;

    // Every option is set again: the handle may have served the request before.
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.max_redirects > 0 ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, request.max_redirects);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.deadline.count()));
    curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    if (!extra->empty()) {
        curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, add_extra_trust);
        // The handle keeps this pointer; the list belongs to the client and is freed after the
        // handle.
        curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, extra);
    }
    curl_slist* headers = nullptr;
    for (const std::string& h : request.headers) {
        curl_slist* next = curl_slist_append(headers, h.c_str());
        // A failed append leaves the old list untouched, so it still has to be freed here.
        if (!next) {
            curl_slist_free_all(headers);
            throw Error("out of memory");
        }
        headers = next;
    }
    // No "Expect: 100-continue" wait on larger bodies.
    if (request.method == ExchangeRequest::Method::post) headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    if (request.method == ExchangeRequest::Method::post) {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        // The size must be set before the copy, or libcurl would measure the body up to its first
        // zero byte.
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
    } else {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }

    const CURLcode code = curl_easy_perform(c);
    // The handle still points at the list, so it lets go before the list is freed.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);

    ExchangeResult out;
    out.status = response_code(c);
    // The flags come first because a stop by either callback reaches here as a general write
    // error, which would not tell the reason.
    if (t.refused_status) {
        out.failure = ExchangeFailure::status;
    } else if (t.too_large) {
        out.failure = ExchangeFailure::too_large;
    } else if (code == CURLE_OK) {
        if (out.status < 200 || out.status > 299) out.failure = ExchangeFailure::status;
        else out.body = std::move(t.body);
    } else {
        // A timeout before a 2xx head counts as no answer; only after one is it a late body.
        out.failure = !t.head_done                       ? ExchangeFailure::no_answer
                      : code == CURLE_OPERATION_TIMEDOUT ? ExchangeFailure::late_body
                                                         : ExchangeFailure::broken_body;
    }
    return out;
}

}  // namespace vantrel::http
