/*
 * Checks an operating context against a fixed sequence of limits and throws an Error at the first
 * one broken, so moving a check changes which message a doubly faulty context gives. Equipment
 * texts go through split_choice_list only to be counted; the pieces are then discarded. The stored
 * choice lists are measured item by item instead, without trimming or dropping repeats. The radio
 * endpoint's writer and reader stand apart from these checks and must agree with each other on key
 * names.
 */
#include "model/operating_rules.h"

#include <array>

#include "base/error.h"
#include "model/text.h"
#include "base/ascii.h"

namespace vantrel::model {
namespace {

constexpr size_t kMaxChoices = 32;
constexpr size_t kMaxChoiceBytes = 128;
constexpr size_t kMaxCallsignBytes = 32;
constexpr size_t kMaxDescriptionBytes = 128;
constexpr size_t kMaxReferences = 32;
constexpr size_t kMaxReferencePartBytes = 128;

[[noreturn]] void fail(const char* message) { throw Error(message); }

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return is_upper(c) || (c >= 'a' && c <= 'z'); }

void check_equipment_list(const std::vector<std::string>& list) {
    if (list.size() > kMaxChoices) fail("invalid equipment list");
    for (const std::string& item : list)
        if (item.size() > kMaxChoiceBytes) fail("invalid equipment list");
}

// The hyphen passes: a callsign with one is a listener's number, and where that may stand is
// decided where the context is stored.
void check_callsign(const std::string& call) {
    // An unset callsign is allowed, which the default context needs in order to pass.
    if (call.empty()) return;
    for (char c : call)
        if (!is_upper(c) && !is_digit(c) && c != '/' && c != '-') fail("callsigns must be uppercase ASCII, digits or /");
    if (call.size() > kMaxCallsignBytes) fail("callsigns must be uppercase ASCII, digits or /");
}

// An optional "+", then digits, read as an unsigned 16-bit number that never passes 65535 on the
// way; the entity numbers end at 999.
bool valid_dxcc(std::string_view text) {
    size_t i = 0;
    if (i < text.size() && text[i] == '+') ++i;
    if (i == text.size()) return false;
    uint32_t value = 0;
    for (; i < text.size(); ++i) {
        if (!is_digit(text[i])) return false;
        // The limit below is tested after each digit, so the value entering this step is at most
        // 65535 and the result at most 655359, which uint32_t holds however long the text is.
        value = value * 10 + static_cast<uint32_t>(text[i] - '0');
        if (value > 65535) return false;
    }
    // Leading zeros do no harm: "0007" arrives here as 7, while "1000" gets this far and is
    // refused.
    return value <= 999;
}

bool valid_grid(std::string_view g) {
    if (g.size() != 4 && g.size() != 6 && g.size() != 8) return false;
    for (size_t i = 0; i < g.size(); ++i) {
        // Index 4 of "JO91ab" gives 4 / 2 = 2, an even pair, so 'a' must be a letter; index 2
        // gives 1, so '9' must be a digit.
        const bool letters = (i / 2) % 2 == 0;  // pairs 1 and 3 letters, 2 and 4 digits
        if (letters ? !is_letter(g[i]) : !is_digit(g[i])) return false;
    }
    return true;
}

constexpr std::array<std::string_view, 8> kStationMarks{"home",   "club",    "park",    "summit",
                                                        "island", "station", "contest", "portable"};

}  // namespace

void validate_operating(const Operating& o) {
    // The count is of distinct, non-blank pieces: 33 pieces of which one repeats an earlier one
    // still fit the limit of 32.
    if (split_choice_list(o.my_rig).size() > kMaxChoices) fail("too many equipment choices");
    if (split_choice_list(o.my_antenna).size() > kMaxChoices) fail("too many equipment choices");
    check_equipment_list(o.rig_choices);
    check_equipment_list(o.antenna_choices);
    check_callsign(o.station_callsign);
    check_callsign(o.operator_);
    if (o.band.size() > 16) fail("invalid band");
    if (o.mode.size() > 32) fail("invalid mode");
    if (o.submode.size() > 32) fail("invalid submode");
    if (o.contest_id.size() > 64) fail("invalid contest identifier");
    for (const std::string* text : {&o.tx_pwr, &o.my_rig, &o.my_antenna, &o.my_city, &o.my_name, &o.my_country})
        if (text->size() > kMaxDescriptionBytes) fail("station description is too long");
    if (o.references.size() > kMaxReferences) fail("too many references");
    if (!o.my_dxcc.empty() && !valid_dxcc(o.my_dxcc)) fail("invalid station DXCC");
    for (const Reference& r : o.references) {
        // The side is tested first within one reference, but an earlier reference's empty code is
        // reported before a later one's side.
        if (r.side == Side::Remote) fail("an operating context holds this station's own references");
        if (r.program.empty() || r.program.size() > kMaxReferencePartBytes || r.code.empty() ||
            r.code.size() > kMaxReferencePartBytes)
            fail("invalid reference");
    }
    if (!o.my_gridsquare.empty() && !valid_grid(o.my_gridsquare)) fail("invalid grid locator");
    if (!o.icon.empty()) {
        bool known = false;
        for (std::string_view mark : kStationMarks) known = known || o.icon == mark;
        if (!known) fail("unknown station mark");
    }
}

std::vector<std::string> split_choice_list(std::string_view text) {
    std::vector<std::string> out;
    size_t start = 0;
    // With no separator left, cut becomes text.size() and start lands one past it, which ends the
    // loop. "a;" takes two rounds: "a", then an empty piece from index 2.
    while (start <= text.size()) {
        size_t cut = text.find_first_of(";,", start);
        if (cut == std::string_view::npos) cut = text.size();
        const std::string_view piece = trim_unicode_whitespace(text.substr(start, cut - start));
        if (!piece.empty()) {
            bool repeat = false;
            for (const std::string& kept : out) repeat = repeat || ascii_iequal(kept, piece);
            if (!repeat) out.emplace_back(piece);
        }
        start = cut + 1;
    }
    return out;
}

// ---- Station settings records --------------------------------------------------------------

json::Value to_value(const Radio& radio) {
    json::Value v = json::Value::object();
    v.add("name", json::Value::string(radio.name));
    v.add("host", json::Value::string(radio.host));
    v.add("port", json::Value::from_u64(radio.port));
    return v;
}

const json::Record<Radio>& radio_record() {
    // Built on the first call and shared afterwards, so the returned reference stays valid. The
    // field order is also the order of the array form.
    static const json::Record<Radio> rec{
        "Radio",
        {
            json::field("name", &Radio::name, json::rule::text()),
            json::field("host", &Radio::host, json::rule::text()),
            json::field("port", &Radio::port, json::rule::u16()),
        },
    };
    return rec;
}

}  // namespace vantrel::model
