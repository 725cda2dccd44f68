#include "statistics/confirmations.h"

#include <algorithm>

#include "model/bands.h"
#include "model/text.h"

namespace vantrel::statistics {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string_view channel_name(Channel channel) {
    switch (channel) {
        case Channel::Card: return "card";
        case Channel::Lotw: return "lotw";
        case Channel::Eqsl: return "eqsl";
        case Channel::Qrz: return "qrz";
        case Channel::QslFile: return "qsl_file";
    }
    return "";
}

bool is_yes_or_verified(std::string_view value) {
    std::string_view t = model::trim_unicode_whitespace(value);
    return t.size() == 1 && (t[0] == 'Y' || t[0] == 'y' || t[0] == 'V' || t[0] == 'v');
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    return out;
}

}  // namespace vantrel::statistics
