/*
 * Gives the confirmation channels their text names and holds the Y/V test that decides whether a
 * received-confirmation field counts.
 */
#include "statistics/confirmations.h"

#include <algorithm>

#include "model/bands.h"
#include "model/text.h"

namespace vantrel::statistics {
std::string_view channel_name(Channel channel) {
    switch (channel) {
        case Channel::Card: return "card";
        case Channel::Lotw: return "lotw";
        case Channel::Eqsl: return "eqsl";
        case Channel::Qrz: return "qrz";
        case Channel::QslFile: return "qsl_file";
    }
    // Reached only with a value that none of the cases names, for instance one made by a cast.
    return "";
}

bool is_yes_or_verified(std::string_view value) {
    std::string_view t = model::trim_unicode_whitespace(value);
    return t.size() == 1 && (t[0] == 'Y' || t[0] == 'y' || t[0] == 'V' || t[0] == 'v');
}

}  // namespace vantrel::statistics
