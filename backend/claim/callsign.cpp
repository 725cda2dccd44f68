/*
 * Picks the main call out of a slashed callsign, so that "SP/sp1abc/P" yields "SP1ABC".
 */
#include "claim/callsign.h"

#include <utility>

#include "model/text.h"
#include "base/ascii.h"

namespace vantrel::claim {

std::string main_callsign(std::string_view call) {
    std::string text = ascii_upper(model::trim_unicode_whitespace(call));
    std::string_view rest = text, best;
    std::pair<bool, size_t> best_key{false, 0};
    bool any = false;
    while (true) {
        size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        if (!part.empty()) {
            bool digit = false;
            for (char c : part) digit = digit || (c >= '0' && c <= '9');
            std::pair<bool, size_t> key{digit, part.size()};
            // A part with a digit beats any without, then the longer wins; >= gives ties to the
            // later part.
            if (!any || key >= best_key) {
                best = part;
                best_key = key;
                any = true;
            }
        }
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    // Without a non-empty part, as in "/", the trimmed, upper-cased text is returned.
    return any ? std::string(best) : text;
}

}  // namespace vantrel::claim
