/*
 * Decides whether a contact lacks a named ADIF field by asking its sources in a fixed order. A
 * core name is settled by the contact's own member and ends the search, even when that member is
 * empty. Other names go to the extra fields and then to the references, where the first non-blank
 * match means the field is present.
 */
#include "model/presence.h"

#include <string>

#include "model/text.h"

namespace vantrel::model {
namespace {

// The core names; nullopt when `name` is not one of them.
std::optional<bool> core_field_missing(const Qso& q, std::string_view name) {
    if (name == "CALL") return q.call.empty();
    if (name == "BAND") return q.band.empty();
    if (name == "MODE") return q.mode.empty();
    if (name == "FREQ") return !q.frequency_hz.has_value();
    if (name == "SUBMODE") return q.submode.empty();
    if (name == "TIME_ON" || name == "QSO_DATE") return q.start_utc.empty();
    if (name == "COMMENT") return q.comment.empty();
    if (name == "OPERATOR") return q.operator_.empty();
    if (name == "RST_SENT") return q.rst_sent.empty();
    if (name == "RST_RCVD") return q.rst_rcvd.empty();
    if (name == "TIME_OFF" || name == "QSO_DATE_OFF") return !q.end_utc.has_value();
    if (name == "GRIDSQUARE") return q.gridsquare.empty();
    if (name == "MY_GRIDSQUARE") return q.my_gridsquare.empty();
    if (name == "STATION_CALLSIGN") return q.station_callsign.empty();
    return std::nullopt;
}

}  // namespace

bool adif_field_missing(const Qso& qso, std::string_view name) {
    // The optional tells whether the name is a core one; the bool inside is the answer, so a false
    // value must still return here.
    if (auto core = core_field_missing(qso, name)) return *core;

    if (auto it = qso.fields.find(std::string(name)); it != qso.fields.end() && !trim_unicode_whitespace(it->second).empty())
        return false;

    for (const Reference& ref : qso.references) {
        if (trim_unicode_whitespace(ref.code).empty()) continue;
        // A local reference with program "pota" yields "MY_POTA_REF", a remote one "POTA_REF".
        std::string adif_name = ref.side == Side::Local ? "MY_" : "";
        adif_name += unicode_upper(ref.program);
        adif_name += "_REF";
        if (adif_name == name) return false;
    }
    return true;
}

}  // namespace vantrel::model
