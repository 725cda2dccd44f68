/*
 * Turns one Logged ADIF text into contacts appended to the log. log_wsjtx_adif loads the operating
 * context, splits the text, gives a record its letters back where the partner message matches it,
 * and converts the records; only then does a second pass complete, check and append the contacts
 * one by one. Ids derived from `first` and a contact's place let a repeated try recognise what is
 * stored already. Refusals by the reader or the contact checks go into the result, while a failure
 * of the store or of `log` is thrown to the caller.
 */
#include "wsjtx/logging.h"

#include <array>
#include <unordered_set>

#include "adif/duplicate.h"
#include "adif/reader.h"
#include "adif/record.h"
#include "claim/callsign.h"
#include "cty/country_fields.h"
#include "base/error.h"
#include "base/language.h"
#include "model/operating_rules.h"
#include "model/text.h"
#include "model/validate.h"
#include "store/presets.h"
#include "store/sqlite.h"
#include "wsjtx/pairing.h"
#include "wsjtx/spool.h"

namespace vantrel::wsjtx {
namespace {

constexpr std::string_view kActivityId = "APP_VANTREL_ACTIVITY_ID";
constexpr std::string_view kActivityName = "APP_VANTREL_ACTIVITY_NAME";

// An empty result means the list held no choice, and complete_from_context then leaves the field
// out.
std::string first_choice(std::string_view text) {
    std::vector<std::string> choices = model::split_choice_list(text);
    return choices.empty() ? std::string() : choices.front();
}

// The own station's details that a contact made under the context's callsign takes.
void complete_from_context(model::Qso& q, const model::Operating& op, const std::optional<store::Activity>& activity) {
    // What the record itself says wins: the context fills this only where it is still empty.
    if (q.my_gridsquare.empty()) q.my_gridsquare = op.my_gridsquare;
    if (q.operator_.empty() && !op.operator_.empty()) q.operator_ = op.operator_;
    for (const model::Reference& r : op.references) {
        // Only local references carry over. One whose program and code the contact already has on
        // its local side is not added twice; the same code on another side does not count as
        // present.
        if (r.side != model::Side::Local) continue;
        bool present = false;
        for (const model::Reference& have : q.references)
            if (have.program == r.program && have.code == r.code && have.side == model::Side::Local) present = true;
        if (!present) q.references.push_back(r);
    }
    const std::pair<std::string_view, std::string> extras[] = {
        {"TX_PWR", model::trimmed(op.tx_pwr)},       {"MY_RIG", first_choice(op.my_rig)},
        {"MY_ANTENNA", first_choice(op.my_antenna)}, {"MY_CITY", model::trimmed(op.my_city)},
        {"MY_NAME", model::trimmed(op.my_name)},     {"MY_COUNTRY", model::trimmed(op.my_country)},
        {"MY_DXCC", model::trimmed(op.my_dxcc)},
    };
    // The test asks for the key, so a field the record carries stays as it is even when its value
    // is empty.
    for (const auto& [name, value] : extras)
        if (!value.empty() && !q.fields.count(std::string(name))) q.fields[std::string(name)] = value;
    // Unlike the values above, the active activity replaces whatever the record carried in these
    // two fields.
    if (activity) {
        q.fields[std::string(kActivityId)] = activity->id.str();
        q.fields[std::string(kActivityName)] = activity->name;
    }
}

// A record the reader refused, named by its call where it has one.
std::string not_logged(const adif::SkippedRecord& s, WsjtxLog& log) {
    if (s.call)
        return bilingual("nie zapisano kontaktu z " + *s.call + ": ", "the contact with " + *s.call + " was not logged: ") +
               log.reason_text(s.message);
    const std::string n = std::to_string(s.record);
    return bilingual("nie zapisano rekordu " + n + ": ", "record " + n + " was not logged: ") + log.reason_text(s.message);
}

// Whether an earlier try stored the contact: its id has events in the log.
bool stored_before(store::Store& store, const Uuid& id) {
    store::Statement query = store.connection().prepare("SELECT 1 FROM nodes WHERE entity_id = ?1 LIMIT 1");
    query.bind_uuid(1, id);
    return query.step();
}

}  // namespace

std::string contact_summary(const model::Qso& q) {
    return q.call + " \u00B7 " + q.band + " \u00B7 " + (q.submode.empty() ? q.mode : q.submode);
}

WsjtxLogged log_wsjtx_adif(store::Store& store, std::string_view adif, const Uuid& first, WsjtxLog& log,
                           const QsoLogged* partner) {
    store::Connection& c = store.connection();
    const model::Operating op = store::load_operating(c);
    WsjtxLogged out;
    // A text the reader refuses is refused for good: no later try reads it otherwise.
    adif::AdifRead read;
    try {
        adif::AdifText split = adif::split_adif(adif);
        read.header = std::move(split.header);
        // Counts from 1 and includes refused records, so a refusal without a call names the true
        // place in the text: after two good records, a refused third is "record 3".
        uint64_t number = 0;
        adif::SkippedRecord skipped;
        for (adif::AdifRecord& record : split.records) {
            // Must come before the conversion, which builds the contact from the record's values
            // as they stand then.
            if (partner && same_contact(record, *partner)) out.restored += restore_letters(record, *partner);
            bool cut = false;
            std::optional<model::Qso> q = adif::convert_adif_record(record, ++number, op.station_callsign, false, skipped, cut);
            if (!q) {
                read.skipped.push_back(std::move(skipped));
                continue;
            }
            read.qsos.push_back(std::move(*q));
            // An index into read.qsos, not a record number: with record 1 refused and record 2
            // cut, 0 is kept. The indexes rise, which the second pass relies on.
            if (cut) read.cut.push_back(read.qsos.size() - 1);
        }
    } catch (const Error& e) {
        const std::string reason = e.chain();
        out.error = in_both_languages([&] { return log.reason_text(reason); });
        // One "?" stands for the whole text here, however many records it has. Nothing has been
        // appended yet.
        out.refused.push_back("?");
        return out;
    }
    // A record nobody owns fails the whole text, as the import does when it cannot say whose it is.
    for (const adif::SkippedRecord& s : read.skipped)
        if (s.message == adif::kUnownedMessage) {
            out.error = in_both_languages([&] { return log.reason_text(s.message); });
            // One "?" for each record, read or refused: an unowned record beside two good ones
            // gives three.
            for (size_t k = 0; k < read.skipped.size() + read.qsos.size(); ++k) out.refused.push_back("?");
            return out;
        }
    // The records that read are logged all the same; the others are named where the status shows.
    std::vector<Words> problems;
    for (const adif::SkippedRecord& s : read.skipped) {
        problems.push_back(in_both_languages([&] { return not_logged(s, log); }));
        out.refused.push_back(s.call ? adif::shown_input(*s.call, 32) : "?");
    }
    size_t next_cut = 0;
    const std::optional<store::Activity> activity = store::get_active_activity(c);

    // Repeats within the text; the log's own contacts are asked of `log`.
    std::unordered_set<std::string> keys;
    const std::string own = op.station_callsign.empty() ? std::string() : claim::main_callsign(op.station_callsign);
    for (uint32_t k = 0; k < read.qsos.size(); ++k) {
        model::Qso& q = read.qsos[k];
        // k counts only the records that read, so a refused one uses up no id. A later try finds
        // its contacts again only if the text yields them in the same order.
        const Uuid id = spool_contact_id(first, k);
        const bool was_cut = next_cut < read.cut.size() && read.cut[next_cut] == k;
        // Moves on before the branches below can leave this round. Otherwise a cut contact passed
        // over as stored or duplicate would hold next_cut back, and later cuts would go
        // unreported.
        if (was_cut) ++next_cut;
        if (stored_before(store, id)) {
            ++out.earlier;
            // Lets a repeat further down the text still count as a duplicate of this stored
            // contact.
            keys.insert(adif::duplicate_key(q));
            continue;
        }
        // The context describes one station, so a contact under a different main callsign takes
        // nothing from it; with no station callsign set, no contact is completed.
        if (!own.empty() && claim::main_callsign(q.station_callsign) == own) complete_from_context(q, op, activity);
        // Follows the completion so that the context's operator takes precedence over this
        // fallback.
        if (q.operator_.empty()) q.operator_ = q.station_callsign;
        // The set is asked first, so a repeat inside the text is settled without a question to the
        // log.
        if (!keys.insert(adif::duplicate_key(q)).second || log.holds(store, q)) {
            ++out.duplicates;
            continue;
        }
        try {
            // Both steps may change the contact, so they run before validate_qso and their results
            // are checked too.
            model::normalize_iota_references(q);
            cty::fill_country_fields(q);
            model::validate_qso(q);
        } catch (const std::exception& e) {
            const Error* error = dynamic_cast<const Error*>(&e);
            const std::string reason = error ? error->chain() : std::string(e.what());
            problems.push_back(in_both_languages([&] {
                return bilingual("nie zapisano kontaktu z " + q.call + ": ", "the contact with " + q.call + " was not logged: ") +
                       log.reason_text(reason);
            }));
            // It ends the text: those after it are not logged either.
            for (uint32_t rest = k; rest < read.qsos.size(); ++rest) out.refused.push_back(read.qsos[rest].call);
            break;
        }
        // Summary and call are taken now because the append below moves q away.
        std::string line = contact_summary(q);
        const std::string call = q.call;
        log.append(store, id, std::move(q));
        // Reached only once the append has returned. If it throws, this result is lost, and the
        // next try counts the contacts stored so far as `earlier`.
        out.summaries.push_back(std::move(line));
        if (was_cut) out.cut.push_back(call);
    }
    for (const Words& p : problems) out.error = out.error ? joined(*out.error, "; ", p) : p;
    return out;
}

}  // namespace vantrel::wsjtx
