#include "programs/cache.h"

#include "json/error.h"
#include "programs/registry.h"
#include "store/meta.h"

namespace vantrel::programs {

std::string award_result_key(const Program& program) {
    return store::award_result_key(program.digest, program.station_callsign);
}

std::optional<Report> cached_result(store::Store& store, const Program& program) {
    const auto text = store::get_json_text(store.connection(), store::Table::meta, award_result_key(program));
    if (!text) return std::nullopt;
    try {
        return read_report(*text);
    } catch (const Error&) {
        // Unreadable rows are left to be replaced by the next evaluation, not a lasting failure.
        return std::nullopt;
    }
}

Report evaluate_and_cache_program(store::Store& store, Program program, ReferenceCatalogs& catalogs) {
    const std::string key = award_result_key(program);
    Report report = trim_report(evaluate_program(store, std::move(program), catalogs));
    store::put_meta(store.connection(), key, serialize_report(report));
    return report;
}

json::Value completion_entries(store::Store& store, Program program, ReferenceCatalogs& catalogs, bool missing,
                               std::string_view query, uint64_t offset, uint64_t limit) {
    const Report report = evaluate_program(store, std::move(program), catalogs);
    const catalog::Completion* completion = report.completion ? &*report.completion : nullptr;
    return catalog::to_value(catalog::completion_page(completion, missing, query, offset, limit));
}

json::Value list_programs_with_results(store::Store& store) {
    const std::string credit = log_credit_digest(store).digest;
    json::Value out = json::Value::array();
    for (const Program& p : load_programs(store)) {
        json::Value item = program_to_value(p);
        const std::optional<Report> cached = cached_result(store, p);
        item.set("last_result", cached ? report_to_value(trim_report(*cached)) : json::Value::null());
        item.set("stale", json::Value::from_bool(cached && (cached->log_digest != credit ||
                                                            cached->program.digest != p.digest)));
        rules::doc::sort_members(item);
        out.push(std::move(item));
    }
    return out;
}

json::Value list_program_marks(store::Store& store) {
    json::Value out = json::Value::array();
    for (const Program& p : load_programs(store)) {
        json::Value item = program_to_value(p);
        std::optional<Report> cached = cached_result(store, p);
        if (cached) {
            *cached = trim_report(std::move(*cached));
            cached->entities.clear();
            cached->bands.clear();
            cached->completion.reset();
        }
        item.set("last_result", cached ? report_to_value(*cached) : json::Value::null());
        rules::doc::sort_members(item);
        out.push(std::move(item));
    }
    return out;
}

}  // namespace vantrel::programs
