/*
 * Holds the small text helpers of the lookup: service names and addresses, a minimal tag finder
 * for XML answers, the choice of the main callsign and the clearing of secrets. The finder does
 * not parse XML. It searches for the literal opening and closing tags, and xml_tag_text builds on
 * xml_element_inner by trimming and unescaping what lies between them.
 */
#include <cstdlib>

#include "lookup/lookup.h"
#include "model/text.h"
#include "base/ascii.h"

namespace vantrel::lookup {

std::string_view provider_label(Provider provider) { return provider == Provider::qrz ? "qrz.com" : "hamqth.com"; }

// A variable that is set but empty counts as not set, so the built-in address is used.
std::string service_endpoint(Provider provider) {
    const char* variable = provider == Provider::qrz ? kQrzEndpointVariable : kHamqthEndpointVariable;
    if (const char* value = std::getenv(variable); value && *value) return value;
    return std::string(provider == Provider::qrz ? kQrzEndpoint : kHamqthEndpoint);
}

namespace {

// The byte range between <tag> and its first </tag>, found in a lower-cased copy.
std::optional<std::pair<size_t, size_t>> element_range(std::string_view xml, std::string_view tag) {
    // The range found in this copy is later applied to the original text, so lower-casing must
    // keep every byte in its place.
    const std::string lower = ascii_lower(xml);
    const std::string name = ascii_lower(tag);
    const std::string open = "<" + name + ">", close = "</" + name + ">";
    const size_t start = lower.find(open);
    if (start == std::string::npos) return std::nullopt;
    const size_t inner = start + open.size();
    // The first closing tag ends the element, so one nested in another of the same name is cut
    // short: <a><a>x</a></a> gives "<a>x".
    const size_t end = lower.find(close, inner);
    if (end == std::string::npos) return std::nullopt;
    return std::make_pair(inner, end);
}

// Makes one pass and does not look again at what it has inserted. The text in from must not be
// empty, or the position would never advance.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    size_t at = 0;
    for (size_t hit; (hit = text.find(from, at)) != std::string::npos; at = hit + from.size()) {
        out.append(text, at, hit - at);
        out += to;
    }
    out.append(text, at);
    text = std::move(out);
}

}  // namespace

std::optional<std::string> xml_element_inner(std::string_view xml, std::string_view tag) {
    const auto range = element_range(xml, tag);
    if (!range) return std::nullopt;
    return std::string(xml.substr(range->first, range->second - range->first));
}

std::optional<std::string> xml_tag_text(std::string_view xml, std::string_view tag) {
    const auto inner = xml_element_inner(xml, tag);
    if (!inner) return std::nullopt;
    std::string text(model::trim_unicode_whitespace(*inner));
    replace_all(text, "&lt;", "<");
    replace_all(text, "&gt;", ">");
    replace_all(text, "&quot;", "\"");
    replace_all(text, "&apos;", "'");
    replace_all(text, "&#39;", "'");
    // The ampersand comes last: done earlier, it would turn "&amp;lt;" into "&lt;" and then into
    // "<".
    replace_all(text, "&amp;", "&");
    if (text.empty()) return std::nullopt;
    return text;
}

std::string trim(std::string_view text) { return std::string(model::trim_unicode_whitespace(text)); }

std::string main_callsign(std::string_view call) {
    const std::string upper = ascii_upper(model::trim_unicode_whitespace(call));
    if (upper.find('/') == std::string::npos) return upper;
    // The parts are views into upper, so the result is copied into a string before it is returned.
    std::vector<std::string_view> parts;
    std::string_view rest = upper;
    while (true) {
        const size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        if (!part.empty()) parts.push_back(part);
        if (slash == std::string_view::npos) break;
        rest = rest.substr(slash + 1);
    }
    if (parts.empty()) return upper;
    auto has_digit = [](std::string_view p) { return p.find_first_of("0123456789") != std::string_view::npos; };
    std::string_view best;
    bool found_digit = false;
    for (std::string_view p : parts) {
        if (!has_digit(p)) continue;
        if (!found_digit || p.size() >= best.size()) best = p;  // the later one on equal length
        found_digit = true;
    }
    if (found_digit) return std::string(best);
    // No part has a digit, so best is still empty and length alone decides, again with the later
    // one on a tie.
    for (std::string_view p : parts)
        if (p.size() >= best.size()) best = p;
    return std::string(best);
}

void wipe(std::string& text) {
    // Writes through a volatile pointer may not be dropped by the compiler, even though the text
    // is cleared right after.
    volatile char* p = text.data();
    for (size_t i = 0; i < text.capacity(); ++i) p[i] = 0;
    text.clear();
}

}  // namespace vantrel::lookup
