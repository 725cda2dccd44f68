/*
 * Carries one QUIC connection between two endpoints, joining ngtcp2 for the transport to GnuTLS
 * for the handshake, with each side known by the Ed25519 key in its certificate. It touches no
 * socket: the caller passes datagrams to receive(), calls handle_expiry() when expiry() falls due,
 * and gets outgoing packets through a Send callback from the writing methods. A connection starts
 * in accept() or dial(), and the dialling side then opens the single session stream. ngtcp2's
 * callbacks record what happened in the owner's fields, such as failure_, closed_, received_ and
 * acked_, and the public methods read those afterwards. Received bytes count against the
 * flow-control windows until consumed() gives them back.
 */
#include "route/quic.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <sodium.h>

#include <cstring>
#include <ctime>

#include "base/error.h"

namespace vantrel::route {
namespace {

// Every connection id made here has this length. Short-header packets do not carry the length of
// their id, so destination_cid() relies on this value to cut it out; ids of another length would
// no longer be matched.
constexpr size_t kCidLength = 18;
constexpr std::string_view kAlpnText = "vantrel/mesh/1";
// QUIC works only with TLS 1.3 and forbids its middlebox compatibility mode, so other versions are
// removed and that mode is switched off.
constexpr const char* kPriority = "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE";
// Receive windows: 1 MiB for one stream and 4 MiB for the whole connection. The peer can have at
// most this much unconsumed data under way.
constexpr uint64_t kStreamWindow = 1 << 20;
constexpr uint64_t kConnectionWindow = 4 << 20;

// Nanoseconds of the monotonic clock. ngtcp2 compares the times it is given with one another, so
// each call into it must take its time from here.
ngtcp2_tstamp timestamp() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * NGTCP2_SECONDS + static_cast<uint64_t>(ts.tv_nsec);
}

void check_gnutls(int code, const char* what) {
    if (code < 0) throw Error(std::string(what) + ": " + gnutls_strerror(code));
}

// The raw Ed25519 key of the peer's one certificate.
bool peer_key(gnutls_session_t session, EndpointIdBytes& out) {
    // Only the first certificate is read. The result is false, with `out` untouched, when there is
    // none, when it does not parse or when its key is not Ed25519.
    unsigned count = 0;
    const gnutls_datum_t* certs = gnutls_certificate_get_peers(session, &count);
    if (!certs || count < 1) return false;
    gnutls_x509_crt_t crt;
    if (gnutls_x509_crt_init(&crt) < 0) return false;
    bool ok = false;
    if (gnutls_x509_crt_import(crt, &certs[0], GNUTLS_X509_FMT_DER) >= 0 &&
        gnutls_x509_crt_get_pk_algorithm(crt, nullptr) == GNUTLS_PK_EDDSA_ED25519) {
        gnutls_ecc_curve_t curve;
        gnutls_datum_t x{}, y{};
        if (gnutls_x509_crt_get_pk_ecc_raw(crt, &curve, &x, &y) >= 0) {
            if (curve == GNUTLS_ECC_CURVE_ED25519 && x.size == 32) {
                std::memcpy(out.data(), x.data, 32);
                ok = true;
            }
            // GnuTLS allocated both coordinates, so they are freed whether or not the curve
            // matched. Ed25519 has no y, and freeing null does nothing.
            gnutls_free(x.data);
            gnutls_free(y.data);
        }
    }
    gnutls_x509_crt_deinit(crt);
    return ok;
}

int verify_peer(gnutls_session_t session);

}  // namespace

// The library state behind a connection. ngtcp2 gets this object's address as its user pointer and
// GnuTLS gets the address of `ref` inside it, so it must stay at one place in memory while either
// handle lives.
struct QuicConnection::Impl {
    QuicConnection* owner = nullptr;
    ngtcp2_conn* conn = nullptr;
    gnutls_session_t tls = nullptr;
    ngtcp2_crypto_conn_ref ref{};
    ngtcp2_path_storage path{};
    // Where emit() addresses every packet. It is set once, in accept() or dial(), and a datagram
    // arriving from elsewhere does not change it.
    sockaddr_storage remote{};
    socklen_t remote_length = 0;
    // The TLS session keeps only a plain pointer to the credentials; this share keeps them alive
    // until the destructor has released the session.
    std::shared_ptr<void> credentials;

    bool owner_accepts(const EndpointIdBytes& key);
    static ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) { return static_cast<Impl*>(ref->user_data)->conn; }
    static void rand(uint8_t* dest, size_t length, const ngtcp2_rand_ctx*) { randombytes_buf(dest, length); }
    // ngtcp2 asks for spare ids that the peer may switch to. Each is also queued in new_cids_,
    // because the caller can route a datagram to this connection only if it knows the id.
    static int new_cid(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t length, void* user) {
        randombytes_buf(cid->data, length);
        cid->datalen = length;
        randombytes_buf(token, NGTCP2_STATELESS_RESET_TOKENLEN);
        auto* self = static_cast<Impl*>(user);
        self->owner->new_cids_.emplace_back(reinterpret_cast<const char*>(cid->data), length);
        return 0;
    }
    // A handshake counts as done only when the agreed application protocol is ours. The reason is
    // stored before the callback fails, so receive() keeps it instead of ngtcp2's general error
    // text.
    static int handshake_completed(ngtcp2_conn*, void* user) {
        auto* self = static_cast<Impl*>(user);
        gnutls_datum_t alpn{};
        if (gnutls_alpn_get_selected_protocol(self->tls, &alpn) != 0 ||
            std::string_view(reinterpret_cast<const char*>(alpn.data), alpn.size) != kAlpnText) {
            self->owner->failure_ = "application protocol not offered";
            return NGTCP2_ERR_CALLBACK_FAILURE;
        }
        self->owner->handshake_done_ = true;
        return 0;
    }
    static int stream_open(ngtcp2_conn*, int64_t stream, void* user) {
        auto* self = static_cast<Impl*>(user);
        // One session stream, opened by the dialling side; any further stream is ignored.
        if (!self->owner->dialled_ && self->owner->stream_ < 0 && ngtcp2_is_bidi_stream(stream)) {
            self->owner->stream_ = stream;
        }
        return 0;
    }
    static int recv_stream_data(ngtcp2_conn* conn, uint32_t flags, int64_t stream, uint64_t, const uint8_t* data, size_t length,
                                void* user, void*) {
        auto* self = static_cast<Impl*>(user);
        QuicConnection& o = *self->owner;
        // Bytes of any other stream are dropped, but their flow-control credit goes back at once;
        // otherwise they would eat up the connection window that the session stream shares.
        if (stream != o.stream_) {
            ngtcp2_conn_extend_max_stream_offset(conn, stream, length);
            ngtcp2_conn_extend_max_offset(conn, length);
            return 0;
        }
        size_t at = 0;
        // Data is gathered in chunks of at most 65536 bytes. With 65000 bytes in the last chunk
        // and 1200 arriving, 536 fill it up and 664 start the next. No credit is returned here:
        // that waits for consumed(), which holds back a peer that sends faster than the caller
        // reads.
        while (at < length) {
            if (o.received_.empty() || o.received_.back().size() >= 65536) o.received_.emplace_back();
            network::Bytes& last = o.received_.back();
            size_t k = std::min(length - at, 65536 - last.size());
            last.insert(last.end(), data + at, data + at + k);
            at += k;
        }
        if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) o.peer_fin_ = true;
        return 0;
    }
    // The end of the acknowledged range is kept as an offset from the stream's start: offset 1000
    // with length 500 gives 1500. The maximum keeps it from ever moving back.
    static int acked(ngtcp2_conn*, int64_t stream, uint64_t offset, uint64_t length, void* user, void*) {
        auto* self = static_cast<Impl*>(user);
        if (stream == self->owner->stream_) self->owner->acked_ = std::max(self->owner->acked_, offset + length);
        return 0;
    }
    // No acknowledgement follows once the stream is closed, so everything written is counted as
    // acknowledged; a caller waiting for acked_ to reach written_ would otherwise wait for good.
    static int stream_close(ngtcp2_conn*, uint32_t, int64_t stream, uint64_t, void* user, void*) {
        auto* self = static_cast<Impl*>(user);
        if (stream == self->owner->stream_) self->owner->acked_ = std::max(self->owner->acked_, self->owner->written_);
        return 0;
    }
    // The close notice a peer sends just before its CONNECTION_CLOSE: 0x01, the code as 8
    // big-endian bytes, the reason. ngtcp2 does not hand out the received close's own fields.
    static int recv_datagram(ngtcp2_conn*, uint32_t, const uint8_t* data, size_t length, void* user) {
        auto* self = static_cast<Impl*>(user);
        // Nine bytes are the least a notice can have, the kind and the code with an empty reason.
        // Shorter ones, other kinds and those before the handshake is done are ignored without
        // failing the connection.
        if (length < 9 || data[0] != 0x01 || !self->owner->handshake_done_) return 0;
        uint64_t code = 0;
        for (int i = 1; i < 9; ++i) code = (code << 8) | data[i];
        std::string reason;
        // The reason is the peer's text and ends up in close_description(), so it is cut at 200
        // characters and each byte outside printable ASCII becomes a question mark.
        for (size_t i = 9; i < length && reason.size() < 200; ++i) {
            reason.push_back(data[i] >= 0x20 && data[i] < 0x7f ? static_cast<char>(data[i]) : '?');
        }
        self->owner->close_notice_ = "code " + std::to_string(code) + ", reason \"" + reason + "\"";
        return 0;
    }
    // A reset of the session stream ends the whole connection, as nothing else is carried on it.
    // An earlier failure keeps its own text.
    static int stream_reset(ngtcp2_conn*, int64_t stream, uint64_t, uint64_t code, void* user, void*) {
        auto* self = static_cast<Impl*>(user);
        if (stream == self->owner->stream_ && self->owner->failure_.empty()) {
            self->owner->closed_ = true;
            self->owner->failure_ = "stream reset by peer with code " + std::to_string(code);
        }
        return 0;
    }

    // The two roles differ only in how the first keys are set up and in Retry, which only a client
    // receives. All other callbacks are shared.
    ngtcp2_callbacks callbacks(bool client) {
        ngtcp2_callbacks cb{};
        if (client) {
            cb.client_initial = ngtcp2_crypto_client_initial_cb;
            cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
        } else {
            cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
        }
        cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
        cb.encrypt = ngtcp2_crypto_encrypt_cb;
        cb.decrypt = ngtcp2_crypto_decrypt_cb;
        cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
        cb.update_key = ngtcp2_crypto_update_key_cb;
        cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
        cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
        cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
        cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
        cb.rand = rand;
        cb.get_new_connection_id = new_cid;
        cb.handshake_completed = handshake_completed;
        cb.stream_open = stream_open;
        cb.recv_stream_data = recv_stream_data;
        cb.acked_stream_data_offset = acked;
        cb.stream_close = stream_close;
        cb.stream_reset = stream_reset;
        cb.recv_datagram = recv_datagram;
        return cb;
    }

    void settings(ngtcp2_settings& s, ngtcp2_transport_params& p) {
        ngtcp2_settings_default(&s);
        // Must come from the same clock as the times passed later, or ngtcp2's timers would be off
        // from the start.
        s.initial_ts = timestamp();
        ngtcp2_transport_params_default(&p);
        // "Local" means streams this side opens and "remote" those the peer opens. Both are set
        // because the same parameters serve the dialling and the accepting side.
        p.initial_max_stream_data_bidi_local = kStreamWindow;
        p.initial_max_stream_data_bidi_remote = kStreamWindow;
        p.initial_max_data = kConnectionWindow;
        // Allows the peer exactly the one session stream and no unidirectional ones.
        p.initial_max_streams_bidi = 1;
        p.initial_max_streams_uni = 0;
        p.max_idle_timeout = 60 * NGTCP2_SECONDS;
        // A non-zero size tells the peer that it may send DATAGRAM frames, which the close notice
        // needs.
        p.max_datagram_frame_size = 1200;
    }

    // Needs `conn` and `credentials` to be set already, and must run before any packet is read or
    // written, since the handshake starts from the handle set on the last line. Throws Error on
    // failure; a session already created is left in `tls` for the destructor to release.
    void start_tls(bool client) {
        unsigned flags = client ? GNUTLS_CLIENT : GNUTLS_SERVER;
        check_gnutls(gnutls_init(&tls, flags | GNUTLS_NO_END_OF_EARLY_DATA), "TLS session");
        if (client) {
            check_gnutls(ngtcp2_crypto_gnutls_configure_client_session(tls), "TLS session");
        } else {
            check_gnutls(ngtcp2_crypto_gnutls_configure_server_session(tls), "TLS session");
        }
        check_gnutls(gnutls_priority_set_direct(tls, kPriority, nullptr), "TLS priority");
        check_gnutls(gnutls_credentials_set(tls, GNUTLS_CRD_CERTIFICATE, credentials.get()), "TLS credentials");
        // A TLS server does not ask for a certificate by default. Without this the accepting side
        // would have no key to tell the dialler by.
        if (!client) gnutls_certificate_server_set_request(tls, GNUTLS_CERT_REQUIRE);
        gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(const_cast<char*>(kAlpnText.data())),
                            static_cast<unsigned>(kAlpnText.size())};
        check_gnutls(gnutls_alpn_set_protocols(tls, &alpn, 1, GNUTLS_ALPN_MANDATORY), "TLS application protocol");
        ref.get_conn = get_conn;
        ref.user_data = this;
        // From this pointer ngtcp2's TLS glue finds the connection and verify_peer() finds the
        // Impl.
        gnutls_session_set_ptr(tls, &ref);
        ngtcp2_conn_set_tls_native_handle(conn, tls);
    }
};

namespace {

// GnuTLS calls this during the handshake, on both sides; any result but 0 aborts it. No
// certificate chain, name or date is looked at: the peer is its key, which must be a valid curve
// point and then pass owner_accepts().
int verify_peer(gnutls_session_t session) {
    auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
    auto* impl = static_cast<QuicConnection::Impl*>(ref->user_data);
    EndpointIdBytes key{};
    if (!peer_key(session, key)) return GNUTLS_E_CERTIFICATE_ERROR;
    if (crypto_core_ed25519_is_valid_point(key.data()) != 1) return GNUTLS_E_CERTIFICATE_ERROR;
    return impl->owner_accepts(key) ? 0 : GNUTLS_E_CERTIFICATE_ERROR;
}

}  // namespace

// Wraps the endpoint's key in a self-signed certificate, since TLS wants one to carry it. The
// secret must hold at least 32 bytes, and `id` must be the public key that belongs to it.
TlsIdentity make_tls_identity(const crypto::SecretBuffer& endpoint_secret, const EndpointIdBytes& id) {
    gnutls_x509_privkey_t key;
    check_gnutls(gnutls_x509_privkey_init(&key), "endpoint key");
    gnutls_datum_t x{const_cast<unsigned char*>(id.data()), 32};
    gnutls_datum_t k{const_cast<unsigned char*>(endpoint_secret.data()), 32};
    int rc = gnutls_x509_privkey_import_ecc_raw(key, GNUTLS_ECC_CURVE_ED25519, &x, nullptr, &k);
    if (rc < 0) {
        gnutls_x509_privkey_deinit(key);
        check_gnutls(rc, "endpoint key");
    }
    gnutls_x509_crt_t crt;
    check_gnutls(gnutls_x509_crt_init(&crt), "endpoint certificate");
    uint8_t serial[8];
    randombytes_buf(serial, sizeof serial);
    // A serial number is a signed integer in DER; clearing the top bit keeps it positive.
    serial[0] &= 0x7f;
    time_t now = time(nullptr);
    gnutls_x509_crt_set_version(crt, 3);
    gnutls_x509_crt_set_serial(crt, serial, sizeof serial);
    // Valid from a day ago, so a peer whose clock runs somewhat behind does not see a certificate
    // from the future.
    gnutls_x509_crt_set_activation_time(crt, now - 86400);
    gnutls_x509_crt_set_expiration_time(crt, now + 10L * 365 * 86400);
    gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, "vantrel endpoint", 16);
    gnutls_x509_crt_set_key(crt, key);
    rc = gnutls_x509_crt_sign2(crt, crt, key, GNUTLS_DIG_SHA512, 0);
    gnutls_certificate_credentials_t credentials;
    // Each step runs only if the one before succeeded, and the error is raised only after the
    // certificate and key are released. `credentials` is therefore used below only when it was set
    // up in full.
    if (rc >= 0) rc = gnutls_certificate_allocate_credentials(&credentials);
    if (rc >= 0) {
        rc = gnutls_certificate_set_x509_key(credentials, &crt, 1, key);
        if (rc < 0) gnutls_certificate_free_credentials(credentials);
    }
    gnutls_x509_crt_deinit(crt);
    gnutls_x509_privkey_deinit(key);
    check_gnutls(rc, "endpoint certificate");
    gnutls_certificate_set_verify_function(credentials, verify_peer);
    TlsIdentity out;
    out.credentials = std::shared_ptr<void>(
        credentials, [](void* c) { gnutls_certificate_free_credentials(static_cast<gnutls_certificate_credentials_t>(c)); });
    return out;
}

QuicConnection::QuicConnection() : impl_(std::make_unique<Impl>()) { impl_->owner = this; }

// Either handle may be null, because accept() and dial() can give up halfway. The connection goes
// first, as it refers to the TLS session.
QuicConnection::~QuicConnection() {
    if (impl_->conn) ngtcp2_conn_del(impl_->conn);
    if (impl_->tls) gnutls_deinit(impl_->tls);
}

// The id by which the caller finds a datagram's connection, in the same raw form as
// take_new_cids() hands out. Nothing for a datagram that does not decode or whose version ngtcp2
// does not support.
std::optional<std::string> QuicConnection::destination_cid(std::span<const uint8_t> datagram) {
    ngtcp2_version_cid vc{};
    if (ngtcp2_pkt_decode_version_cid(&vc, datagram.data(), datagram.size(), kCidLength) != 0) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(vc.dcid), vc.dcidlen);
}

// Builds the server side from a client's first Initial packet and returns null for anything else
// or on any set-up failure, without throwing. Only the header is read here: the caller must still
// pass the same datagram to receive().
std::unique_ptr<QuicConnection> QuicConnection::accept(const TlsIdentity& tls, std::span<const uint8_t> datagram,
                                                       const sockaddr_storage& local, socklen_t local_length,
                                                       const sockaddr_storage& from, socklen_t from_length) {
    ngtcp2_pkt_hd hd{};
    if (ngtcp2_accept(&hd, datagram.data(), datagram.size()) != 0) return nullptr;
    std::unique_ptr<QuicConnection> out(new QuicConnection());
    Impl& impl = *out->impl_;
    impl.credentials = tls.credentials;
    impl.remote = from;
    impl.remote_length = from_length;
    ngtcp2_path_storage_init(&impl.path, reinterpret_cast<const sockaddr*>(&local), local_length,
                             reinterpret_cast<const sockaddr*>(&from), from_length, nullptr);
    ngtcp2_callbacks cb = impl.callbacks(false);
    ngtcp2_settings settings;
    ngtcp2_transport_params params;
    impl.settings(settings, params);
    // The client checks that the server repeats the id it first sent to; without it the handshake
    // fails.
    params.original_dcid = hd.dcid;
    params.stateless_reset_token_present = 1;
    randombytes_buf(params.stateless_reset_token, sizeof params.stateless_reset_token);
    ngtcp2_cid scid;
    scid.datalen = kCidLength;
    randombytes_buf(scid.data, kCidLength);
    if (ngtcp2_conn_server_new(&impl.conn, &hd.scid, &scid, &impl.path.path, hd.version, &cb, &settings, &params, nullptr,
                               &impl) != 0) {
        return nullptr;
    }
    try {
        impl.start_tls(false);
    } catch (const std::exception&) {
        return nullptr;
    }
    // Until it has our reply, the client goes on addressing packets to the id it made up itself,
    // so that id must lead here as well as our own.
    out->new_cids_.emplace_back(reinterpret_cast<const char*>(hd.dcid.data), hd.dcid.datalen);
    out->new_cids_.emplace_back(reinterpret_cast<const char*>(scid.data), scid.datalen);
    return out;
}

// Answers an Initial with a close packet without keeping any connection. The client's two ids
// change places, because its source is our destination. Empty when the datagram is no acceptable
// Initial or nothing could be written.
network::Bytes QuicConnection::refusal(std::span<const uint8_t> datagram) {
    ngtcp2_pkt_hd hd{};
    if (ngtcp2_accept(&hd, datagram.data(), datagram.size()) != 0) return {};
    network::Bytes out(1200);
    ngtcp2_ssize n = ngtcp2_crypto_write_connection_close(out.data(), out.size(), hd.version, &hd.scid, &hd.dcid,
                                                          NGTCP2_CONNECTION_REFUSED, nullptr, 0);
    if (n <= 0) return {};
    out.resize(static_cast<size_t>(n));
    return out;
}

// Sets up the client side and throws Error on failure, unlike accept(). Nothing is sent yet: the
// first packet leaves with write_pending().
std::unique_ptr<QuicConnection> QuicConnection::dial(const TlsIdentity& tls, const EndpointIdBytes& expected,
                                                     const sockaddr_storage& local, socklen_t local_length,
                                                     const sockaddr_storage& to, socklen_t to_length) {
    std::unique_ptr<QuicConnection> out(new QuicConnection());
    out->dialled_ = true;
    out->expected_ = expected;
    Impl& impl = *out->impl_;
    impl.credentials = tls.credentials;
    impl.remote = to;
    impl.remote_length = to_length;
    ngtcp2_path_storage_init(&impl.path, reinterpret_cast<const sockaddr*>(&local), local_length,
                             reinterpret_cast<const sockaddr*>(&to), to_length, nullptr);
    ngtcp2_callbacks cb = impl.callbacks(true);
    ngtcp2_settings settings;
    ngtcp2_transport_params params;
    impl.settings(settings, params);
    ngtcp2_cid dcid, scid;
    dcid.datalen = kCidLength;
    randombytes_buf(dcid.data, kCidLength);
    scid.datalen = kCidLength;
    randombytes_buf(scid.data, kCidLength);
    int rc = ngtcp2_conn_client_new(&impl.conn, &dcid, &scid, &impl.path.path, NGTCP2_PROTO_VER_V1, &cb, &settings, &params,
                                    nullptr, &impl);
    if (rc != 0) throw Error(ngtcp2_strerror(rc));
    impl.start_tls(true);
    // Only our source id is announced. The random destination id stands for the server until it
    // picks its own, so no datagram comes back addressed to it.
    out->new_cids_.emplace_back(reinterpret_cast<const char*>(scid.data), scid.datalen);
    return out;
}

// A dialler accepts only the key it expected; the accepting side takes any valid key and records
// it in peer_ for the caller to judge.
bool QuicConnection::Impl::owner_accepts(const EndpointIdBytes& key) {
    if (owner->dialled_ && key != owner->expected_) {
        owner->failure_ = "the peer is not the endpoint the address names";
        return false;
    }
    owner->peer_ = key;
    return true;
}

void QuicConnection::receive(std::span<const uint8_t> datagram, const sockaddr_storage& from, socklen_t from_length) {
    if (closed_ || !failure_.empty() || closing_) return;
    // A shallow copy, so pointing the remote end at `from` leaves the stored path as it was. The
    // local end stays the one given at the start.
    ngtcp2_path path = impl_->path.path;
    path.remote.addr = reinterpret_cast<ngtcp2_sockaddr*>(const_cast<sockaddr_storage*>(&from));
    path.remote.addrlen = from_length;
    ngtcp2_pkt_info pi{};
    int rc = ngtcp2_conn_read_pkt(impl_->conn, &path, &pi, datagram.data(), datagram.size(), timestamp());
    if (rc == 0) return;
    // The peer has closed the connection. That is no failure, so failure_ stays empty and
    // close_description() can use the peer's notice.
    if (rc == NGTCP2_ERR_DRAINING || rc == NGTCP2_ERR_CLOSING) {
        closed_ = true;
        return;
    }
    // A callback may already have stored a more exact reason during the read, such as a wrong peer
    // key; it is kept.
    if (failure_.empty()) {
        if (rc == NGTCP2_ERR_CRYPTO) {
            int alert = ngtcp2_conn_get_tls_alert(impl_->conn);
            failure_ = std::string("TLS handshake failed (alert ") + std::to_string(alert) + ")";
        } else {
            failure_ = ngtcp2_strerror(rc);
        }
    }
}

std::vector<std::string> QuicConnection::take_new_cids() { return std::exchange(new_cids_, {}); }

// Calling early does no harm: nothing happens before the timer is due. What a timer makes
// necessary, such as a resend, is sent by the next write_pending().
void QuicConnection::handle_expiry() {
    if (closed_ || !failure_.empty() || closing_) return;
    ngtcp2_tstamp now = timestamp();
    if (ngtcp2_conn_get_expiry(impl_->conn) > now) return;
    int rc = ngtcp2_conn_handle_expiry(impl_->conn, now);
    if (rc == NGTCP2_ERR_IDLE_CLOSE) {
        closed_ = true;
        failure_ = "connection lost (idle time-out)";
    } else if (rc != 0) {
        failure_ = ngtcp2_strerror(rc);
    }
}

// Turns ngtcp2's time into the caller's clock by adding what is left to now: due at 5.0 s with the
// clock at 4.9 s gives now plus 100 ms. The largest value means no timer is set and becomes an
// hour; a past time gives now, which also keeps the unsigned subtraction from wrapping.
std::chrono::steady_clock::time_point QuicConnection::expiry() const {
    ngtcp2_tstamp at = ngtcp2_conn_get_expiry(impl_->conn);
    ngtcp2_tstamp now = timestamp();
    auto base = std::chrono::steady_clock::now();
    if (at == UINT64_MAX) return base + std::chrono::hours(1);
    if (at <= now) return base;
    return base + std::chrono::nanoseconds(at - now);
}

std::string QuicConnection::close_description() const {
    if (!failure_.empty()) return failure_;
    if (!close_notice_.empty()) return "connection closed by peer with " + close_notice_;
    return "connection closed by peer";
}

// For the dialling side, once the handshake has brought the peer's stream limit; before that
// ngtcp2 refuses and this throws, leaving stream_ unchanged.
void QuicConnection::open_stream() {
    int64_t id = -1;
    int rc = ngtcp2_conn_open_bidi_stream(impl_->conn, &id, nullptr);
    if (rc != 0) throw Error(ngtcp2_strerror(rc));
    stream_ = id;
}

namespace {

// Lets `fill` write one packet into a fresh buffer, trims it to the length returned and sends it.
// Zero or an error sends nothing, so a caller that needs the code must catch it inside `fill`.
template <class Fill>
void emit(QuicConnection::Impl& impl, const QuicConnection::Send& send, Fill fill) {
    QuicConnection::Packet packet;
    packet.bytes.resize(1452);
    packet.to = impl.remote;
    packet.to_length = impl.remote_length;
    ngtcp2_ssize n = fill(packet.bytes.data(), packet.bytes.size());
    if (n > 0) {
        packet.bytes.resize(static_cast<size_t>(n));
        send(packet);
    }
}

}  // namespace

// Sends up to 64 packets and returns how many bytes were taken, which may be fewer than given; the
// caller offers the rest later. ngtcp2 keeps pointers, not copies, so taken bytes must stay in
// place until acked_ has passed them.
size_t QuicConnection::write_stream(std::span<const uint8_t> data, const Send& send) {
    size_t taken = 0;
    for (int round = 0; round < 64 && taken < data.size(); ++round) {
        ngtcp2_vec vec{const_cast<uint8_t*>(data.data() + taken), data.size() - taken};
        ngtcp2_ssize accepted = -1;
        ngtcp2_ssize n = 0;
        emit(*impl_, send, [&](uint8_t* out, size_t size) {
            ngtcp2_pkt_info pi{};
            n = ngtcp2_conn_writev_stream(impl_->conn, &impl_->path.path, &pi, out, size, &accepted,
                                          NGTCP2_WRITE_STREAM_FLAG_NONE, stream_, &vec, 1, timestamp());
            return n;
        });
        // Stays at -1 when a packet held no stream data, only handshake or acknowledgement frames
        // for instance; the loop then goes on with the same bytes.
        if (accepted > 0) {
            taken += static_cast<size_t>(accepted);
            written_ += static_cast<uint64_t>(accepted);
        }
        // Blocked by the peer's window, or by congestion control when zero. Neither is an error.
        if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == 0) break;
        if (n < 0) {
            // A stream shut for writing stops this call but does not fail the connection.
            if (n != NGTCP2_ERR_STREAM_SHUT_WR && failure_.empty()) failure_ = ngtcp2_strerror(static_cast<int>(n));
            break;
        }
    }
    return taken;
}

// An empty write with the FIN flag marks the end of our data. Call it after write_stream() has
// taken everything, as nothing can follow it on the stream.
void QuicConnection::finish_stream(const Send& send) {
    ngtcp2_ssize accepted = -1;
    emit(*impl_, send, [&](uint8_t* out, size_t size) {
        ngtcp2_pkt_info pi{};
        return ngtcp2_conn_writev_stream(impl_->conn, &impl_->path.path, &pi, out, size, &accepted, NGTCP2_WRITE_STREAM_FLAG_FIN,
                                         stream_, nullptr, 0, timestamp());
    });
}

// Stream -1 means no stream data: this sends handshake messages, acknowledgements, resends and
// window updates, at most 64 packets a call, until ngtcp2 has nothing more to send.
void QuicConnection::write_pending(const Send& send) {
    if (closed_ || closing_) return;
    for (int round = 0; round < 64; ++round) {
        ngtcp2_ssize n = 0;
        emit(*impl_, send, [&](uint8_t* out, size_t size) {
            ngtcp2_pkt_info pi{};
            n = ngtcp2_conn_writev_stream(impl_->conn, &impl_->path.path, &pi, out, size, nullptr, NGTCP2_WRITE_STREAM_FLAG_NONE,
                                          -1, nullptr, 0, timestamp());
            return n;
        });
        if (n <= 0) {
            if (n < 0 && failure_.empty()) failure_ = ngtcp2_strerror(static_cast<int>(n));
            return;
        }
    }
}

std::vector<network::Bytes> QuicConnection::take_received() { return std::exchange(received_, {}); }

// Gives back credit for bytes the caller has finished with, on both windows, since stream data
// counts against both. The peer learns of it with the next packets written.
void QuicConnection::consumed(size_t length) {
    if (closed_ || closing_ || stream_ < 0) return;
    ngtcp2_conn_extend_max_stream_offset(impl_->conn, stream_, length);
    ngtcp2_conn_extend_max_offset(impl_->conn, length);
}

void QuicConnection::close(uint64_t code, std::string_view reason, const Send& send) {
    // Only the first close sends anything. closing_ is set even when the peer closed first, and
    // from then on receive(), handle_expiry() and write_pending() do nothing.
    bool quiet = closing_ || closed_;
    closing_ = true;
    if (quiet) return;
    ngtcp2_connection_close_error error{};
    if (!failure_.empty() && !handshake_done_) {
        // A refused handshake tells the peer through the alert the TLS layer chose.
        ngtcp2_connection_close_error_set_transport_error_tls_alert(&error, ngtcp2_conn_get_tls_alert(impl_->conn), nullptr, 0);
    } else {
        if (handshake_done_) {
            // Same layout as recv_datagram() reads: code 258 becomes six zero bytes, then 1 and 2.
            // It has to go before the close packet, after which the connection sends no more data.
            network::Bytes notice{0x01};
            for (int i = 7; i >= 0; --i) notice.push_back(static_cast<uint8_t>(code >> (8 * i)));
            notice.insert(notice.end(), reason.begin(), reason.end());
            ngtcp2_vec vec{notice.data(), notice.size()};
            emit(*impl_, send, [&](uint8_t* out, size_t size) {
                ngtcp2_pkt_info pi{};
                int accepted = 0;
                return ngtcp2_conn_writev_datagram(impl_->conn, &impl_->path.path, &pi, out, size, &accepted,
                                                   NGTCP2_WRITE_DATAGRAM_FLAG_NONE, 0, &vec, 1, timestamp());
            });
        }
        ngtcp2_connection_close_error_set_application_error(&error, code, reinterpret_cast<const uint8_t*>(reason.data()),
                                                            reason.size());
    }
    emit(*impl_, send, [&](uint8_t* out, size_t size) {
        ngtcp2_pkt_info pi{};
        return ngtcp2_conn_write_connection_close(impl_->conn, &impl_->path.path, &pi, out, size, &error, timestamp());
    });
}

}  // namespace vantrel::route
