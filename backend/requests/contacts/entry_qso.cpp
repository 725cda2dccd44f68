/*
 * Merges the entry form with the operating context into one contact, then normalises and validates
 * it. The references are gathered first: the station's own, then the form's list, then the one
 * typed as text. The plain members follow, and the field map is filled last. Writes to that map
 * use emplace, so the first value under a name wins and the order of the writes sets their
 * precedence.
 */
#include "requests/contacts/entry_qso.h"

#include <utility>
#include <vector>

#include "base/error.h"
#include "base/language.h"
#include "model/text.h"
#include "base/ascii.h"
#include "model/validate.h"
#include "log_index/row_filter.h"
#include "store/presets.h"

namespace vantrel::requests {

using log_index::unicode_upper;
namespace {

// Limits the form's list alone. With the typed reference added, a form can bring 33 remote
// references.
constexpr size_t kMaxRemoteReferences = 32;
constexpr size_t kMaxReferencePart = 128;

std::string upper_callsign(std::string_view text) { return ascii_upper(model::trim_unicode_whitespace(text)); }

// Written only when the trimmed value is not empty; never over a name already written.
void put_field(std::map<std::string, std::string>& fields, const char* name, std::string_view value) {
    std::string v = model::trimmed(value);
    if (!v.empty()) fields.emplace(name, std::move(v));
}

}  // namespace

std::optional<model::Reference> parse_their_reference(const model::Operating& operating, std::string_view text) {
    const std::string_view whole = model::trim_unicode_whitespace(text);
    if (whole.empty()) return std::nullopt;
    model::Reference ref;
    ref.side = model::Side::Remote;
    // The first colon splits the text: "pga: WA01" gives program "PGA" and code "WA01", and
    // "A:B:C" gives "A" and "B:C". The code keeps its case.
    if (const size_t colon = whole.find(':'); colon != std::string_view::npos) {
        ref.program = unicode_upper(model::trim_unicode_whitespace(whole.substr(0, colon)));
        ref.code = model::trimmed(whole.substr(colon + 1));
    } else {
        ref.code = std::string(whole);
        ref.program = operating.references.empty() ? std::string("SIG") : unicode_upper(operating.references.front().program);
    }
    // Lengths are in bytes. An empty half fails as well, so ":WA01" and "PGA:" are both refused.
    const auto fits = [](const std::string& s) { return !s.empty() && s.size() <= kMaxReferencePart; };
    if (!fits(ref.program) || !fits(ref.code))
        throw Error(bilingual("wpisz referencję jako KOD albo PROGRAM:KOD, np. PGA:WA01",
                              "enter the reference as CODE or PROGRAM:CODE, e.g. PGA:WA01"));
    return ref;
}

model::Qso build_entry_qso(const model::Operating& operating, const EntryForm& form, const std::string& now) {
    if (form.remote_references.size() > kMaxRemoteReferences) throw Error("too many remote references");

    model::Qso q;
    // The own references come first and are not counted against the limit above.
    q.references = operating.references;
    for (const model::Reference& r : form.remote_references) {
        if (r.side != model::Side::Remote) throw Error("expected remote reference");
        q.references.push_back(r);
    }
    if (std::optional<model::Reference> theirs = parse_their_reference(operating, form.their_reference))
        q.references.push_back(std::move(*theirs));

    q.station_callsign = upper_callsign(operating.station_callsign);
    q.call = upper_callsign(form.call);
    // Falls back to the station's call, which must already be set and upper-cased at this point.
    q.operator_ = operating.operator_.empty() ? q.station_callsign : upper_callsign(operating.operator_);
    q.start_utc = form.start_utc ? *form.start_utc : now;
    q.band = operating.band;
    q.mode = unicode_upper(form.mode ? *form.mode : operating.mode);
    q.submode = unicode_upper(operating.submode);
    q.frequency_hz = operating.frequency_hz;
    q.rst_sent = model::trimmed(form.rst_sent);
    q.rst_rcvd = model::trimmed(form.rst_rcvd);
    q.gridsquare = model::locator_case(form.gridsquare);
    q.my_gridsquare = model::locator_case(operating.my_gridsquare);
    q.comment = form.comment;

    auto& f = q.fields;
    put_field(f, "TX_PWR", operating.tx_pwr);
    // The rig and antenna settings can list several choices; the first one is recorded.
    if (const std::vector<std::string> rigs = model::split_choice_list(operating.my_rig); !rigs.empty())
        f.emplace("MY_RIG", rigs.front());
    if (const std::vector<std::string> antennas = model::split_choice_list(operating.my_antenna); !antennas.empty())
        f.emplace("MY_ANTENNA", antennas.front());
    put_field(f, "MY_CITY", operating.my_city);
    put_field(f, "MY_NAME", operating.my_name);
    put_field(f, "MY_COUNTRY", operating.my_country);
    put_field(f, "MY_DXCC", operating.my_dxcc);
    put_field(f, "NAME", form.name);
    put_field(f, "QTH", form.qth);
    // Without a contest none of these fields is written. With one, a serial of 7 becomes the text
    // "7", and a blank received exchange is left out.
    if (!operating.contest_id.empty()) {
        f.emplace("CONTEST_ID", operating.contest_id);
        f.emplace("STX", std::to_string(operating.serial));
        put_field(f, "SRX_STRING", form.exchange_received);
    }
    // The form's own fields fill only what the context and the form's named inputs left open.
    for (const auto& [name, value] : form.fields) {
        // A "NAME" among these fields is ignored when the form's own name input was filled, and
        // used when that input was blank.
        std::string v = model::trimmed(value);
        if (!v.empty()) f.emplace(name, std::move(v));
    }

    // Normalising comes before validation, so the rules judge the references in the shape that is
    // returned.
    model::normalize_iota_references(q);
    model::validate_qso(q);
    return q;
}

}  // namespace vantrel::requests
