#pragma once
// One HTTP exchange with a web service, judged the way the service clients need it: the answer's
// status is looked at when its head ends (a refused status keeps no body byte), the body limit
// is checked as the bytes arrive, and a failure says only which stage it reached, so that no text
// of the client library (which may quote a URL holding a password) can reach the user.
//
// A Client is one libcurl easy handle: built for one call and dropped with it; the two requests
// of an eQSL inbox download share one.
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace vantrel::http {

enum class LimitCheck {
    before_append,  // the buffer never passes the limit
    after_append,   // the buffer may pass it by one chunk before the exchange ends
};

struct ExchangeRequest {
    enum class Method { get, post } method = Method::get;
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    std::string body;                  // sent for a POST
    std::string user_agent;
    // From the start of connecting until the last body byte: one deadline for the request.
    std::chrono::milliseconds deadline{25000};
    long max_redirects = 0;  // 0 follows none: a redirect is an ordinary refused status
    size_t limit = 0;        // body bytes accepted
    LimitCheck limit_check = LimitCheck::after_append;
};

enum class ExchangeFailure {
    none,
    no_answer,    // no final answer head: connect, TLS, deadline, a refused or eleventh redirect
    status,       // the final head's status is outside 200..299; no body was kept
    broken_body,  // the head arrived, then the body broke off
    late_body,    // the head arrived, the deadline passed while the body was still coming
    too_large,    // the body passed the limit
};

struct ExchangeResult {
    ExchangeFailure failure = ExchangeFailure::none;
    long status = 0;
    std::string body;  // the raw bytes, when failure is none
};

class Client {
public:
    // Throws vantrel::Error when the handle cannot be made or the extra trust file
    // (VANTREL_EXTRA_CA) cannot be used.
    Client();
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Only https is spoken, on the first address and on every redirect. Never throws for what
    // the peer does; the stage reached is in the result.
    ExchangeResult perform(const ExchangeRequest& request);

private:
    void* curl_;
    void* trust_;
};

}  // namespace vantrel::http
