#include "programs/cache.h"

#include <map>
#include <memory>
#include <mutex>

#include "base/error.h"
#include "json/writer.h"
#include "programs/registry.h"
#include "store/meta.h"

namespace vantrel::programs {

namespace {

// What the listings make of one cached row. It depends on the row's text alone, so a row whose
// text is byte for byte the one seen before is answered from here: a hunter program's report
// holds tens of thousands of entities, and reading and writing them again for every listing
// costs more than the rest of the listing together.
struct ReadRow {
    std::string text;
    bool readable = false;
    std::string log_digest;
    std::string program_digest;
    std::string listed;  // the trimmed report's value form, compact; empty until asked for
    std::string marked;  // the same with the bulk lists emptied; empty until asked for
    Report report;       // kept only until both forms are made
};

constexpr size_t kRememberedRows = 8;

std::mutex rows_mutex;
std::map<std::string, std::shared_ptr<ReadRow>> remembered_rows;

std::shared_ptr<ReadRow> remember(const std::string& key, std::shared_ptr<ReadRow> row) {
    std::lock_guard lock(rows_mutex);
    if (remembered_rows.size() >= kRememberedRows && !remembered_rows.count(key)) remembered_rows.clear();
    remembered_rows[key] = row;
    return row;
}

std::shared_ptr<ReadRow> read_row(const std::string& key, std::string text) {
    {
        std::lock_guard lock(rows_mutex);
        auto found = remembered_rows.find(key);
        if (found != remembered_rows.end() && found->second->text == text) return found->second;
    }
    auto row = std::make_shared<ReadRow>();
    try {
        row->report = trim_report(read_report(text));
        row->readable = true;
        row->log_digest = row->report.log_digest;
        row->program_digest = row->report.program.digest;
    } catch (const Error&) {
        // Unreadable rows are left to be replaced by the next evaluation, not a lasting failure.
    }
    row->text = std::move(text);
    return remember(key, std::move(row));
}

// One of the row's two forms, made once; `make` builds it from the trimmed report.
template <class Make>
json::Value row_form(ReadRow& row, std::string ReadRow::*form, Make&& make) {
    std::lock_guard lock(rows_mutex);
    if ((row.*form).empty()) {
        row.*form = json::compact(make(row.report));
        if (!row.listed.empty() && !row.marked.empty()) {
            row.report = Report{};
        }
    }
    return json::Value::raw(row.*form);
}

// The cached row of a program, read through the remembered rows; none when absent.
std::shared_ptr<ReadRow> cached_row(store::Store& store, const Program& program) {
    const std::string key = award_result_key(program);
    std::optional<std::string> text = store::get_json_text(store.connection(), store::Table::meta, key);
    if (!text) return nullptr;
    return read_row(key, std::move(*text));
}

json::Value listed_form(const Report& report) { return report_to_value(report); }

json::Value marked_form(const Report& cached) {
    Report report = cached;
    report.entities.clear();
    report.bands.clear();
    report.completion.reset();
    return report_to_value(report);
}

}  // namespace

std::string award_result_key(const Program& program) { return store::award_result_key(program.digest, program.station_callsign); }

Report evaluate_and_cache_program(store::Store& store, Program program, ReferenceCatalogs& catalogs) {
    const std::string key = award_result_key(program);
    Report report = trim_report(evaluate_program(store, std::move(program), catalogs));
    std::string text = serialize_report(report);
    store::put_meta(store.connection(), key, text);
    // The listing that usually follows finds the row already read.
    auto row = std::make_shared<ReadRow>();
    row->text = std::move(text);
    row->readable = true;
    row->log_digest = report.log_digest;
    row->program_digest = report.program.digest;
    row->report = report;
    remember(key, std::move(row));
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
        const std::shared_ptr<ReadRow> row = cached_row(store, p);
        const bool cached = row && row->readable;
        item.set("last_result", cached ? row_form(*row, &ReadRow::listed, listed_form) : json::Value::null());
        item.set("stale", json::Value::from_bool(cached && (row->log_digest != credit || row->program_digest != p.digest)));
        rules::doc::sort_members(item);
        out.push(std::move(item));
    }
    return out;
}

json::Value list_program_marks(store::Store& store) {
    json::Value out = json::Value::array();
    for (const Program& p : load_programs(store)) {
        json::Value item = program_to_value(p);
        const std::shared_ptr<ReadRow> row = cached_row(store, p);
        const bool cached = row && row->readable;
        item.set("last_result", cached ? row_form(*row, &ReadRow::marked, marked_form) : json::Value::null());
        rules::doc::sort_members(item);
        out.push(std::move(item));
    }
    return out;
}

}  // namespace vantrel::programs
