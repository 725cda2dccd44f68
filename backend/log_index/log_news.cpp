/*
 * Tells what is new about a contact compared with what the log has already worked, and builds that
 * knowledge from the whole log. One contact is first reduced to normalized keys, which are then
 * tested against the sets, inserted into them or handed to the caller. The full build prepares the
 * keys on several threads, sorts the live contacts by start, and walks them once on a single
 * thread, where an insert that succeeds is itself the news. The order of the walk decides which
 * contact gets the news. The rules stand twice, in the single test and in the walk, so a change to
 * one must be made in the other.
 */
#include "log_index/log_news.h"

#include <algorithm>

#include "model/bands.h"
#include "model/text.h"
#include "base/ascii.h"
#include "log_index/read_parallel.h"
#include "statistics/confirmations.h"
#include "statistics/log_statistics.h"

namespace vantrel::log_index {

// The separator keeps different pairs apart: "1" with "10m" and "11" with "0m" would otherwise
// both read "110m".
std::string pair_key(std::string_view a, std::string_view b) {
    std::string k;
    k.reserve(a.size() + b.size() + 1);
    k += a;
    k += '\x1f';
    k += b;
    return k;
}

namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A band without a known position counts as not VHF. The position is used as an index into the
// band table, so both must keep the same order.
bool vhf_band(std::string_view band) {
    auto pos = statistics::band_position(band);
    return pos && model::band_table()[*pos].low_hz >= 50'000'000;
}

}  // namespace

// The pointer leads into the view itself, so it is good only while the view lives unchanged. The
// check for no variants has to precede the look at the first one.
const model::Qso* live_qso(const store::QsoView& view) {
    if (view.deleted || view.conflict || view.variants.empty() || !view.variants[0].change.carries_qso()) return nullptr;
    return &view.variants[0].change.qso;
}

// Only the length and the ASCII range are checked, not the shape of a locator: " jo91qf" gives
// "JO91", "JO9" gives none, and "12ab" gives "12AB".
std::optional<std::string> grid_square4(std::string_view locator) {
    std::string t = ascii_upper(model::trim_unicode_whitespace(locator));
    // Four characters, not bytes: a locator with a non-ASCII character among them gives none.
    if (t.size() < 4) return std::nullopt;
    for (size_t i = 0; i < 4; ++i)
        if (static_cast<unsigned char>(t[i]) >= 0x80) return std::nullopt;
    return t.substr(0, 4);
}

namespace {

// Everything the sets know of one contact, read once: the news test and the recording share it.
struct ContactKeys {
    // Each is set only when the contact has a usable value; an absent one is neither tested nor
    // recorded.
    std::optional<std::string> entity, square, zone, state;
    std::string band;  // ASCII lower case
    std::string mode;  // ASCII upper case
};

// The fields are gathered first and judged afterwards, because the state depends on the entity and
// may stand before it in the list. Names must match exactly, and the last of a repeated field
// wins.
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
    // A state counts only together with one of these entities, so the same two letters from
    // elsewhere never enter the state set.
    if (state && k.entity && (*k.entity == "6" || *k.entity == "110" || *k.entity == "291")) {
        std::string s = ascii_upper(model::trim_unicode_whitespace(*state));
        // Only two ASCII letters are accepted: " ca " becomes "CA", while "Cal" gives no state.
        if (s.size() == 2 && is_ascii_letter(s[0]) && is_ascii_letter(s[1])) k.state = std::move(s);
    }
    k.square = grid_square4(qso.gridsquare);
    k.band = ascii_lower(qso.band);
    k.mode = ascii_upper(qso.mode);
    return k;
}

// Only asks and changes nothing. When a contact is both judged and recorded, this has to come
// first, or the contact would find its own keys already worked.
std::vector<std::string> news_of(const WorkedLookup& worked, const model::Qso& qso, const ContactKeys& k) {
    std::vector<std::string> out;
    for (const model::Reference& r : qso.references) {
        if (r.side != model::Side::Remote) continue;
        std::string program = ascii_upper(r.program);
        // Each reference is judged by itself, but its program is named once: two new references of
        // one program give one entry, and a worked one beside a new one does not hide it.
        if (worked('R', pair_key(program, ascii_upper(r.code)))) continue;
        if (std::find(out.begin(), out.end(), program) == out.end()) out.push_back(std::move(program));
    }
    if (k.entity) {
        // A new entity is reported alone, since every band and mode with it is new as well.
        if (!worked('D', *k.entity)) {
            out.emplace_back("DXCC");
        } else {
            // A contact without a band still records a pair with an empty second half; this test
            // keeps that pair from being reported as a new band. The mode is treated the same way.
            if (!qso.band.empty() && !worked('B', pair_key(*k.entity, k.band))) out.emplace_back("BAND");
            if (!qso.mode.empty() && !worked('M', pair_key(*k.entity, k.mode))) out.emplace_back("MODE");
        }
    }
    if (k.square) {
        // A square worked before is news again on another band only from 50 MHz up.
        if (!worked('G', *k.square)) out.emplace_back("GRID");
        else if (vhf_band(qso.band) && !worked('g', pair_key(*k.square, k.band))) out.emplace_back("GRID_BAND");
    }
    if (k.zone && !worked('Z', *k.zone)) out.emplace_back("STREFA");
    if (k.state && !worked('S', *k.state)) out.emplace_back("STAN");
    return out;
}

// Inserts every key, whether or not it was news. Keys already present change nothing, so recording
// a contact twice is harmless to the sets.
void record(WorkedSets& sets, const model::Qso& qso, ContactKeys&& k) {
    for (const model::Reference& r : qso.references)
        if (r.side == model::Side::Remote) sets.references.insert(pair_key(ascii_upper(r.program), ascii_upper(r.code)));
    if (k.entity) {
        // The pairs are built before the entity is moved into its own set; after the move its text
        // could no longer be relied on. The square below follows the same order.
        sets.dxcc_band.insert(pair_key(*k.entity, k.band));
        sets.dxcc_mode.insert(pair_key(*k.entity, k.mode));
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

std::vector<std::string> log_news(const WorkedLookup& worked, const model::Qso& qso) {
    return news_of(worked, qso, keys_of(qso));
}

std::vector<std::string> log_news(const WorkedSets& sets, const model::Qso& qso) {
    return log_news(
        [&](char set, std::string_view key) {
            // The sets are keyed by std::string and need one for the look-up, hence the copy.
            const std::string k(key);
            switch (set) {
                case 'R': return sets.references.count(k) > 0;
                case 'D': return sets.dxcc.count(k) > 0;
                case 'B': return sets.dxcc_band.count(k) > 0;
                case 'M': return sets.dxcc_mode.count(k) > 0;
                case 'G': return sets.grid.count(k) > 0;
                case 'g': return sets.grid_band.count(k) > 0;
                case 'Z': return sets.cq_zone.count(k) > 0;
                // Answers for 'S' and for any letter without a case, so a new set needs its own
                // case above or the states would answer for it.
                default: return sets.state.count(k) > 0;
            }
        },
        qso);
}

// Gives the keys without judging them, so a caller can do the look-ups itself. References are not
// merged: two of one program stay two entries.
ContactNewsKeys contact_news_keys(const model::Qso& qso) {
    ContactKeys k = keys_of(qso);
    ContactNewsKeys out;
    for (const model::Reference& r : qso.references)
        if (r.side == model::Side::Remote) {
            std::string program = ascii_upper(r.program);
            std::string key = pair_key(program, ascii_upper(r.code));
            out.references.emplace_back(std::move(program), std::move(key));
        }
    if (k.entity) {
        // Both pairs read the entity, so they are made before it is moved out.
        out.dxcc_band = pair_key(*k.entity, k.band);
        out.dxcc_mode = pair_key(*k.entity, k.mode);
        out.dxcc = std::move(k.entity);
    }
    if (k.square) {
        out.grid_band = pair_key(*k.square, k.band);
        out.vhf = vhf_band(qso.band);
        out.grid = std::move(k.square);
    }
    out.zone = std::move(k.zone);
    out.state = std::move(k.state);
    // These flags tell a missing band or mode apart, which the pair keys alone show only as an
    // empty second half.
    out.band = !qso.band.empty();
    out.mode = !qso.mode.empty();
    return out;
}

void log_news_twin(WorkedSets& sets, const model::Qso& qso) { record(sets, qso, keys_of(qso)); }

namespace {

// One live contact made ready for the walk in time order: everything the sets are asked about,
// worked out on the threads; the walk itself only looks up and inserts.
struct Prepared {
    // The joined pairs below stay empty when the entity or square is absent, so the walk checks
    // these keys before using them.
    ContactKeys keys;
    std::string dxcc_band, dxcc_mode, grid_band;
    bool vhf = false;
    std::vector<std::pair<std::string, std::string>> references;  // remote only: program, pair key
};

// Small and cheap to move while sorting; the pointers lead into the views, and the position finds
// the contact's prepared keys again.
struct Entry {
    uint64_t head0 = 0, head1 = 0;  // the start's first sixteen bytes, big-endian, zero-padded
    const std::string* start = nullptr;
    const Uuid* id = nullptr;
    size_t at = 0;
};

// Big-endian order makes comparing two numbers the same as comparing the bytes: "2024" becomes
// 0x3230323400000000. Past the end of the text zeros are filled in.
uint64_t bytes_at(const std::string& s, size_t from) {
    uint64_t v = 0;
    for (size_t i = from; i < from + 8; ++i) v = (v << 8) | (i < s.size() ? static_cast<unsigned char>(s[i]) : 0u);
    return v;
}

// Most pairs can be settled on the two numbers without touching the strings. Starts such as
// "2024-05-01T12:30:15" and "2024-05-01T12:30:40" agree in sixteen bytes and need the full
// comparison. The id breaks ties, so contacts with equal starts do not depend on the order of the
// views.
bool entry_less(const Entry& a, const Entry& b) {
    if (a.head0 != b.head0) return a.head0 < b.head0;
    if (a.head1 != b.head1) return a.head1 < b.head1;
    if (const int c = a.start->compare(*b.start); c != 0) return c < 0;
    return *a.id < *b.id;
}

// Live contacts per preparing range below which a thread is not worth it.
constexpr size_t kPrepareRange = 4096;

template <class Views>
NewsIndex build_news(const Views& views) {
    // Both vectors get their full size before the threads start. Each position writes only its own
    // elements, so separate ranges need no lock.
    std::vector<const model::Qso*> live(views.size(), nullptr);
    std::vector<Prepared> prepared(views.size());
    run_ranges(views.size(), read_workers(views.size(), kPrepareRange), [&](size_t, size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const model::Qso* q = live_qso(*views[i]);
            if (!q) continue;
            live[i] = q;
            Prepared& p = prepared[i];
            p.keys = keys_of(*q);
            for (const model::Reference& r : q->references)
                if (r.side == model::Side::Remote) {
                    std::string program = ascii_upper(r.program);
                    std::string key = pair_key(program, ascii_upper(r.code));
                    p.references.emplace_back(std::move(program), std::move(key));
                }
            if (p.keys.entity) {
                p.dxcc_band = pair_key(*p.keys.entity, p.keys.band);
                p.dxcc_mode = pair_key(*p.keys.entity, p.keys.mode);
            }
            if (p.keys.square) {
                p.grid_band = pair_key(*p.keys.square, p.keys.band);
                p.vhf = vhf_band(q->band);
            }
        }
    });
    std::vector<Entry> order;
    order.reserve(views.size());
    for (size_t i = 0; i < views.size(); ++i)
        if (live[i])
            order.push_back(
                Entry{bytes_at(live[i]->start_utc, 0), bytes_at(live[i]->start_utc, 8), &live[i]->start_utc, &views[i]->id, i});
    std::sort(order.begin(), order.end(), entry_less);

    // In time order: a key first seen is news, and is recorded whatever the news says (as
    // news_of then record do for one contact).
    NewsIndex index;
    WorkedSets& sets = index.sets;
    // From here on everything runs on one thread, since each answer depends on the inserts of all
    // earlier contacts.
    for (const Entry& e : order) {
        Prepared& p = prepared[e.at];
        const model::Qso& q = *live[e.at];
        std::vector<std::string> out;
        // The insert stands first in the condition, so the key is recorded even when its program
        // is already among the news.
        for (auto& [program, key] : p.references)
            if (sets.references.insert(std::move(key)).second && std::find(out.begin(), out.end(), program) == out.end())
                out.push_back(std::move(program));
        ContactKeys& k = p.keys;
        if (k.entity) {
            // The pairs are inserted before it is known whether the entity is new. Take one entity
            // worked on 20m CW, then 40m CW, then 20m CW: the first contact gives "DXCC", the
            // second "BAND", the third nothing. Without the early insert the third would report
            // its band as new.
            const bool band_fresh = sets.dxcc_band.insert(std::move(p.dxcc_band)).second;
            const bool mode_fresh = sets.dxcc_mode.insert(std::move(p.dxcc_mode)).second;
            if (sets.dxcc.insert(std::move(*k.entity)).second) {
                out.emplace_back("DXCC");
            } else {
                if (!q.band.empty() && band_fresh) out.emplace_back("BAND");
                if (!q.mode.empty() && mode_fresh) out.emplace_back("MODE");
            }
        }
        if (k.square) {
            // Recorded for every band, though only those from 50 MHz up can turn it into news.
            const bool band_fresh = sets.grid_band.insert(std::move(p.grid_band)).second;
            if (sets.grid.insert(std::move(*k.square)).second) out.emplace_back("GRID");
            else if (p.vhf && band_fresh) out.emplace_back("GRID_BAND");
        }
        if (k.zone && sets.cq_zone.insert(std::move(*k.zone)).second) out.emplace_back("STREFA");
        if (k.state && sets.state.insert(std::move(*k.state)).second) out.emplace_back("STAN");
        // If two views carried the same id, the news of the earlier contact would stay, since
        // emplace does not overwrite.
        if (!out.empty()) index.news.emplace(*e.id, std::move(out));
        // Releases what is left of this contact's prepared texts, so memory falls here while the
        // sets grow. Each position occurs once in the order and is not read again.
        p = Prepared{};
    }
    return index;
}

}  // namespace

// The result owns its texts and ids, so it stays usable after the views are gone.
NewsIndex build_log_news(const std::vector<std::shared_ptr<const store::QsoView>>& views) { return build_news(views); }

}  // namespace vantrel::log_index
