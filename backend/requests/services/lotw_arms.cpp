#include "requests/services/lotw_arms.h"

#include <cstdlib>

#include "lotw/lotw.h"
#include "requests/catalogs/claim_arms.h"
#include "requests/dispatch.h"
#include "requests/log/log_arms.h"
#include "requests/logbook/snapshot.h"
#include "requests/request_fields.h"
#include "web/web.h"

namespace vantrel::requests {
namespace {

struct UserPassword {
    std::string user, password;
};
struct UserField {
    std::string user;
};
struct PathField {
    std::string path;
};
struct LocationsField {
    std::map<std::string, std::string> locations;
};

std::map<std::string, std::string> decode_locations(const json::Decoder& d, const json::Value& v) {
    return d.string_map(v, "a map");
}

template <class T>
T fields(const RequestContent& content, std::string_view kind, std::vector<json::Field<T>> list) {
    const json::Record<T> rec{kind, std::move(list), false};
    return decode_payload(content.value, rec);
}

}  // namespace

int64_t tqsl_time_limit() {
    const auto limit = web::service_time_limit(std::chrono::seconds(lotw::kTqslLimitSeconds));
    return std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

json::Value lotw_accounts_arm(logbooks::DesktopState& state) {
    store::Store store = open_logbook_store(state);
    return lotw::list_lotw_accounts(store);
}

json::Value set_lotw_arm(logbooks::DesktopState& state, const RequestContent& content) {
    auto f = fields<UserPassword>(content, "variant Request::SetLotw",
                                  {json::field("user", &UserPassword::user, decode_string_field),
                                   json::field("password", &UserPassword::password, decode_string_field)});
    {
        store::Store store = open_logbook_store(state);
        lotw::set_lotw_account(store, f.user, std::move(f.password));
    }
    return build_snapshot(state);
}

json::Value clear_lotw_arm(logbooks::DesktopState& state, const RequestContent& content) {
    const auto f = fields<UserField>(content, "variant Request::ClearLotw",
                                     {json::field("user", &UserField::user, decode_string_field)});
    {
        store::Store store = open_logbook_store(state);
        lotw::clear_lotw_account(store, f.user);
    }
    return build_snapshot(state);
}

json::Value set_tqsl_arm(logbooks::DesktopState& state, const RequestContent& content) {
    const auto f = fields<PathField>(content, "variant Request::SetTqsl",
                                     {json::field("path", &PathField::path, decode_string_field)});
    {
        store::Store store = open_logbook_store(state);
        lotw::set_tqsl_path(store, f.path);
    }
    return build_snapshot(state);
}

json::Value lotw_sending_arm(logbooks::DesktopState& state) {
    store::Store store = open_logbook_store(state);
    return lotw::lotw_sending_state(store);
}

json::Value lotw_send_arm(logbooks::DesktopState& state, const RequestContent& content) {
    const auto f = fields<LocationsField>(content, "variant Request::LotwSend",
                                          {json::field("locations", &LocationsField::locations, decode_locations)});
    store::Store store = open_logbook_store(state);
    refuse_listener_logbook(store);
    const std::string today = utc_date_today();
    const int64_t limit = tqsl_time_limit();
    lotw::ProcessTqslRunner runner(limit);
    return lotw::to_value(
        lotw::send_to_lotw(store, runner, f.locations, today, progress_callback(state), projection_port(), limit));
}

}  // namespace vantrel::requests
