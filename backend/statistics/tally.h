#pragma once
// The log statistics kept as running counts that a contact can be added to and taken out of,
// so that a log that changes by one contact is not counted again whole. log_statistics is one
// pass of the same counts.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/qso.h"
#include "statistics/log_statistics.h"

namespace vantrel::statistics {

// What one counted contact adds, read from it once.
struct Contribution {
    int64_t order = 0;                 // its place among the counted contacts: of equal distances the first is the ODX
    std::string call;                  // trimmed, ASCII upper-cased
    std::vector<std::string> squares;  // of gridsquare and VUCC_GRIDS, each once
    std::optional<int64_t> year;
    std::string band;   // trimmed, ASCII lower-cased; empty: no band row
    std::string mode;   // trimmed, ASCII upper-cased; empty: no mode row
    uint8_t group = 0;  // 1 CW, 2 PHONE, 3 DATA, 0 any other
    std::optional<std::string> entity;
    bool vhf = false;
    bool card = false, lotw = false, eqsl = false, qsl_sent = false;
    bool own_grid = false;  // my_gridsquare is not blank: it, not the home locator, is the contact's own
    std::optional<Centre> own, their;
    std::string odx_call, odx_grid, start;  // as stored, the grid ASCII upper-cased
};

Contribution contribution_of(const model::Qso& qso, int64_t order);

class Tally {
public:
    // The locator that stands in for a contact without my_gridsquare.
    void set_home(std::string_view home_locator);
    void add(const Contribution& c, bool qrz, bool file);
    void remove(const Contribution& c, bool qrz, bool file);
    // Takes in another tally's contacts (one without a home locator of its own; this one's home
    // then stands for them too). Tallies of disjoint parts of a log, merged, equal one of all.
    void merge(Tally&& other);

    // The statistics of the counted contacts; `earliest` is the smallest start among them and
    // `todays` those whose start lies on `today`.
    LogStatistics finish(Date today, const std::optional<std::string>& earliest,
                         const std::vector<const Contribution*>& todays) const;

    // The counts as bytes, and a tally from such bytes (none when they are not of this form),
    // so that a tally kept between openings is not counted again from every contact. The home
    // locator is not in them: a tally is read back for the home given, its distances worked out
    // once from it.
    std::string packed() const;
    static std::optional<Tally> unpacked(std::string_view bytes, std::string_view home_locator = {});

private:
    struct BandRow {
        uint64_t cw = 0, phone = 0, data = 0, total = 0;
    };
    struct Candidate {
        bool own_grid = false;
        std::optional<Centre> own;
        Centre their;
        std::optional<uint32_t> km;
        std::string call, grid, start;
    };
    // Candidates read back from a packed tally, kept as they were packed with the ODX among
    // them: made into a node each as they were read back, a large log's VHF contacts were most of
    // reading its statistics. Those a change takes out are only noted, and those it brings become
    // nodes beside them; they all become nodes when the farthest of them goes (or the home moves).
    struct PackedCandidates {
        std::shared_ptr<const std::string> bytes;  // as packed() writes them, after their count
        uint64_t count = 0;
        std::optional<Odx> odx;
        int64_t odx_order = 0;
        std::set<int64_t> gone;  // orders taken out since
    };
    struct VhfRow {
        uint64_t contacts = 0;
        std::map<std::string, uint64_t> squares;
        std::map<int64_t, Candidate> candidates;       // by order (beside the packed ones)
        std::set<std::pair<int64_t, int64_t>> ranked;  // (-km, order): the first is the ODX
        std::optional<PackedCandidates> packed;
    };
    void change(const Contribution& c, bool qrz, bool file, int64_t n);
    void place(VhfRow& row, int64_t order, Candidate& candidate);
    // The row's packed candidates made into nodes and ranked (from the home now set).
    void unfold(VhfRow& row);

    uint64_t qsos_ = 0;
    std::map<std::string, uint64_t> calls_, squares_;
    std::map<int64_t, uint64_t> years_;
    std::map<std::string, BandRow> bands_;
    std::map<std::string, uint64_t> modes_;
    std::map<std::string, std::map<std::string, std::pair<uint64_t, uint64_t>>> dxcc_;  // worked, confirmed
    std::map<std::string, VhfRow> vhf_;
    Confirmations confirmations_;
    std::optional<Centre> home_;
};

// Whether a start lies on the day whose prefix is given ("%Y-%m-%d" of today).
bool starts_on(std::string_view start, std::string_view day_prefix);
// The prefix of a date: the year zero-padded to four digits, "-", month, "-", day.
std::string day_prefix(Date date);

}  // namespace vantrel::statistics
