/*
 * Scores a rule package against the logged contacts and gathers what a report shows: scores,
 * entities, results per band, a completion and a grid of values against bands. evaluate_program
 * checks the definition and reads the store, then evaluate_program_views works on views already in
 * memory. Evaluator scores a list of views three ways: by the program's own credit rules, by
 * record fields or receipts, and with the confirmation limits lifted. The views are put in id
 * order once and the per-band lists keep it, because the evaluations expect sorted input. A
 * catalog that is not found costs the report its completion, not the evaluation.
 */
#include "programs/evaluate.h"

#include <algorithm>

#include "crypto/digest_hex.h"
#include "crypto/hash.h"
#include "base/error.h"
#include "base/language.h"
#include "base/time.h"
#include "json/writer.h"
#include "model/bands.h"
#include "base/ascii.h"
#include "projection/feed.h"
#include "qrz/receipts.h"
#include "rules/confirmation.h"
#include "rules/dimensions.h"
#include "rules/load.h"
#include "rules/validate.h"
#include "store/meta.h"
#include "store/tables.h"

namespace vantrel::programs {
namespace {

using rules::ConfirmationPredicate;
using rules::Evaluation;
using ViewList = std::vector<const store::QsoView*>;

// Null for a deleted or conflicting view, one without variants, or one whose front change carries
// no contact. The pointer leads into the view, so it lives no longer than the view does.
const model::Qso* live_qso(const store::QsoView& view) {
    if (view.deleted || view.conflict || view.variants.empty() || !view.variants.front().change.carries_qso()) return nullptr;
    return &view.variants.front().change.qso;
}

// Looks at all variants, not just the front one, so a conflicting view can belong to the station
// here and still be refused later by live_qso. The callsign must match exactly, case included.
bool for_station(const store::QsoView& view, const std::string& station) {
    return std::any_of(view.variants.begin(), view.variants.end(), [&](const store::Variant& v) {
        return v.change.carries_qso() && v.change.qso.station_callsign == station;
    });
}

// The same views scored three ways; `worked` uses rules without the confirmation and credit
// filters, so it also takes contacts nobody has confirmed.
struct Evaluations {
    Evaluation program, confirmed, worked;
};

// The binary search needs `included` in ascending id order; on an unsorted list it would miss ids
// without any error.
bool included(const Evaluation& e, const Uuid& id) { return std::binary_search(e.included.begin(), e.included.end(), id); }

// True also for a contact dropped only because another one took its scoring key: of two contacts
// with one entity on 20m, one scores but both belong in the cell. The text must equal the
// evaluation's exclusion reason letter for letter.
bool counted_on_band(const Evaluation& worked, const Uuid& id) {
    if (included(worked, id)) return true;
    const auto it = worked.excluded.find(id);
    return it != worked.excluded.end() && it->second == "duplicate scoring key";
}

// Adds 1 for each duplicate and 0 for other exclusions: 3 included, 2 duplicates and 1 excluded
// for another reason give 5.
uint64_t qso_count(const Evaluation& worked) {
    uint64_t n = worked.included.size();
    for (const auto& [id, reason] : worked.excluded) n += reason == "duplicate scoring key";
    return n;
}

class Evaluator {
public:
    // `rules` and `credit` are held by reference and must outlive the evaluator. confirmed_test_
    // captures `this`, so the object has to stay where it was built; a copy would still call into
    // the first one.
    Evaluator(const rules::RulePack& rules, const CreditState& credit) : rules_(rules), credit_(credit) {
        worked_rules_ = rules;
        worked_rules_.filter.confirmed_only = false;
        worked_rules_.filter.credit.clear();
        program_test_ = rules::local_template_predicate(rules_, credit_.sources);
        confirmed_test_ = [this](const store::QsoView& view, const model::Qso& qso) {
            return rules::confirmed_by_record_fields(qso) || credit_.sources.contains(view.id);
        };
        worked_test_ = [](const store::QsoView&, const model::Qso& qso) { return rules::confirmed_by_record_fields(qso); };
    }
    // `checked`: every contact of `views` has already passed an evaluation's contact check.
    Evaluations run(const ViewList& views, const std::string& input_digest, bool checked) const {
        Evaluations e;
        e.program = rules::evaluate_sorted_views(rules_, views, input_digest, program_test_, checked);
        // The first evaluation has checked every contact; the others need not again.
        e.confirmed = rules::evaluate_sorted_views(rules_, views, input_digest, confirmed_test_, true);
        e.worked = rules::evaluate_sorted_views(worked_rules_, views, input_digest, worked_test_, true);
        return e;
    }

private:
    const rules::RulePack& rules_;
    rules::RulePack worked_rules_;
    const CreditState& credit_;
    ConfirmationPredicate program_test_, confirmed_test_, worked_test_;
};

// Decides the grid's rows; nothing means the report gets no grid. For Dxcc the catalog gives the
// order, and a retired entry appears only if it was worked. Without a catalog the rows are the
// worked values in text order. A counted field gives rows only when its values can be listed.
std::optional<RowSource> row_source(const rules::RulePack& rules, rules::Field dimension, const PairSet& worked,
                                    ReferenceCatalogs& catalogs) {
    if (dimension == rules::Field::Dxcc) {
        RowSource source{bilingual("Podmiot", "Entity"), {}, true};
        std::set<std::string> worked_values;
        for (const auto& [value, band] : worked) worked_values.insert(value);
        if (const catalog::Catalog* dxcc = catalogs.find("DXCC")) {
            for (const catalog::Entry& e : dxcc->entries)
                if (!e.retired || worked_values.contains(e.code)) source.values.push_back(e.code);
        } else {
            source.values.assign(worked_values.begin(), worked_values.end());
        }
        return source;
    }
    if (dimension == rules::Field::CountedField && rules.field)
        if (auto values = rules::counted_field_values(rules.field->values))
            return RowSource{rules.field->label, std::move(*values), false};
    return std::nullopt;
}

// The bands of `columns` on which `set` holds the value, in column order and column spelling. Each
// column comes at most once, even if the set has both "20M" and "20m".
std::vector<std::string> row_bands(const std::string& value, const std::vector<std::string>& columns, const PairSet& set) {
    std::vector<std::string> out;
    // An empty band sorts before any other text, so this lands on the value's first pair, and the
    // loop below stops at the next value.
    const auto first = set.lower_bound({value, std::string()});
    for (const std::string& c : columns) {
        for (auto it = first; it != set.end() && it->first == value; ++it)
            if (ascii_iequal(it->second, c)) {
                out.push_back(c);
                break;
            }
    }
    return out;
}

bool listed(const std::vector<std::string>& list, const std::string& x) {
    return std::find(list.begin(), list.end(), x) != list.end();
}

}  // namespace

const catalog::Catalog* LibraryCatalogs::find(std::string_view program_code) {
    auto [it, fresh] = loaded_.try_emplace(ascii_upper(program_code));
    // A null result is remembered too, so a catalog that is absent is not looked up again for each
    // program. The key is upper-cased, so "dxcc" and "DXCC" share one entry.
    if (fresh) it->second = catalog::load_shared_reference_catalog(store_, program_code);
    return it->second.get();
}

// `dxcc` holds the value of whichever dimension the program counts, so this serves counted-field
// values as well as entities.
catalog::Completion entity_completion(const std::vector<Entity>& entities, const catalog::Catalog& catalog) {
    std::set<std::string> held;
    for (const Entity& e : entities) held.insert(e.dxcc);
    return catalog::build_completion(catalog, std::move(held));
}

// The first case that applies decides: reference program, then Dxcc, then a counted field with
// listable values. A missing catalog ends the search with nothing instead of trying the next case.
// References are collected from the views themselves, the other two from the entities already
// credited.
std::optional<catalog::Completion> program_completion(const rules::RulePack& rules, rules::Field dimension, const ViewList& views,
                                                      const std::vector<Entity>& entities, ReferenceCatalogs& catalogs) {
    if (rules.reference_program) {
        const catalog::Catalog* c = catalogs.find(*rules.reference_program);
        if (!c) return std::nullopt;
        const model::Side side = rules.role == rules::Role::Activator ? model::Side::Local : model::Side::Remote;
        return catalog::reference_completion(views, *rules.reference_program, side, *c);
    }
    if (dimension == rules::Field::Dxcc) {
        const catalog::Catalog* c = catalogs.find("DXCC");
        if (!c) return std::nullopt;
        return entity_completion(entities, *c);
    }
    if (rules.field)
        if (std::optional<std::vector<std::string>> values = rules::counted_field_values(rules.field->values)) {
            // The counted field's values stand in for a catalog, made here and never stored.
            catalog::Catalog c;
            c.id = rules.id + ".values";
            c.name = rules.field->label;
            c.program = rules.id;
            c.version = rules.version;
            c.source = rules.name;
            c.entries.reserve(values->size());
            for (std::string& v : *values) c.entries.push_back(catalog::Entry{std::move(v), "", "", false});
            return entity_completion(entities, c);
        }
    return std::nullopt;
}

// Hashes the canonical JSON of [log digest, {contact id: [labels]}, tag]. A new receipt therefore
// changes the digest even when the log stays the same, which marks cached results stale.
std::string credit_digest_of(std::string_view log_digest_hex, const rules::ConfirmationSources& sources) {
    json::Value array = json::Value::array();
    array.push(json::Value::string(std::string(log_digest_hex)));
    json::Value by_contact = json::Value::object();
    for (const auto& [id, labels] : sources) {
        json::Value list = json::Value::array();
        for (const std::string& l : labels) list.push(json::Value::string(l));
        by_contact.add(id.str(), std::move(list));
    }
    array.push(std::move(by_contact));
    // Part of the hashed text, so a different tag makes all stored digests differ and their
    // results stale.
    array.push(json::Value::string("credit/1"));
    return crypto::sha256_hex(json::canonical(array));
}

// Evaluation and the program listing both take the digest from here; they must agree on how it is
// made, or fresh results would show as stale.
CreditState log_credit_digest(store::Store& store) {
    CreditState state;
    state.sources = qrz::load_qrz_receipts(store);
    const std::string log = crypto::digest_hex(projection::log_digest(store.connection()));
    state.digest = credit_digest_of(log, state.sources);
    return state;
}

void check_program_definition(const Program& program) {
    if (!program.signed_pack)
        throw Error(bilingual("Ten program nie ma podpisu autora. Zaimportuj podpisaną definicję.",
                              "This program has no author signature. Import the signed definition."));
    rules::verify_signed_rule_pack(*program.signed_pack);
    // The signature covers only the pack's body, so both the rules that will run and the digest
    // that names the program are compared with that body.
    if (!(program.rules == program.signed_pack->body) || program.digest != rules::rule_pack_digest(program.signed_pack->body))
        throw Error(bilingual("Zapisana definicja różni się od podpisanego programu",
                              "The saved definition differs from the signed program"));
}

// The first field of unique_by decides what entities, rows and completion are made of; later
// fields only affect scoring. Without scoring fields it is the remote call.
rules::Field entity_dimension(const rules::RulePack& rules) {
    if (rules.scoring && !rules.scoring->unique_by.empty()) return rules.scoring->unique_by.front();
    return rules::Field::RemoteCall;
}

// Columns follow the order of the band table. A band filter decides alone; without one, the
// defaults are joined by bands that have results, so 30m shows only once something was worked
// there. Names missing from the table get no column.
std::vector<std::string> grid_columns(const std::vector<std::string>& filter_bands, const std::vector<BandResult>& bands) {
    static const std::vector<std::string_view> defaults = {"160m", "80m", "40m", "20m", "17m", "15m", "12m", "10m", "6m"};
    std::vector<std::string> out;
    for (const model::Band& row : model::band_table()) {
        auto named = [&](const std::string& text) { return ascii_iequal(text, row.name); };
        bool keep;
        if (!filter_bands.empty()) keep = std::any_of(filter_bands.begin(), filter_bands.end(), named);
        else
            keep = std::find(defaults.begin(), defaults.end(), row.name) != defaults.end() ||
                   std::any_of(bands.begin(), bands.end(), [&](const BandResult& b) { return named(b.band); });
        if (keep) out.emplace_back(row.name);
    }
    return out;
}

// Puts a band into one list per row, the strongest that applies. Credited on 20m, confirmed on 20m
// and 40m, worked on 20m, 40m and 15m gives `confirmed` 20m, `other` 40m and `worked` 15m.
Grid build_grid(const RowSource& rows, const std::vector<std::string>& filter_bands, const std::vector<BandResult>& bands,
                const PairSet& credited, const PairSet& confirmed, const PairSet& worked, const CellContacts& contacts) {
    Grid grid;
    grid.label = rows.label;
    grid.dxcc = rows.dxcc;
    grid.bands = grid_columns(filter_bands, bands);
    for (const std::string& value : rows.values) {
        GridRow row;
        row.value = value;
        row.confirmed = row_bands(value, grid.bands, credited);
        for (std::string& c : row_bands(value, grid.bands, confirmed))
            if (!listed(row.confirmed, c)) row.other.push_back(std::move(c));
        for (std::string& c : row_bands(value, grid.bands, worked))
            if (!listed(row.confirmed, c) && !listed(row.other, c)) row.worked.push_back(std::move(c));
        grid.rows.push_back(std::move(row));
    }
    // Cell keys carry the band as the contact spells it, so each is matched to its column and
    // takes that spelling. Contacts on a band without a column are left out.
    for (const auto& [key, ids] : contacts) {
        const auto column =
            std::find_if(grid.bands.begin(), grid.bands.end(), [&](const std::string& c) { return ascii_iequal(key.second, c); });
        if (column != grid.bands.end()) grid.contacts.push_back({key.first, *column, ids});
    }
    return grid;
}

Report evaluate_program_views(Program program, const std::vector<store::QsoView>& all_views, const CreditState& credit,
                              ReferenceCatalogs& catalogs) {
    const rules::RulePack& rules = program.rules;
    // 6. The program's station: any variant counts, whatever the view's flags.
    ViewList views;
    // An empty station callsign takes all views. The list points to views owned by the caller,
    // which must outlive this call.
    for (const store::QsoView* v : rules::sort_views_by_id(all_views))
        if (program.station_callsign.empty() || for_station(*v, program.station_callsign)) views.push_back(v);

    const Evaluator evaluator(rules, credit);
    // 7-9. The program evaluation first: a package without scoring fails before the others run.
    const std::string input_digest = rules::sorted_views_digest(views);
    // `false` makes this run check the contacts. The band runs below can pass `true` because their
    // views are a subset of these.
    const Evaluations whole = evaluator.run(views, input_digest, false);

    Report report;
    report.evaluation = whole.program;
    report.target = rules.requirements ? rules.requirements->minimum_score : 0;
    report.confirmed_score = whole.confirmed.score;
    report.worked_score = whole.worked.score;
    for (const auto& [id, reason] : whole.program.excluded) ++report.exclusions[reason];

    const rules::Field dimension = entity_dimension(rules);
    std::set<std::string> seen;
    std::map<std::string, ViewList> by_band;  // the live views of each band text, in id order
    for (const store::QsoView* v : views) {
        const model::Qso* qso = live_qso(*v);
        if (!qso) continue;
        // Filed before the test for inclusion, since the worked and confirmed scores of a band
        // also need contacts that the program itself did not credit.
        by_band[qso->band].push_back(v);
        if (!included(whole.program, v->id)) continue;
        // One contact can give several values. Each value is listed once, described by the first
        // included contact in id order that has it.
        for (std::string& value : rules::dimension_values(dimension, rules, *qso))
            if (seen.insert(value).second)
                report.entities.push_back({std::move(value), qso->call, qso->band, qso->mode, qso->start_utc});
    }
    // Compares text, not numbers: "100" comes before "20".
    std::stable_sort(report.entities.begin(), report.entities.end(),
                     [](const Entity& a, const Entity& b) { return a.dxcc < b.dxcc; });

    // 13. Three evaluations per band, the pair sets and the cell contacts gathered over all bands.
    PairSet credited, confirmed, worked;
    CellContacts contacts;
    // Each band is scored on its own, so a contact dropped from the whole as a duplicate of one on
    // another band can count here. Band scores therefore need not add up to the program's score.
    for (const auto& [band, band_views] : by_band) {
        // Only the scores and the included and excluded ids of a band are kept, never its
        // evaluations' input digest, so none is made; its contacts were checked above.
        const Evaluations e = evaluator.run(band_views, std::string(), true);
        for (const store::QsoView* v : band_views) {
            // by_band holds only views for which live_qso gave a contact, so the result is not
            // null here.
            const std::vector<std::string> values = rules::dimension_values(dimension, rules, *live_qso(*v));
            const bool in_program = included(e.program, v->id), in_confirmed = included(e.confirmed, v->id),
                       in_worked = included(e.worked, v->id), counted = counted_on_band(e.worked, v->id);
            for (const std::string& value : values) {
                if (in_program) credited.insert({value, band});
                if (in_confirmed) confirmed.insert({value, band});
                if (in_worked) worked.insert({value, band});
                if (counted) contacts[{value, band}].push_back(v->id);
            }
        }
        const uint64_t count = qso_count(e.worked);
        // A band where no contact passes even the worked rules gets no result, and so adds no
        // column to the grid.
        if (count > 0) report.bands.push_back({band, e.program.score, e.confirmed.score, e.worked.score, count});
    }
    std::stable_sort(report.bands.begin(), report.bands.end(),
                     [](const BandResult& a, const BandResult& b) { return rules::compare_bands_by_lower_edge(a.band, b.band); });

    if (rules.presentation) report.warnings = rules.presentation->notes;
    report.completion = program_completion(rules, dimension, views, report.entities, catalogs);
    // Needs the finished report.bands, which choose the columns, and the worked pairs of all
    // bands, which choose the rows.
    if (const auto source = row_source(rules, dimension, worked, catalogs))
        report.grid = build_grid(*source, rules.filter.bands, report.bands, credited, confirmed, worked, contacts);
    report.calculated_at = format_utc_seconds(now_unix_seconds());
    // This is the digest over log and receipts together, not the log's alone; the listing compares
    // it with a newly made one.
    report.log_digest = credit.digest;
    // Moved last, because `rules` and the evaluator refer into `program` up to this point.
    report.program = std::move(program);
    return report;
}

Report evaluate_program(store::Store& store, Program program, ReferenceCatalogs& catalogs) {
    try {
        // Called only for its error: a store without a collection context stops here, before
        // anything is checked or read.
        store::load_context(store.connection());
    } catch (const Error& e) {
        throw Error("device has not joined a collection", e);
    }
    if (program.signed_pack) check_program_definition(program);
    rules::validate_rule_pack(program.rules);
    const CreditState credit = log_credit_digest(store);
    const std::vector<store::QsoView> views = store::load_views(store.connection());
    return evaluate_program_views(std::move(program), views, credit, catalogs);
}

}  // namespace vantrel::programs
