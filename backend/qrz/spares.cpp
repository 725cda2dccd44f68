/*
 * Picks the surplus contacts out of groups of ids. For each group it reads the projected view of
 * every id, leaves out those that are deleted, in conflict or without a contact, and requires the
 * rest to match exactly. The remaining contacts are ordered by their earliest history event, and
 * all but the first are returned with their current heads. Nothing is trashed here.
 */
#include "qrz/spares.h"

#include <algorithm>
#include <tuple>

#include "projection/view_read.h"
#include "qrz/confirm.h"

namespace vantrel::qrz {

std::vector<Spare> trash_qrz_spares(store::Store& store, const std::vector<std::vector<Uuid>>& groups) {
    struct Candidate {
        std::string created;
        uint64_t sequence = 0;
        Spare spare;
        model::Qso qso;
    };
    std::vector<Spare> out;
    for (const std::vector<Uuid>& group : groups) {
        std::vector<Candidate> candidates;
        for (const Uuid& id : group) {
            const store::QsoView view = projection::get_view(store, id);
            if (view.deleted || view.conflict || view.variants.empty() || !view.variants[0].change.carries_qso()) continue;
            Candidate c;
            bool first = true;
            for (const store::Event& e : projection::load_qso_history(store.connection(), id)) {
                // The smallest pair of timestamp and sequence wins, whatever order the history
                // comes in. The flag is needed because the initial empty text would sort before
                // every timestamp.
                if (first || std::tie(e.timestamp, e.sequence) < std::tie(c.created, c.sequence)) {
                    c.created = e.timestamp;
                    c.sequence = e.sequence;
                    first = false;
                }
            }
            c.spare.id = id;
            for (const store::Variant& v : view.variants) c.spare.heads.push_back(v.head);
            c.qso = view.variants[0].change.qso;
            candidates.push_back(std::move(c));
        }
        if (candidates.size() < 2) continue;
        // One contact that does not match drops the whole group, not just that contact.
        if (!std::all_of(candidates.begin(), candidates.end(),
                         [&](const Candidate& c) { return exact_match(c.qso, candidates.front().qso); }))
            continue;
        // Equal timestamps are settled by the sequence number.
        std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
            return std::tie(a.created, a.sequence) < std::tie(b.created, b.sequence);
        });
        // The contact made first stays.
        for (size_t i = 1; i < candidates.size(); ++i) out.push_back(std::move(candidates[i].spare));
    }
    return out;
}

}  // namespace vantrel::qrz
