/*
 * Keeps typed values as JSON text in id/json rows. A read fetches the row's text by id and hands
 * it to the reader for its type; a write turns the value into text and ends in one upsert. The
 * named pairs tie a key to its type, so both directions have to agree on the JSON form. An absent
 * row gives an empty optional, except in the two loaders, which throw. Nothing here opens a
 * transaction, so callers that need several rows to change together must hold one.
 */
#include "store/meta.h"

#include "base/error.h"
#include "json/writer.h"
#include "store/tables.h"

namespace vantrel::store {

namespace {

// On a conflict the existing row is updated in place; excluded is SQLite's name for the row the
// insert tried to add.
constexpr std::string_view kUpsert = "INSERT INTO meta(id,json) VALUES (?,?) ON CONFLICT(id) DO UPDATE SET json=excluded.json";

// Makes a reader for a row that holds one bare JSON value instead of a record. The rule is
// captured by copy, so the returned reader stays valid after this call ends.
template <class Rule>
auto value_reader(Rule rule) {
    return [rule](std::string_view text) { return json::parse_record_text(text, rule); };
}

}  // namespace

std::string reference_catalog_key(std::string_view catalog_id) {
    return std::string(meta_keys::reference_catalog_prefix) + std::string(catalog_id);
}

std::string award_result_key(std::string_view first, std::string_view second) {
    return std::string(meta_keys::award_result_prefix) + std::string(first) + ":" + std::string(second);
}

std::optional<std::string> get_json_text(Connection& connection, Table table, std::string_view id) {
    // SQL cannot bind a table name as a parameter, so it is joined into the text; it comes from
    // the Table enum, while the id is bound.
    Statement st = connection.prepare("SELECT json FROM " + std::string(table_name(table)) + " WHERE id=?");
    if (table == Table::events) {
        // The events are kept under their digests' 32 bytes.
        st.bind_digest(1, id);
        if (!st.step()) return std::nullopt;
        return st.stored_text(0);
    }
    // The events' and views' texts are stored packed, any other table's plain: both read alike.
    return read_existing_json(st, id, packed_table(table));
}

void put_meta(Connection& connection, std::string_view key, std::string_view json_text) {
    execute_sql(connection, kUpsert, key, json_text);
}

void put_meta(Connection& connection, std::string_view key, const json::Value& value) {
    // The cast picks the text overload above. The temporary string it views lives until the end of
    // the full expression, hence through the whole call.
    put_meta(connection, key, std::string_view(json::compact(value)));
}

int64_t delete_meta(Connection& connection, std::string_view key) {
    Statement st = connection.prepare("DELETE FROM meta WHERE id=?");
    st.bind_text(1, key);
    st.step();
    // The count belongs to the latest change on the connection, so it is read right after the
    // step, before another statement can replace it.
    return connection.changes();
}

// The identity's outer form is read by the crypto code, which calls read_device_json for the
// device part; put_identity splits the writing the same way, so the two must stay in step.
PublicIdentity parse_identity(std::string_view text) { return crypto::read_public_identity_json<Device>(text, read_device_json); }

std::optional<PublicIdentity> get_identity(Connection& connection) {
    return get_json(connection, Table::meta, meta_keys::identity, parse_identity);
}

// Only an absent row fails as missing metadata; a row that is present but refused fails with its
// reader's own error.
PublicIdentity load_identity(Connection& connection) {
    std::optional<PublicIdentity> identity = get_identity(connection);
    if (!identity) throw Error(std::string(kMissingMetadata));
    // The value inside the optional is not itself a local variable, so without the move it would
    // be copied.
    return std::move(*identity);
}

void put_identity(Connection& connection, const PublicIdentity& identity) {
    put_meta(connection, meta_keys::identity,
             crypto::write_public_identity_json(identity, [](const Device& d) { return to_value(d); }));
}

std::optional<Context> get_context(Connection& connection) {
    // Passing a record instead of a function selects the get_json overload that parses the text by
    // that record.
    return get_json(connection, Table::meta, meta_keys::context, context_record());
}

Context load_context(Connection& connection) {
    std::optional<Context> context = get_context(connection);
    if (!context) throw Error(std::string(kMissingMetadata));
    return std::move(*context);
}

void put_context(Connection& connection, const Context& context) { put_meta(connection, meta_keys::context, to_value(context)); }

bool has_context(Connection& connection) {
    // EXISTS gives one row holding 0 or 1, so the answer is in the column and not in whether a row
    // came back. The literal must stay equal to meta_keys::context. The JSON is not parsed, which
    // is why an unreadable context still counts.
    Statement st = connection.prepare("SELECT EXISTS(SELECT 1 FROM meta WHERE id='context')");
    return st.step() && st.integer(0) != 0;
}

std::optional<Uuid> get_views_version(Connection& connection) {
    return get_json(connection, Table::meta, meta_keys::views_version, value_reader(json::rule::uuid()));
}

void put_views_version(Connection& connection, const Uuid& version) {
    // Stored as a JSON string, quotes included, which is the form the uuid rule reads back.
    put_meta(connection, meta_keys::views_version, json::Value::string(version.str()));
}

std::optional<int64_t> get_views_changed(Connection& connection) {
    return get_json(connection, Table::meta, meta_keys::views_changed, value_reader(json::rule::i64()));
}

void put_views_changed(Connection& connection, int64_t changed) {
    put_meta(connection, meta_keys::views_changed, json::Value::from_i64(changed));
}

std::optional<std::string> get_meta_text(Connection& connection, std::string_view key) {
    // The row must hold a JSON string; the reader returns its content without the quotes and
    // escapes.
    return get_json(connection, Table::meta, key, value_reader(json::rule::text()));
}

void put_meta_text(Connection& connection, std::string_view key, std::string_view text) {
    put_meta(connection, key, json::Value::string(std::string(text)));
}

// There are three outcomes: no row, a stored false and a stored true. Testing the optional itself
// only tells whether a row exists, not which value it holds.
std::optional<bool> get_programs_in_logbook(Connection& connection) {
    return get_json(connection, Table::meta, meta_keys::programs_in_logbook, value_reader(json::rule::boolean()));
}

void put_programs_in_logbook(Connection& connection, bool moved) {
    put_meta(connection, meta_keys::programs_in_logbook, json::Value::from_bool(moved));
}

std::optional<RigSettings> get_rig_settings(Connection& connection) {
    return get_json(connection, Table::meta, meta_keys::rig, parse_rig_settings);
}

void put_rig_settings(Connection& connection, const RigSettings& settings) {
    put_meta(connection, meta_keys::rig, to_value(settings));
}

std::optional<std::map<std::string, qrz::Account>> get_qrz_accounts(Connection& connection) {
    return get_json(connection, Table::meta, meta_keys::qrz_accounts, parse_qrz_accounts);
}

void put_qrz_accounts(Connection& connection, const std::map<std::string, qrz::Account>& accounts) {
    // The writer already returns finished JSON text, so the cast sends it to the text overload and
    // it is stored as it is, not wrapped as a JSON string.
    put_meta(connection, meta_keys::qrz_accounts, std::string_view(write_qrz_accounts(accounts)));
}

std::optional<std::map<std::string, eqsl::Account>> get_eqsl_accounts(Connection& connection) {
    return get_json(connection, Table::meta, meta_keys::eqsl_accounts, parse_eqsl_accounts);
}

void put_eqsl_accounts(Connection& connection, const std::map<std::string, eqsl::Account>& accounts) {
    put_meta(connection, meta_keys::eqsl_accounts, std::string_view(write_eqsl_accounts(accounts)));
}

std::optional<std::map<Uuid, qrz::Receipt>> get_qrz_receipts(Connection& connection) {
    return get_json(connection, Table::meta, meta_keys::qrz_receipts, parse_qrz_receipts);
}

void put_qrz_receipts(Connection& connection, const std::map<Uuid, qrz::Receipt>& receipts) {
    // Going through the text form makes this write renew the receipts version as well.
    put_qrz_receipts_text(connection, write_qrz_receipts(receipts));
}

// Two upserts, so a caller that wants other connections to see the receipts and their version
// change together must hold a transaction. The version is a fresh random id, not a counter: no
// earlier value is read, and writing identical text still gives a new version.
void put_qrz_receipts_text(Connection& connection, std::string_view text) {
    put_meta(connection, meta_keys::qrz_receipts, text);
    put_meta(connection, meta_keys::qrz_receipts_version, json::Value::string(Uuid::random_v4().str()));
}

std::optional<Uuid> get_qrz_receipts_version(Connection& connection) {
    return get_json(connection, Table::meta, meta_keys::qrz_receipts_version, value_reader(json::rule::uuid()));
}

std::optional<SignedGrant> get_grant(Connection& connection, const Uuid& device) {
    // Grants are looked up under the device id's text, the same form under which enroll_peer and
    // save_join store them.
    return get_json(connection, Table::grants, device.str(), read_signed_grant_json);
}

std::optional<SignedRevocation> get_revocation(Connection& connection, const Uuid& device) {
    return get_json(connection, Table::revocations, device.str(), read_signed_revocation_json);
}

std::optional<SignedEvent> get_event(Connection& connection, std::string_view digest) {
    // The digest takes the events branch of get_json_text, where it is bound as bytes; the readers
    // beside this one look up by the text of a Uuid.
    return get_json(connection, Table::events, digest, read_signed_event_json);
}

std::optional<QsoView> get_view_row(Connection& connection, const Uuid& contact) {
    // View texts are stored packed; get_json_text passes that on to the read, so the parser here
    // gets plain JSON.
    return get_json(connection, Table::views, contact.str(), parse_qso_view);
}

}  // namespace vantrel::store
