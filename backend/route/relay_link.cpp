#include "route/relay_link.h"

#include <gnutls/gnutls.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "http/fetch.h"
#include "base/error.h"

namespace vantrel::route {
namespace {

gnutls_session_t session_of(void* p) { return static_cast<gnutls_session_t>(p); }

// Records are at most 16 KiB of plain text.
constexpr size_t kRecordBytes = 16384;

}  // namespace

RelayLink::~RelayLink() { close(); }

RelayLink::RelayLink(RelayLink&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      tls_(std::exchange(other.tls_, nullptr)),
      credentials_(std::exchange(other.credentials_, nullptr)),
      unsent_(std::exchange(other.unsent_, 0)) {}

RelayLink& RelayLink::operator=(RelayLink&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        tls_ = std::exchange(other.tls_, nullptr);
        credentials_ = std::exchange(other.credentials_, nullptr);
        unsent_ = std::exchange(other.unsent_, 0);
    }
    return *this;
}

void RelayLink::close() {
    if (tls_) gnutls_deinit(session_of(tls_));
    if (credentials_) gnutls_certificate_free_credentials(static_cast<gnutls_certificate_credentials_t>(credentials_));
    if (fd_ >= 0) ::close(fd_);
    tls_ = nullptr;
    credentials_ = nullptr;
    fd_ = -1;
    unsent_ = 0;
}

bool RelayLink::start_tls(const std::string& host, std::chrono::steady_clock::time_point deadline) {
    gnutls_certificate_credentials_t credentials = nullptr;
    if (gnutls_certificate_allocate_credentials(&credentials) < 0) return false;
    credentials_ = credentials;
    if (gnutls_certificate_set_x509_system_trust(credentials) < 0) return false;
    // A named trust file that cannot be read fails the link: trusting less than asked would hide
    // the mistake. It is read as every given file is (a device or a pipe is refused at once, the
    // size bounded), never by GnuTLS from the path.
    std::optional<std::string> extra;
    try {
        extra = http::extra_ca_text();
    } catch (const Error&) {
        return false;
    }
    if (extra) {
        const gnutls_datum_t pem{reinterpret_cast<unsigned char*>(extra->data()), static_cast<unsigned>(extra->size())};
        if (gnutls_certificate_set_x509_trust_mem(credentials, &pem, GNUTLS_X509_FMT_PEM) <= 0) return false;
    }
    gnutls_session_t session = nullptr;
    if (gnutls_init(&session, GNUTLS_CLIENT | GNUTLS_NONBLOCK | GNUTLS_NO_SIGNAL) < 0) return false;
    tls_ = session;
    std::string name = host;
    if (!name.empty() && name.front() == '[') name = name.substr(1, name.size() - 2);
    const bool literal = name.find_first_not_of("0123456789.") == std::string::npos || name.find(':') != std::string::npos;
    // Server names are for DNS names only; an IP literal is still checked against the certificate.
    if (!literal && gnutls_server_name_set(session, GNUTLS_NAME_DNS, name.data(), name.size()) < 0) return false;
    if (gnutls_set_default_priority(session) < 0 || gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials) < 0)
        return false;
    gnutls_session_set_verify_cert(session, name.c_str(), 0);
    gnutls_transport_set_int(session, fd_);
    for (;;) {
        const int rc = gnutls_handshake(session);
        if (rc == GNUTLS_E_SUCCESS) return true;
        if (rc != GNUTLS_E_AGAIN && rc != GNUTLS_E_INTERRUPTED) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd_, static_cast<short>(gnutls_record_get_direction(session) ? POLLOUT : POLLIN), 0};
        if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000))) < 0 && errno != EINTR) return false;
    }
}

ssize_t RelayLink::receive(uint8_t* buffer, size_t size) {
    if (!tls_) return ::recv(fd_, buffer, size, MSG_DONTWAIT);
    const ssize_t n = gnutls_record_recv(session_of(tls_), buffer, size);
    if (n >= 0) return n;
    if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) {
        errno = EAGAIN;
        return -1;
    }
    errno = EPROTO;
    return -1;
}

ssize_t RelayLink::send(const uint8_t* bytes, size_t size) {
    if (!tls_) return ::send(fd_, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    // A record the socket took only in part is finished first; it carried the same bytes.
    const ssize_t n = unsent_ ? gnutls_record_send(session_of(tls_), nullptr, 0)
                              : gnutls_record_send(session_of(tls_), bytes, std::min(size, kRecordBytes));
    if (n >= 0) {
        unsent_ = 0;
        return n;
    }
    if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) {
        if (!unsent_) unsent_ = std::min(size, kRecordBytes);
        errno = EAGAIN;
        return -1;
    }
    errno = EPIPE;
    return -1;
}

}  // namespace vantrel::route
