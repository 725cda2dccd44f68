#include "store/packed_text.h"

#include <zlib.h>

#include <cstdint>

#include "base/error.h"

namespace vantrel::store {

namespace {

// The first byte of a packed value names its dictionary, so that a later one can be added
// without rewriting the rows packed with this one. This dictionary must never change: it is the
// data file packing_dictionary.txt, the keys of the event and view texts and common values.
constexpr unsigned char kDictionaryOne = 1;
constexpr char kDictionaryBytes[] = {
#include "store/packing_dictionary.inc"
};
constexpr std::string_view kDictionary(kDictionaryBytes, sizeof kDictionaryBytes);

// A stored text is never near this; a length above it is a damaged value.
constexpr uint32_t kLargestText = 256u << 20;

constexpr size_t kHeader = 5;  // the dictionary byte, then the text's length (4 bytes, little end)

const Bytef* dictionary_bytes() { return reinterpret_cast<const Bytef*>(kDictionary.data()); }

}  // namespace

std::string_view packing_dictionary() { return kDictionary; }

namespace {

// Each thread keeps one stream of each kind and resets it for the next text: making a stream
// anew allocates and clears some 400 KB, which cost more than packing a contact's text. A reset
// stream given the dictionary again is in the state a new one is, so the bytes are the same.
struct Deflater {
    z_stream z{};
    bool made = false;
    ~Deflater() {
        if (made) deflateEnd(&z);
    }
    z_stream& ready() {
        if (!made) {
            if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
                throw Error("cannot pack a text");
            made = true;
        } else if (deflateReset(&z) != Z_OK) {
            throw Error("cannot pack a text");
        }
        if (deflateSetDictionary(&z, dictionary_bytes(), static_cast<uInt>(kDictionary.size())) != Z_OK)
            throw Error("cannot pack a text");
        return z;
    }
};

struct Inflater {
    z_stream z{};
    bool made = false;
    ~Inflater() {
        if (made) inflateEnd(&z);
    }
    z_stream& ready() {
        if (!made) {
            if (inflateInit2(&z, -15) != Z_OK) throw Error("cannot unpack a text");
            made = true;
        } else if (inflateReset(&z) != Z_OK) {
            throw Error("cannot unpack a text");
        }
        // Raw deflate takes its dictionary before the first byte.
        if (inflateSetDictionary(&z, dictionary_bytes(), static_cast<uInt>(kDictionary.size())) != Z_OK)
            throw Error("cannot unpack a text");
        return z;
    }
};

}  // namespace

std::string pack_text(std::string_view text) {
    if (text.size() > kLargestText) throw Error("stored text is too large");
    thread_local Deflater deflater;
    // The worst case deflateBound allows is some 15 % over the text, while a contact's text
    // packs to under half of it: deflating into the thread's own buffer and copying out the
    // bytes made keeps each packed value at its own size instead of the worst case's (which the
    // prepared rows hold until they are stored), and clears no buffer for every text.
    thread_local std::string scratch;
    z_stream& z = deflater.ready();
    const uLong bound = deflateBound(&z, static_cast<uLong>(text.size()));
    if (scratch.size() < bound) scratch.resize(bound);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(scratch.data());
    z.avail_out = static_cast<uInt>(bound);
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw Error("cannot pack a text");
    std::string out;
    out.reserve(kHeader + z.total_out);
    const auto size = static_cast<uint32_t>(text.size());
    out += static_cast<char>(kDictionaryOne);
    for (int i = 0; i < 4; ++i) out += static_cast<char>((size >> (8 * i)) & 0xff);
    out.append(scratch.data(), z.total_out);
    // A rare huge text leaves the thread no lasting buffer of its size.
    if (scratch.size() > (1u << 20)) std::string().swap(scratch);
    return out;
}

std::string unpack_text(std::string_view packed) {
    if (packed.size() < kHeader || static_cast<unsigned char>(packed[0]) != kDictionaryOne)
        throw Error("a stored text is damaged");
    uint32_t size = 0;
    for (int i = 0; i < 4; ++i) size |= static_cast<uint32_t>(static_cast<unsigned char>(packed[1 + i])) << (8 * i);
    if (size > kLargestText) throw Error("a stored text is damaged");
    thread_local Inflater inflater;
    z_stream& z = inflater.ready();
    std::string out(size, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data() + kHeader));
    z.avail_in = static_cast<uInt>(packed.size() - kHeader);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = size;
    const int status = inflate(&z, Z_FINISH);
    // The stream must end exactly at the stated length, with no byte left over.
    if (status != Z_STREAM_END || z.total_out != size || z.avail_in != 0) throw Error("a stored text is damaged");
    return out;
}

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

constexpr size_t kDigestBytes = 32;

}  // namespace

std::optional<std::string> pack_digest(std::string_view hex) {
    // Only the lowercase form the store writes: another text would not come back as it was.
    if (hex.size() != 2 * kDigestBytes) return std::nullopt;
    std::string out(kDigestBytes, '\0');
    for (size_t i = 0; i < kDigestBytes; ++i) {
        const int high = hex_digit(hex[2 * i]), low = hex_digit(hex[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out[i] = static_cast<char>(high * 16 + low);
    }
    return out;
}

std::string unpack_digest(std::string_view packed) {
    if (packed.size() != kDigestBytes) throw Error("a stored digest is damaged");
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(2 * kDigestBytes, '\0');
    for (size_t i = 0; i < kDigestBytes; ++i) {
        const auto byte = static_cast<unsigned char>(packed[i]);
        out[2 * i] = kDigits[byte >> 4];
        out[2 * i + 1] = kDigits[byte & 15];
    }
    return out;
}

namespace {

constexpr size_t kUuidBytes = 16;
constexpr size_t kUuidChars = 36;

bool dash_at(size_t at) { return at == 8 || at == 13 || at == 18 || at == 23; }

}  // namespace

std::optional<std::string> pack_uuid(std::string_view text) {
    // As with digests: a text in any other form would not come back as it was.
    if (text.size() != kUuidChars) return std::nullopt;
    std::string out;
    out.reserve(kUuidBytes);
    for (size_t at = 0; at < kUuidChars;) {
        if (dash_at(at)) {
            if (text[at] != '-') return std::nullopt;
            ++at;
            continue;
        }
        const int high = hex_digit(text[at]), low = hex_digit(text[at + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        at += 2;
    }
    return out;
}

std::string unpack_uuid(std::string_view packed) {
    if (packed.size() != kUuidBytes) throw Error("a stored id is damaged");
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(kUuidChars);
    for (size_t i = 0; i < kUuidBytes; ++i) {
        if (out.size() < kUuidChars && dash_at(out.size())) out += '-';
        const auto byte = static_cast<unsigned char>(packed[i]);
        out += kDigits[byte >> 4];
        out += kDigits[byte & 15];
    }
    return out;
}

}  // namespace vantrel::store
