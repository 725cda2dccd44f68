#pragma once
// Evaluating an installed program over one logbook: the program's own evaluation, the scores
// that any confirmation and mere working would give, exclusion counts, entities, per-band
// results, the band-by-value grid, and the credit digest that tells a cached result is stale.
//
// Reference catalogs come in through `ReferenceCatalogs`; the logbook's library answers it, each
// catalog read at most once per evaluation.
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/catalog.h"
#include "programs/report.h"
#include "rules/evaluation.h"
#include "store/store.h"
#include "store/view.h"

namespace vantrel::programs {

class ReferenceCatalogs {
public:
    virtual ~ReferenceCatalogs() = default;
    // The installed catalog of a program code (ASCII case ignored), or null when none is
    // installed. Throws the store's error when the catalogs cannot be read.
    virtual const catalog::Catalog* find(std::string_view program_code) = 0;
};

// No catalog installed anywhere: no completion, DXCC rows from the worked values.
class NoCatalogs final : public ReferenceCatalogs {
public:
    const catalog::Catalog* find(std::string_view) override { return nullptr; }
};

// The catalogs of one logbook, read through the catalog library on first use.
class LibraryCatalogs final : public ReferenceCatalogs {
public:
    explicit LibraryCatalogs(store::Store& store) : store_(store) {}
    const catalog::Catalog* find(std::string_view program_code) override;

private:
    store::Store& store_;
    std::map<std::string, std::shared_ptr<const catalog::Catalog>> loaded_;  // by ASCII upper-cased code
};

struct CreditState {
    std::string digest;
    rules::ConfirmationSources sources;
};

// SHA-256 of the canonical ["<log digest>", {id: labels…}, "credit/1"].
std::string credit_digest_of(std::string_view log_digest_hex, const rules::ConfirmationSources& sources);
// The log's credit digest and the outside confirmations it was computed from.
CreditState log_credit_digest(store::Store& store);

// The signed pack verifies and the stored definition and digest are the signed body's.
void check_program_definition(const Program& program);

// The first element of the scoring's unique_by, or remote_call.
rules::Field entity_dimension(const rules::RulePack& rules);

// The completion of a catalog by the entities' values.
catalog::Completion entity_completion(const std::vector<Entity>& entities, const catalog::Catalog& catalog);
// The program's catalog completion: its reference program's catalog, else the DXCC catalog for a
// DXCC program, else the counted field's values; none without such a catalog.
std::optional<catalog::Completion> program_completion(const rules::RulePack& rules, rules::Field entity_dimension,
                                                      const std::vector<const store::QsoView*>& views,
                                                      const std::vector<Entity>& entities, ReferenceCatalogs& catalogs);

// The whole evaluation over a logbook's store (reads only).
Report evaluate_program(store::Store& store, Program program, ReferenceCatalogs& catalogs);

// Steps 6 onwards over views already read: `views` in any order, the credit state given.
Report evaluate_program_views(Program program, const std::vector<store::QsoView>& views, const CreditState& credit,
                              ReferenceCatalogs& catalogs);

using PairSet = std::set<std::pair<std::string, std::string>>;  // (value, band)
using CellContacts = std::map<std::pair<std::string, std::string>, std::vector<Uuid>>;

struct RowSource {
    std::string label;
    std::vector<std::string> values;
    bool dxcc = false;
};

// The grid's columns: the filter's bands, or the nine default bands and every table band with a
// result; in band-table order and spelling.
std::vector<std::string> grid_columns(const std::vector<std::string>& filter_bands, const std::vector<BandResult>& bands);
Grid build_grid(const RowSource& rows, const std::vector<std::string>& filter_bands, const std::vector<BandResult>& bands,
                const PairSet& credited, const PairSet& confirmed, const PairSet& worked, const CellContacts& contacts);

}  // namespace vantrel::programs
