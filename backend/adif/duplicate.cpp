#include "adif/duplicate.h"

#include "model/text.h"

namespace vantrel::adif {

std::string duplicate_key(const model::Qso& q) {
    std::string key;
    key.reserve(q.station_callsign.size() + q.call.size() + q.band.size() + q.mode.size() + q.start_utc.size() + 4);
    key.append(q.station_callsign).append("|").append(q.call).append("|").append(model::ascii_upper(q.band));
    key.append("|").append(q.mode).append("|").append(q.start_utc);
    return key;
}

}  // namespace vantrel::adif
