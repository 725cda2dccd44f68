#include "crypto/sha256_stream.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace vantrel::crypto
