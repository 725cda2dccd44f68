#pragma once
// What the log has worked (WorkedSets), the news of every contact judged in time order
// (NewsIndex), and the news test of one contact (log_news).
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/uuid.h"
#include "model/qso.h"
#include "store/view.h"

namespace vantrel::log_index {

// Contact ids are random: their leading bytes hash well enough.
struct UuidHash {
    size_t operator()(const Uuid& id) const {
        size_t h = 0;
        std::memcpy(&h, id.bytes.data() + 8, sizeof h);
        return h;
    }
};

// Two texts as one key, "first\x1fsecond": the form the sets hold pairs in.
std::string pair_key(std::string_view a, std::string_view b);

struct WorkedSets {
    // Pairs are kept as "first\x1fsecond" keys: one hash look-up per test.
    std::unordered_set<std::string> references, dxcc, dxcc_band, dxcc_mode, grid, grid_band, cq_zone, state;
};

// The news kinds of one contact, per contact id; contacts without news have no entry.
using NewsMap = std::unordered_map<Uuid, std::vector<std::string>, UuidHash>;

struct NewsIndex {
    WorkedSets sets;
    NewsMap news;
};

// The locator trimmed, ASCII upper-cased, cut to four characters; none when shorter.
std::optional<std::string> grid_square4(std::string_view locator);

// The contact's news against the sets; pure.
std::vector<std::string> log_news(const WorkedSets& sets, const model::Qso& qso);

// The sets by their one-letter names: references 'R', dxcc 'D', dxcc_band 'B', dxcc_mode 'M',
// grid 'G', grid_band 'g', cq_zone 'Z', state 'S'.
using WorkedLookup = std::function<bool(char set, std::string_view key)>;
// The same news against sets that are asked rather than held.
std::vector<std::string> log_news(const WorkedLookup& worked, const model::Qso& qso);

// Every key a contact records into the sets, pairs already joined as the sets hold them.
struct ContactNewsKeys {
    std::vector<std::pair<std::string, std::string>> references;  // remote only: PROGRAM, its pair key
    std::optional<std::string> dxcc, dxcc_band, dxcc_mode, grid, grid_band, zone, state;
    bool band = false, mode = false;  // the contact has a band, a mode
    bool vhf = false;                 // its band is 6m or above (asked only with a square)
};
ContactNewsKeys contact_news_keys(const model::Qso& qso);
// Records the contact's keys into the sets.
void log_news_twin(WorkedSets& sets, const model::Qso& qso);

// The live contacts of the views judged in order of start_utc, then id.
NewsIndex build_log_news(const std::vector<std::shared_ptr<const store::QsoView>>& views);

// The contact a live view carries (neither deleted nor in conflict, first variant a put or a
// restore), or nullptr.
const model::Qso* live_qso(const store::QsoView& view);

}  // namespace vantrel::log_index
