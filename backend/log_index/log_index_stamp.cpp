// What the index last saw of the store besides the views (its stamp), and the lineage that
// the file itself keeps so that two copies of one logbook never share a stamp.
#include "log_index/log_index_stamp.h"

#include "log_index/index_state.h"

#include "claim/proofs.h"
#include "store/meta.h"
#include "store/presets.h"

namespace vantrel::log_index {

// The lineage is kept in the meta table, which every logbook has, so that no write of the views
// can ever fail for want of a table of the index's own. Its text is "<views change number>:<random>"
// (a JSON string); the trigger rewrites it at the first row of every change number, and at every
// row taken out.
constexpr std::string_view kLineageKey = "log_index_lineage";

void ensure_log_index_lineage(store::Connection& c) {
    auto installed = [&] {
        store::Statement st = c.prepare(
            "SELECT count(*) FROM sqlite_master WHERE type='trigger' AND name IN "
            "('log_index_lineage_insert','log_index_lineage_update','log_index_lineage_delete')");
        return st.step() && st.integer(0) == 3 && store::get_json_text(c, store::Table::meta, kLineageKey).has_value();
    };
    try {
        if (installed()) return;
        store::Transaction tx(c, store::Transaction::Begin::Immediate);
        if (installed()) return tx.commit();
        const std::string fresh = "'\"' || NEW.changed || ':' || lower(hex(randomblob(16))) || '\"'";
        const std::string when_new =
            " WHERE id='log_index_lineage' AND substr(json, 2, length(CAST(NEW.changed AS TEXT)) + 1) <> CAST(NEW.changed AS "
            "TEXT) || ':'";
        c.exec(
            "INSERT OR REPLACE INTO meta(id, json) VALUES ('log_index_lineage', '\"0:' || lower(hex(randomblob(16))) || '\"');"
            "CREATE TRIGGER IF NOT EXISTS log_index_lineage_insert AFTER INSERT ON views BEGIN "
            "UPDATE meta SET json = " +
            fresh + when_new +
            "; END;"
            "CREATE TRIGGER IF NOT EXISTS log_index_lineage_update AFTER UPDATE ON views BEGIN "
            "UPDATE meta SET json = " +
            fresh + when_new +
            "; END;"
            "CREATE TRIGGER IF NOT EXISTS log_index_lineage_delete AFTER DELETE ON views BEGIN "
            "UPDATE meta SET json = '\"-:' || lower(hex(randomblob(16))) || '\"' WHERE id='log_index_lineage'; END;");
        tx.commit();
    } catch (const std::exception&) {
        // Read-only, or busy past the timeout: the stamp then has no lineage, and no record is
        // read back until it has one.
    }
}

LogIndexStamp read_log_index_stamp(store::Connection& connection) {
    LogIndexStamp stamp;
    stamp.version = store::get_views_version(connection);
    if (std::optional<std::string> lineage = store::get_json_text(connection, store::Table::meta, kLineageKey))
        stamp.lineage = std::move(*lineage);
    {
        store::Statement st = connection.prepare("SELECT IFNULL(MAX(changed), 0) FROM views");
        st.step();
        stamp.cursor = st.integer(0);
    }
    stamp.receipts_version = store::get_qrz_receipts_version(connection);
    if (!stamp.receipts_version)
        stamp.receipts = store::get_json_text(connection, store::Table::meta, store::meta_keys::qrz_receipts);
    stamp.proofs = claim::proof_inputs_state(connection);
    stamp.home = store::load_operating(connection).my_gridsquare;
    return stamp;
}

}  // namespace vantrel::log_index
