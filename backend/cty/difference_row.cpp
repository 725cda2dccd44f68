/*
 * Sets two contacts side by side, copying most text as it stands but judging agreement on
 * normalised keys, and turns a row into JSON. A row can therefore show two texts that differ while
 * differs stays silent about them, as with bands "20m" and "20M". The caller supplies the id and
 * the minutes, which are stored unchecked. Nothing here sets kind, so it is written only if other
 * code fills it in before to_value runs.
 */
#include "cty/difference_row.h"

#include "cty/match_keys.h"
#include "model/text.h"
#include "base/ascii.h"

namespace vantrel::cty {
namespace {

constexpr size_t kMinuteBytes = 16;  // "YYYY-MM-DDTHH:MM"

// The start minute text, or none for a text shorter than 16 bytes or cut inside a character.
std::optional<std::string_view> start_minute_text(std::string_view utc) {
    if (utc.size() < kMinuteBytes) return std::nullopt;
    // Exactly 16 bytes leaves no byte to test, hence the size check first. A byte of the form
    // 10xxxxxx continues a UTF-8 character, so cutting in front of it would split that character.
    if (utc.size() > kMinuteBytes && (static_cast<unsigned char>(utc[kMinuteBytes]) & 0xC0) == 0x80) return std::nullopt;
    return utc.substr(0, kMinuteBytes);
}

}  // namespace

DifferenceRow difference_row(const Uuid& id, const model::Qso& here, const model::Qso& there, int64_t minutes) {
    DifferenceRow row;
    row.id = id;
    row.call = here.call;
    row.band = here.band;
    row.here_utc = here.start_utc;
    row.here_mode = mode_label(here);
    row.there_call = there.call;
    row.there_utc = there.start_utc;
    row.there_mode = mode_label(there);
    row.there_band = there.band;
    row.minutes = minutes;
    if (base_callsign(here.call) != base_callsign(there.call)) row.differs.emplace_back("call");
    // Whole minutes are compared as text: 10:15:00 and 10:15:42 agree, 10:15:59 and 10:16:00 do
    // not. Two starts without a usable minute count as equal; one such start against a good one
    // counts as a difference.
    if (start_minute_text(here.start_utc) != start_minute_text(there.start_utc)) row.differs.emplace_back("time");
    if (mode_match_key(here) != mode_match_key(there)) row.differs.emplace_back("mode");
    if (!ascii_iequal(model::trim_unicode_whitespace(here.band), model::trim_unicode_whitespace(there.band)))
        row.differs.emplace_back("band");
    return row;
}

json::Value to_value(const DifferenceRow& row) {
    json::Value v = json::Value::object();
    v.add("id", json::Value::string(row.id.str()));
    v.add("call", json::Value::string(row.call));
    v.add("band", json::Value::string(row.band));
    v.add("here_utc", json::Value::string(row.here_utc));
    v.add("here_mode", json::Value::string(row.here_mode));
    v.add("there_call", json::Value::string(row.there_call));
    v.add("there_utc", json::Value::string(row.there_utc));
    v.add("there_mode", json::Value::string(row.there_mode));
    v.add("there_band", json::Value::string(row.there_band));
    v.add("minutes", json::Value::from_i64(row.minutes));
    json::Value differs = json::Value::array();
    for (const std::string& d : row.differs) differs.push(json::Value::string(d));
    v.add("differs", std::move(differs));
    if (row.kind) v.add("kind", json::Value::string(*row.kind));
    return v;
}

}  // namespace vantrel::cty
