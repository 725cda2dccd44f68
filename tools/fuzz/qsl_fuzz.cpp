// Fuzz target for confirmation (.qsl) files: whatever reads as a file must write a text that
// reads back and writes again unchanged; a single claim envelope read on its own must keep its digest
// through its canonical text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "claim/records.h"
#include "base/error.h"
#include "qsl_file/qsl_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vantrel;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const qsl_file::File file = qsl_file::read_qsl_file(text);
        const std::string written = qsl_file::file_text(file);
        if (qsl_file::file_text(qsl_file::read_qsl_file(written)) != written) std::abort();
    } catch (const Error&) {
    }
    try {
        const claim::ClaimEnvelope envelope = claim::parse_claim_envelope(text);
        const std::string canonical = claim::canonical_text(envelope);
        if (!(claim::parse_claim_envelope(canonical) == envelope)) std::abort();
        if (claim::claim_digest(claim::parse_claim_envelope(canonical)) != claim::claim_digest(envelope)) std::abort();
        try {
            claim::verify_claim_envelope(envelope);
        } catch (const Error&) {
        }
    } catch (const Error&) {
    }
    return 0;
}
