#include "store/route_address.h"

#include "json/error.h"

namespace vantrel::store {

void check_route_record_address(std::string_view address) {
    if (address.size() > kMaxRouteAddressBytes) throw Error("route address too long");
    if (address.empty()) throw Error("route address names no relay");
}

}  // namespace vantrel::store
