/*
 * Reads and writes rows made of an id and a JSON text, with one set of routines shared by the
 * record kinds and thin typed functions on top. A typed put ends in put_immutable, which looks for
 * the id first and inserts through execute_sql when it is free; a revocation goes to
 * merge_revocation instead. A typed load walks its table and hands each text to that record's
 * reader. Table names enter the SQL from an enum value by way of table_of, while ids and texts are
 * bound. No transaction is opened here, so grouping several calls is up to the caller.
 */
#include "store/tables.h"

#include "crypto/hash.h"
#include "base/error.h"
#include "store/revocations.h"

namespace vantrel::store {

// With no default label, a compiler that checks enum switches can report an enumerator added
// without a case. A value outside the list, such as one made by a cast, drops to the throw.
Table table_of(SignedTable table) {
    switch (table) {
        case SignedTable::grants: return Table::grants;
        case SignedTable::revocations: return Table::revocations;
        case SignedTable::packs: return Table::packs;
        case SignedTable::links: return Table::links;
        case SignedTable::presets: return Table::presets;
        case SignedTable::settings: return Table::settings;
        case SignedTable::routes: return Table::routes;
        case SignedTable::claims: return Table::claims;
        case SignedTable::peer_claims: return Table::peer_claims;
        case SignedTable::proofs: return Table::proofs;
        case SignedTable::peer_links: return Table::peer_links;
        case SignedTable::views: return Table::views;
        case SignedTable::peers: return Table::peers;
        case SignedTable::peer_sync: return Table::peer_sync;
    }
    throw Error("unknown record table");
}

// The parameter count is compared before binding, so a query with one or three placeholders fails
// without running. A returned row shows only after the step, when the statement has already begun
// its work; undoing that is left to the caller's transaction.
int64_t execute_sql(Connection& connection, std::string_view sql, std::string_view first, std::string_view second) {
    Statement st = connection.prepare(sql);
    const int needed = st.parameter_count();
    if (needed != 2) throw Error("Wrong number of parameters passed to query. Got 2, needed " + std::to_string(needed));
    st.bind_text(1, first);
    st.bind_text(2, second);
    if (st.step()) throw Error("Execute returned results - did you mean to call query?");
    return connection.changes();
}

// SignedTable has no entry for events, so a value that comes through table_of gives true for views
// alone.
bool packed_table(Table table) { return table == Table::events || table == Table::views; }

std::optional<std::string> read_existing_json(Statement& query, std::string_view id, bool packed) {
    // SQLite refuses to bind on a statement that has been stepped and not reset, so the reset lets
    // one prepared query serve several ids in turn.
    query.reset();
    query.bind_text(1, id);
    if (!query.step()) return std::nullopt;
    return packed ? query.stored_text(0) : query.text(0);
}

std::string record_digest(std::string_view json_text) { return crypto::sha256_hex(json_text); }

bool put_immutable(Connection& connection, SignedTable table, std::string_view id, std::string_view json_text) {
    const std::string name(table_name(table));
    {
        // The inner block ends this statement's life before the insert below is prepared.
        Statement existing = connection.prepare("SELECT json FROM " + name + " WHERE id=?");
        if (std::optional<std::string> stored = read_existing_json(existing, id, packed_table(table_of(table)))) {
            // The comparison is of bytes, not of JSON values: the same object with other spacing
            // or key order counts as a collision.
            if (*stored == json_text) return false;
            throw Error("immutable object collision in " + name);
        }
    }
    execute_sql(connection, "INSERT INTO " + name + "(id,json) VALUES (?,?)", id, json_text);
    return true;
}

void for_each_json(Connection& connection, SignedTable table, const std::function<void(std::string_view)>& visit) {
    Statement st = connection.prepare("SELECT json FROM " + std::string(table_name(table)) + " ORDER BY id");
    const bool packed = packed_table(table_of(table));
    while (st.step()) {
        const std::string text = packed ? st.stored_text(0) : st.text(0);
        // The view points into a string that dies at the end of this pass, so a visitor that wants
        // to keep the text must copy it.
        visit(text);
    }
}

void for_each_missing_json(Connection& connection, SignedTable table, const IdSet& known,
                           const std::function<void(std::string_view)>& visit) {
    Statement st = connection.prepare("SELECT id, json FROM " + std::string(table_name(table)) + " ORDER BY id");
    const bool packed = packed_table(table_of(table));
    while (st.step()) {
        // Both columns are read (and must be text) before the id is looked up.
        const std::string id = st.text(0);
        const std::string text = packed ? st.stored_text(1) : st.text(1);
        // The filter runs here rather than in the SQL, so `known` may be of any size. With rows a,
        // b, c and `known` holding b and z, the visitor gets a, then c; z has no row and plays no
        // part.
        if (known.count(id)) continue;
        visit(text);
    }
}

IdSet load_ids(Connection& connection, SignedTable table) {
    // No ORDER BY is needed, since the set sorts the ids itself.
    Statement st = connection.prepare("SELECT id FROM " + std::string(table_name(table)));
    IdSet ids;
    while (st.step()) ids.insert(st.text(0));
    return ids;
}

// ---- Typed operations ----------------------------------------------------------------------

bool put_grant(Connection& connection, std::string_view id, const SignedGrant& grant) {
    return put_signed(connection, SignedTable::grants, id, grant);
}
bool put_revocation(Connection& connection, std::string_view id, const SignedRevocation& revocation) {
    return merge_revocation(connection, id, revocation);
}
bool put_link(Connection& connection, std::string_view id, const SignedPeerLink& link) {
    return put_signed(connection, SignedTable::links, id, link);
}
bool put_preset_record(Connection& connection, std::string_view id, const SignedPreset& preset) {
    return put_signed(connection, SignedTable::presets, id, preset);
}
bool put_setting_record(Connection& connection, std::string_view id, const SignedSetting& setting) {
    return put_signed(connection, SignedTable::settings, id, setting);
}
bool put_route_record(Connection& connection, std::string_view id, const SignedRoute& route) {
    return put_signed(connection, SignedTable::routes, id, route);
}

std::vector<SignedGrant> load_grants(Connection& connection) {
    return load_records(connection, SignedTable::grants, read_signed_grant_json);
}
std::vector<SignedRevocation> load_revocations(Connection& connection) {
    return load_records(connection, SignedTable::revocations, read_signed_revocation_json);
}
std::vector<SignedPeerLink> load_links(Connection& connection) {
    return load_records(connection, SignedTable::links, read_signed_peer_link_json);
}
std::vector<SignedPreset> load_preset_records(Connection& connection) {
    return load_records(connection, SignedTable::presets, read_signed_preset_json);
}
std::vector<SignedSetting> load_setting_records(Connection& connection) {
    return load_records(connection, SignedTable::settings, read_signed_setting_json);
}
std::vector<SignedRoute> load_route_records(Connection& connection) {
    return load_records(connection, SignedTable::routes, read_signed_route_json);
}
std::vector<PeerLink> load_peer_links(Connection& connection) {
    return load_records(connection, SignedTable::peer_links, parse_peer_link);
}
// The views are kept packed, so for_each_json fetches them with stored_text before the parser sees
// them.
std::vector<QsoView> load_views(Connection& connection) { return load_records(connection, SignedTable::views, parse_qso_view); }

std::vector<SignedSetting> load_setting_rows(Connection& connection, const IdSet& known) {
    return load_missing_records(connection, SignedTable::settings, known, read_signed_setting_json);
}

}  // namespace vantrel::store
