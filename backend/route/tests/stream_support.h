#pragma once
// What the route tests send and read on their sessions. An accepted stream is handed on only once
// its first frame has come whole, so each session opens with one.
#include <string>
#include <string_view>

#include "network/transport.h"

namespace vantrel::route {

inline std::string framed(std::string_view payload) {
    const size_t n = payload.size();
    return std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)} + std::string(payload);
}

inline const std::string kPing = framed("ping");

inline void send_text(network::Transport& t, const std::string& text) {
    network::write_all(t, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

inline std::string read_some(network::Transport& t, size_t n) {
    std::string out(n, '\0');
    network::read_exact(t, reinterpret_cast<uint8_t*>(out.data()), n);
    return out;
}

}  // namespace vantrel::route
