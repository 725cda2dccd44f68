#include "crypto/sha256_stream.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "crypto/hash.h"

namespace vantrel::crypto {
namespace {

TEST(Sha256Stream, PiecesGiveTheDigestOfTheWhole) {
    // FIPS 180-2 vector, and a text crossing the sink's chunk size several times.
    Sha256Stream abc;
    abc.update("a");
    abc.update("");
    abc.update("bc");
    EXPECT_EQ(abc.finish_hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The stream starts over after a digest.
    abc.update("abc");
    EXPECT_EQ(abc.finish_hex(), sha256_hex("abc"));

    std::string whole;
    CanonicalDigestWriter sink;
    for (int i = 0; i < 50000; ++i) {
        const std::string piece = "{\"code\":\"SP-" + std::to_string(i) + "\"},";
        whole += piece;
        sink.text() += piece;
        sink.flush_if_full();
    }
    EXPECT_EQ(sink.finish_hex(), sha256_hex(whole));
    CanonicalDigestWriter empty;
    EXPECT_EQ(empty.finish_hex(), sha256_hex(""));
}

// The one-shot digest may take the processor's SHA instructions; it must equal libsodium's at
// every length around the block and padding edges and over odd starting addresses.
TEST(Sha256, EqualsLibsodiumAtEveryLengthAndPlace) {
    std::string bytes(5000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);
    for (size_t n : {255, 256, 257, 1023, 1086, 4095, 4096, 4990}) lengths.push_back(n);
    for (size_t n : lengths)
        for (size_t at : {0, 1, 3}) {
            const std::string_view piece(bytes.data() + at, n);
            Sha256 expected{};
            crypto_hash_sha256(expected.data(), reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
            ASSERT_EQ(sha256(piece), expected) << n << " at " << at;
        }
    EXPECT_EQ(sha256_hex(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
}  // namespace vantrel::crypto
