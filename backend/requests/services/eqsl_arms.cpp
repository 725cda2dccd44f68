/*
 * Answers the eQSL and LoTW requests: each arm opens the logbook's store for the one call, hands
 * it to the service code and turns the result into the JSON reply. The eQSL arms also load the
 * senders from that same store. Sending and receiving get a progress callback and the projection
 * port as well, which the waiting count does without.
 */
#include "requests/services/service_arms.h"

#include "requests/common/projection.h"
#include "requests/common/progress.h"
#include "logbooks/store_access.h"
#include "base/utc_date.h"
#include "log_index/selection.h"
#include "requests/log/log_payloads.h"
#include "requests/request_fields.h"

namespace vantrel::requests {

using log_index::resolve_selection;

json::Value eqsl_waiting_arm(logbooks::DesktopState& state) {
    store::Store store = logbooks::open_logbook_store(state);
    const eqsl::Waiting w = eqsl::collect_eqsl_waiting(store, load_eqsl_senders(store), std::nullopt);
    json::Value v = json::Value::object();
    v.add("other_station", json::Value::from_u64(w.other_station));
    // Only the number of collected contacts goes into the reply, not the contacts themselves.
    v.add("waiting", json::Value::from_u64(w.contacts.size()));
    return v;
}

json::Value eqsl_send_arm(logbooks::DesktopState& state, const EqslSendRequest& request) {
    const std::optional<ContactSelection>& selection = request.selection;
    store::Store store = logbooks::open_logbook_store(state);
    std::optional<std::vector<Uuid>> ids;
    if (selection) {
        // The list is created before the loop so that a selection matching no contacts gives an
        // empty list, while a request without a selection leaves `ids` unset; `send_to_eqsl` can
        // then tell the two apart.
        ids.emplace();
        for (const auto& view : resolve_selection(state, store, *selection)) ids->push_back(view->id);
    }
    // Read once, so a send that runs past midnight UTC is still handed a single date.
    const std::string today = utc_date_today();
    return eqsl::to_value(eqsl::send_to_eqsl(store, load_eqsl_senders(store), eqsl_service(), ids, today,
                                             progress_callback(state), projection_port()));
}

json::Value eqsl_receive_arm(logbooks::DesktopState& state) {
    const std::string today = utc_date_today();
    store::Store store = logbooks::open_logbook_store(state);
    return eqsl::to_value(eqsl::receive_from_eqsl(store, load_eqsl_senders(store), eqsl_service(), today,
                                                  progress_callback(state), projection_port()));
}

json::Value lotw_receive_arm(logbooks::DesktopState& state, const LotwReceiveRequest& request) {
    const std::string today = utc_date_today();
    store::Store store = logbooks::open_logbook_store(state);
    return lotw::to_value(
        lotw::receive_from_lotw(store, lotw_transport(), today, request.everything, progress_callback(state), projection_port()));
}

}  // namespace vantrel::requests
