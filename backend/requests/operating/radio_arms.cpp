/*
 * Checks the settings of the radio links, stores them and then applies them to the links. Both
 * settings arms check before they open the store, so refused input changes nothing, and store
 * before they apply. Identifying a radio uses neither the state nor the store.
 */
#include "requests/operating/operating_arms.h"

#include "base/error.h"
#include "base/language.h"
#include "model/text.h"
#include "logbooks/store_access.h"
#include "requests/operating/wsjtx_log.h"
#include "store/meta.h"
#include "wsjtx/listener.h"
#include "wsjtx/poller.h"
#include "wsjtx/rigctld.h"

namespace vantrel::requests {

void rig_arm(logbooks::DesktopState& state, const RigRequest& request) {
    store::RigSettings settings = request.preferences;
    settings.host = std::string(model::trim_unicode_whitespace(settings.host));
    settings.radios = wsjtx::normalize_radios(settings.radios);
    // Tested after trimming, so a host of blanks counts as empty. One listed radio with port 0
    // refuses the whole request, even with the link switched off.
    bool missing = settings.host.empty() || settings.port == 0;
    for (const model::Radio& r : settings.radios) missing = missing || r.port == 0;
    if (missing) throw Error(wsjtx::rig_address_missing());
    store::Store store = logbooks::open_logbook_store(state);
    store::put_rig_settings(store.connection(), settings);
    wsjtx::apply_rig_settings(state, store, settings);
}

json::Value rig_identify_arm(const RigIdentifyRequest& request) {
    const std::string host(model::trim_unicode_whitespace(request.host));
    if (host.empty() || request.port == 0) throw Error(wsjtx::rig_address_missing());
    json::Value v = json::Value::object();
    v.add("model", json::Value::string(wsjtx::identify_radio(host, request.port)));
    return v;
}

void wsjtx_arm(logbooks::DesktopState& state, const WsjtxRequest& request) {
    // Port 1023 is refused and 1024 passes; the 16-bit field bounds the top.
    if (request.preferences.port < 1024)
        throw Error(bilingual("port musi mieć numer od 1024 do 65535", "the port must be from 1024 to 65535"));
    {
        // The inner block closes this store before the settings are applied.
        store::Store store = logbooks::open_logbook_store(state);
        wsjtx::put_wsjtx_settings(store.connection(), request.preferences);
    }
    wsjtx::apply_wsjtx_settings(state, request.preferences, wsjtx_log(state));
}

}  // namespace vantrel::requests
