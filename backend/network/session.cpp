/*
 * Turns a raw transport into an encrypted session by a three-message Noise handshake, then carries
 * whole texts over it as encrypted frames. The dialling and accepting functions mirror each
 * other's reads and writes, and both end by handing the handshake state and transport to one
 * shared step that builds the session. A text is sent as a size frame followed by its chunks, and
 * the reader rebuilds it from the same sequence. Frames must be decrypted in the order they were
 * encrypted, because each cipher state advances with every frame.
 */
#include "network/session.h"

#include <sodium.h>

#include "crypto/hex.h"
#include "base/error.h"
#include "base/language.h"

namespace vantrel::network {
namespace {

// The span borrows the text's memory, so the text must outlive it.
std::span<const uint8_t> as_bytes(std::string_view text) { return {reinterpret_cast<const uint8_t*>(text.data()), text.size()}; }

Bytes handshake_read(Transport& transport, HandshakeState& hs) {
    // Read outside the try: a transport failure keeps its own text, and only a frame that Noise
    // refuses gets the handshake wording.
    const Bytes frame = read_frame(transport);
    try {
        return hs.read_message(frame);
    } catch (const Error& e) {
        throw Error(handshake_failure_text(), e);
    }
}

Session finish(HandshakeState& hs, std::unique_ptr<Transport> transport, std::optional<PeerBuild> peer_build) {
    if (!hs.remote_static()) throw Error("missing peer key");
    Session session;
    session.peer_key = crypto::to_hex(*hs.remote_static());
    session.handshake_hash = hs.handshake_hash();
    // The first cipher state carries initiator-to-responder traffic and the second the reverse.
    // The two sides therefore assign them crosswise, so that what one sends with, the other
    // receives with.
    auto [i2r, r2i] = hs.split();
    if (hs.initiator()) {
        session.send = std::move(i2r);
        session.receive = std::move(r2i);
    } else {
        session.send = std::move(r2i);
        session.receive = std::move(i2r);
    }
    const auto times = session_times();
    // One clock reading serves both deadlines, so they count from the same moment, after the
    // handshake.
    const auto now = Clock::now();
    session.deadline = now + times.step;
    session.hard_deadline = now + times.hard;
    session.transport = std::move(transport);
    session.peer_build = std::move(peer_build);
    return session;
}

}  // namespace

std::string handshake_failure_text() {
    return "handshake could not be read; the other device may run a different Vantrel version, or its key "
           "was substituted";
}

std::string different_device_text() {
    return bilingual(
        "pod tym adresem odpowiada inne urządzenie — zwykle ten sam komputer z vantrelem "
        "zainstalowanym od nowa",
        "a different device answers at this address — usually the same computer with vantrel "
        "installed again");
}

Session noise_initiate(std::unique_ptr<Transport> transport, std::string_view secret_hex,
                       std::optional<std::string_view> expected_key, std::string_view prologue) {
    const crypto::SecretBuffer secret = crypto::decode_key32(secret_hex);
    HandshakeState hs(true, std::span<const uint8_t>(secret.data(), secret.size()), as_bytes(prologue));
    write_frame(*transport, hs.write_message({}));
    const Bytes answer = handshake_read(*transport, hs);
    // Without an expected key whoever answers is accepted here, and the caller has to judge
    // session.peer_key itself.
    if (expected_key) {
        if (!hs.remote_static() || crypto::to_hex(*hs.remote_static()) != *expected_key) throw Error(different_device_text());
    }
    // The hello goes only once the answering side has proved the key it was expected to have.
    write_frame(*transport, hs.write_message(encode_hello(own_build())));
    return finish(hs, std::move(transport), decode_hello(answer));
}

Session noise_accept(std::unique_ptr<Transport> transport, std::string_view secret_hex, std::string_view prologue) {
    const crypto::SecretBuffer secret = crypto::decode_key32(secret_hex);
    HandshakeState hs(false, std::span<const uint8_t>(secret.data(), secret.size()), as_bytes(prologue));
    // The first message's payload is dropped: the dialler's static key and its hello arrive only
    // with the third message.
    handshake_read(*transport, hs);
    write_frame(*transport, hs.write_message(encode_hello(own_build())));
    const Bytes last = handshake_read(*transport, hs);
    return finish(hs, std::move(transport), decode_hello(last));
}

void send_encrypted_frame(Session& session, std::span<const uint8_t> plaintext) {
    // Checked before encrypting, so a session past its deadline does not advance its cipher state.
    if (Clock::now() >= session.deadline) throw Error("session deadline exceeded");
    const Bytes ciphertext = session.send.encrypt_with_ad({}, plaintext);
    write_frame(*session.transport, ciphertext);
}

Bytes receive_encrypted_frame(Session& session) {
    if (Clock::now() >= session.deadline) throw Error("session deadline exceeded");
    const Bytes frame = read_frame(*session.transport);
    return session.receive.decrypt_with_ad({}, frame);
}

void write_message_text(Session& session, std::string_view text) {
    if (text.size() > kMaxMessageText) throw Error("message exceeds prototype limit");
    // The limit above keeps the size well within 32 bits, so the cast loses nothing.
    const auto size = static_cast<uint32_t>(text.size());
    // Most significant byte first: 70,000 becomes 0, 1, 17, 112.
    const uint8_t header[4] = {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)};
    send_encrypted_frame(session, header);
    // A text of 70,000 bytes leaves as chunks of 60,000 and 10,000.
    for (size_t at = 0; at < text.size(); at += kMaxChunk)
        send_encrypted_frame(session, as_bytes(text.substr(at, std::min(kMaxChunk, text.size() - at))));
}

std::string read_message_text(Session& session) {
    const Bytes header = receive_encrypted_frame(session);
    if (header.size() != 4) throw Error("invalid message header");
    const uint32_t size =
        (uint32_t(header[0]) << 24) | (uint32_t(header[1]) << 16) | (uint32_t(header[2]) << 8) | uint32_t(header[3]);
    if (size == 0 || size > kMaxMessageText) throw Error("invalid message size");
    std::string text;
    while (text.size() < size) {
        const Bytes chunk = receive_encrypted_frame(session);
        // An empty chunk would let the loop run on without progress. The subtraction cannot wrap,
        // since the loop runs only while text is shorter than size; with 60,000 of 70,000 bytes
        // read, a chunk over 10,000 is refused.
        if (chunk.empty() || chunk.size() > kMaxChunk || chunk.size() > size - text.size()) throw Error("invalid chunk length");
        text.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    }
    return text;
}

void extend_session_deadline(Session& session) {
    // Near the end the hard deadline wins: with a 120 s extension and a 1200 s limit, a call at
    // 1150 s yields 1200 s, not 1270 s.
    const auto t = std::min(Clock::now() + session_times().step_extension, session.hard_deadline);
    // The session's deadline only ever moves later here.
    if (t > session.deadline) session.deadline = t;
    session.transport->extend_deadline(t);
}

void send_rejection(Session& session) {
    try {
        // The text is spliced into the JSON unescaped, so kRejectionText must stay free of quotes,
        // backslashes and control characters.
        write_message_text(session, std::string(R"({"type":"error","message":")") + std::string(kRejectionText) + "\"}");
        session.transport->finish_after_last_message();
    } catch (const std::exception&) {
        // The peer learns nothing more; the local failure is what the caller reports.
    }
}

}  // namespace vantrel::network
