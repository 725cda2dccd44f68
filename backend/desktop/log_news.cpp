/*
 * Works out what each contact brought into the log for the first time: an entity, a band or mode
 * with that entity, a grid square, a zone, a state or a reference. keys_of reduces a contact to
 * normalized keys, news_of compares them with the WorkedSets, and record adds them to those sets.
 * build_log_news replays the live contacts from oldest to newest, so news is relative to what came
 * before. log_news tests one contact and leaves the sets alone, while log_news_twin records one
 * without testing it.
 */
#include "desktop/log_news.h"

#include <algorithm>

#include "model/bands.h"
#include "model/text.h"
#include "statistics/confirmations.h"
#include "statistics/log_statistics.h"

namespace vantrel::desktop {
namespace {

// The separator keeps pairs apart that would read the same when simply joined: "1" with "23" and
// "12" with "3" give different keys, as long as neither part holds that character.
std::string pair_key(std::string_view a, std::string_view b) {
    std::string k;
    k.reserve(a.size() + b.size() + 1);
    k += a;
    k += '\x1f';
    k += b;
    return k;
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A band that is not in the table gives false, as does one whose lower edge is under 50 MHz.
bool vhf_band(std::string_view band) {
    auto pos = statistics::band_position(band);
    return pos && model::band_table()[*pos].low_hz >= 50'000'000;
}

}  // namespace

// The order of the tests matters: variants[0] is read only once the list is known not to be empty.
// The result points into the view, so the caller must keep the view alive while using it.
const model::Qso* live_qso(const store::QsoView& view) {
    if (view.deleted || view.conflict || view.variants.empty() || !view.variants[0].change.carries_qso())
        return nullptr;
    return &view.variants[0].change.qso;
}

std::optional<std::string> adif_field(const model::Qso& qso, std::string_view name) {
    return statistics::entity_number(qso, name, 999);
}

// entity_number takes a contact, so the zone is put into a throwaway one that holds nothing else.
// 40 is the highest CQ zone.
std::optional<std::string> adif_cq_zone(const std::map<std::string, std::string>& fields) {
    model::Qso probe;
    auto found = fields.find("CQZ");
    if (found == fields.end()) return std::nullopt;
    probe.fields.emplace("CQZ", found->second);
    return statistics::entity_number(probe, "CQZ", 40);
}

// Trims and upper-cases before cutting, so " jo91qf " gives "JO91". Only length and ASCII are
// tested, not the pattern of letters and digits.
std::optional<std::string> grid_square4(std::string_view locator) {
    std::string t = model::ascii_upper(model::trim_unicode_whitespace(locator));
    // Four characters, not bytes: a locator with a non-ASCII character among them gives none.
    if (t.size() < 4) return std::nullopt;
    // Where char is signed, a byte from 0x80 up is negative and would never pass this comparison
    // without the cast.
    for (size_t i = 0; i < 4; ++i)
        if (static_cast<unsigned char>(t[i]) >= 0x80) return std::nullopt;
    return t.substr(0, 4);
}

// STATE is read only for the entities 291 (United States), 110 (Hawaii) and 6 (Alaska), because
// other countries put their own subdivisions in the same field. The value is checked for form, two
// ASCII letters, not against a list of states.
std::optional<std::string> us_state(const model::Qso& qso) {
    auto entity = adif_field(qso, "DXCC");
    if (!entity || (*entity != "6" && *entity != "110" && *entity != "291")) return std::nullopt;
    auto found = qso.fields.find("STATE");
    if (found == qso.fields.end()) return std::nullopt;
    std::string s = model::ascii_upper(model::trim_unicode_whitespace(found->second));
    if (s.size() != 2 || !is_ascii_letter(s[0]) || !is_ascii_letter(s[1])) return std::nullopt;
    return s;
}

// Besides WWFF itself, takes 3 to 6 ASCII letters or digits ending in FF in either case: "SPFF"
// passes, "FF" is too short. The length test also keeps size() - 2 below from wrapping round.
bool is_wwff_program(std::string_view program) {
    if (statistics::ascii_iequal(program, "WWFF")) return true;
    if (program.size() < 3 || program.size() > 6) return false;
    for (char c : program)
        if (!is_ascii_letter(c) && !(c >= '0' && c <= '9')) return false;
    return statistics::ascii_iequal(program.substr(program.size() - 2), "FF");
}

namespace {

// Everything the sets know of one contact, read once: the news test and the recording share it.
struct ContactKeys {
    // An empty optional means the contact has no usable value of that kind, so it neither makes
    // news nor gets recorded for it.
    std::optional<std::string> entity, square, zone, state;
    std::string band;  // ASCII lower case
    std::string mode;  // ASCII upper case
};

// Finds the three fields in one pass and decides the state afterwards, since that depends on the
// parsed entity. The state rule repeats the one in us_state, so a change to one belongs in the
// other.
ContactKeys keys_of(const model::Qso& qso) {
    ContactKeys k;
    const std::string *dxcc = nullptr, *cqz = nullptr, *state = nullptr;
    for (const auto& [name, value] : qso.fields) {
        if (name == "DXCC") dxcc = &value;
        else if (name == "CQZ") cqz = &value;
        else if (name == "STATE") state = &value;
    }
    if (dxcc) k.entity = statistics::entity_number_of(*dxcc, 999);
    if (cqz) k.zone = statistics::entity_number_of(*cqz, 40);
    if (state && k.entity && (*k.entity == "6" || *k.entity == "110" || *k.entity == "291")) {
        std::string s = model::ascii_upper(model::trim_unicode_whitespace(*state));
        if (s.size() == 2 && is_ascii_letter(s[0]) && is_ascii_letter(s[1])) k.state = std::move(s);
    }
    k.square = grid_square4(qso.gridsquare);
    k.band = statistics::ascii_lower(qso.band);
    k.mode = model::ascii_upper(qso.mode);
    return k;
}

std::vector<std::string> news_of(const WorkedSets& sets, const model::Qso& qso, const ContactKeys& k) {
    std::vector<std::string> out;
    for (const model::Reference& r : qso.references) {
        if (r.side != model::Side::Remote) continue;
        std::string program = model::ascii_upper(r.program);
        if (sets.references.count(pair_key(program, model::ascii_upper(r.code)))) continue;
        // Novelty is tested for each reference, but the program is named once: two new references
        // of one program give one entry.
        if (std::find(out.begin(), out.end(), program) == out.end()) out.push_back(std::move(program));
    }
    if (k.entity) {
        if (!sets.dxcc.count(*k.entity)) {
            out.emplace_back("DXCC");
        } else {
            // Reached only for an entity already worked. With a new entity each band and mode
            // would be new too, so DXCC alone is reported.
            if (!qso.band.empty() && !sets.dxcc_band.count(pair_key(*k.entity, k.band))) out.emplace_back("BAND");
            if (!qso.mode.empty() && !sets.dxcc_mode.count(pair_key(*k.entity, k.mode))) out.emplace_back("MODE");
        }
    }
    // A known square can be news again on another band, but only from 50 MHz up; on lower bands it
    // counts once.
    if (k.square) {
        if (!sets.grid.count(*k.square))
            out.emplace_back("GRID");
        else if (vhf_band(qso.band) && !sets.grid_band.count(pair_key(*k.square, k.band)))
            out.emplace_back("GRID_BAND");
    }
    if (k.zone && !sets.cq_zone.count(*k.zone)) out.emplace_back("STREFA");
    if (k.state && !sets.state.count(*k.state)) out.emplace_back("STAN");
    return out;
}

void record(WorkedSets& sets, const model::Qso& qso, ContactKeys&& k) {
    for (const model::Reference& r : qso.references)
        if (r.side == model::Side::Remote)
            sets.references.insert(pair_key(model::ascii_upper(r.program), model::ascii_upper(r.code)));
    if (k.entity) {
        sets.dxcc_band.insert(pair_key(*k.entity, k.band));
        sets.dxcc_mode.insert(pair_key(*k.entity, k.mode));
        // The entity is moved out last because both pair keys above still read it; the square
        // below follows the same order.
        sets.dxcc.insert(std::move(*k.entity));
    }
    if (k.square) {
        sets.grid_band.insert(pair_key(*k.square, k.band));
        sets.grid.insert(std::move(*k.square));
    }
    if (k.zone) sets.cq_zone.insert(std::move(*k.zone));
    if (k.state) sets.state.insert(std::move(*k.state));
}

}  // namespace

std::vector<std::string> log_news(const WorkedSets& sets, const model::Qso& qso) {
    return news_of(sets, qso, keys_of(qso));
}

void log_news_twin(WorkedSets& sets, const model::Qso& qso) { record(sets, qso, keys_of(qso)); }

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
        // Contacts with equal starts are ordered by id, so each rebuild credits the news to the
        // same one.
        return c != 0 ? c < 0 : *a.id < *b.id;
    });
    NewsIndex index;
    for (const Entry& e : live) {
        ContactKeys keys = keys_of(*e.qso);
        // The test must come before record: once its own keys are in the sets, a contact would
        // find nothing new.
        std::vector<std::string> news = news_of(index.sets, *e.qso, keys);
        // Contacts without news get no entry, so an id missing from the map means there is none.
        if (!news.empty()) index.news.emplace(*e.id, std::move(news));
        record(index.sets, *e.qso, std::move(keys));
    }
    return index;
}

}  // namespace vantrel::desktop
