/*
 * Carries out the requests that change contacts or trace their past. Each arm opens the logbook's
 * store, gathers what the change needs and passes it on with the process's shared projection port.
 * A change names the variant heads it builds on: the single-contact arms take them from the
 * request, while the bulk arms read them from the current views. The history arm writes nothing.
 */
#include "requests/contacts/contact_arms.h"

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "cty/country_fields.h"
#include "requests/common/listener_logbook.h"
#include "requests/common/projection.h"
#include "logbooks/store_access.h"
#include "log_index/log_index.h"
#include "base/error.h"
#include "base/language.h"
#include "projection/erase.h"
#include "projection/local_changes.h"
#include "projection/view_read.h"
#include "store/event.h"
#include "store/meta.h"
#include "store/settings.h"
#include "store/store.h"
#include "base/ascii.h"

namespace vantrel::requests {

using log_index::LogIndex;
using log_index::with_log_index;
namespace {

using json::Value;

constexpr std::string_view kNewQsoMessage = "new QSO cannot restore or reference existing heads";

// Collects the head of each variant in the view, so a change that names them covers all the
// versions the contact has at that moment.
std::vector<std::string> heads_of(const store::QsoView& view) {
    std::vector<std::string> heads;
    heads.reserve(view.variants.size());
    for (const store::Variant& v : view.variants) heads.push_back(v.head);
    return heads;
}

Value erased_reply(uint64_t n) {
    Value v = Value::object();
    v.add("erased", Value::from_u64(n));
    return v;
}

}  // namespace

void save_arm(logbooks::DesktopState& state, SaveRequest request) {
    // A new contact has no past to restore or build on, so this is refused before the store is
    // opened.
    if (!request.id && (request.restore || !request.expected_heads.empty())) throw Error(std::string(kNewQsoMessage));
    store::Store store = logbooks::open_logbook_store(state);
    Uuid id;
    store::Change change;
    if (!request.id) {
        // Only a new contact gets the listener fields, the country fields and upper-case locators
        // here; an edit passes on its contact as sent.
        apply_listener_fields(request.qso.fields, store::is_listener_log(store));
        cty::fill_country_fields(request.qso);
        request.qso.gridsquare = ascii_upper(request.qso.gridsquare);
        request.qso.my_gridsquare = ascii_upper(request.qso.my_gridsquare);
        id = Uuid::random_v4();
        change = store::Change::put(std::move(request.qso));
    } else {
        // The view is not used. It is looked up before the change so that a failure there ends the
        // request with nothing written.
        id = *request.id;
        (void)projection::get_view(store, id);
        change = request.restore ? store::Change::restore(std::move(request.qso)) : store::Change::put(std::move(request.qso));
    }
    projection::apply_qso_change(store, id, std::move(change), std::move(request.expected_heads), projection_port());
}

void delete_arm(logbooks::DesktopState& state, const DeleteRequest& request) {
    store::Store store = logbooks::open_logbook_store(state);
    projection::apply_qso_change(store, request.id, store::Change::deletion(), request.expected_heads, projection_port());
}

void purge_arm(logbooks::DesktopState& state, const PurgeRequest& request) {
    store::Store store = logbooks::open_logbook_store(state);
    projection::purge(store, {projection::PurgeTarget{request.id, request.expected_heads}}, projection_port());
}

Value restore_contacts_arm(logbooks::DesktopState& state, const RestoreContactsRequest& request) {
    store::Store store = logbooks::open_logbook_store(state);
    // Loaded once for the whole selection. It serves both as the test for being in the trash and
    // as the source of the contents to write back.
    const std::map<Uuid, model::Qso> trash = projection::load_trash(store);
    struct Entry {
        Uuid id;
        std::vector<std::string> heads;
        model::Qso qso;
    };
    // Every id is checked before the first restore is written.
    std::vector<Entry> entries;
    for (const Uuid& id : request.ids) {
        const store::QsoView view = projection::get_view(store, id);
        auto found = trash.find(id);
        if (found == trash.end())
            throw Error(bilingual("wśród zaznaczonych jest łączność spoza kosza",
                                  "the selection holds a contact that is not in the trash"));
        entries.push_back(Entry{id, heads_of(view), found->second});
    }
    // The contents and heads are moved out of the entries, which must not be read after this loop.
    for (Entry& e : entries)
        projection::apply_qso_change(store, e.id, store::Change::restore(std::move(e.qso)), std::move(e.heads),
                                     projection_port());
    Value v = Value::object();
    v.add("restored", Value::from_u64(request.ids.size()));
    return v;
}

Value purge_contacts_arm(logbooks::DesktopState& state, const PurgeContactsRequest& request) {
    store::Store store = logbooks::open_logbook_store(state);
    std::vector<projection::PurgeTarget> targets;
    for (const Uuid& id : request.ids) targets.push_back({id, heads_of(projection::get_view(store, id))});
    // An empty selection is answered with 0 and never reaches purge.
    if (targets.empty()) return erased_reply(0);
    return erased_reply(projection::purge(store, targets, projection_port()));
}

Value empty_trash_arm(logbooks::DesktopState& state) {
    store::Store store = logbooks::open_logbook_store(state);
    const std::vector<store::QsoView> trash = with_log_index(
        state, store,
        [](const LogIndex& index, store::Connection& connection) { return index.views_of(connection, index.trashed()); });
    std::vector<projection::PurgeTarget> targets;
    // The index's list is filtered once more, since a contact in conflict is not to be erased in
    // bulk. Of three listed contacts, one of them in conflict, two become targets.
    for (const store::QsoView& view : trash)
        if (view.deleted && !view.conflict) targets.push_back({view.id, heads_of(view)});
    if (targets.empty()) return erased_reply(0);
    return erased_reply(projection::purge(store, targets, projection_port()));
}

Value history_arm(logbooks::DesktopState& state, const HistoryRequest& request) {
    store::Store store = logbooks::open_logbook_store(state);
    // An erased contact has no view, yet its history still says who erased it.
    const bool shown = store::get_view_row(store.connection(), request.id).has_value();
    // There are two ways in: the contact has a view, or an erasure that counts removed it. Any
    // other id is reported as not found.
    if (!shown && !projection::erased_by_counted_erasure(store.connection(), request.id))
        throw Error(std::string(projection::kQsoNotFoundMessage));
    std::vector<projection::HistoryEntry> entries = projection::load_marked_qso_history(store.connection(), request.id);
    // An erasure is left out while the contact shows, unless it did not count: the operator then
    // learns why the contact is still here.
    std::erase_if(entries, [shown](const projection::HistoryEntry& e) {
        // With one counting and one passed-over erasure, a shown contact lists only the second,
        // and a contact without a view lists both.
        return shown && e.event.body.payload.kind == store::ChangeKind::Purge && e.passed_over == projection::PassedOver::no;
    });
    // Orders by time, then by device, then by the device's own sequence, so entries with equal
    // timestamps still come out in the same order on each call.
    std::sort(entries.begin(), entries.end(), [](const projection::HistoryEntry& x, const projection::HistoryEntry& y) {
        const store::Event& a = x.event.body;
        const store::Event& b = y.event.body;
        // The texts are held in locals because std::tie keeps references and cannot bind to
        // temporaries.
        const std::string da = a.device_id.str(), db = b.device_id.str();
        return std::tie(a.timestamp, da, a.sequence) < std::tie(b.timestamp, db, b.sequence);
    });
    Value list = Value::array();
    for (const projection::HistoryEntry& e : entries) {
        // The mark below is added to this JSON copy; the stored event stays as it is.
        Value item = crypto::signed_to_value(e.event);
        // Only a change that does not count says so; the others keep the stored envelope's shape.
        if (e.passed_over == projection::PassedOver::removed_device) item.add("passed_over", Value::string("removed_device"));
        if (e.passed_over == projection::PassedOver::built_on_removed) item.add("passed_over", Value::string("built_on_removed"));
        list.push(std::move(item));
    }
    return list;
}

}  // namespace vantrel::requests
