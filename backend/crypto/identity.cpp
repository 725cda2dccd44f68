/*
 * Turns a device's secrets into the JSON bytes of one credential-store entry and back. Writing
 * builds the text piece by piece in a SecretBuffer, with each secret passing through a scratch
 * string that is wiped afterwards. Reading goes through the general JSON parser, whose value tree
 * holds the secrets as ordinary strings until wipe_value has overwritten them.
 */
#include "crypto/identity.h"

#include <sodium.h>

#include "base/error.h"
#include "json/reader.h"
#include "json/writer.h"

namespace vantrel::crypto {

void wipe_string(std::string& text) {
    // data() spans the whole capacity, the short-string buffer included.
    sodium_memzero(text.data(), text.capacity());
    // Clearing alone would set the length to zero and leave the old characters in the allocation,
    // hence the overwrite first.
    text.clear();
}

void wipe_value(json::Value& value) {
    wipe_string(value.str);
    for (json::Value& item : value.items) wipe_value(item);
    for (json::Member& m : value.members) {
        wipe_string(m.key);
        wipe_value(m.value);
    }
}

void append_secret_json_string(SecretBuffer& out, std::string_view text) {
    // Reserved for the worst case (every byte a \u00XX escape), so the string never moves.
    std::string quoted;
    // A 64-character secret reserves 64 * 6 + 2 = 386 bytes, the 2 being the quotes.
    quoted.reserve(text.size() * 6 + 2);
    try {
        json::append_quoted(quoted, text);
    } catch (...) {
        // A text refused part way has left its first bytes in the buffer.
        wipe_string(quoted);
        throw;
    }
    out.append(quoted);
    wipe_string(quoted);
}

SecretBuffer write_identity_secrets_json(const IdentitySecrets& secrets) {
    SecretBuffer out;
    const size_t authority = secrets.authority_secret ? secrets.authority_secret->size() : 4;
    // The 72 covers 59 bytes of member names and punctuation plus 6 quotes round three strings.
    // The 4 counted for an absent authority key is the length of null.
    out.reserve(6 * (secrets.signing_secret.size() + secrets.transport_secret.size() + authority) + 72);
    out.append("{\"signing_secret\":");
    append_secret_json_string(out, secrets.signing_secret.view());
    out.append(",\"transport_secret\":");
    append_secret_json_string(out, secrets.transport_secret.view());
    out.append(",\"authority_secret\":");
    if (secrets.authority_secret) append_secret_json_string(out, secrets.authority_secret->view());
    else out.append("null");
    out.append("}");
    return out;
}

namespace {

const json::Record<IdentitySecrets>& identity_secrets_record() {
    using json::Presence;
    static const json::Record<IdentitySecrets> record{
        "IdentitySecrets",
        {
            json::field("signing_secret", &IdentitySecrets::signing_secret, secret_text_rule()),
            json::field("transport_secret", &IdentitySecrets::transport_secret, secret_text_rule()),
            json::field("authority_secret", &IdentitySecrets::authority_secret, json::rule::optional(secret_text_rule()),
                        Presence::Absent, Presence::Required),
        },
    };
    return record;
}

}  // namespace

IdentitySecrets read_identity_secrets_json(std::string_view bytes) {
    json::Document doc = json::parse(bytes);
    try {
        json::Decoder d(doc);
        IdentitySecrets secrets = json::read_record(d, doc.root, identity_secrets_record());
        // An error thrown while the record is read comes before a syntax error noted in the
        // document, and that before text after the value.
        if (doc.error) throw Error(doc.error->text(bytes));
        if (doc.trailing) throw Error(doc.trailing->text(bytes));
        wipe_value(doc.root);
        return secrets;
    } catch (...) {
        wipe_value(doc.root);
        throw;
    }
}

}  // namespace vantrel::crypto
