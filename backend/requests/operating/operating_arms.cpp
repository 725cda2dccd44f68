#include "requests/operating/operating_arms.h"

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "cty/country_fields.h"
#include "projection/local_changes.h"
#include "requests/common/listener_logbook.h"
#include "requests/contacts/entry_qso.h"
#include "requests/common/projection.h"
#include "json/reader.h"
#include "logbooks/store_access.h"
#include "requests/request_fields.h"
#include "store/meta.h"
#include "store/presets.h"
#include "store/settings.h"
#include "wsjtx/poller.h"

namespace vantrel::requests {
namespace {

using json::Value;

}  // namespace

void apply_operating_rig(logbooks::DesktopState& state, store::Store& store) {
    const std::optional<store::RigSettings> settings = store::get_rig_settings(store.connection());
    if (!settings || !settings->enabled) return;
    const store::Operating operating = store::load_operating(store);
    const store::RigSettings selected = wsjtx::effective_rig_settings(*settings, operating.my_rig);
    // The connection the poller watches now (none while it is stopped).
    const std::shared_ptr<store::RigSettings> watched = state.rig_config.get<store::RigSettings>();
    if (watched && *watched == selected) return;
    wsjtx::apply_rig_settings(state, store, *settings);
}

void set_operating_arm(logbooks::DesktopState& state, const SetOperatingRequest& request) {
    store::Store store = logbooks::open_logbook_store(state);
    store::save_operating(store, request.operating);
    apply_operating_rig(state, store);
}

void log_entry_arm(logbooks::DesktopState& state, const LogEntryRequest& request) {
    store::Store store = logbooks::open_logbook_store(state);
    // Keys and standing are read before the write lock is taken.
    const projection::LocalAuthor author = projection::load_local_author(store);
    const std::string now = projection::event_timestamp_now();
    // The contact and the advanced serial are one transaction, and the context is read
    // inside it: a second writer waits, reads the advanced serial, and no serial is sent twice
    // or lost; a failure of either write keeps neither.
    store::in_transaction(store.connection(), store::Transaction::Begin::Immediate, [&](store::Connection& c) {
        store::Operating operating = store::load_operating(c);
        EntryForm form = request.entry;
        apply_listener_fields(form.fields, store::is_listener_log(store));
        model::Qso qso = build_entry_qso(operating, form, now);
        if (const std::optional<store::Activity> activity = store::get_active_activity(c)) {
            qso.fields["APP_VANTREL_ACTIVITY_ID"] = activity->id.str();
            qso.fields["APP_VANTREL_ACTIVITY_NAME"] = activity->name;
        }
        cty::fill_country_fields(qso);
        std::vector<model::Qso> one;
        one.push_back(std::move(qso));
        projection::append_events_in_transaction(store, author, std::move(one), store::Progress{}, projection_port());
        if (!operating.contest_id.empty() && operating.serial < std::numeric_limits<uint32_t>::max()) ++operating.serial;
        store::save_operating_in_transaction(store, operating);
    });
}

json::Value unsaved_contacts_arm(logbooks::DesktopState& state) {
    store::Store store = logbooks::open_logbook_store(state);
    const std::optional<std::string> text =
        store::get_json_text(store.connection(), store::Table::meta, store::meta_keys::unsaved_contacts);
    if (!text) return json::Value::array();
    // Only this program writes the row; should it ever not read, the operator is told rather
    // than handed an empty list that the next change would write over it.
    return decode_unsaved_contacts(payload_decoder(), json::parse_value(*text));
}

json::Value keep_unsaved_contacts_arm(logbooks::DesktopState& state, const KeepUnsavedContactsRequest& request) {
    store::Store store = logbooks::open_logbook_store(state);
    if (request.contacts.items.empty()) store::delete_meta(store.connection(), store::meta_keys::unsaved_contacts);
    else store::put_meta(store.connection(), store::meta_keys::unsaved_contacts, request.contacts);
    return json::Value::null();
}

void save_preset_arm(logbooks::DesktopState& state, const SavePresetRequest& request) {
    store::Store store = logbooks::open_logbook_store(state);
    store::save_preset(store, request.name, request.operating);
}

void update_preset_arm(logbooks::DesktopState& state, const UpdatePresetRequest& request) {
    store::Store store = logbooks::open_logbook_store(state);
    store::update_preset(store, request.id, request.name, request.operating);
    apply_operating_rig(state, store);
}

void activate_preset_arm(logbooks::DesktopState& state, const PresetIdRequest& request) {
    store::Store store = logbooks::open_logbook_store(state);
    store::activate_preset(store, request.id);
    apply_operating_rig(state, store);
}

void delete_preset_arm(logbooks::DesktopState& state, const PresetIdRequest& request) {
    store::Store store = logbooks::open_logbook_store(state);
    store::delete_preset(store, request.id);
}

}  // namespace vantrel::requests
