#include "assets.h"

#include <brotli/decode.h>

#include <algorithm>

namespace vantrel::desktop {

std::optional<std::string> asset(std::string_view path) {
    const auto table = asset_table();
    const auto it =
        std::lower_bound(table.begin(), table.end(), path, [](const AssetEntry& e, std::string_view p) { return e.path < p; });
    if (it == table.end() || it->path != path) return std::nullopt;
    std::string out(it->unpacked_size, '\0');
    size_t out_size = out.size();
    // The decoder writes at most out_size bytes; a stream that does not unpack to exactly the
    // recorded size would be a broken build, served as nothing rather than as a torn file.
    const auto result = BrotliDecoderDecompress(it->size, it->data, &out_size, reinterpret_cast<uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || out_size != it->unpacked_size) return std::nullopt;
    return out;
}

}  // namespace vantrel::desktop
