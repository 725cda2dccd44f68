/*
 * Filters QRZ contacts against the log and reads the current contacts of chosen ids. Both filters
 * load the log once into a LogContacts, compare the candidates with it by exact keys or by the
 * match indexes, and move the survivors out in their given order. The id lookup reads one view per
 * id instead.
 */
#include "qrz/presence.h"

#include <map>

#include "base/error.h"
#include "base/language.h"
#include "projection/erase.h"
#include "projection/view_read.h"
#include "qrz/matching.h"
#include "store/tables.h"

namespace vantrel::qrz {
namespace {

// `list` points into `views` and `trash` of the same object, so neither may change once the list
// is filled.
struct LogContacts {
    std::vector<store::QsoView> views;
    std::map<Uuid, model::Qso> trash;
    std::vector<const model::Qso*> list;
};

void load_log(store::Store& store, LogContacts& log) {
    log.views = store::load_views(store.connection());
    log.trash = projection::load_trash(store);
    for (const store::QsoView& v : log.views)
        if (!v.deleted && !v.conflict && !v.variants.empty() && v.variants[0].change.carries_qso())
            log.list.push_back(&v.variants[0].change.qso);
    for (const auto& [id, q] : log.trash) log.list.push_back(&q);
}

}  // namespace

std::vector<model::Qso> keep_absent_contacts(store::Store& store, std::vector<model::Qso> candidates) {
    LogContacts log;
    load_log(store, log);
    std::set<ExactMatchKey> keys;
    for (const model::Qso* q : log.list) keys.insert(exact_match_key(*q));
    std::vector<model::Qso> kept;
    // One set catches both kinds of repeat, since insert fails for a key from the log and for one
    // an earlier candidate added.
    for (model::Qso& c : candidates)
        if (keys.insert(exact_match_key(c)).second) kept.push_back(std::move(c));
    return kept;
}

std::vector<model::Qso> keep_unmatched_contacts(store::Store& store, std::vector<model::Qso> candidates) {
    LogContacts log;
    load_log(store, log);
    const NearIndex near(log.list);
    const StationCallIndex by_call(log.list);
    // Holds kept candidates only. Two candidates at 12:00 and 12:01 both stay when the log matches
    // neither, because their exact keys differ.
    std::set<ExactMatchKey> keys;
    std::vector<model::Qso> kept;
    for (model::Qso& c : candidates) {
        if (near.find(c) || by_call.find_bare(c) || by_call.find_same_day(c)) continue;
        if (keys.insert(exact_match_key(c)).second) kept.push_back(std::move(c));
    }
    return kept;
}

std::vector<std::pair<Uuid, model::Qso>> current_contacts_of(store::Store& store, const std::set<Uuid>& ids) {
    std::vector<std::pair<Uuid, model::Qso>> out;
    for (const Uuid& id : ids) {
        const store::QsoView view = projection::get_view(store, id);
        if (view.deleted || view.conflict)
            throw Error(
                bilingual("Najpierw rozwiąż konflikt lub przywróć QSO.", "Resolve the conflict or restore the QSO first."));
        if (view.variants.empty() || !view.variants[0].change.carries_qso()) throw Error("Brak QSO.");
        out.emplace_back(id, view.variants[0].change.qso);
    }
    return out;
}

}  // namespace vantrel::qrz
