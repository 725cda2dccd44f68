#pragma once
// SHA-256 over a text that is written piece by piece, so a digest over a large document never
// needs the whole text in memory.
#include <string>
#include <string_view>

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
    alignas(16) unsigned char state_[128];
};

// A text writer that feeds its output to a Sha256Stream in chunks: writers append to `out()`
// and call `flush_if_full()` between records; `finish_hex()` hashes the rest.
class Sha256TextSink {
public:
    static constexpr size_t kChunk = 64 * 1024;

    std::string& out() { return buffer_; }
    void flush_if_full() {
        if (buffer_.size() >= kChunk) flush();
    }
    void flush() {
        stream_.update(buffer_);
        buffer_.clear();
    }
    std::string finish_hex() {
        flush();
        return stream_.finish_hex();
    }

private:
    Sha256Stream stream_;
    std::string buffer_;
};

}  // namespace vantrel::crypto
