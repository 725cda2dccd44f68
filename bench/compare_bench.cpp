// A QRZ logbook comparison of a 100 000-contact log against 100 000 QRZ records served in pages of
// 250 by an in-process transport, against a floor measured in the same run: one read of every
// stored view plus the entity decoding and ADIF reading of those pages. The target ratio is 2.
//
//   compare_bench [contacts]   (100000 by default)
#include <stdlib.h>

#include <cstdio>
#include <vector>

#include "adif/reader.h"
#include "bench/fixtures.h"
#include "bench/median.h"
#include "base/time.h"
#include "projection/local_changes.h"
#include "qrz/accounts.h"
#include "qrz/compare.h"
#include "qrz/protocol.h"
#include "store/store.h"
#include "store/tables.h"

namespace {

using namespace vantrel;

// The length in the tag is the byte count of the raw value, taken before entities() escapes the
// page: field("CALL", "Q0X") gives "<CALL:3>Q0X". A reader must therefore undo the entities first,
// or the lengths no longer fit the text.
std::string field(const std::string& name, const std::string& value) {
    return "<" + name + ":" + std::to_string(value.size()) + ">" + value;
}

// Works in one pass over the input, so the & of an entity it has just written is not escaped
// again. "<eor>" comes out as "&lt;eor&gt;".
std::string entities(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
        else out += c;
    }
    return out;
}

// Stands in for the network: post_form answers from pages that main has already built and escaped,
// so no request leaves the process. records must equal the number of records spread over adif,
// since both the STATUS count and the size of the last page come from it.
struct Pages : web::QrzTransport {
    std::vector<std::string> adif;  // page k holds the records with LOGID 250k+1 .. 250k+250
    size_t records = 0;
    std::string post_form(const std::vector<std::pair<std::string, std::string>>& fields) override {
        std::string action, option;
        for (const auto& [k, v] : fields) {
            if (k == "ACTION") action = v;
            if (k == "OPTION") option = v;
        }
        if (action == "STATUS")
            return "RESULT=OK&COUNT=" + std::to_string(records) + "&START_DATE=2024-01-01&END_DATE=2099-01-01";
        // An option without a cursor counts as 0 and gets the first page. The 11 skips
        // "AFTERLOGID:", and strtoull stops at the first character that is not a digit, so further
        // options may follow the number.
        const size_t at = option.find("AFTERLOGID:");
        const size_t after = at == std::string::npos ? 0 : std::strtoull(option.c_str() + at + 11, nullptr, 10);
        // The cursor selects the page that holds that LOGID: 250 gives 249 / 250 = page 0, and 251
        // gives page 1. Zero is handled apart because after - 1 would wrap around in size_t.
        const size_t page = after == 0 ? 0 : (after - 1) / 250;
        // A cursor past the last record ends the paging: with 100000 records there are pages 0 to
        // 399, and 100001 asks for page 400.
        if (page >= adif.size()) return "RESULT=FAIL&COUNT=0";
        // The last page may be short: with 600 records, page 2 reports 100.
        const size_t count = std::min<size_t>(250, records - page * 250);
        return "RESULT=OK&COUNT=" + std::to_string(count) + "&ADIF=" + adif[page];
    }
};

}  // namespace

int main(int argc, char** argv) {
    const size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
    bench::Logbook book("compare");
    store::Store& store = book.store;
    projection::Projection& port = book.projection;

    const int64_t first = 1704067200;
    std::vector<model::Qso> batch;
    Pages transport;
    transport.records = n;
    std::string page;
    for (size_t i = 0; i < n; ++i) {
        model::Qso q;
        q.station_callsign = q.operator_ = "SP1ABC";
        q.call = "Q" + std::to_string(i % 9000) + "X";
        q.start_utc = format_utc_seconds(first + static_cast<int64_t>(i) * 150);
        q.band = "20m";
        q.mode = "CW";
        // Cuts the digits out of "2024-01-01T00:02:30Z" by position, giving "20240101" and
        // "000230", so the record and the stored contact carry the same start.
        const std::string date = q.start_utc.substr(0, 4) + q.start_utc.substr(5, 2) + q.start_utc.substr(8, 2);
        const std::string time = q.start_utc.substr(11, 2) + q.start_utc.substr(14, 2) + q.start_utc.substr(17, 2);
        page += field("CALL", q.call) + field("BAND", "20M") + field("MODE", "CW") + field("QSO_DATE", date) +
                field("TIME_ON", time) + field("STATION_CALLSIGN", "SP1ABC") + field("APP_QRZLOG_LOGID", std::to_string(i + 1)) +
                field("APP_QRZLOG_STATUS", "C") + "<eor>\n";
        // Closes a page at 250 records, or at the last contact so that a remainder is served too.
        if ((i + 1) % 250 == 0 || i + 1 == n) {
            transport.adif.push_back(entities(page));
            page.clear();
        }
        batch.push_back(std::move(q));
    }
    projection::append_events(store, std::move(batch), {}, port);
    qrz::store_qrz_account(store, "SP1ABC", "bench-key");

    // The volatile sink keeps the counts in use, so the compiler cannot drop the work being timed.
    const double floor = bench::median_of(5, [&] {
        size_t k = store::load_views(store.connection()).size();
        for (const std::string& p : transport.adif) k += adif::read_adif(qrz::decode_adif_entities(p), "SP1ABC").qsos.size();
        volatile size_t sink = k;
        (void)sink;
    });
    // Holds the count from the last run; printed beside the totals, it shows how many contacts the
    // comparison paired.
    uint64_t matched = 0;
    const double compare = bench::median_of(5, [&] {
        const qrz::QrzComparisonResult result = qrz::compare_with_qrz(store, transport);
        matched = result.report.find("matched")->u64;
    });
    std::printf(
        "contacts %zu, records %zu, matched %llu\nviews + ADIF pages %8.1f ms\ncompare_with_qrz   %8.1f ms\n"
        "ratio %.2f (target <= 2)\n",
        n, n, static_cast<unsigned long long>(matched), floor * 1000, compare * 1000, compare / floor);
    return 0;
}
