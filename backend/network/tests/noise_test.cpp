// Known answers from the published cacophony vectors (Debian golang-github-flynn-noise-dev).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "crypto/hex.h"
#include "base/error.h"
#include "network/noise.h"

namespace vantrel::network {
namespace {

// Runs both ends of a Noise XX handshake in memory and compares what they write with the vectors
// at this path. The first test replays each parsed block through a writer and a reader, then
// through the ciphers that split returns. The second test needs no vectors: it feeds in damaged or
// unusable messages and expects Error.
constexpr const char* kVectors = "/usr/share/gocode/src/github.com/flynn/noise/vectors.txt";

using Block = std::map<std::string, std::string>;

// A handshake line opens a new block and later lines fill it, so lines before the first one are
// dropped. The handshake line is stored too, which is why at() in the filter cannot throw.
std::vector<Block> xx_blocks() {
    std::ifstream in(kVectors);
    std::vector<Block> blocks;
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "handshake") blocks.push_back({});
        if (!blocks.empty()) blocks.back()[key] = value;
    }
    std::erase_if(blocks, [](const Block& b) { return b.at("handshake") != "Noise_XX_25519_ChaChaPoly_BLAKE2s"; });
    return blocks;
}

// Bytes the hex does not supply stay zero; the hex must not decode to more bytes than the key
// holds.
Key32 key(const std::string& hex) {
    Key32 k{};
    const auto bytes = crypto::decode_hex(hex);
    std::copy(bytes.begin(), bytes.end(), k.begin());
    return k;
}

TEST(NoiseVectors, XxBlake2sComesOutByteForByte) {
    const auto blocks = xx_blocks();
    // Without this check a missing file would give no blocks, and the loop below would pass
    // without testing anything.
    ASSERT_GE(blocks.size(), 2u) << "install golang-github-flynn-noise-dev";
    for (const Block& b : blocks) {
        const auto prologue = b.count("prologue") ? crypto::decode_hex(b.at("prologue")) : std::vector<uint8_t>();
        const Key32 is = key(b.at("init_static")), rs = key(b.at("resp_static"));
        // Fixed ephemeral keys take the randomness out of the handshake, so its messages can be
        // compared byte for byte.
        HandshakeState init(true, is, prologue, key(b.at("gen_init_ephemeral")));
        HandshakeState resp(false, rs, prologue, key(b.at("gen_resp_ephemeral")));
        CipherState c1, c2, r1, r2;
        for (int i = 0; b.count("msg_" + std::to_string(i) + "_payload"); ++i) {
            const auto payload = crypto::decode_hex(b.at("msg_" + std::to_string(i) + "_payload"));
            const std::string expected = b.at("msg_" + std::to_string(i) + "_ciphertext");
            if (i < 3) {
                HandshakeState& writer = i % 2 == 0 ? init : resp;
                HandshakeState& reader = i % 2 == 0 ? resp : init;
                const Bytes message = writer.write_message(payload);
                ASSERT_EQ(crypto::to_hex(message), expected) << "message " << i;
                EXPECT_EQ(reader.read_message(message), payload);
                if (i == 2) {
                    std::tie(c1, c2) = init.split();
                    std::tie(r1, r2) = resp.split();
                    EXPECT_EQ(init.handshake_hash(), resp.handshake_hash());
                    EXPECT_EQ(*init.remote_static(), x25519_public(rs));
                    EXPECT_EQ(*resp.remote_static(), x25519_public(is));
                }
            } else {
                // After split, c1 pairs with r1 and r2 with c2. Message 3 is sealed by the
                // initiator's c1, message 4 by the responder's r2.
                CipherState& enc = (i - 3) % 2 == 0 ? c1 : r2;
                CipherState& dec = (i - 3) % 2 == 0 ? r1 : c2;
                const Bytes ct = enc.encrypt_with_ad({}, payload);
                ASSERT_EQ(crypto::to_hex(ct), expected) << "transport message " << i;
                EXPECT_EQ(dec.decrypt_with_ad({}, ct), payload);
            }
        }
    }
}

TEST(NoiseHandshake, RefusesTamperingAndLowOrderKeys) {
    Key32 a{}, b{};
    a[0] = 1;
    b[0] = 2;
    {
        HandshakeState init(true, a, {}), resp(false, b, {});
        resp.read_message(init.write_message({}));
        Bytes m2 = resp.write_message({});
        // Message 2 starts with a 32-byte ephemeral key, followed by 48 bytes of sealed static
        // key, so byte 40 falls in the latter.
        m2[40] ^= 1;  // inside the encrypted static key
        EXPECT_THROW(init.read_message(m2), Error);
        EXPECT_THROW(init.write_message({}), Error);  // a failed handshake stays failed
    }
    {
        HandshakeState resp(false, b, {});
        const Bytes zero(32, 0);  // an all-zero ephemeral gives an all-zero exchange
        // Reading succeeds because message 1 of XX involves no key exchange; the first one happens
        // while message 2 is written.
        resp.read_message(zero);
        EXPECT_THROW(resp.write_message({}), Error);
    }
    {
        HandshakeState resp(false, b, {});
        EXPECT_THROW(resp.read_message(Bytes(31, 7)), Error);
    }
}

}  // namespace
}  // namespace vantrel::network
