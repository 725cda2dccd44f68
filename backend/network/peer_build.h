#pragma once
// What a device tells the other one of its build, in the payloads of the handshake's second
// (answering side) and third (dialling side) messages: the program's version and the version of
// the rules by which it counts a logbook's state (which events count, the views, the state
// hash). Devices whose rules differ agree on the records and never on the hash, and only an
// update mends that; with the two versions each side can say so instead of asking for a retry.
//
// Builds before this one sent empty payloads and ignore what a payload holds, so the hello costs
// them nothing; a device that receives no hello knows the other one is such an older build.
// The hello is JSON ({"vantrel":"0.38.0","rules":3}); members a reader does not know are
// skipped, so later builds may tell more.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::network {

// Raise it with every change to how a logbook's state is counted.
inline constexpr uint32_t kStateRules = 4;
// The rules of every build that sent no hello.
inline constexpr uint32_t kRulesBeforeHello = 1;
// A hello longer than this is not read.
inline constexpr size_t kMaxHelloBytes = 1024;

// At most 32 printable ASCII characters, no blank.
bool valid_build_version(std::string_view text);

struct PeerBuild {
    std::string version;  // as the other build tells it (valid_build_version)
    uint32_t rules = 0;
    bool operator==(const PeerBuild&) const = default;
};

// The hello this process sends; none sends an empty payload, as the builds before hellos did.
std::optional<PeerBuild> own_build();
// Makes this process speak as another build (the request runner's test setting); none speaks as
// a build from before hellos.
void speak_as_build(std::optional<PeerBuild> build);

std::vector<uint8_t> encode_hello(const std::optional<PeerBuild>& build);
// None for an empty payload and for any payload that is no readable hello: a build that sent it
// is treated as one from before hellos.
std::optional<PeerBuild> decode_hello(std::span<const uint8_t> payload);

// The rules the other build counts by: its hello's, or those of the builds before hellos.
uint32_t peer_rules(const std::optional<PeerBuild>& peer);

// The failure told when the two devices' hashes differ because their builds count the state by
// different rules, in the interface language: the other build's version, older or newer.
std::string other_build_text(const std::optional<PeerBuild>& peer);

}  // namespace vantrel::network
