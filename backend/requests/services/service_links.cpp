// The HTTPS links of the eQSL and LoTW flows and the eQSL accounts they read.
#include "eqsl/accounts.h"
#include "requests/services/service_arms.h"
#include "web/web.h"

namespace vantrel::requests {

lotw::Transport& lotw_transport() {
    static web::HttpsLotwTransport transport;
    return transport;
}

eqsl::Service& eqsl_service() {
    static web::HttpsEqslTransport service;
    return service;
}

eqsl::Senders load_eqsl_senders(store::Store& store) {
    eqsl::Senders out;
    for (auto& [user, account] : eqsl::load_eqsl_accounts(store)) out.insert_or_assign(user, account);
    return out;
}

}  // namespace vantrel::requests
