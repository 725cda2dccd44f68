// Fuzz target for the Cabrillo writer over contacts that hold hostile values: the input gives
// the texts of up to eight contacts and the options; each contact the log would accept (it
// passes validation) goes into the log, which must be valid UTF-8 and keep its shape: every
// line ended by CR LF with no other line break, one "QSO:" line per contact, between the
// header and "END-OF-LOG:".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "adif/cabrillo.h"
#include "base/error.h"
#include "json/reader.h"
#include "model/qso.h"
#include "model/validate.h"

namespace {

using namespace vantrel;

// The next text up to a 0x1F byte (or the end).
std::string next(std::string_view& in) {
    const size_t cut = in.find('\x1f');
    std::string out(in.substr(0, cut));
    in.remove_prefix(cut == std::string_view::npos ? in.size() : cut + 1);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    adif::CabrilloOptions options;
    options.number = data[0] & 1;
    options.locator = data[0] & 2;
    options.spaced = data[0] & 4;
    options.pad = data[1] % 8;
    std::string_view in(reinterpret_cast<const char*>(data + 2), size - 2);
    if (!json::valid_utf8(in)) return 0;
    options.category = next(in);
    const std::string contest = next(in);
    std::vector<model::Qso> qsos;
    while (!in.empty() && qsos.size() < 8) {
        model::Qso q;
        q.station_callsign = next(in);
        q.operator_ = q.station_callsign;
        q.call = next(in);
        q.start_utc = next(in);
        q.band = next(in);
        q.mode = next(in);
        q.rst_sent = next(in);
        q.rst_rcvd = next(in);
        q.my_gridsquare = next(in);
        for (const char* name : {"STX", "SRX_STRING", "CONTEST_ID"}) {
            std::string value = next(in);
            if (!value.empty()) q.fields[name] = std::move(value);
        }
        try {
            model::validate_qso(q);
        } catch (const Error&) {
            continue;
        }
        qsos.push_back(std::move(q));
    }
    std::vector<const model::Qso*> log;
    for (const model::Qso& q : qsos) log.push_back(&q);
    const std::string out = adif::write_cabrillo(log, contest, options);
    if (!json::valid_utf8(out)) std::abort();
    std::vector<std::string_view> lines;
    for (size_t at = 0; at < out.size();) {
        const size_t end = out.find("\r\n", at);
        if (end == std::string::npos) std::abort();  // a last line without CR LF
        const std::string_view line(out.data() + at, end - at);
        if (line.find_first_of("\r\n") != std::string_view::npos) std::abort();
        lines.push_back(line);
        at = end + 2;
    }
    size_t contacts = 0;
    for (const std::string_view line : lines) contacts += line.substr(0, 4) == "QSO:";
    if (contacts != qsos.size() || lines.empty() || lines.back() != "END-OF-LOG:") std::abort();
    if (lines.front() != "START-OF-LOG: 3.0") std::abort();
    return 0;
}
