/*
 * Keeps the projection's totals as one JSON object in `meta` and decides whether they can still be
 * used. A read parses that row and compares its two stamps with the current ones; an absent,
 * malformed or outdated row leads to a full recount. A writer reads the counts first, adjusts them
 * as it changes rows, and stores them last under fresh stamps.
 */
#include "projection/counts.h"

#include <optional>
#include <string>

#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "store/meta.h"

namespace vantrel::projection {

namespace {

// The counts with the two stamps they were stored under. An empty `version` stands for JSON null:
// no views version was set at that time.
struct KeptCounts {
    ProjectionCounts counts;
    int64_t changed = 0;
    std::optional<std::string> version;
};

// Gives nothing for a missing member, one of another type or one above INT64_MAX, so the cast
// cannot overflow; read_kept then drops the whole row.
std::optional<int64_t> count_member(const json::Value& object, std::string_view key) {
    const json::Value* v = object.find(key);
    if (!v || v->type != json::Type::U64 || v->u64 > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(v->u64);
}

// The kept row as written by store_counts; anything else reads as absent.
std::optional<KeptCounts> read_kept(store::Connection& connection) {
    const std::optional<std::string> text = store::get_json_text(connection, store::Table::meta, kCountsKey);
    if (!text) return std::nullopt;
    json::Value v;
    try {
        v = json::parse_value(*text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (v.truncated || !v.is_object()) return std::nullopt;
    KeptCounts kept;
    const auto active = count_member(v, "active"), trash = count_member(v, "trash"), conflicts = count_member(v, "conflicts"),
               nodes = count_member(v, "nodes"), changed = count_member(v, "changed");
    if (!active || !trash || !conflicts || !nodes || !changed) return std::nullopt;
    kept.counts.views = LogCounts{*active, *trash, *conflicts};
    kept.counts.nodes = *nodes;
    kept.changed = *changed;
    // Null is a valid stamp but absence is not, so the two are told apart here.
    const json::Value* version = v.find("version");
    if (!version) return std::nullopt;
    if (version->is_string()) kept.version = version->str;
    else if (!version->is_null()) return std::nullopt;
    return kept;
}

std::optional<std::string> current_version(store::Connection& connection) {
    if (std::optional<Uuid> version = store::get_views_version(connection)) return version->str();
    return std::nullopt;
}

}  // namespace

ProjectionCounts recount_projection(store::Connection& connection) {
    ProjectionCounts counts;
    counts.views = view_state_counts(connection);
    store::Statement st = connection.prepare("SELECT COUNT(*) FROM nodes");
    st.step();
    counts.nodes = st.integer(0);
    return counts;
}

ProjectionCounts read_counts(store::Connection& connection) {
    if (const std::optional<KeptCounts> kept = read_kept(connection)) {
        // A change number that was never set counts as 0 both here and in store_counts, so the two
        // sides still compare equal.
        if (kept->changed == store::get_views_changed(connection).value_or(0) && kept->version == current_version(connection))
            return kept->counts;
    }
    return recount_projection(connection);
}

void store_counts(store::Connection& connection, const ProjectionCounts& counts) {
    json::Value v = json::Value::object();
    v.add("active", json::Value::from_i64(counts.views.active));
    v.add("changed", json::Value::from_i64(store::get_views_changed(connection).value_or(0)));
    v.add("conflicts", json::Value::from_i64(counts.views.conflicts));
    v.add("nodes", json::Value::from_i64(counts.nodes));
    v.add("trash", json::Value::from_i64(counts.views.trash));
    const std::optional<std::string> version = current_version(connection);
    v.add("version", version ? json::Value::string(*version) : json::Value::null());
    store::put_meta(connection, kCountsKey, v);
}

// A move from active to trash takes 1 from `active` and adds 1 to `trash`. A new row only adds, a
// removed one only subtracts, and equal states cancel out.
void count_view_move(LogCounts& counts, std::optional<ViewState> before, std::optional<ViewState> after) {
    const auto slot = [&](ViewState state) -> int64_t& {
        switch (state) {
            case ViewState::trash: return counts.trash;
            case ViewState::conflict: return counts.conflicts;
            case ViewState::active: break;
        }
        return counts.active;
    };
    if (before) --slot(*before);
    if (after) ++slot(*after);
}

}  // namespace vantrel::projection
