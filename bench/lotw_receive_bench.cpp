// A LoTW download of a 100 000-record report over a 100 000-contact log whose contacts are all
// confirmed already, against a floor measured in the same run: reading that report with the
// ADIF reader plus one read of every stored view. Nothing is written, so the download must
// cost little more than its reads. The target ratio is 1.5.
//
//   lotw_receive_bench [contacts]   (100000 by default)
#include <stdlib.h>

#include <cstdio>
#include <vector>

#include "adif/reader.h"
#include "bench/fixtures.h"
#include "bench/median.h"
#include "base/time.h"
#include "lotw/lotw.h"
#include "projection/local_changes.h"
#include "store/store.h"
#include "store/tables.h"

namespace {

using namespace vantrel;

struct Canned : lotw::Transport {
    const std::string* text = nullptr;
    std::string fetch_report(const std::string&, const std::string&, const std::string&) override { return *text; }
};

std::string field(const std::string& name, const std::string& value) {
    return "<" + name + ":" + std::to_string(value.size()) + ">" + value;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
    bench::Logbook book("lotw");
    store::Store& store = book.store;
    projection::Projection& port = book.projection;

    const int64_t first = 1704067200;
    std::vector<model::Qso> batch;
    std::string report = "ARRL Logbook of the World Status Report\n<APP_LoTW_LASTQSL:19>2024-06-01 12:00:00\n<eoh>\n";
    for (size_t i = 0; i < n; ++i) {
        model::Qso q;
        q.station_callsign = q.operator_ = "SP1ABC";
        q.call = "Q" + std::to_string(i % 9000) + "X";
        q.start_utc = format_utc_seconds(first + static_cast<int64_t>(i) * 150);
        q.band = "20m";
        q.mode = "CW";
        q.fields["LOTW_QSL_RCVD"] = "Y";
        const std::string date = q.start_utc.substr(0, 4) + q.start_utc.substr(5, 2) + q.start_utc.substr(8, 2);
        const std::string time = q.start_utc.substr(11, 2) + q.start_utc.substr(14, 2) + q.start_utc.substr(17, 2);
        report += field("CALL", q.call) + field("BAND", "20M") + field("MODE", "CW") + field("QSO_DATE", date) +
                  field("TIME_ON", time) + field("STATION_CALLSIGN", "SP1ABC") + field("QSL_RCVD", "Y") +
                  field("QSLRDATE", "20240601") + field("APP_LoTW_RXQSL", "2024-06-01 12:00:00") + "<eor>\n";
        batch.push_back(std::move(q));
    }
    projection::append_events(store, std::move(batch), {}, port);
    lotw::set_lotw_account(store, "SP1ABC", "secret");
    Canned transport;
    transport.text = &report;

    const double floor = bench::median_of(5, [&] {
        volatile size_t k = adif::read_adif(report, "SP1ABC").qsos.size() + store::load_views(store.connection()).size();
        (void)k;
    });
    uint64_t already = 0;
    const double receive =
        bench::median_of(5, [&] { already = lotw::receive_from_lotw(store, transport, "2026-12-15", true, {}, port).already; });
    std::printf(
        "contacts %zu, records %zu, already %llu\nread report + views %8.1f ms\nlotw_receive        %8.1f ms\n"
        "ratio %.2f (target <= 1.5)\n",
        n, n, static_cast<unsigned long long>(already), floor * 1000, receive * 1000, receive / floor);
    return 0;
}
