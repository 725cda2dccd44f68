/*
 * Answers the requests about reference catalogs and notes, and gives the catalog's mark for a
 * single reference. Each handler opens the logbook store for its own call, passes the work to the
 * catalog module and shapes the JSON answer, if it has one. catalog_mark instead uses its caller's
 * store and keeps an index of codes per program in the shared state, so that repeated marks need
 * not load the whole catalog. An index counts as current while its digest equals the one in the
 * stored summary.
 */
#include "requests/catalogs/catalog_arms.h"
#include "requests/catalogs/catalog_marks.h"

#include <mutex>
#include <unordered_map>

#include "catalog/catalog.h"
#include "base/error.h"
#include "model/text.h"
#include "base/ascii.h"
#include "requests/common/projection.h"
#include "logbooks/store_access.h"
#include "log_index/log_news.h"
#include "requests/request_fields.h"
#include "rules/confirmation.h"

namespace vantrel::requests {
namespace {

using json::Value;

struct CatalogIndex {
    std::string digest, source;
    std::unordered_map<std::string, bool> retired;  // trimmed, ASCII upper-cased code
};
struct CatalogCache {
    // Guards the two members below. A finished index is const and shared, so it can be read after
    // the lock is released.
    std::mutex mutex;
    // Set when storing an index threw; from then on marks that reach the cache are refused, and
    // nothing here clears it.
    bool broken = false;
    std::unordered_map<std::string, std::shared_ptr<const CatalogIndex>> by_program;
};

std::string index_code(std::string_view code) { return ascii_upper(model::trim_unicode_whitespace(code)); }

}  // namespace

Value catalogs_arm(logbooks::DesktopState& state) {
    store::Store store = logbooks::open_logbook_store(state);
    return catalog::to_value(catalog::read_catalog_store(store));
}

Value install_catalog_arm(logbooks::DesktopState& state, const InstallCatalogRequest& request) {
    store::Store store = logbooks::open_logbook_store(state);
    const catalog::Catalog installed = catalog::install_catalog(store, request.text);
    Value v = Value::object();
    v.add("entries", Value::from_u64(installed.entries.size()));
    v.add("name", Value::string(installed.name));
    v.add("program", Value::string(installed.program));
    return v;
}

void remove_catalog_arm(logbooks::DesktopState& state, const RemoveCatalogRequest& request) {
    store::Store store = logbooks::open_logbook_store(state);
    catalog::remove_catalog(store, request.program);
}

Value scan_notes_arm(logbooks::DesktopState& state, const ScanNotesRequest& request) {
    store::Store store = logbooks::open_logbook_store(state);
    return catalog::to_value(catalog::scan_notes(store, request.program));
}

Value apply_notes_arm(logbooks::DesktopState& state, const ApplyNotesRequest& request) {
    store::Store store = logbooks::open_logbook_store(state);
    const uint64_t written = catalog::apply_notes(store, request.program, request.picks, projection_port());
    Value v = Value::object();
    v.add("written", Value::from_u64(written));
    return v;
}

Value catalog_mark(logbooks::DesktopState& state, store::Store& store, std::string_view program, std::string_view code) {
    // One key serves the summary search, the cache and the load. " pota " becomes "POTA", and the
    // programs is_wwff_program accepts share "WWFF".
    const std::string key = rules::is_wwff_program(program) ? std::string("WWFF") : index_code(program);
    const std::vector<catalog::Summary> list = catalog::read_catalog_store(store);
    const catalog::Summary* summary = nullptr;
    for (const catalog::Summary& s : list)
        if (catalog::same_program(s.program, key)) {
            summary = &s;
            break;
        }
    if (!summary) return Value::null();

    const std::shared_ptr<CatalogCache> cache =
        state.catalog_cache.get_or_make<CatalogCache>([] { return std::make_shared<CatalogCache>(); });
    std::shared_ptr<const CatalogIndex> index;
    {
        std::lock_guard lock(cache->mutex);
        if (cache->broken) throw Error("catalog cache unavailable");
        auto found = cache->by_program.find(key);
        // A catalog installed with another digest makes the cached index stale; it is then rebuilt
        // and replaced below.
        if (found != cache->by_program.end() && found->second->digest == summary->digest) index = found->second;
    }
    // Built without the lock, so loading one catalog does not hold up marks for others. Two
    // threads may both build the same index; the later store wins and each uses its own.
    if (!index) {
        auto built = std::make_shared<CatalogIndex>();
        built->digest = summary->digest;
        built->source = summary->source;
        // When no catalog loads, the index stays empty and every code is reported as not listed.
        if (std::optional<catalog::Catalog> c = catalog::load_reference_catalog(store, key))
            for (const catalog::Entry& e : c->entries) built->retired[index_code(e.code)] = e.retired;
        std::lock_guard lock(cache->mutex);
        // Checked again, because another thread may have set it while the lock was free.
        if (cache->broken) throw Error("catalog cache unavailable");
        try {
            cache->by_program[key] = built;
        } catch (...) {
            cache->broken = true;
            throw Error("catalog cache unavailable");
        }
        index = std::move(built);
    }
    auto hit = index->retired.find(index_code(code));
    Value mark = Value::object();
    mark.add("listed", Value::from_bool(hit != index->retired.end()));
    mark.add("retired", Value::from_bool(hit != index->retired.end() && hit->second));
    mark.add("source", Value::string(index->source));
    return mark;
}

}  // namespace vantrel::requests
