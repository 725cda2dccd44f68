// Fuzz target for what a peer sends in a session: the bytes of a stream cut into frames, the
// first frame read as the peer's first handshake message by a responder, and every frame
// decoded as a session message, which must encode to a text that decodes to the same message.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "network/messages.h"
#include "network/noise.h"
#include "network/transport.h"

namespace {

using namespace vantrel;

// The fuzz input as the stream a peer wrote.
class Replayed final : public network::Transport {
public:
    explicit Replayed(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    size_t read(uint8_t* buffer, size_t size) override {
        const size_t n = std::min(size, bytes_.size() - at_);
        std::copy_n(bytes_.data() + at_, n, buffer);
        at_ += n;
        return n;
    }
    size_t write(const uint8_t*, size_t size) override { return size; }
    void extend_deadline(network::Clock::time_point) override {}

private:
    std::span<const uint8_t> bytes_;
    size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Replayed stream({data, size});
    for (int frame = 0;; ++frame) {
        network::Bytes payload;
        try {
            payload = network::read_frame(stream);
        } catch (const Error&) {
            return 0;
        }
        if (frame == 0) {
            static const std::array<uint8_t, 32> secret{1, 2, 3, 4, 5, 6, 7, 8};
            static const std::string_view prologue = "vantrel/mesh/11";
            try {
                network::HandshakeState responder(false, secret,
                                                  {reinterpret_cast<const uint8_t*>(prologue.data()), prologue.size()});
                (void)responder.read_message(payload);
                (void)responder.write_message({});
            } catch (const Error&) {
            }
        }
        const std::string_view body(reinterpret_cast<const char*>(payload.data()), payload.size());
        try {
            const network::Message message = network::decode_message(body);
            const std::string encoded = network::encode_message(message);
            if (network::encode_message(network::decode_message(encoded)) != encoded) std::abort();
        } catch (const Error&) {
        }
    }
}
