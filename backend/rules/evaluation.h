#pragma once
// The result of evaluating a rule package over a logbook's contact views, and the evaluator.
//
// Evaluation is a pure computation: equal inputs give equal bytes (the views are sorted by id
// first, every set is ordered), and two digests pin the result to the exact package and views.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "json/decode.h"
#include "base/uuid.h"
#include "json/value.h"
#include "model/qso.h"
#include "rules/rule_pack.h"
#include "store/view.h"

namespace vantrel::rules {

inline constexpr std::string_view kLocalTemplateTrust = "local unsigned template; not official credit";

struct Evaluation {
    std::string pack_digest;
    std::string input_digest;
    std::string engine;
    std::string publisher;
    std::string trust;
    uint64_t units = 0;
    uint64_t multiplier = 1;
    uint64_t score = 0;
    bool achieved = false;
    uint64_t missing_score = 0;
    std::vector<std::string> missing_calls;
    std::vector<Uuid> included;            // ascending by id
    std::map<Uuid, std::string> excluded;  // id → its one reason
    bool complete = true;
    bool operator==(const Evaluation&) const = default;
};

// Object value (members print in key order).
json::Value evaluation_to_value(const Evaluation& e);
// Members in declared order; nest inside a larger compact document.
json::Value to_value(const Evaluation& e);
std::string write_evaluation_compact(const Evaluation& e);
// Unknown keys are passed over; all fourteen members required.
Evaluation read_evaluation_json(std::string_view text);
Evaluation read_evaluation(const json::Decoder& d, const json::Value& v);
const json::Record<Evaluation>& evaluation_record();

// Per contact id the labels of the outside confirmations ("QRZ", "Plik").
using ConfirmationSources = std::map<Uuid, std::vector<std::string>>;

// Whether a contact counts as confirmed; asked only under a confirmed-only filter.
using ConfirmationPredicate = std::function<bool(const store::QsoView&, const model::Qso&)>;

// Throws Error with the one message that ends an evaluation.
Evaluation evaluate_rule_pack(const RulePack& pack, const std::vector<store::QsoView>& views,
                              const ConfirmationPredicate& confirmed);
// The same over views already in ascending id order (the caller has sorted them once), with
// their input digest already computed: program evaluation runs several packages over one log.
// `contacts_checked`: the caller has already run an evaluation over these views (or more), so every
// live contact among them has passed the contact check, which is then not repeated.
Evaluation evaluate_sorted_views(const RulePack& pack, const std::vector<const store::QsoView*>& sorted, std::string input_digest,
                                 const ConfirmationPredicate& confirmed, bool contacts_checked = false);
// The predicate from the package's credit channels and the log's outside confirmations.
ConfirmationPredicate local_template_predicate(const RulePack& pack, const ConfirmationSources& sources);
Evaluation evaluate_local_template(const RulePack& pack, const std::vector<store::QsoView>& views,
                                   const ConfirmationSources& sources);

// The views in ascending order of their id bytes (stable).
std::vector<const store::QsoView*> sort_views_by_id(const std::vector<store::QsoView>& views);
// SHA-256 of the canonical array of the sorted views, in the given order.
std::string sorted_views_digest(const std::vector<const store::QsoView*>& sorted);

// units × points × multiplier in that order; "score overflow" when either product passes 2^64 − 1.
uint64_t score_of(uint64_t units, uint32_t points, uint64_t multiplier);

// "corbisk-evaluator/1".."/3": the lowest generation whose features the package uses.
std::string_view evaluator_engine(const RulePack& pack);

}  // namespace vantrel::rules
