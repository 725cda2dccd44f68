/*
 * Keeps the log's statistics as counts that go both up and down, so one contact can be added or
 * removed without recounting the others. contribution_of reduces a contact to the values that
 * count, Tally::change applies them with +1 or -1, and finish builds the result. The farthest VHF
 * contact cannot be had from a count, so each VHF row also keeps its candidates by order and a
 * ranking by distance. A tally can be packed into bytes and read back; its VHF candidates then
 * stay packed until unfold turns them into nodes.
 */
#include "statistics/tally.h"

#include <algorithm>
#include <cstring>

#include "model/bands.h"
#include "model/text.h"
#include "base/ascii.h"
#include "base/varint.h"
#include "statistics/confirmations.h"

namespace vantrel::statistics {
namespace {

std::string two(uint32_t n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// A whole number with an optional sign, all of `text`.
std::optional<int64_t> read_signed(std::string_view text, bool allow_minus) {
    bool negative = false;
    // When a minus is not allowed it is left in place, and the digit test below refuses it.
    if (!text.empty() && (text[0] == '+' || (allow_minus && text[0] == '-'))) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    int64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
        // Tested after each digit, so n is at most 4294967295 before the next multiplication and
        // cannot overflow.
        if (n > 0xFFFFFFFFll) return std::nullopt;
    }
    return negative ? -n : n;
}

// True from 50 MHz upwards with no upper limit, by the band's lower edge. A band without a
// position in the table is not VHF.
bool is_vhf(std::string_view band_key) {
    auto pos = band_position(band_key);
    return pos && model::band_table()[*pos].low_hz >= 50'000'000;
}

// Exact comparison is enough: both sides come from locator_centre, which gives identical numbers
// for the same locator.
bool same_centre(const std::optional<Centre>& a, const std::optional<Centre>& b) {
    if (!a || !b) return !a && !b;
    return a->latitude == b->latitude && a->longitude == b->longitude;
}

// Adds n to a key's count and drops the key when the count reaches 0. finish takes the maps' sizes
// as the number of different calls and squares, so a key left at 0 would still be counted there.
template <class Map, class Key>
void bump(Map& map, const Key& key, int64_t n) {
    auto it = map.try_emplace(key, 0).first;
    it->second = static_cast<uint64_t>(static_cast<int64_t>(it->second) + n);
    if (it->second == 0) map.erase(it);
}

// The packed tally's numbers, in seven bits a byte, and its texts, each after its size.
class Packer {
public:
    void u64(uint64_t v) { put_varint(out, v); }
    // Zigzag keeps small negative numbers short: 0, -1, 1, -2 become 0, 1, 2, 3.
    void i64(int64_t v) { u64(zigzag(v)); }
    void text(std::string_view t) {
        u64(t.size());
        out.append(t);
    }
    // The bit pattern is written, not a decimal text, so the same number comes back exactly.
    void real(double d) {
        uint64_t bits = 0;
        std::memcpy(&bits, &d, sizeof bits);
        u64(bits);
    }
    // A 1 followed by latitude and longitude, or a lone 0 when there is no centre.
    void centre(const std::optional<Centre>& c) {
        u64(c ? 1 : 0);
        if (c) real(c->latitude), real(c->longitude);
    }
    std::string out;
};

// Reads what Packer wrote; anything short or out of range throws Unpackable.
struct Unpackable {};
// Holds a view, not a copy: the input must outlive the reader and every text_view() or since()
// taken from it.
class Unpacker {
public:
    explicit Unpacker(std::string_view in) : in_(in) {}
    uint64_t u64() {
        uint64_t v;
        if (!read_varint(in_, at_, v)) throw Unpackable{};
        return v;
    }
    int64_t i64() { return unzigzag(u64()); }
    bool flag() {
        const uint64_t v = u64();
        if (v > 1) throw Unpackable{};
        return v == 1;
    }
    std::string text() { return std::string(text_view()); }
    std::string_view text_view() {
        const uint64_t n = u64();
        // Compared with the bytes left rather than as at_ + n, which could wrap round for a huge
        // n.
        if (n > in_.size() - at_) throw Unpackable{};
        const std::string_view t = in_.substr(at_, n);
        at_ += n;
        return t;
    }
    double real() {
        const uint64_t bits = u64();
        double d = 0;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    std::optional<Centre> centre() {
        if (!flag()) return std::nullopt;
        Centre c;
        c.latitude = real();
        c.longitude = real();
        return c;
    }
    bool done() const { return at_ == in_.size(); }
    // The bytes read since `from` (an earlier at()).
    size_t at() const { return at_; }
    std::string_view since(size_t from) const { return in_.substr(from, at_ - from); }

private:
    std::string_view in_;
    size_t at_ = 0;
};

// Counts by key, each key once and above the one before, none of them 0.
template <class Key, class Count, class Write>
void pack_map(Packer& p, const std::map<Key, Count>& map, Write&& write) {
    p.u64(map.size());
    for (const auto& [key, value] : map) write(key, value);
}

// `read` gives one key with its value. Nothing is reserved from the stated size, so a false size
// costs no memory and fails when the bytes run out.
template <class Key, class Count, class Read>
void unpack_map(Unpacker& u, std::map<Key, Count>& map, Read&& read) {
    for (uint64_t n = u.u64(); n > 0; --n) {
        auto [key, value] = read();
        // Demanding rising keys refuses duplicates and also makes the end the right place for the
        // hint below.
        if (!map.empty() && !(map.rbegin()->first < key)) throw Unpackable{};
        map.emplace_hint(map.end(), std::move(key), std::move(value));
    }
}

// A VHF row's `n` candidates as packed() writes them, each given to `each` (order, own_grid, own,
// their, call, grid, start), their orders rising; anything else throws Unpackable.
template <class Each>
void read_candidates(Unpacker& u, uint64_t n, Each&& each) {
    std::optional<int64_t> last;
    for (; n > 0; --n) {
        const int64_t order = u.i64();
        if (last && !(*last < order)) throw Unpackable{};
        last = order;
        const bool own_grid = u.flag();
        const std::optional<Centre> own = u.centre();
        const std::optional<Centre> their = u.centre();
        // change() makes a candidate only of a contact whose own square could be located, so
        // packed() cannot have written one without it.
        if (!their) throw Unpackable{};
        // Declarators in one declaration are evaluated from left to right, which keeps the texts
        // in the order written. They are views into the input; `each` must copy what it wants to
        // keep.
        const std::string_view call = u.text_view(), grid = u.text_view(), start = u.text_view();
        each(order, own_grid, own, *their, call, grid, start);
    }
}

// The candidates of a VHF row read back and changed since, in order: the packed ones still there
// (not `gone`), each given to `packed` as read_candidates gives them, and the changed ones
// (`changed`, by order), each given to `each_changed` as (order, candidate); of an order in both,
// the changed one.
template <class Changed, class Packed, class EachChanged>
void candidates_in_order(std::string_view bytes, uint64_t count, const std::set<int64_t>& gone, Changed& changed, Packed&& packed,
                         EachChanged&& each_changed) {
    // Merges two rising sequences. With packed 3, 5, 8, with 5 gone, and changed 5, 9, the calls
    // are packed 3, changed 5, packed 8, changed 9.
    auto next = changed.begin();
    // Gives out the changed ones below `order`, or all that are left when there is no order.
    auto changed_before = [&](const std::optional<int64_t>& order) {
        for (; next != changed.end() && (!order || next->first < *order); ++next) each_changed(next->first, next->second);
    };
    Unpacker u(bytes);
    try {
        read_candidates(u, count,
                        [&](int64_t order, bool own_grid, const std::optional<Centre>& own, const Centre& their,
                            std::string_view call, std::string_view grid, std::string_view start) {
                            if (gone.count(order)) return;
                            changed_before(order);
                            // The packed one is dropped and `next` stays where it is, so the
                            // changed one of the same order comes out at the next call of
                            // changed_before, and only once.
                            if (next != changed.end() && next->first == order) return;
                            packed(order, own_grid, own, their, call, grid, start);
                        });
    } catch (const Unpackable&) {
        // Read whole once already, when the tally was read back.
    }
    // Those above the last packed order, or all of them when nothing was packed.
    changed_before(std::nullopt);
}

// The ranking of candidates met in order, given as (km, order): sorted as the ranking holds
// them, farthest first and of equal distances in order, by a count of each distance (a distance
// is at most half the earth's circumference) instead of a sort.
std::vector<std::pair<int64_t, int64_t>> ranking_of(const std::vector<std::pair<uint32_t, int64_t>>& placed) {
    // A counting sort, stable because `placed` comes in rising order. (5 km, 1), (9 km, 2), (5 km,
    // 3) gives (-9, 2), (-5, 1), (-5, 3).
    uint32_t most = 0;
    for (const auto& [km, order] : placed) most = std::max(most, km);
    // Counts are put one slot further than their distance, so that the running sum leaves in at[i]
    // the first place for the distance most - i. Distance 0 therefore needs slot most + 1, hence
    // the size most + 2.
    std::vector<size_t> at(size_t{most} + 2, 0);
    for (const auto& [km, order] : placed) ++at[most - km + 1];
    for (size_t i = 1; i < at.size(); ++i) at[i] += at[i - 1];
    std::vector<std::pair<int64_t, int64_t>> out(placed.size());
    // Each use moves the distance's place on by one, which puts equal distances one after another
    // in order.
    for (const auto& [km, order] : placed) out[at[most - km]++] = {-static_cast<int64_t>(km), order};
    return out;
}

}  // namespace

// Writes the values without names, so the sequence here and in unpacked() must be changed
// together. The home locator, the distances and the ranking are not written: unpacked() is given a
// home and derives the rest.
std::string Tally::packed() const {
    Packer p;
    auto pack_counts = [&](const std::map<std::string, uint64_t>& map) {
        pack_map(p, map, [&](const std::string& key, uint64_t n) { p.text(key), p.u64(n); });
    };
    p.u64(qsos_);
    pack_counts(calls_);
    pack_counts(squares_);
    pack_map(p, years_, [&](int64_t year, uint64_t n) { p.i64(year), p.u64(n); });
    pack_map(p, bands_, [&](const std::string& band, const BandRow& b) {
        p.text(band), p.u64(b.cw), p.u64(b.phone), p.u64(b.data), p.u64(b.total);
    });
    pack_counts(modes_);
    pack_map(p, dxcc_, [&](const std::string& entity, const std::map<std::string, std::pair<uint64_t, uint64_t>>& bands) {
        p.text(entity);
        pack_map(p, bands, [&](const std::string& band, const std::pair<uint64_t, uint64_t>& n) {
            p.text(band), p.u64(n.first), p.u64(n.second);
        });
    });
    pack_map(p, vhf_, [&](const std::string& band, const VhfRow& row) {
        p.text(band);
        p.u64(row.contacts);
        pack_counts(row.squares);
        // Their distances are worked out again as they are read back, from the home then set.
        if (row.packed && row.packed->gone.empty() && row.candidates.empty()) {
            // Nothing has changed since reading back, so the old bytes are copied as they are.
            // They hold the candidates without their number, which is why the count goes first.
            p.u64(row.packed->count);
            p.out.append(*row.packed->bytes);
            return;
        }
        auto write = [](Packer& to, int64_t order, bool own_grid, const std::optional<Centre>& own, const Centre& their,
                        std::string_view call, std::string_view grid, std::string_view start) {
            to.i64(order);
            to.u64(own_grid ? 1 : 0);
            to.centre(own);
            to.centre(their);
            to.text(call), to.text(grid), to.text(start);
        };
        if (!row.packed) {
            // A row that was not read back, or is already unfolded, has all its candidates in the
            // map, already in rising order.
            pack_map(p, row.candidates, [&](int64_t order, const Candidate& c) {
                write(p, order, c.own_grid, c.own, c.their, c.call, c.grid, c.start);
            });
            return;
        }
        // The packed ones still there and the changed ones, in order.
        Packer merged;
        // The number must stand before the candidates but is known only after the merge, so they
        // are written into a packer of their own first.
        uint64_t n = 0;
        candidates_in_order(
            *row.packed->bytes, row.packed->count, row.packed->gone, row.candidates,
            [&](int64_t order, bool own_grid, const std::optional<Centre>& own, const Centre& their, std::string_view call,
                std::string_view grid,
                std::string_view start) { write(merged, order, own_grid, own, their, call, grid, start), ++n; },
            [&](int64_t order, const Candidate& c) {
                write(merged, order, c.own_grid, c.own, c.their, c.call, c.grid, c.start), ++n;
            });
        p.u64(n);
        p.out.append(merged.out);
    });
    const Confirmations& c = confirmations_;
    // The same eight counters in the same sequence as the loop at the end of unpacked().
    for (uint64_t n : {c.confirmed, c.card, c.lotw, c.eqsl, c.qrz, c.file, c.cards_sent, c.cards_awaited}) p.u64(n);
    // A plain return would copy, since only a whole local object is moved implicitly, not its
    // member.
    return std::move(p.out);
}

// Gives no tally at all when the bytes are cut short, out of order or followed by more; a
// half-read one is not handed out. The result keeps no view of `bytes`.
std::optional<Tally> Tally::unpacked(std::string_view bytes, std::string_view home_locator) {
    try {
        Unpacker u(bytes);
        Tally t;
        auto read_counts = [&](std::map<std::string, uint64_t>& map) {
            unpack_map(u, map, [&] {
                std::string key = u.text();
                const uint64_t n = u.u64();
                // bump() removes a key at 0, so a zero here was not written by packed(), and it
                // would add one to the number of different keys.
                if (n == 0) throw Unpackable{};
                return std::pair{std::move(key), n};
            });
        };
        t.qsos_ = u.u64();
        read_counts(t.calls_);
        read_counts(t.squares_);
        unpack_map(u, t.years_, [&] {
            const int64_t year = u.i64();
            // The elements of a braced list are evaluated in order, so reads inside one follow the
            // byte sequence.
            return std::pair{year, u.u64()};
        });
        unpack_map(u, t.bands_, [&] {
            std::string band = u.text();
            BandRow b;
            b.cw = u.u64(), b.phone = u.u64(), b.data = u.u64(), b.total = u.u64();
            return std::pair{std::move(band), b};
        });
        read_counts(t.modes_);
        unpack_map(u, t.dxcc_, [&] {
            std::string entity = u.text();
            std::map<std::string, std::pair<uint64_t, uint64_t>> bands;
            unpack_map(u, bands, [&] {
                std::string band = u.text();
                const uint64_t worked = u.u64();
                return std::pair{std::move(band), std::pair{worked, u.u64()}};
            });
            return std::pair{std::move(entity), std::move(bands)};
        });
        // A band's candidates are kept as packed, with the farthest of them (the first met of
        // equal distances) worked out for the home given; they become nodes at the row's first change.
        t.home_ = locator_centre(home_locator);
        unpack_map(u, t.vhf_, [&] {
            std::pair<std::string, VhfRow> out{u.text(), VhfRow{}};
            VhfRow& row = out.second;
            row.contacts = u.u64();
            read_counts(row.squares);
            PackedCandidates packed;
            packed.count = u.u64();
            // Taken after the count, so that the bytes kept are the candidates alone, as packed()
            // expects to copy them.
            const size_t from = u.at();
            read_candidates(u, packed.count,
                            [&](int64_t order, bool own_grid, const std::optional<Centre>& own, const Centre& their,
                                std::string_view call, std::string_view grid, std::string_view start) {
                                // The same choice as in place(): home stands in only for a contact
                                // without a locator of its own. One whose own locator cannot be
                                // read has no distance.
                                const std::optional<Centre> from_centre = own_grid ? own : t.home_;
                                if (!from_centre) return;
                                const uint32_t km = great_circle_km(*from_centre, their);
                                if (!packed.odx || km > packed.odx->km) {
                                    packed.odx = Odx{km, std::string(call), std::string(grid), std::string(start)};
                                    packed.odx_order = order;
                                }
                            });
            // Copied out of the input, which the tally may outlive. The lambda above has already
            // read these bytes through once, so later readings need no error path.
            packed.bytes = std::make_shared<const std::string>(u.since(from));
            row.packed = std::move(packed);
            return out;
        });
        Confirmations& c = t.confirmations_;
        for (uint64_t* n : {&c.confirmed, &c.card, &c.lotw, &c.eqsl, &c.qrz, &c.file, &c.cards_sent, &c.cards_awaited})
            *n = u.u64();
        // Bytes left over mean that this is not what packed() wrote.
        if (!u.done()) return std::nullopt;
        return t;
    } catch (const Unpackable&) {
        return std::nullopt;
    }
}

// Pads the year to four digits, with the sign in front of them: 985, 3, 7 gives "0985-03-07", and
// year -44 begins with "-0044".
std::string day_prefix(Date d) {
    std::string y = std::to_string(d.year < 0 ? -d.year : d.year);
    while (y.size() < 4) y.insert(y.begin(), '0');
    if (d.year < 0) y.insert(y.begin(), '-');
    return y + "-" + two(d.month) + "-" + two(d.day);
}

bool starts_on(std::string_view start, std::string_view prefix) {
    return start.size() >= prefix.size() && start.compare(0, prefix.size(), prefix) == 0;
}

// Holds only what comes from the contact itself. The QRZ and file marks are kept elsewhere and are
// passed to add() and remove() next to it.
Contribution contribution_of(const model::Qso& q, int64_t order) {
    Contribution c;
    c.order = order;
    // One walk over the extra fields instead of a look-up per name.
    const std::string *qsl_rcvd = nullptr, *lotw_rcvd = nullptr, *eqsl_rcvd = nullptr, *qsl_sent = nullptr, *vucc = nullptr,
                      *dxcc_field = nullptr;
    for (const auto& [name, value] : q.fields) {
        if (name == "DXCC") dxcc_field = &value;
        else if (name == "VUCC_GRIDS") vucc = &value;
        else if (name == "QSL_RCVD") qsl_rcvd = &value;
        else if (name == "LOTW_QSL_RCVD") lotw_rcvd = &value;
        else if (name == "EQSL_QSL_RCVD") eqsl_rcvd = &value;
        else if (name == "QSL_SENT") qsl_sent = &value;
    }
    c.card = qsl_rcvd && is_yes_or_verified(*qsl_rcvd);
    c.lotw = lotw_rcvd && is_yes_or_verified(*lotw_rcvd);
    c.eqsl = eqsl_rcvd && is_yes_or_verified(*eqsl_rcvd);
    // Only "Y" counts as sent, in either case; "V" counts for the received fields alone.
    if (qsl_sent) {
        std::string_view t = model::trim_unicode_whitespace(*qsl_sent);
        c.qsl_sent = t == "Y" || t == "y";
    }
    // Trimmed and upper-cased, so that "sp1abc " and "SP1ABC" are one call in the count; odx_call
    // below keeps the text as the contact has it.
    c.call = ascii_upper(model::trim_unicode_whitespace(q.call));
    // Takes each square once per contact, so that a square's count in the tally is the number of
    // contacts that have it, even when VUCC_GRIDS repeats the contact's gridsquare.
    auto take = [&](std::string_view candidate) {
        if (auto sq = grid_square_of(candidate); sq && std::find(c.squares.begin(), c.squares.end(), *sq) == c.squares.end())
            c.squares.push_back(std::move(*sq));
    };
    take(q.gridsquare);
    if (vucc) {
        std::string_view rest = *vucc;
        // For "JO91,JO92" the first round takes "JO91" and leaves "JO92". The second finds no
        // comma, takes the whole rest and stops; the test comes after the take so that this last
        // part is not lost.
        while (true) {
            const size_t comma = rest.find(',');
            take(rest.substr(0, comma));
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    // Four characters with an optional sign: "2023" gives 2023 and "-044" gives -44. Anything else
    // leaves no year, and the contact then counts in no year's row.
    if (q.start_utc.size() >= 4) c.year = read_signed(std::string_view(q.start_utc).substr(0, 4), true);
    c.mode = ascii_upper(model::trim_unicode_whitespace(q.mode));
    c.band = ascii_lower(model::trim_unicode_whitespace(q.band));
    const std::string_view group = model::mode_group(q.mode);
    // Group 0 goes into the band's total only, so cw, phone and data together may be less than the
    // total.
    c.group = group == "CW" ? 1 : group == "PHONE" ? 2 : group == "DATA" ? 3 : 0;
    if (dxcc_field) c.entity = entity_number_of(*dxcc_field, 999);
    c.vhf = !c.band.empty() && is_vhf(c.band);
    // Set by the presence of a text, not by its validity, so a locator that cannot be read does
    // not fall back to home.
    c.own_grid = !model::trim_unicode_whitespace(q.my_gridsquare).empty();
    if (c.own_grid) c.own = locator_centre(q.my_gridsquare);
    c.their = locator_centre(q.gridsquare);
    c.odx_call = q.call;
    c.odx_grid = ascii_upper(q.gridsquare);
    c.start = q.start_utc;
    return c;
}

void Tally::set_home(std::string_view home_locator) {
    const std::optional<Centre> home = locator_centre(home_locator);
    // An unchanged home leaves the rows packed and saves working out every distance again.
    if (same_centre(home, home_)) return;
    // Must come before the loop, since unfold() and place() both measure from home_.
    home_ = home;
    for (auto& [band, row] : vhf_) {
        if (row.packed) {
            unfold(row);  // ranked from the new home
            continue;
        }
        // Only candidates without their own locator depend on home; the others keep their distance
        // and place.
        for (auto& [order, candidate] : row.candidates)
            if (!candidate.own_grid) place(row, order, candidate);
    }
}

// Turns a row's packed candidates into nodes and makes its ranking. Afterwards the row is the same
// as one that was not read back: no packed part, every live candidate in the map. Does nothing to
// such a row.
void Tally::unfold(VhfRow& row) {
    if (!row.packed) return;
    // Taken out of the row first, because the bytes and the `gone` set are still read below after
    // the row's own packed part has been reset.
    const PackedCandidates packed = std::move(*row.packed);
    row.packed.reset();
    // Those changed since it was read back join the packed ones still there, in order.
    std::map<int64_t, Candidate> changed = std::move(row.candidates);
    // A map that was moved from has no guaranteed content, so it is emptied before being filled
    // again.
    row.candidates.clear();
    row.ranked.clear();
    // The ranking made at once from the distances sorted, not one candidate at a time: placing
    // them one by one was most of this.
    std::vector<std::pair<uint32_t, int64_t>> placed;
    // Called with rising orders, so the end is the right hint. A candidate without a starting
    // point is stored but gets no place in the ranking.
    const auto put = [&](int64_t order, Candidate&& candidate) {
        Candidate& c = row.candidates.emplace_hint(row.candidates.end(), order, std::move(candidate))->second;
        // A changed candidate may carry a distance from an earlier home, as set_home() unfolds
        // after changing it.
        c.km.reset();
        if (const std::optional<Centre> from = c.own_grid ? c.own : home_) {
            c.km = great_circle_km(*from, c.their);
            placed.emplace_back(*c.km, order);
        }
    };
    candidates_in_order(
        *packed.bytes, packed.count, packed.gone, changed,
        [&](int64_t order, bool own_grid, const std::optional<Centre>& own, const Centre& their, std::string_view call,
            std::string_view grid, std::string_view start) {
            put(order, Candidate{own_grid, own, their, std::nullopt, std::string(call), std::string(grid), std::string(start)});
        },
        [&](int64_t order, Candidate& c) { put(order, std::move(c)); });
    const std::vector<std::pair<int64_t, int64_t>> ranking = ranking_of(placed);
    // Sorted, each goes in at the end: no search for its place.
    row.ranked = std::set<std::pair<int64_t, int64_t>>(ranking.begin(), ranking.end());
}

// Puts a candidate into the ranking at its distance from its own locator (or from home).
void Tally::place(VhfRow& row, int64_t order, Candidate& candidate) {
    // The old entry can be found only by its old distance, so it is taken out before km is
    // overwritten; otherwise it would stay in the ranking for good.
    if (candidate.km) row.ranked.erase({-static_cast<int64_t>(*candidate.km), order});
    const std::optional<Centre> own = candidate.own_grid ? candidate.own : home_;
    candidate.km.reset();
    // Without a starting point the candidate stays in the map unranked, and set_home() can place
    // it later.
    if (!own) return;
    candidate.km = great_circle_km(*own, candidate.their);
    // The distance is negated so that the set begins with the farthest, and equal distances follow
    // in order: 300 km of order 7 and 500 km of order 9 stand as (-500, 9), (-300, 7).
    row.ranked.insert({-static_cast<int64_t>(*candidate.km), order});
}

void Tally::add(const Contribution& c, bool qrz, bool file) { change(c, qrz, file, 1); }
// Must be given the same contribution, order and marks as the add it undoes. Other values would
// lower counters that were not raised, and an unsigned counter below 0 wraps to a huge number.
void Tally::remove(const Contribution& c, bool qrz, bool file) { change(c, qrz, file, -1); }

// The one place where counts change by a contact, for both directions, so adding and removing
// cannot drift apart. n is 1 or -1.
void Tally::change(const Contribution& c, bool qrz, bool file, int64_t n) {
    qsos_ = static_cast<uint64_t>(static_cast<int64_t>(qsos_) + n);
    // One confirmation through any channel is enough, and the contact counts once: with both card
    // and lotw, each of those counters moves by one and so does `confirmed`.
    const bool confirmed = c.card || c.lotw || c.eqsl || qrz || file;
    Confirmations& cf = confirmations_;
    auto move = [n](uint64_t& counter, bool yes) {
        if (yes) counter = static_cast<uint64_t>(static_cast<int64_t>(counter) + n);
    };
    move(cf.card, c.card), move(cf.lotw, c.lotw), move(cf.eqsl, c.eqsl), move(cf.qrz, qrz), move(cf.file, file);
    move(cf.confirmed, confirmed);
    move(cf.cards_sent, c.qsl_sent);
    // Only a card received ends the waiting; a confirmation through another channel does not.
    move(cf.cards_awaited, c.qsl_sent && !c.card);
    bump(calls_, c.call, n);
    for (const std::string& sq : c.squares) bump(squares_, sq, n);
    if (c.year) bump(years_, *c.year, n);
    if (!c.mode.empty()) bump(modes_, c.mode, n);
    // A contact without a band has been counted in everything above, but has no part in the band,
    // DXCC and VHF tables.
    if (c.band.empty()) return;
    {
        auto it = bands_.try_emplace(c.band).first;
        BandRow& b = it->second;
        b.total = static_cast<uint64_t>(static_cast<int64_t>(b.total) + n);
        move(b.cw, c.group == 1), move(b.phone, c.group == 2), move(b.data, c.group == 3);
        if (b.total == 0) bands_.erase(it);
    }
    if (c.entity) {
        auto entity = dxcc_.try_emplace(*c.entity).first;
        // The pair holds contacts worked and, of those, confirmed. Both are counts and not flags,
        // so removing one confirmed contact leaves the status right when another remains.
        auto band = entity->second.try_emplace(c.band, std::pair<uint64_t, uint64_t>{0, 0}).first;
        move(band->second.first, true);
        move(band->second.second, confirmed);
        // The band goes first and then the entity once it has no bands, so that finish() does not
        // list an entity without any.
        if (band->second.first == 0) entity->second.erase(band);
        if (entity->second.empty()) dxcc_.erase(entity);
    }
    if (!c.vhf) return;
    auto it = vhf_.try_emplace(c.band).first;
    VhfRow& row = it->second;
    row.contacts = static_cast<uint64_t>(static_cast<int64_t>(row.contacts) + n);
    for (const std::string& sq : c.squares) bump(row.squares, sq, n);
    // Without a located gridsquare there is no distance, yet the contact and its squares, for
    // instance those from VUCC_GRIDS, are already counted in the row.
    if (c.their) {
        if (n > 0) {
            Candidate& candidate = row.candidates[c.order];
            // The new candidate has no distance yet, so place() takes nothing out of the ranking.
            // An order already present must therefore be removed before it is added again.
            candidate = Candidate{c.own_grid, c.own, *c.their, std::nullopt, c.odx_call, c.odx_grid, c.start};
            place(row, c.order, candidate);
        } else if (auto found = row.candidates.find(c.order); found != row.candidates.end()) {
            // The ranking entry goes before the candidate, whose distance is needed to find it.
            if (found->second.km) row.ranked.erase({-static_cast<int64_t>(*found->second.km), c.order});
            row.candidates.erase(found);
        } else if (row.packed) {
            // One of the packed: noted as gone, and the rest ranked when the farthest goes.
            row.packed->gone.insert(c.order);
            // Losing any other packed candidate leaves the farthest as it was, so only this case
            // pays for unfolding. The order is already in `gone`, so the unfolded row comes
            // without it.
            if (row.packed->odx && row.packed->odx_order == c.order) unfold(row);
        }
    }
    // Last, because `row` refers into the map and is invalid once erased.
    if (row.contacts == 0) vhf_.erase(it);
}

// Adds another tally's counts to this one. The two must not share an order, since a candidate of
// `other` would replace the one here with the same order. Distances are measured from this tally's
// home, whatever home the other had.
void Tally::merge(Tally&& other) {
    auto add_counts = [](auto& into, auto& from) {
        for (auto& [key, n] : from) into[key] += n;
    };
    qsos_ += other.qsos_;
    add_counts(calls_, other.calls_);
    add_counts(squares_, other.squares_);
    add_counts(years_, other.years_);
    add_counts(modes_, other.modes_);
    for (auto& [key, row] : other.bands_) {
        BandRow& b = bands_[key];
        b.cw += row.cw, b.phone += row.phone, b.data += row.data, b.total += row.total;
    }
    for (auto& [entity, per_band] : other.dxcc_)
        for (auto& [band, counts] : per_band) {
            auto& c = dxcc_[entity][band];
            c.first += counts.first;
            c.second += counts.second;
        }
    for (auto& [band, row] : other.vhf_) {
        VhfRow& into = vhf_[band];
        // Candidates can be joined only as nodes, so both rows are unfolded first. For a row just
        // created here this does nothing.
        unfold(into);
        other.unfold(row);
        into.contacts += row.contacts;
        add_counts(into.squares, row.squares);
        for (auto& [order, candidate] : row.candidates) {
            Candidate& placed = into.candidates[order];
            placed = std::move(candidate);
            // The distance belongs to the other tally's ranking; cleared, so that place() does not
            // look for it in this one.
            placed.km.reset();
            place(into, order, placed);
        }
    }
    Confirmations& c = confirmations_;
    const Confirmations& o = other.confirmations_;
    c.confirmed += o.confirmed, c.card += o.card, c.lotw += o.lotw, c.eqsl += o.eqsl, c.qrz += o.qrz, c.file += o.file;
    c.cards_sent += o.cards_sent, c.cards_awaited += o.cards_awaited;
    // Its maps have been partly moved from, so it is left as an empty tally without a home.
    other = Tally{};
}

// Works from a const tally and does not unfold packed rows. `earliest` and `todays` come from the
// caller because the tally keeps neither start times nor which contacts are today's.
LogStatistics Tally::finish(Date today, const std::optional<std::string>& earliest,
                            const std::vector<const Contribution*>& todays) const {
    LogStatistics out;
    out.qsos = qsos_;
    out.calls = calls_.size();
    out.squares = squares_.size();
    out.confirmations = confirmations_;
    std::map<std::string, uint64_t> band_today, mode_today;
    for (const Contribution* c : todays) {
        out.today += 1;
        if (!c->mode.empty()) mode_today[c->mode] += 1;
        if (!c->band.empty()) band_today[c->band] += 1;
    }
    // Ten characters are what the fixed places below need: year at 0, month at 5, day at 8, as in
    // "2015-06-20". If one of them is not a number, years_on_air stays 0.
    if (earliest && earliest->size() >= 10) {
        std::string_view e = *earliest;
        auto y = read_signed(e.substr(0, 4), false), m = read_signed(e.substr(5, 2), false),
             d = read_signed(e.substr(8, 2), false);
        if (y && m && d) {
            int64_t years_on = int64_t{today.year} - *y;
            // Only full years count: from 2015-06-20 to 2024-06-19 the difference is 9, less one
            // because the day has not come yet, so 8.
            if (int64_t{today.month} < *m || (int64_t{today.month} == *m && int64_t{today.day} < *d)) years_on -= 1;
            // A first contact later than today would give a negative number; it is held at 0.
            out.years_on_air = static_cast<uint32_t>(std::clamp<int64_t>(years_on, 0, UINT32_MAX));
        }
    }
    // Lists the years between the first and the last without gaps: contacts in 2019 and 2022 also
    // give 2020 and 2021 with 0. The empty test comes first because begin() and rbegin() have
    // nothing to point to in an empty map.
    if (!years_.empty())
        for (int64_t y = years_.begin()->first; y <= years_.rbegin()->first; ++y) {
            auto found = years_.find(y);
            out.years.push_back(YearCount{static_cast<int32_t>(y), found == years_.end() ? 0 : found->second});
        }
    auto today_of = [](const std::map<std::string, uint64_t>& map, const std::string& key) -> uint64_t {
        auto found = map.find(key);
        return found == map.end() ? 0 : found->second;
    };
    for (const auto& [key, row] : bands_)
        out.bands.push_back(BandStats{key, row.cw, row.phone, row.data, row.total, today_of(band_today, key)});
    // The rows come from the map in text order, and the stable sort keeps that order between bands
    // that compare equal.
    std::stable_sort(out.bands.begin(), out.bands.end(),
                     [](const BandStats& a, const BandStats& b) { return compare_bands_by_position(a.band, b.band); });
    for (const auto& [key, total] : modes_) out.modes.push_back(ModeStats{key, total, today_of(mode_today, key)});
    std::stable_sort(out.modes.begin(), out.modes.end(), [](const ModeStats& a, const ModeStats& b) {
        // Most contacts first; modes with the same total by name.
        return a.total != b.total ? a.total > b.total : a.mode < b.mode;
    });
    // One confirmed contact is enough to make the entity confirmed on that band.
    for (const auto& [entity, per_band] : dxcc_)
        for (const auto& [band, counts] : per_band)
            out.dxcc[entity][band] = counts.second > 0 ? DxccStatus::Confirmed : DxccStatus::Worked;
    for (const auto& [key, row] : vhf_) {
        VhfBand v{key, row.squares.size(), std::nullopt};
        if (row.packed) {
            // The farthest packed one, unless one changed since is farther (or as far and first).
            v.odx = row.packed->odx;
            if (!row.ranked.empty()) {
                const auto& [km, order] = *row.ranked.begin();
                // The ranking holds negated distances, so the sign is turned back here.
                const auto d = static_cast<uint32_t>(-km);
                // With 800 km of order 4 packed, a changed one of 800 km wins with order 2 but not
                // with order 6, which is the answer one common ranking would give.
                if (!v.odx || d > v.odx->km || (d == v.odx->km && order < row.packed->odx_order)) {
                    const Candidate& c = row.candidates.at(order);
                    v.odx = Odx{d, c.call, c.grid, c.start};
                }
            }
        } else if (!row.ranked.empty()) {
            // The ranking's first entry is the farthest, and at() finds its candidate because
            // entries leave the ranking together with their candidates.
            const auto& [km, order] = *row.ranked.begin();
            const Candidate& c = row.candidates.at(order);
            v.odx = Odx{static_cast<uint32_t>(-km), c.call, c.grid, c.start};
        }
        out.vhf.push_back(std::move(v));
    }
    std::stable_sort(out.vhf.begin(), out.vhf.end(), [](const VhfBand& a, const VhfBand& b) {
        // A band without a position gets the largest value and so goes to the end.
        return band_position(a.band).value_or(SIZE_MAX) < band_position(b.band).value_or(SIZE_MAX);
    });
    return out;
}

}  // namespace vantrel::statistics
