/*
 * Writes the canonical text of a signed envelope and puts JSON object members in key order. The
 * string-returning form only wraps the appending one, so both give the same bytes; the body goes
 * in as it stands and must already be canonical.
 */
#include "crypto/signed.h"

#include <algorithm>

namespace vantrel::crypto {

std::string envelope_canonical_text(std::string_view canonical_body, std::string_view signature, std::string_view signer) {
    std::string out;
    append_envelope_canonical_text(out, canonical_body, signature, signer);
    return out;
}

void append_envelope_canonical_text(std::string& out, std::string_view canonical_body, std::string_view signature,
                                    std::string_view signer) {
    // The fixed text takes 36 bytes: 8 + 13 + 10 + 1 for the pieces and 4 for quotes, so one
    // allocation serves unless quoting lengthens a string.
    out.reserve(out.size() + 8 + canonical_body.size() + 14 + signature.size() + 12 + signer.size() + 2);
    out += "{\"body\":";
    out += canonical_body;
    out += ",\"signature\":";
    json::append_quoted(out, signature);
    out += ",\"signer\":";
    json::append_quoted(out, signer);
    out += "}";
}

namespace detail {

void sort_members(json::Value& value) {
    for (json::Value& item : value.items) sort_members(item);
    for (json::Member& m : value.members) sort_members(m.value);
    // std::string compares as unsigned bytes; stable so a repeated key keeps its order.
    std::stable_sort(value.members.begin(), value.members.end(),
                     [](const json::Member& a, const json::Member& b) { return a.key < b.key; });
}

}  // namespace detail
}  // namespace vantrel::crypto
