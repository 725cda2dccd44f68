/*
 * Scores a logbook's contact views against one rule package and converts the result to and from
 * JSON. The local-template entry builds the confirmation test, the general entry checks the
 * package, sorts the views and takes their digest, and evaluate_sorted_views does the scoring.
 * There each view passes a chain of tests, and a survivor adds its keys to a shared set whose size
 * becomes the units. Whoever calls evaluate_sorted_views directly must supply the id order and the
 * matching digest, since neither is checked there.
 */
#include "rules/evaluation.h"

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_set>

#include "crypto/sha256_stream.h"
#include "base/error.h"
#include "base/time.h"
#include "json/writer.h"
#include "model/validate.h"
#include "rules/confirmation.h"
#include "rules/dimensions.h"
#include "rules/validate.h"

namespace vantrel::rules {
namespace {

json::Value string_list(const std::vector<std::string>& list) {
    json::Value a = json::Value::array();
    for (const std::string& s : list) a.push(json::Value::string(s));
    return a;
}

std::map<Uuid, std::string> read_excluded(const json::Decoder& d, const json::Value& v) {
    d.check(v);
    if (!v.is_object()) d.invalid_type(v, "a map");
    std::map<Uuid, std::string> out;
    for (const json::Member& m : v.members) {
        if (!m.key_valid) d.syntax_error();
        // The key is wrapped in a string value so that it goes through the same uuid decoding as
        // any other id, and it borrows the key's end as its position in the text.
        json::Value key = json::Value::string(m.key);
        key.start = key.end = m.key_end;
        const Uuid id = d.uuid(key);
        d.check(m.value);
        out[id] = d.text(m.value);  // a repeated id keeps its last reason
    }
    // Tested after the members, so a fault inside a member that was read is reported ahead of the
    // cut-off itself.
    if (v.truncated) d.syntax_error();
    return out;
}

bool names(const std::vector<Field>& dims, Field f) { return std::find(dims.begin(), dims.end(), f) != dims.end(); }

// Chosen from the package's dimensions alone, in this fixed order. It isn't told which dimension
// came up empty, so when a package names several, the first one tested here gives the reason.
std::string_view no_key_reason(const std::vector<Field>& unique_by) {
    if (names(unique_by, Field::Dxcc)) return "missing or invalid DXCC";
    if (names(unique_by, Field::CountedField)) return "missing or invalid field value";
    if (names(unique_by, Field::WpxPrefix)) return "no WPX prefix in callsign";
    return "missing reference for scoring";
}

// A filter bound, parsed when a contact first needs it (an unparsable bound ends the
// evaluation only once some contact reaches the time test).
class Bound {
public:
    explicit Bound(const std::optional<std::string>& text) : text_(text) {}
    const std::optional<Timestamp>& get() {
        if (!parsed_) {
            if (text_) value_ = parse_rfc3339(*text_);
            parsed_ = true;
        }
        return value_;
    }

private:
    // A reference, not a copy: the optional given to the constructor must outlive this object, as
    // the package's filter does during an evaluation.
    const std::optional<std::string>& text_;
    std::optional<Timestamp> value_;
    // Kept apart from value_, because an absent bound leaves value_ empty even after it has been
    // looked at.
    bool parsed_ = false;
};

// One value of a scoring key: its byte length, a colon, the bytes.
std::string key_part(std::string_view value) {
    // "SP9" becomes "3:SP9". The lengths keep joined values apart: "A" with "BC" gives "1:A2:BC",
    // and "AB" with "C" gives "2:AB1:C", where plain joining would give "ABC" for both.
    std::string out = std::to_string(value.size());
    out += ':';
    out += value;
    return out;
}

bool contains(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

}  // namespace

// The reading side of to_value, so the names must agree in both places. A member written there but
// not listed here would be passed over on reading, and one listed here but not written would make
// the program's own output unreadable.
const json::Record<Evaluation>& evaluation_record() {
    using json::field;
    namespace r = json::rule;
    static const json::Record<Evaluation> record{"Evaluation",
                                                 {
                                                     field("pack_digest", &Evaluation::pack_digest, r::text()),
                                                     field("input_digest", &Evaluation::input_digest, r::text()),
                                                     field("engine", &Evaluation::engine, r::text()),
                                                     field("publisher", &Evaluation::publisher, r::text()),
                                                     field("trust", &Evaluation::trust, r::text()),
                                                     field("units", &Evaluation::units, r::u64()),
                                                     field("multiplier", &Evaluation::multiplier, r::u64()),
                                                     field("score", &Evaluation::score, r::u64()),
                                                     field("achieved", &Evaluation::achieved, r::boolean()),
                                                     field("missing_score", &Evaluation::missing_score, r::u64()),
                                                     field("missing_calls", &Evaluation::missing_calls, r::list(r::text())),
                                                     field("included", &Evaluation::included, r::list(r::uuid())),
                                                     field("excluded", &Evaluation::excluded, read_excluded),
                                                     field("complete", &Evaluation::complete, r::boolean()),
                                                 },
                                                 /*skip_unknown=*/true};
    return record;
}

json::Value to_value(const Evaluation& e) {
    json::Value v = json::Value::object();
    v.add("pack_digest", json::Value::string(e.pack_digest));
    v.add("input_digest", json::Value::string(e.input_digest));
    v.add("engine", json::Value::string(e.engine));
    v.add("publisher", json::Value::string(e.publisher));
    v.add("trust", json::Value::string(e.trust));
    v.add("units", json::Value::from_u64(e.units));
    v.add("multiplier", json::Value::from_u64(e.multiplier));
    v.add("score", json::Value::from_u64(e.score));
    v.add("achieved", json::Value::from_bool(e.achieved));
    v.add("missing_score", json::Value::from_u64(e.missing_score));
    v.add("missing_calls", string_list(e.missing_calls));
    json::Value included = json::Value::array();
    for (const Uuid& id : e.included) included.push(json::Value::string(id.str()));
    v.add("included", std::move(included));
    json::Value excluded = json::Value::object();
    // The map yields its ids in ascending order, which keeps the printed bytes equal for equal
    // results.
    for (const auto& [id, reason] : e.excluded) excluded.add(id.str(), json::Value::string(reason));
    v.add("excluded", std::move(excluded));
    v.add("complete", json::Value::from_bool(e.complete));
    return v;
}

json::Value evaluation_to_value(const Evaluation& e) {
    json::Value v = to_value(e);
    doc::sort_members(v);
    return v;
}

std::string write_evaluation_compact(const Evaluation& e) { return json::compact(to_value(e)); }

Evaluation read_evaluation(const json::Decoder& d, const json::Value& v) { return json::read_record(d, v, evaluation_record()); }

Evaluation read_evaluation_json(std::string_view text) { return json::parse_record_text(text, evaluation_record()); }

std::string_view evaluator_engine(const RulePack& pack) {
    const Filter& f = pack.filter;
    // A named empty list lets unique_by refer to an existing object in both cases, so a package
    // without scoring rules can be asked too and no list is copied.
    const std::vector<Field> none;
    const std::vector<Field>& unique_by = pack.scoring ? pack.scoring->unique_by : none;
    const std::optional<Field> multiplier = pack.scoring ? pack.scoring->multiplier : std::nullopt;
    auto uses = [&](Field x) { return names(unique_by, x) || multiplier == x; };
    // The newest features are tested first, since a package may use several generations at once. A
    // confirmed-only filter alone gives "/2"; together with a WPX prefix dimension it gives "/3".
    if (pack.field || !f.dxcc.empty() || !f.credit.empty() || uses(Field::CountedField) || uses(Field::WpxPrefix))
        return "corbisk-evaluator/3";
    if (f.confirmed_only || uses(Field::Dxcc)) return "corbisk-evaluator/2";
    return "corbisk-evaluator/1";
}

uint64_t score_of(uint64_t units, uint32_t points, uint64_t multiplier) {
    uint64_t partial = 0, score = 0;
    // 12 units at 2 points with multiplier 5 give 24, then 120. The first product is checked by
    // itself, so its overflow is an error even when the multiplier is 0.
    if (__builtin_mul_overflow(units, uint64_t(points), &partial) || __builtin_mul_overflow(partial, multiplier, &score))
        throw Error("score overflow");
    return score;
}

std::vector<const store::QsoView*> sort_views_by_id(const std::vector<store::QsoView>& views) {
    std::vector<const store::QsoView*> sorted;
    sorted.reserve(views.size());
    // The result points into the caller's vector, which must stay alive and unchanged while the
    // pointers are in use.
    for (const store::QsoView& v : views) sorted.push_back(&v);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const store::QsoView* a, const store::QsoView* b) { return a->id.bytes < b->id.bytes; });
    return sorted;
}

std::string sorted_views_digest(const std::vector<const store::QsoView*>& sorted) {
    crypto::CanonicalDigestWriter writer;
    writer.text() += '[';
    for (size_t i = 0; i < sorted.size(); ++i) {
        if (i) writer.text() += ',';
        store::append_canonical(writer.text(), *sorted[i]);
        // Handing over the text between views keeps the buffer from growing with the whole log. An
        // empty log is digested as "[]".
        writer.flush_if_full();
    }
    writer.text() += ']';
    return writer.finish_hex();
}

// The tests below run in a fixed order and the first to fail gives the contact its one reason, so
// moving a test changes the reported reasons. An excluded contact claims no key and therefore
// can't turn a later one into a duplicate.
Evaluation evaluate_sorted_views(const RulePack& pack, const std::vector<const store::QsoView*>& sorted, std::string input_digest,
                                 const ConfirmationPredicate& confirmed, bool contacts_checked) {
    // Checked here as well as in evaluate_rule_pack, because this function can be called directly
    // and the two optionals are dereferenced just below.
    validate_rule_pack(pack);
    if (!pack.scoring) throw Error("this pack has no scoring rules");
    if (!pack.requirements) throw Error("this pack has no scoring requirements");
    const Scoring& scoring = *pack.scoring;
    const Requirements& requirements = *pack.requirements;
    const Filter& filter = pack.filter;

    Evaluation e;
    e.pack_digest = rule_pack_digest(pack);
    e.input_digest = std::move(input_digest);
    e.engine = std::string(evaluator_engine(pack));
    e.trust = std::string(kLocalTemplateTrust);
    e.multiplier = 1;

    // Each scoring key is one text, its values written length first so that no two keys meet.
    std::unordered_set<std::string> keys;
    std::set<std::string> worked_calls;
    const bool wants_calls = !requirements.required_calls.empty();
    std::set<std::string> multipliers;
    Bound start(filter.start_utc), end(filter.end_utc);

    for (const store::QsoView* view : sorted) {
        auto exclude = [&](std::string_view reason) { e.excluded[view->id] = std::string(reason); };
        if (view->conflict) {
            // Scoring goes on with the other contacts, but an incomplete result can't be achieved,
            // whatever its score.
            e.complete = false;
            exclude("unresolved conflict");
            continue;
        }
        // A live view without variants carries no contact: it counts as gone.
        if (view->deleted || view->variants.empty() || !view->variants.front().change.carries_qso()) {
            exclude("deleted");
            continue;
        }
        // Conflicting views have already left the loop, so the first variant speaks for the
        // contact.
        const model::Qso& qso = view->variants.front().change.qso;
        // Comes before the filters so that each live contact is checked even if this package
        // leaves it out. A later run with contacts_checked relies on this, as its filters may let
        // other contacts through.
        if (!contacts_checked) model::validate_qso(qso);
        if (filter.confirmed_only && !confirmed(*view, qso)) {
            exclude("no recorded confirmation");
            continue;
        }
        if (!filter.dxcc.empty()) {
            const std::optional<std::string> entity = adif_field(qso, "DXCC");
            // adif_field returns plain decimal, so a stored "0291" matches a listed 291. A missing
            // or invalid number fails the filter too.
            const bool listed = entity && std::any_of(filter.dxcc.begin(), filter.dxcc.end(),
                                                      [&](uint16_t n) { return std::to_string(n) == *entity; });
            if (!listed) {
                exclude("outside DXCC filter");
                continue;
            }
        }
        const Timestamp at = parse_rfc3339(qso.start_utc);
        // Both bounds are fetched before either is compared, so an unparsable end is an error even
        // for a contact that lies before the start.
        const auto& from = start.get();
        const auto& until = end.get();
        // The start is inclusive and the end exclusive: a contact exactly at the end is left out,
        // so adjoining periods don't share it. An empty band or mode list sets no limit, and
        // listed names must match exactly.
        if ((from && at < *from) || (until && !(at < *until)) || (!filter.bands.empty() && !contains(filter.bands, qso.band)) ||
            (!filter.modes.empty() && !contains(filter.modes, qso.mode))) {
            exclude("outside time/band/mode filter");
            continue;
        }
        std::vector<std::string> contact_keys;
        if (scoring.unique_by.empty()) {
            // Without dimensions the contact's own id is the key, so contacts with different ids
            // never duplicate each other.
            contact_keys.push_back(key_part(view->id.str()));
        } else {
            // One empty key is the starting point of a product over the dimensions. A call with
            // two references gives two keys, and adding a dimension with three values makes six.
            contact_keys.emplace_back();
            for (Field dim : scoring.unique_by) {
                const std::vector<std::string> values = dimension_values(dim, pack, qso);
                if (contact_keys.size() == 1 && values.size() == 1) {
                    contact_keys.front() += key_part(values.front());
                    continue;
                }
                // The general product; the branch above gives the same result for one key and one
                // value. A dimension without values leaves no keys, and later dimensions can't
                // bring them back.
                std::vector<std::string> next;
                next.reserve(contact_keys.size() * values.size());
                for (const std::string& k : contact_keys)
                    for (const std::string& value : values) next.push_back(k + key_part(value));
                contact_keys = std::move(next);
            }
        }
        if (contact_keys.empty()) {
            exclude(no_key_reason(scoring.unique_by));
            continue;
        }
        bool any_new = false;
        // Every key must be inserted, even after a new one has been found, because the units are
        // counted from the set; |= does not stop early as || would. A contact with one known and
        // one new key is kept and adds one unit.
        for (auto& k : contact_keys) any_new |= keys.insert(std::move(k)).second;
        if (!any_new) {
            exclude("duplicate scoring key");
            continue;
        }
        e.included.push_back(view->id);
        // Calls and multiplier values are gathered from included contacts alone, so a duplicate
        // neither meets a required call nor raises the multiplier.
        if (wants_calls) worked_calls.insert(qso.call);
        if (scoring.multiplier)
            for (std::string& value : dimension_values(*scoring.multiplier, pack, qso)) multipliers.insert(std::move(value));
    }

    // Counts keys, not contacts: one contact with three new references adds three units.
    e.units = keys.size();
    // A package with a multiplier dimension for which no value was found gets 0, and with it a
    // score of 0.
    e.multiplier = scoring.multiplier ? multipliers.size() : 1;
    e.score = score_of(e.units, scoring.points, e.multiplier);
    // The comparison protects the unsigned subtraction from wrapping: with a minimum of 100, a
    // score of 60 leaves 40 missing and a score of 120 leaves 0.
    e.missing_score = e.score >= requirements.minimum_score ? 0 : requirements.minimum_score - e.score;
    for (const std::string& call : requirements.required_calls)
        if (!worked_calls.contains(call)) e.missing_calls.push_back(call);
    e.achieved = e.complete && e.missing_score == 0 && e.missing_calls.empty();
    return e;
}

Evaluation evaluate_rule_pack(const RulePack& pack, const std::vector<store::QsoView>& views,
                              const ConfirmationPredicate& confirmed) {
    // The package's own faults come before any work over the views.
    validate_rule_pack(pack);
    if (!pack.scoring) throw Error("this pack has no scoring rules");
    if (!pack.requirements) throw Error("this pack has no scoring requirements");
    const std::vector<const store::QsoView*> sorted = sort_views_by_id(views);
    return evaluate_sorted_views(pack, sorted, sorted_views_digest(sorted), confirmed);
}

ConfirmationPredicate local_template_predicate(const RulePack& pack, const ConfirmationSources& sources) {
    static const std::vector<std::string> no_labels;
    // Without credit channels any sign of confirmation is enough: one of the record fields, or an
    // entry in sources whatever its labels. The map is captured by reference and must outlive the
    // returned predicate.
    if (pack.filter.credit.empty())
        return [&sources](const store::QsoView& view, const model::Qso& qso) {
            return confirmed_by_record_fields(qso) || sources.contains(view.id);
        };
    // Copied into the predicate, which therefore doesn't depend on the package's lifetime.
    const std::vector<Channel> credit = pack.filter.credit;
    return [&sources, credit](const store::QsoView& view, const model::Qso& qso) {
        const auto it = sources.find(view.id);
        // A contact without an entry gets the empty list, so channels read from its own fields can
        // still confirm it.
        const std::vector<std::string>& labels = it == sources.end() ? no_labels : it->second;
        return std::any_of(credit.begin(), credit.end(), [&](Channel c) { return is_confirmed_by(c, qso, labels); });
    };
}

Evaluation evaluate_local_template(const RulePack& pack, const std::vector<store::QsoView>& views,
                                   const ConfirmationSources& sources) {
    return evaluate_rule_pack(pack, views, local_template_predicate(pack, sources));
}

}  // namespace vantrel::rules
