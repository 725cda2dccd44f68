#include "desktop/log_news.h"

#include <algorithm>

#include "model/bands.h"
#include "model/text.h"
#include "statistics/confirmations.h"
#include "statistics/log_statistics.h"

namespace vantrel::desktop {
namespace {

std::string pair_key(std::string_view a, std::string_view b) {
    std::string k;
    k.reserve(a.size() + b.size() + 1);
    k += a;
    k += '\x1f';
    k += b;
    return k;
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool vhf_band(std::string_view band) {
    auto pos = statistics::band_position(band);
    return pos && model::band_table()[*pos].low_hz >= 50'000'000;
}

}  // namespace

const model::Qso* live_qso(const store::QsoView& view) {
    if (view.deleted || view.conflict || view.variants.empty() || !view.variants[0].change.carries_qso())
        return nullptr;
    return &view.variants[0].change.qso;
}

std::optional<std::string> adif_field(const model::Qso& qso, std::string_view name) {
    return statistics::entity_number(qso, name, 999);
}

std::optional<std::string> adif_cq_zone(const std::map<std::string, std::string>& fields) {
    model::Qso probe;
    auto found = fields.find("CQZ");
    if (found == fields.end()) return std::nullopt;
    probe.fields.emplace("CQZ", found->second);
    return statistics::entity_number(probe, "CQZ", 40);
}

std::optional<std::string> grid_square4(std::string_view locator) {
    std::string t = model::ascii_upper(model::trim_unicode_whitespace(locator));
    // Four characters, not bytes: a locator with a non-ASCII character among them gives none.
    if (t.size() < 4) return std::nullopt;
    for (size_t i = 0; i < 4; ++i)
        if (static_cast<unsigned char>(t[i]) >= 0x80) return std::nullopt;
    return t.substr(0, 4);
}

std::optional<std::string> us_state(const model::Qso& qso) {
    auto entity = adif_field(qso, "DXCC");
    if (!entity || (*entity != "6" && *entity != "110" && *entity != "291")) return std::nullopt;
    auto found = qso.fields.find("STATE");
    if (found == qso.fields.end()) return std::nullopt;
    std::string s = model::ascii_upper(model::trim_unicode_whitespace(found->second));
    if (s.size() != 2 || !is_ascii_letter(s[0]) || !is_ascii_letter(s[1])) return std::nullopt;
    return s;
}

bool is_wwff_program(std::string_view program) {
    if (statistics::ascii_iequal(program, "WWFF")) return true;
    if (program.size() < 3 || program.size() > 6) return false;
    for (char c : program)
        if (!is_ascii_letter(c) && !(c >= '0' && c <= '9')) return false;
    return statistics::ascii_iequal(program.substr(program.size() - 2), "FF");
}

std::vector<std::string> log_news(const WorkedSets& sets, const model::Qso& qso) {
    std::vector<std::string> out;
    for (const model::Reference& r : qso.references) {
        if (r.side != model::Side::Remote) continue;
        std::string program = model::ascii_upper(r.program);
        if (sets.references.count(pair_key(program, model::ascii_upper(r.code)))) continue;
        if (std::find(out.begin(), out.end(), program) == out.end()) out.push_back(std::move(program));
    }
    if (auto entity = adif_field(qso, "DXCC")) {
        if (!sets.dxcc.count(*entity)) {
            out.emplace_back("DXCC");
        } else {
            if (!qso.band.empty() && !sets.dxcc_band.count(pair_key(*entity, statistics::ascii_lower(qso.band))))
                out.emplace_back("BAND");
            if (!qso.mode.empty() && !sets.dxcc_mode.count(pair_key(*entity, model::ascii_upper(qso.mode))))
                out.emplace_back("MODE");
        }
    }
    if (auto square = grid_square4(qso.gridsquare)) {
        if (!sets.grid.count(*square))
            out.emplace_back("GRID");
        else if (vhf_band(qso.band) && !sets.grid_band.count(pair_key(*square, statistics::ascii_lower(qso.band))))
            out.emplace_back("GRID_BAND");
    }
    if (auto zone = adif_cq_zone(qso.fields); zone && !sets.cq_zone.count(*zone)) out.emplace_back("STREFA");
    if (auto state = us_state(qso); state && !sets.state.count(*state)) out.emplace_back("STAN");
    return out;
}

void log_news_twin(WorkedSets& sets, const model::Qso& qso) {
    for (const model::Reference& r : qso.references)
        if (r.side == model::Side::Remote)
            sets.references.insert(pair_key(model::ascii_upper(r.program), model::ascii_upper(r.code)));
    if (auto entity = adif_field(qso, "DXCC")) {
        sets.dxcc_band.insert(pair_key(*entity, statistics::ascii_lower(qso.band)));
        sets.dxcc_mode.insert(pair_key(*entity, model::ascii_upper(qso.mode)));
        sets.dxcc.insert(std::move(*entity));
    }
    if (auto square = grid_square4(qso.gridsquare)) {
        sets.grid_band.insert(pair_key(*square, statistics::ascii_lower(qso.band)));
        sets.grid.insert(std::move(*square));
    }
    if (auto zone = adif_cq_zone(qso.fields)) sets.cq_zone.insert(std::move(*zone));
    if (auto state = us_state(qso)) sets.state.insert(std::move(*state));
}

NewsIndex build_log_news(const std::vector<std::shared_ptr<const store::QsoView>>& views) {
    struct Entry {
        const std::string* start;
        const Uuid* id;
        const model::Qso* qso;
    };
    std::vector<Entry> live;
    live.reserve(views.size());
    for (const auto& view : views)
        if (const model::Qso* q = live_qso(*view)) live.push_back(Entry{&q->start_utc, &view->id, q});
    std::sort(live.begin(), live.end(), [](const Entry& a, const Entry& b) {
        const int c = a.start->compare(*b.start);
        return c != 0 ? c < 0 : *a.id < *b.id;
    });
    NewsIndex index;
    for (const Entry& e : live) {
        std::vector<std::string> news = log_news(index.sets, *e.qso);
        if (!news.empty()) index.news.emplace(*e.id, std::move(news));
        log_news_twin(index.sets, *e.qso);
    }
    return index;
}

}  // namespace vantrel::desktop
