#pragma once
// An encrypted peer session: the Noise XX handshake with the prologue "vantrel/mesh/11" over a
// `Transport`, then messages as encrypted frames (a 4-byte big-endian size, then chunks of at
// most 60,000 bytes). After the handshake a session has a step deadline (30 s, moved by
// `extend_session_deadline` to at most 120 s ahead) and a hard deadline 1200 s after it.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "network/noise.h"
#include "network/peer_build.h"
#include "network/transport.h"

namespace vantrel::network {

inline constexpr std::string_view kPrologue = "vantrel/mesh/11";
inline constexpr size_t kMaxMessageText = 8'388'608;
inline constexpr size_t kMaxChunk = 60'000;
// The one text a responder ever tells a peer it refuses.
inline constexpr std::string_view kRejectionText = "request rejected; check peer authorization, protocol and event history";

struct Session {
    std::string peer_key;  // 64 lowercase hex digits
    Key32 handshake_hash{};
    Clock::time_point deadline;
    Clock::time_point hard_deadline;
    CipherState send;
    CipherState receive;
    std::unique_ptr<Transport> transport;
    // What the other device's handshake told of its build; none from a build before hellos.
    std::optional<PeerBuild> peer_build;
};

// "handshake could not be read; ..." with the Noise failure as its cause.
std::string handshake_failure_text();
// The bilingual different-device message in the language in force.
std::string different_device_text();

// Both sides put this process's hello (network/peer_build.h) in the payload of the handshake
// message they write after the first one, and read the other's from theirs.
// Dials side. `expected_key` (lowercase hex, compared as text) is checked before message 3 is
// sent; none for code pairing. The transport is dropped (closed) on failure. `prologue` is
// only ever changed by tests.
Session noise_initiate(std::unique_ptr<Transport> transport, std::string_view secret_hex,
                       std::optional<std::string_view> expected_key, std::string_view prologue = kPrologue);
// Accepting side's handshake (messages 1 to 3); who the peer may be is decided afterwards.
Session noise_accept(std::unique_ptr<Transport> transport, std::string_view secret_hex, std::string_view prologue = kPrologue);

void send_encrypted_frame(Session& session, std::span<const uint8_t> plaintext);
Bytes receive_encrypted_frame(Session& session);

// The message layer under the catalogue: whole message texts, at most 8,388,608 bytes.
void write_message_text(Session& session, std::string_view text);
// The buffer grows with the chunks that arrive; the announced size is only a limit, so a peer
// that announces 8 MiB and stalls holds no more than it has sent.
std::string read_message_text(Session& session);

void extend_session_deadline(Session& session);

// The responder's refusal: one `Error` message with the fixed text; its own failure is ignored.
void send_rejection(Session& session);

}  // namespace vantrel::network
