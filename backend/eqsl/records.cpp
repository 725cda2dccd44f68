/*
 * Holds the small steps of the eQSL upload and inbox flows, none of which keeps state between
 * calls. Waiting contacts are ordered, turned into record texts and turned into corrections from
 * the same list, so its order carries through to both results. The text, date and minute helpers
 * bring cards and logged contacts to one comparable form.
 */
#include "eqsl/records.h"

#include "adif/writer.h"

#include "eqsl/eqsl.h"
#include "base/time.h"
#include "model/text.h"
#include "base/ascii.h"

namespace vantrel::eqsl {

void order_waiting_contacts(std::vector<WaitingContact>& contacts) {
    std::stable_sort(contacts.begin(), contacts.end(),
                     [](const WaitingContact& a, const WaitingContact& b) { return a.qso.start_utc < b.qso.start_utc; });
}

std::vector<std::string> upload_records(const std::vector<WaitingContact>& contacts, std::string_view nickname) {
    std::vector<std::string> out;
    out.reserve(contacts.size());
    for (const WaitingContact& c : contacts) out.push_back(write_eqsl_adif_record(c.qso, nickname));
    return out;
}

// Works on copies, so the caller's list stays intact. Existing extra fields are kept apart from
// the two set here, and the heads tie each correction to the versions it was read from.
std::vector<projection::Correction> sent_corrections(const std::vector<WaitingContact>& contacts, std::string_view date) {
    std::vector<projection::Correction> out;
    out.reserve(contacts.size());
    for (const WaitingContact& c : contacts) {
        model::Qso q = c.qso;
        q.fields["EQSL_QSL_SENT"] = "Y";
        q.fields["EQSL_QSLSDATE"] = std::string(date);
        out.push_back({c.heads, c.id, store::Change::put(std::move(q))});
    }
    return out;
}

std::vector<uint64_t> numbers_in_text(std::string_view text) {
    std::vector<uint64_t> out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] < '0' || text[i] > '9') {
            ++i;
            continue;
        }
        uint64_t value = 0;
        bool fits = true;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
            // Tests before multiplying, so the value cannot wrap: 18446744073709551615 still fits,
            // and the same number ending in 6 does not. The loop goes on through the rest of an
            // oversized run, otherwise its tail would be read as a separate number.
            if (value > (UINT64_MAX - digit) / 10) fits = false;
            if (fits) value = value * 10 + digit;
        }
        if (fits) out.push_back(value);
    }
    return out;
}

void inbox_records(std::vector<model::Qso> records, const std::string& user, std::vector<model::Qso>& all) {
    for (model::Qso& q : records) {
        q.station_callsign = user;
        all.push_back(std::move(q));
    }
}

std::string adif_date(std::string_view today) {
    std::string out;
    for (char c : today)
        if (c != '-') out += c;
    return out;
}

// The result points into the contact's own field map, so it must not be used after the contact is
// gone or that field has changed.
std::string_view qso_extra(const model::Qso& q, const char* name) {
    const auto it = q.fields.find(name);
    return it == q.fields.end() ? std::string_view() : std::string_view(it->second);
}

// Cuts by fixed positions: "2024-03-15T08:05:09Z" gives the date 20240315 and the time 080509. A
// text of 10 to 18 bytes gives only the date, a shorter one neither.
void write_service_record_head(std::string& out, const model::Qso& q) {
    const std::string_view start = q.start_utc;
    std::string date, time;
    if (start.size() >= 10)
        for (char c : start.substr(0, 10))
            if (c != '-') date += c;
    if (start.size() >= 19)
        for (char c : start.substr(11, 8))
            if (c != ':') time += c;
    adif::write_adif_field(out, "CALL", q.call);
    adif::write_adif_field(out, "QSO_DATE", date);
    adif::write_adif_field(out, "TIME_ON", time);
    adif::write_adif_field(out, "BAND", q.band);
    adif::write_adif_field(out, "MODE", q.mode);
    adif::write_adif_field(out, "SUBMODE", q.submode);
    if (q.frequency_hz) adif::write_adif_field(out, "FREQ", adif::format_frequency_mhz(*q.frequency_hz));
}

std::string trimmed_upper(std::string_view text) { return ascii_upper(model::trim_unicode_whitespace(text)); }

std::string trimmed_lower(std::string_view text) {
    std::string out(model::trim_unicode_whitespace(text));
    // Only ASCII letters change; the bytes of other UTF-8 characters pass through untouched.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool start_minute(std::string_view start_utc, int64_t& minute) {
    if (!is_rfc3339(start_utc)) return false;
    const int64_t s = parse_rfc3339(start_utc).seconds;
    // Rounds down on both sides of 1970, where plain division would round towards zero: -1 second
    // gives minute -1, -60 also gives -1, and -61 gives -2.
    minute = s >= 0 ? s / 60 : -((-s + 59) / 60);
    return true;
}

// Checks the shape only, not the calendar: "20241399" passes.
bool is_adif_date(std::string_view text) {
    if (text.size() != 8) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace vantrel::eqsl
