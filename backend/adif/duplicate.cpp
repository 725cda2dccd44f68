#include "adif/duplicate.h"

#include "model/text.h"

namespace vantrel::adif {

std::string duplicate_key(const model::Qso& q) { return duplicate_key(q.station_callsign, q.call, q.band, q.mode, q.start_utc); }

std::string duplicate_key(std::string_view station_callsign, std::string_view call, std::string_view band, std::string_view mode,
                          std::string_view start_utc) {
    std::string key;
    key.reserve(station_callsign.size() + call.size() + band.size() + mode.size() + start_utc.size() + 4);
    key.append(station_callsign).append("|").append(call).append("|").append(model::ascii_upper(band));
    key.append("|").append(mode).append("|").append(start_utc);
    return key;
}

}  // namespace vantrel::adif
