#pragma once
// SHA-256 fed piece by piece, for digests over texts too large to build whole (the canonical
// text of every contact view of a log).
#include <string>
#include <string_view>

#include <sodium.h>

#include "crypto/hash.h"

namespace vantrel::crypto {

class Sha256Stream {
public:
    Sha256Stream();
    void update(std::string_view bytes);
    // The digest of everything fed; the stream starts over afterwards.
    Sha256 finish();
    std::string finish_hex();

private:
    crypto_hash_sha256_state state_;
};

// A text buffer that hands its bytes to the digest whenever it grows past a few kilobytes, so
// a writer can append to `text()` as it would to a string and memory stays bounded.
class CanonicalDigestWriter {
public:
    std::string& text() { return buffer_; }
    // Call after appending; feeds the buffer when it is large enough.
    void flush_if_full() {
        if (buffer_.size() >= kChunk) flush();
    }
    std::string finish_hex() {
        flush();
        return digest_.finish_hex();
    }

private:
    static constexpr size_t kChunk = 64 * 1024;
    void flush() {
        digest_.update(buffer_);
        buffer_.clear();
    }
    std::string buffer_;
    Sha256Stream digest_;
};

}  // namespace vantrel::crypto
