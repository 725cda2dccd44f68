// Rule-package and program evaluation over a large log, against floors measured in the same run.
//
//   evaluation_bench [contacts]   (100000 by default)
//
// Floor A: decoding every view once from its stored JSON text. Evaluation of a "corbisk/3"
// package (bands, confirmed-only with card and LoTW credit, unique_by [dxcc, band],
// requirements), both digests included, should stay within 2× floor A.
// Floor B: floor A plus one evaluation of the package. A DXCC program with LoTW credit and a
// counted-field program, each evaluated in full (three whole-log and three per-band
// evaluations, grid), should stay within 4× floor B. Medians of 5 runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "programs/evaluate.h"
#include "rules/evaluation.h"
#include "rules/rule_pack.h"
#include "store/view.h"

namespace {

using namespace vantrel;
using Clock = std::chrono::steady_clock;

double median_of(int runs, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

std::vector<std::string> stored_views(size_t n) {
    static const char* bands[] = {"160m", "80m", "40m", "20m", "15m", "10m", "6m", "2m"};
    std::vector<std::string> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        store::QsoView v;
        v.id = Uuid::random_v4();
        model::Qso q;
        q.station_callsign = "SP1ABC";
        q.operator_ = "SP1ABC";
        q.call =
            "DL" + std::to_string(i % 9 + 1) + "A" + std::string(1, char('A' + i % 26)) + std::string(1, char('A' + i / 26 % 26));
        q.start_utc = "2026-01-" + std::string(i % 28 < 9 ? "0" : "") + std::to_string(i % 28 + 1) + "T10:00:00Z";
        q.band = bands[i % 8];
        q.mode = i % 3 ? "CW" : "FT8";
        q.fields["DXCC"] = std::to_string(i % 340 + 1);
        q.fields["CQZ"] = std::to_string(i % 40 + 1);
        if (i % 4 == 0) q.fields["LOTW_QSL_RCVD"] = "Y";
        if (i % 7 == 0) q.fields["QSL_RCVD"] = "Y";
        v.variants.push_back({std::string(64, 'a'), Uuid::random_v4(), store::Change::put(std::move(q))});
        std::string text;
        store::append_canonical(text, v);
        out.push_back(std::move(text));
    }
    return out;
}

std::vector<store::QsoView> decode(const std::vector<std::string>& texts) {
    std::vector<store::QsoView> views;
    views.reserve(texts.size());
    for (const std::string& t : texts) views.push_back(store::parse_qso_view(t));
    return views;
}

rules::RulePack pack(const std::string& body) {
    return rules::read_rule_pack_json(R"({"format":"corbisk/3","id":"bench","name":"Bench","version":1,"role":"hunter",)" + body +
                                      "}");
}

}  // namespace

int main(int argc, char** argv) {
    const size_t n = argc > 1 ? std::stoul(argv[1]) : 100000;
    const std::vector<std::string> texts = stored_views(n);
    const std::vector<store::QsoView> views = decode(texts);

    const rules::RulePack award = pack(
        R"("filter":{"confirmed_only":true,"credit":["card","lotw"],"bands":["160m","80m","40m","20m","15m","10m"]},)"
        R"("scoring":{"points":1,"unique_by":["dxcc","band"]},"requirements":{"minimum_score":100,"required_calls":["DL1AAA"]})");
    const double floor_a = median_of(5, [&] { (void)decode(texts); });
    const double evaluation = median_of(5, [&] { (void)rules::evaluate_local_template(award, views, {}); });
    std::printf("contacts %zu\nfloor A (decode views)            %.3f s\n", n, floor_a);
    std::printf("evaluate_rule_pack (corbisk/3)    %.3f s  %.2f× floor A (target ≤ 2)\n", evaluation, evaluation / floor_a);

    const double floor_b = median_of(5, [&] { (void)rules::evaluate_local_template(award, decode(texts), {}); });
    std::printf("floor B (decode + one evaluation) %.3f s\n", floor_b);
    programs::NoCatalogs none;
    const programs::CreditState credit{std::string(64, '0'), {}};
    const struct {
        const char* name;
        rules::RulePack rules;
    } programs_to_run[] = {
        {"DXCC, LoTW credit",
         pack(R"("filter":{"confirmed_only":true,"credit":["lotw"]},)"
              R"("scoring":{"points":1,"unique_by":["dxcc"]},"requirements":{"minimum_score":100,"required_calls":[]})")},
        {"counted field",
         pack(R"("field":{"adif":"CQZ","label":"Zone","values":{"range":[1,40]}},)"
              R"("scoring":{"points":1,"unique_by":["field"]},"requirements":{"minimum_score":40,"required_calls":[]})")},
    };
    for (const auto& p : programs_to_run) {
        programs::Program program;
        program.rules = p.rules;
        program.digest = rules::rule_pack_digest(p.rules);
        const double t = median_of(5, [&] { (void)programs::evaluate_program_views(program, decode(texts), credit, none); });
        std::printf("evaluate_program (%-17s) %.3f s  %.2f× floor B (target ≤ 4)\n", p.name, t, t / floor_b);
    }
    return 0;
}
