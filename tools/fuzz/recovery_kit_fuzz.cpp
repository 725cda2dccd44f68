// Fuzz target for recovery kit files: a file that reads must write a text that reads back the
// same, with the same header; a kit asking little of the derivation is opened with the seeds'
// passphrase (a wrong one or an altered file must fail cleanly, never crash).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "crypto/recovery_kit.h"
#include "base/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vantrel;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    crypto::Kit kit;
    try {
        kit = crypto::read_kit_json(bytes);
    } catch (const Error&) {
        return 0;
    }
    const std::string text = crypto::kit_file_text(kit);
    const crypto::Kit again = crypto::read_kit_json(text);
    if (crypto::kit_file_text(again) != text) std::abort();
    if (crypto::write_kit_header_json(again) != crypto::write_kit_header_json(kit)) std::abort();
    (void)crypto::kit_header_value(kit);
    // Derivations the fuzzer can afford thousands of times a second.
    const crypto::Kdf& kdf = kit.header.kdf;
    if (kdf.memory_kib <= 64 && kdf.iterations <= 2 && kdf.parallelism <= 2) {
        try {
            (void)crypto::open_recovery_kit(kit, "fuzzing passphrase");
        } catch (const Error&) {
        }
    }
    return 0;
}
