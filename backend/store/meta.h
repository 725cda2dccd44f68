#pragma once
// The logbook's key/value table `meta`: read, write and delete one key, the same by-id read of
// the other id/json tables, the catalogue of keys, and the named readers and writers of the
// values whose types live in the store.
//
// Every operation works on the connection it is given, inside the caller's transaction when
// there is one. Keys and ids are always bound as parameters; tables come from `Table`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <map>

#include "crypto/identity.h"
#include "json/decode.h"
#include "base/uuid.h"
#include "json/value.h"
#include "store/collection.h"
#include "store/event.h"
#include "store/schema.h"
#include "store/service_records.h"
#include "store/sqlite.h"
#include "store/view.h"

namespace vantrel::store {

// Every key the program keeps in `meta`. Values are compact JSON.
namespace meta_keys {
inline constexpr std::string_view identity = "identity";
inline constexpr std::string_view context = "context";
inline constexpr std::string_view views_version = "views_version";
inline constexpr std::string_view views_changed = "views_changed";
inline constexpr std::string_view sync_preferences = "sync_preferences";
inline constexpr std::string_view rig = "rig";
inline constexpr std::string_view wsjtx = "wsjtx";
inline constexpr std::string_view relay = "relay";
inline constexpr std::string_view logbook_name = "logbook_name";  // written by earlier versions only
inline constexpr std::string_view update_check = "update_check";  // written by earlier versions only
inline constexpr std::string_view hidden_devices = "hidden_devices";
inline constexpr std::string_view lookup_accounts = "lookup_accounts";
inline constexpr std::string_view lookup_account = "lookup_account";  // the earlier single account
inline constexpr std::string_view lookup_cache_prefix = "lookup_cache/";
inline constexpr std::string_view qrz_accounts = "qrz_logbook_accounts_v1";
inline constexpr std::string_view qrz_receipts = "qrz_logbook_receipts_v1";
// A new random id each time the receipts row is written, so readers notice a change without
// reading the row (which holds a receipt per contact) again.
inline constexpr std::string_view qrz_receipts_version = "qrz_receipts_version";
inline constexpr std::string_view eqsl_accounts = "eqsl_accounts_v1";
inline constexpr std::string_view lotw_accounts = "lotw_accounts_v1";
inline constexpr std::string_view lotw_upload = "lotw_upload_v1";
inline constexpr std::string_view reference_catalogs_v1 = "local_reference_catalogs_v1";
inline constexpr std::string_view reference_catalogs = "local_reference_catalogs_v2";
inline constexpr std::string_view reference_catalog_prefix = "local_reference_catalog_v2:";
inline constexpr std::string_view local_programs = "local_award_programs_v1";
inline constexpr std::string_view programs_in_logbook = "award_programs_in_logbook_v1";
inline constexpr std::string_view program_author_key = "program_author_key";
inline constexpr std::string_view award_result_prefix = "award_result:";
inline constexpr std::string_view export_preview = "export_preview";
// The USERDEF declarations of imported ADIF headers, written back by the ADIF export.
inline constexpr std::string_view adif_userdefs = "adif_userdefs_v1";
inline constexpr std::string_view operating = "operating";
inline constexpr std::string_view active_activity = "active_activity";
inline constexpr std::string_view preset_serials = "preset_serials";
// The contacts waiting beside the entry, refused by the log or parked, until the operator takes them.
inline constexpr std::string_view unsaved_contacts = "unsaved_contacts_v1";
// The rule by which the stored nodes' validity was derived (a JSON number; absent: the first).
inline constexpr std::string_view validity_rule = "validity_rule";
// How far the packing of a version 10 log's event texts got: the last rowid packed.
inline constexpr std::string_view packed_events_through = "packed_events_through";
// The same for the packing of a version 11 log's view texts and digests.
inline constexpr std::string_view packed_views_through = "packed_views_through";
// The same for a version 12 log's event ids, and then its nodes' digests, put into their 32 bytes.
inline constexpr std::string_view binary_events_through = "binary_events_through";
inline constexpr std::string_view binary_nodes_through = "binary_nodes_through";
// The same for a version 13 log's nodes' device, contact and event ids put into their 16 bytes.
inline constexpr std::string_view binary_node_ids_through = "binary_node_ids_through";
// Set with the version the migration's last step reaches and taken away once the file was
// compacted after it, so that a kill during that compaction leaves it for the next opening.
inline constexpr std::string_view compaction_due = "compaction_due";
}  // namespace meta_keys

// "local_reference_catalog_v2:" + catalog id.
std::string reference_catalog_key(std::string_view catalog_id);
// "award_result:" + first + ":" + second.
std::string award_result_key(std::string_view first, std::string_view second);

inline constexpr std::string_view kMissingMetadata = "missing metadata";

// ---- Generic operations --------------------------------------------------------------------

// The `json` text of the row with this id, or none.
std::optional<std::string> get_json_text(Connection& connection, Table table, std::string_view id);

// The row's value read by `reader(std::string_view) -> T` from its whole text, or none when no
// row has the id. A text the reader refuses fails with the reader's message.
template <class Reader>
auto get_json(Connection& connection, Table table, std::string_view id, Reader&& reader)
    -> std::optional<std::decay_t<std::invoke_result_t<Reader&, std::string_view>>> {
    std::optional<std::string> text = get_json_text(connection, table, id);
    if (!text) return std::nullopt;
    return reader(std::string_view(*text));
}
template <class T>
std::optional<T> get_json(Connection& connection, Table table, std::string_view id, const json::Record<T>& record) {
    return get_json(connection, table, id, [&](std::string_view text) { return json::parse_record_text(text, record); });
}

// Upsert of one key; afterwards the key holds exactly `json_text`.
void put_meta(Connection& connection, std::string_view key, std::string_view json_text);
// The value written in its compact form.
void put_meta(Connection& connection, std::string_view key, const json::Value& value);
// Rows deleted: 0 or 1. An absent key is no error.
int64_t delete_meta(Connection& connection, std::string_view key);

// ---- Named readers and writers -------------------------------------------------------------

// This device's public identity, the value of "identity".
using PublicIdentity = crypto::PublicIdentityOf<Device>;

// "identity": none when absent.
std::optional<PublicIdentity> get_identity(Connection& connection);
// The same, with an absent row failing as "missing metadata".
// The identity from its stored text.
PublicIdentity parse_identity(std::string_view text);
PublicIdentity load_identity(Connection& connection);
void put_identity(Connection& connection, const PublicIdentity& identity);

// "context": none when absent; a row its reader refuses fails with the reader's error.
std::optional<Context> get_context(Connection& connection);
// The same, with an absent row failing as "missing metadata".
Context load_context(Connection& connection);
void put_context(Connection& connection, const Context& context);
// Whether this logbook has joined a collection (a "context" row exists, readable or not).
bool has_context(Connection& connection);

std::optional<Uuid> get_views_version(Connection& connection);
void put_views_version(Connection& connection, const Uuid& version);
// Absent counts as 0 for the caller.
std::optional<int64_t> get_views_changed(Connection& connection);
void put_views_changed(Connection& connection, int64_t changed);

// A key whose value is a JSON string ("relay", "logbook_name").
std::optional<std::string> get_meta_text(Connection& connection, std::string_view key);
void put_meta_text(Connection& connection, std::string_view key, std::string_view text);

std::optional<bool> get_programs_in_logbook(Connection& connection);
void put_programs_in_logbook(Connection& connection, bool moved);

// Absent: the default settings for the caller.
std::optional<RigSettings> get_rig_settings(Connection& connection);
void put_rig_settings(Connection& connection, const RigSettings& settings);
// Absent: no accounts, no receipts.
std::optional<std::map<std::string, qrz::Account>> get_qrz_accounts(Connection& connection);
void put_qrz_accounts(Connection& connection, const std::map<std::string, qrz::Account>& accounts);
std::optional<std::map<Uuid, qrz::Receipt>> get_qrz_receipts(Connection& connection);
void put_qrz_receipts(Connection& connection, const std::map<Uuid, qrz::Receipt>& receipts);
// Writes the receipts row's text as it stands, with a new receipts version.
void put_qrz_receipts_text(Connection& connection, std::string_view text);
// None for a row written before the version was kept.
std::optional<Uuid> get_qrz_receipts_version(Connection& connection);
std::optional<std::map<std::string, eqsl::Account>> get_eqsl_accounts(Connection& connection);
void put_eqsl_accounts(Connection& connection, const std::map<std::string, eqsl::Account>& accounts);

// Reads of the other tables by id.
std::optional<SignedGrant> get_grant(Connection& connection, const Uuid& device);
std::optional<SignedRevocation> get_revocation(Connection& connection, const Uuid& device);
std::optional<SignedEvent> get_event(Connection& connection, std::string_view digest);
std::optional<QsoView> get_view_row(Connection& connection, const Uuid& contact);

}  // namespace vantrel::store
