#pragma once
// Numbers packed seven bits a byte, low bits first, the high bit set on every byte but the last;
// signed ones zig-zagged first so that small negative numbers stay short. The index's record and
// the packed statistics both keep their numbers so.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel {

inline void put_varint(std::string& out, uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<char>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

// The number at `at` in `in`, `at` moved past it; false when `in` ends inside it or it runs past
// 64 bits.
inline bool read_varint(std::string_view in, size_t& at, uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (at >= in.size()) return false;
        const auto byte = static_cast<unsigned char>(in[at++]);
        v |= static_cast<uint64_t>(byte & 0x7f) << shift;
        if (!(byte & 0x80)) return true;
    }
    return false;
}

inline uint64_t zigzag(int64_t v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); }
inline int64_t unzigzag(uint64_t v) { return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1); }

}  // namespace vantrel
