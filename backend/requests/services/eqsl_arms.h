#pragma once
// The arms of the eQSL flows and of the LoTW download, and the service links they are given.
#include "eqsl/eqsl.h"
#include "json/value.h"
#include "logbooks/state.h"
#include "lotw/lotw.h"
#include "requests/request.h"

namespace vantrel::requests {

json::Value eqsl_waiting_arm(logbooks::DesktopState& state);
json::Value eqsl_send_arm(logbooks::DesktopState& state, const EqslSendRequest& request);
json::Value eqsl_receive_arm(logbooks::DesktopState& state);
json::Value lotw_receive_arm(logbooks::DesktopState& state, const LotwReceiveRequest& request);

// The HTTPS links to the services and the stored eQSL accounts as the flows use them.
lotw::Transport& lotw_transport();
eqsl::Service& eqsl_service();
eqsl::Senders load_eqsl_senders(store::Store& store);

}  // namespace vantrel::requests
