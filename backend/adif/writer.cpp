/*
 * Turns contacts into ADIF text. Each `write_adif` overload appends a header and then one record
 * per contact to a single string, and nearly all fields go through `write_adif_field`, which drops
 * empty values; the helpers rely on this by returning empty text for what they cannot convert.
 * Within a record the fixed fields come first, then those built from references, then the extra
 * fields whose names the references have not taken.
 */
#include "adif/writer.h"

#include <algorithm>
#include <map>
#include <set>

#include "adif/record.h"
#include "base/time.h"
#include "model/references.h"
#include "model/text.h"
#include "base/ascii.h"

namespace vantrel::adif {
namespace {

using model::Side;

// A program may name an ADIF field only when it is a plain ADIF name: any other text (the
// program is free text) could close the specifier and forge fields or records.
bool plain_name(std::string_view p) {
    // Lower-case letters do not pass, so the program must be upper-cased before the call, as
    // `write_record` does.
    if (p.empty()) return false;
    for (char c : p)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

std::string date_of(std::string_view instant) {
    // An instant too short to hold a date gives empty text, which leaves the date field out of the
    // record.
    if (instant.size() < 10) return {};
    std::string out;
    for (char c : instant.substr(0, 10))
        if (c != '-') out += c;
    return out;
}

std::string time_of(std::string_view instant) {
    // The time takes the 8 characters from position 11, so 19 are needed: `2024-05-01T14:30:05Z`
    // gives `143005`.
    if (instant.size() < 19) return {};
    std::string out;
    for (char c : instant.substr(11, 8))
        if (c != ':') out += c;
    return out;
}

void write_record(std::string& out, const model::Qso& q) {
    write_adif_field(out, "CALL", q.call);
    write_adif_field(out, "STATION_CALLSIGN", q.station_callsign);
    write_adif_field(out, "OPERATOR", q.operator_);
    write_adif_field(out, "QSO_DATE", date_of(q.start_utc));
    write_adif_field(out, "TIME_ON", time_of(q.start_utc));
    if (q.end_utc) {
        write_adif_field(out, "QSO_DATE_OFF", date_of(*q.end_utc));
        write_adif_field(out, "TIME_OFF", time_of(*q.end_utc));
    }
    write_adif_field(out, "BAND", q.band);
    write_adif_field(out, "MODE", q.mode);
    write_adif_field(out, "SUBMODE", q.submode);
    // The test is for presence, not for a value above zero: a stored frequency of 0 is written as
    // `0`.
    if (q.frequency_hz) write_adif_field(out, "FREQ", format_frequency_mhz(*q.frequency_hz));
    write_adif_field(out, "RST_SENT", q.rst_sent);
    write_adif_field(out, "RST_RCVD", q.rst_rcvd);
    write_adif_field(out, "GRIDSQUARE", model::locator_case(q.gridsquare));
    write_adif_field(out, "MY_GRIDSQUARE", model::locator_case(q.my_gridsquare));
    write_adif_field(out, "COMMENT", q.comment);

    // Codes are gathered per field name first, so that several references of one program become
    // one comma-joined field. The map also fixes the output order by name. The views point into
    // the codes of `q`, which must stay unchanged until they are joined.
    std::map<std::string, std::vector<std::string_view>> by_name;
    // Each side has a single SIG field, so only one program per side can use it.
    bool remote_slot = false, local_slot = false;
    for (size_t i = 0; i < q.references.size(); ++i) {
        const model::Reference& r = q.references[i];
        // A reference stored twice in two letter cases, or under WWFF and its national program,
        // is written once: strict readers refuse a field that repeats a code.
        if (std::any_of(q.references.begin(), q.references.begin() + static_cast<std::ptrdiff_t>(i),
                        [&](const model::Reference& earlier) { return model::same_reference(earlier, r); }))
            continue;
        const std::string p = unicode_upper(r.program);
        const bool local = r.side == Side::Local;
        const std::string my = local ? "MY_" : "";
        std::string name;
        if (p == "SOTA" || p == "POTA" || p == "WWFF") {
            name = my + p + "_REF";
        } else if (p == "IOTA") {
            name = my + "IOTA";
        } else if (p.size() == 4 && p.compare(2, 2, "FF") == 0) {
            // Any four-byte program ending in `FF`, such as `SPFF`, shares the field of WWFF, so
            // their codes end up in one list.
            name = my + "WWFF_REF";
        } else {
            bool& slot = local ? local_slot : remote_slot;
            if (!slot) {
                // The program is written at once, while its code waits in the map; the SIG field
                // therefore comes before all other reference fields, even those of earlier
                // references.
                write_adif_field(out, local ? "MY_SIG" : "SIG", p);
                slot = true;
                name = my + "SIG_INFO";
            } else if (plain_name(p)) {
                // With the slot taken, a further program gets a field of its own: of two GMA codes
                // X1 and X2, X1 goes to `SIG_INFO` and X2 to `GMA_REF`.
                name = my + p + "_REF";
            } else {
                continue;  // no field can carry it
            }
        }
        by_name[name].push_back(r.code);
    }
    // Names the references have used. An extra field of the same name is left out below, so an old
    // `SIG` cannot contradict the one just written.
    std::set<std::string> written;
    if (local_slot) written.insert("MY_SIG");
    if (remote_slot) written.insert("SIG");
    for (const auto& [name, codes] : by_name) {
        std::string joined;
        for (size_t i = 0; i < codes.size(); ++i) {
            if (i) joined += ',';
            joined.append(codes[i]);
        }
        write_adif_field(out, name, joined);
        written.insert(name);
    }
    for (const auto& [name, value] : q.fields)
        if (!written.count(name)) write_adif_field(out, name, value);
    out += "<EOR>\n";
}

void write_header(std::string& out, std::string_view created, const std::vector<UserDefinedField>& declared = {}) {
    out += "ADIF export from Vantrel\n";
    write_adif_field(out, "ADIF_VER", "3.1.5");
    write_adif_field(out, "PROGRAMID", "Vantrel");
    write_adif_field(out, "CREATED_TIMESTAMP", created);
    // The declarations must come before `<EOH>`, where a reader stops looking for them.
    write_userdef_header(out, declared);
    out += "<EOH>\n";
}

}  // namespace

void write_adif_field(std::string& out, std::string_view name, std::string_view value) {
    if (value.empty()) return;
    out += '<';
    out.append(name);
    out += ':';
    // The length counts bytes, not characters: `Łódź` is written with length 7.
    out += std::to_string(value.size());
    out += '>';
    out.append(value);
}

std::string format_frequency_mhz(uint64_t hz) {
    const uint64_t m = hz / 1'000'000, r = hz % 1'000'000;
    std::string out = std::to_string(m);
    if (r == 0) return out;
    std::string frac = std::to_string(r);
    // The remainder loses its leading zeros as a number and gets them back here: 1296000001 Hz
    // leaves 1, padded to `000001`. The trimming that follows stops in time because the remainder
    // is not zero.
    frac.insert(0, 6 - frac.size(), '0');
    while (frac.back() == '0') frac.pop_back();
    return out + "." + frac;
}

std::string write_adif(const std::vector<const model::Qso*>& qsos, std::string_view created_timestamp) {
    std::string out;
    write_header(out, created_timestamp);
    for (const model::Qso* q : qsos) write_record(out, *q);
    return out;
}

std::string write_adif(const std::vector<const model::Qso*>& qsos, std::string_view created_timestamp,
                       const std::vector<UserDefinedField>& declared) {
    std::vector<UserDefinedField> carried;
    for (const UserDefinedField& f : declared) {
        const std::string name = ascii_upper(f.name);
        // Records are searched under the upper-cased name, while the declaration itself keeps its
        // spelling. One contact with the field is enough.
        if (std::any_of(qsos.begin(), qsos.end(), [&](const model::Qso* q) { return q->fields.count(name) > 0; }))
            carried.push_back(f);
    }
    std::string out;
    write_header(out, created_timestamp, carried);
    for (const model::Qso* q : qsos) write_record(out, *q);
    return out;
}

std::string write_adif(const std::vector<model::Qso>& qsos, std::string_view created_timestamp) {
    std::string out;
    write_header(out, created_timestamp);
    for (const model::Qso& q : qsos) write_record(out, q);
    return out;
}

std::string adif_timestamp_now() {
    const std::string utc = format_utc_seconds(now_unix_seconds());  // YYYY-MM-DDTHH:MM:SSZ
    return date_of(utc) + " " + time_of(utc);
}

}  // namespace vantrel::adif
