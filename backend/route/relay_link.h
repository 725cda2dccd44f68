#pragma once
// The byte stream to the home relay: a non-blocking TCP socket, with TLS over it for an https
// relay (GnuTLS; the system's trust and the certificates of VANTREL_EXTRA_CA; the relay's name
// verified). The route's loop and the login use it alike.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace vantrel::route {

class RelayLink {
public:
    RelayLink() = default;
    explicit RelayLink(int fd) : fd_(fd) {}
    ~RelayLink();
    RelayLink(RelayLink&& other) noexcept;
    RelayLink& operator=(RelayLink&& other) noexcept;
    RelayLink(const RelayLink&) = delete;
    RelayLink& operator=(const RelayLink&) = delete;

    // The handshake over the connected socket, by `deadline`. `host` is the URL's host (an IP
    // literal is checked as such). False when it fails or the certificate does not verify.
    bool start_tls(const std::string& host, std::chrono::steady_clock::time_point deadline);

    int fd() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    // Bytes read (> 0); 0 when the relay closed; -1 with errno EAGAIN when nothing is there now,
    // -1 with another errno when the link failed.
    ssize_t receive(uint8_t* buffer, size_t size);
    // Bytes taken (> 0); -1 with errno EAGAIN when the socket is full, another errno on failure.
    ssize_t send(const uint8_t* bytes, size_t size);
    void close();

private:
    int fd_ = -1;
    void* tls_ = nullptr;          // gnutls_session_t
    void* credentials_ = nullptr;  // gnutls_certificate_credentials_t
    size_t unsent_ = 0;            // a record the socket did not take whole: resent before anything else
};

}  // namespace vantrel::route
