/*
 * Settles which of two revocations of one device the store keeps, and writes the winner to the
 * revocations table. The merge serialises the incoming record, reads the row under the id, and
 * writes only when there is none or the new record prevails. The comparison itself touches no
 * database, so the merge and the overload for signed records share it.
 */
#include "store/revocations.h"

#include <optional>
#include <string>

#include "crypto/signed.h"
#include "store/tables.h"

namespace vantrel::store {

bool revocation_prevails(const Revocation& candidate, std::string_view candidate_text, const Revocation& held,
                         std::string_view held_text) {
    // A candidate through 12 replaces one through 9 whatever their texts; two through 12 fall to
    // the text comparison, where identical texts give false.
    if (candidate.through_sequence != held.through_sequence) return candidate.through_sequence > held.through_sequence;
    return candidate_text < held_text;
}

bool revocation_prevails(const SignedRevocation& candidate, const SignedRevocation& held) {
    return revocation_prevails(candidate.body, crypto::write_signed_canonical(candidate), held.body,
                               crypto::write_signed_canonical(held));
}

bool merge_revocation(Connection& connection, std::string_view id, const SignedRevocation& revocation) {
    const std::string text = crypto::write_signed_canonical(revocation);
    std::optional<std::string> stored;
    {
        Statement existing = connection.prepare("SELECT json FROM revocations WHERE id=?");
        stored = read_existing_json(existing, id);
    }
    if (!stored) {
        execute_sql(connection, "INSERT INTO revocations(id,json) VALUES (?,?)", id, text);
        return true;
    }
    if (*stored == text) return false;
    // The stored row is compared as it is kept: the same text on every device that holds it.
    const SignedRevocation held = read_signed_revocation_json(*stored);
    if (!revocation_prevails(revocation.body, text, held.body, *stored)) return false;
    execute_sql(connection, "UPDATE revocations SET json=? WHERE id=?", text, id);
    return true;
}

}  // namespace vantrel::store
