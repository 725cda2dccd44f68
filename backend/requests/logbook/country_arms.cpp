/*
 * Answers the two country-table requests on the opened logbook store: one replies with a survey of
 * its callsigns, the other fills in country data and replies with how many were corrected.
 */
#include "requests/logbook/logbook_arms.h"

#include "cty/country_fields.h"
#include "requests/common/projection.h"
#include "requests/common/progress.h"
#include "logbooks/store_access.h"

namespace vantrel::requests {

json::Value callsign_survey_arm(logbooks::DesktopState& state) {
    store::Store store = logbooks::open_logbook_store(state);
    return cty::to_value(cty::survey_callsigns(store).survey);
}

json::Value fill_from_callsigns_arm(logbooks::DesktopState& state) {
    store::Store store = logbooks::open_logbook_store(state);
    // Progress is reported through the state's callback while the fill runs.
    const uint64_t corrected = cty::fill_from_callsigns(store, progress_callback(state), projection_port());
    json::Value reply = json::Value::object();
    reply.add("corrected", json::Value::from_u64(corrected));
    return reply;
}

}  // namespace vantrel::requests
