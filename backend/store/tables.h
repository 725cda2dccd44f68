#pragma once
// The record tables whose rows are an id and a JSON text: the immutable insert of the signed
// collection records and the claim tables, loading a whole table in id order, loading the rows
// a peer lacks, the ids for an inventory, and the two-parameter statement runner.
//
// Tables are named only through `SignedTable`, so no text that came from a peer can ever
// become part of a statement. Stored texts are written by the records' own writers (signed
// envelopes as their canonical text); a table keyed by digest takes the SHA-256 of that text as
// the row's id.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "crypto/signed.h"
#include "store/collection.h"
#include "store/schema.h"
#include "store/sqlite.h"
#include "store/versioned.h"
#include "store/view.h"

namespace vantrel::store {

// The tables served here. The first ten never change a stored row, but for `revocations`,
// whose row of a device gives way to a prevailing revocation (store/revocations.h);
// `peer_links`, `views`, `peers` and `peer_sync` are written elsewhere and only loaded here.
enum class SignedTable : uint8_t {
    grants,
    revocations,
    packs,
    links,
    presets,
    settings,
    routes,
    claims,
    peer_claims,
    proofs,
    peer_links,
    views,
    peers,
    peer_sync,
};

Table table_of(SignedTable table);
inline std::string_view table_name(SignedTable table) { return table_name(table_of(table)); }

// Ids known to a peer, ordered by byte comparison.
using IdSet = std::set<std::string>;

// Runs one statement that takes exactly two parameters, both bound as text, and returns the
// number of rows it changed. Refused: a text holding more than one statement, a statement with
// another number of parameters, a statement that returns a row.
int64_t execute_sql(Connection& connection, std::string_view sql, std::string_view first, std::string_view second);

// The `json` text of the first row of a prepared one-parameter query with `id` bound as text.
std::optional<std::string> read_existing_json(Statement& query, std::string_view id, bool packed = false);
// Whether the table keeps its texts packed (store/packed_text.h): the events and the views.
bool packed_table(Table table);

// SHA-256 of a row's JSON text as 64 lower-case hex characters: the id in a digest-keyed table.
std::string record_digest(std::string_view json_text);

// Stores `json_text` under `id` unless the table already holds that id: true when written,
// false when the byte-identical text was there already; a different text under the same id
// fails with "immutable object collision in <table>" and changes nothing.
bool put_immutable(Connection& connection, SignedTable table, std::string_view id, std::string_view json_text);

// A signed record stored as its canonical text.
template <class Body>
bool put_signed(Connection& connection, SignedTable table, std::string_view id, const crypto::Signed<Body>& record) {
    return put_immutable(connection, table, id, crypto::write_signed_canonical(record));
}

// Every row's `json` text in ascending id order. The visitor may throw; the first failure ends
// the pass.
void for_each_json(Connection& connection, SignedTable table, const std::function<void(std::string_view)>& visit);
// The same for the rows whose id is not in `known`; the texts of known rows are not handed on.
void for_each_missing_json(Connection& connection, SignedTable table, const IdSet& known,
                           const std::function<void(std::string_view)>& visit);

// All records of a table, each read from its text by `reader(std::string_view) -> T`; all or
// nothing, no context added to a reader's error.
template <class Reader>
auto load_records(Connection& connection, SignedTable table, Reader&& reader) {
    using T = std::decay_t<std::invoke_result_t<Reader&, std::string_view>>;
    std::vector<T> out;
    for_each_json(connection, table, [&](std::string_view text) { out.push_back(reader(text)); });
    return out;
}

// The records whose id is not in `known`, in ascending id order.
template <class Reader>
auto load_missing_records(Connection& connection, SignedTable table, const IdSet& known, Reader&& reader) {
    using T = std::decay_t<std::invoke_result_t<Reader&, std::string_view>>;
    std::vector<T> out;
    for_each_missing_json(connection, table, known, [&](std::string_view text) { out.push_back(reader(text)); });
    return out;
}

// The ids of a table for the inventory sent to a peer.
IdSet load_ids(Connection& connection, SignedTable table);

// ---- Typed operations of the records that exist ------------------------------------------

bool put_grant(Connection& connection, std::string_view id, const SignedGrant& grant);
// A revocation is merged with the one stored for its device rather than refused
// (`merge_revocation`): true when it was written or took the stored one's place.
bool put_revocation(Connection& connection, std::string_view id, const SignedRevocation& revocation);
bool put_link(Connection& connection, std::string_view id, const SignedPeerLink& link);
bool put_preset_record(Connection& connection, std::string_view id, const SignedPreset& preset);
bool put_setting_record(Connection& connection, std::string_view id, const SignedSetting& setting);
bool put_route_record(Connection& connection, std::string_view id, const SignedRoute& route);

std::vector<SignedGrant> load_grants(Connection& connection);
std::vector<SignedRevocation> load_revocations(Connection& connection);
std::vector<SignedPeerLink> load_links(Connection& connection);
std::vector<SignedPreset> load_preset_records(Connection& connection);
std::vector<SignedSetting> load_setting_records(Connection& connection);
std::vector<SignedRoute> load_route_records(Connection& connection);
std::vector<PeerLink> load_peer_links(Connection& connection);
std::vector<QsoView> load_views(Connection& connection);

std::vector<SignedSetting> load_setting_rows(Connection& connection, const IdSet& known);

}  // namespace vantrel::store
