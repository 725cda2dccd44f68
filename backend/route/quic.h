#pragma once
// The one adapter over ngtcp2 and GnuTLS: TLS 1.3 only, each side a self-signed Ed25519
// certificate of its endpoint key and requiring the peer's, ALPN exactly "vantrel/mesh/1".
// It does no I/O: the loop feeds datagrams in and sends what it hands out.
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "crypto/secret.h"
#include "network/transport.h"

namespace vantrel::route {

using EndpointIdBytes = std::array<uint8_t, 32>;

struct TlsIdentity {
    std::shared_ptr<void> credentials;  // gnutls_certificate_credentials_t
};
TlsIdentity make_tls_identity(const crypto::SecretBuffer& endpoint_secret, const EndpointIdBytes& id);

class QuicConnection {
public:
    struct Packet {
        network::Bytes bytes;
        sockaddr_storage to;
        socklen_t to_length;
    };
    using Send = std::function<void(const Packet&)>;

    // The destination connection id of a datagram, or nothing for one that is no QUIC packet.
    static std::optional<std::string> destination_cid(std::span<const uint8_t> datagram);
    // A server connection for a client's first Initial; nothing for any other datagram.
    static std::unique_ptr<QuicConnection> accept(const TlsIdentity& tls, std::span<const uint8_t> datagram,
                                                  const sockaddr_storage& local, socklen_t local_length,
                                                  const sockaddr_storage& from, socklen_t from_length);
    // The answer to a client's first Initial when no session may start: CONNECTION_REFUSED,
    // without a handshake. Empty for any other datagram.
    static network::Bytes refusal(std::span<const uint8_t> datagram);
    // A client connection that accepts only a peer proving `expected`.
    static std::unique_ptr<QuicConnection> dial(const TlsIdentity& tls, const EndpointIdBytes& expected,
                                                const sockaddr_storage& local, socklen_t local_length, const sockaddr_storage& to,
                                                socklen_t to_length);
    ~QuicConnection();

    void receive(std::span<const uint8_t> datagram, const sockaddr_storage& from, socklen_t from_length);
    std::vector<std::string> take_new_cids();
    void handle_expiry();
    std::chrono::steady_clock::time_point expiry() const;

    bool handshake_done() const { return handshake_done_; }
    // Non-empty once the connection failed locally (handshake refused, protocol error).
    const std::string& failure() const { return failure_; }
    // The peer closed the connection or it was lost.
    bool closed() const { return closed_; }
    std::string close_description() const;
    const EndpointIdBytes& peer() const { return peer_; }

    void open_stream();
    bool stream_writable() const { return stream_ >= 0 && !closed_ && failure_.empty() && !closing_; }
    // Bytes taken from `data`; they must stay alive until acknowledged.
    size_t write_stream(std::span<const uint8_t> data, const Send& send);
    void finish_stream(const Send& send);
    void write_pending(const Send& send);
    uint64_t acked_offset() const { return acked_; }
    bool all_acked() const { return acked_ >= written_; }

    std::vector<network::Bytes> take_received();
    bool has_received() const { return !received_.empty(); }
    bool peer_finished() const { return peer_fin_; }
    // The session took `length` bytes: the peer may send that much more.
    void consumed(size_t length);

    void close(uint64_t code, std::string_view reason, const Send& send);

    struct Impl;

private:
    QuicConnection();
    std::unique_ptr<Impl> impl_;
    friend struct Impl;
    bool handshake_done_ = false;
    bool closed_ = false;
    bool closing_ = false;
    std::string failure_;
    EndpointIdBytes peer_{};
    EndpointIdBytes expected_{};
    bool dialled_ = false;
    int64_t stream_ = -1;
    uint64_t acked_ = 0;
    uint64_t written_ = 0;
    bool peer_fin_ = false;
    std::vector<network::Bytes> received_;
    std::vector<std::string> new_cids_;
    std::string close_notice_;
};

}  // namespace vantrel::route
