/*
 * Builds the site, download and mail links for the interface language, checks and cleans the text
 * that goes into an invitation mail, and hands finished URIs to the desktop. An invitation is
 * trimmed, tested for its prefix, decoded from base64url and parsed as JSON; only then is it
 * percent-encoded into a mailto link. Trimming and the subject's name share one UTF-8 reader,
 * which moves an index forward by at least one byte per call, so their loops end on malformed text
 * too. The link builders only return strings; open_uri alone acts outside the process, and it
 * reports failure by throwing.
 */
#include "links.h"

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <vector>

#include "http/url.h"
#include "base/error.h"
#include "base/language.h"
#include "json/reader.h"

#ifndef VANTREL_SITE_URL
#define VANTREL_SITE_URL "https://vantrel.org"
#endif
#ifndef VANTREL_CONTACT_MAIL
#define VANTREL_CONTACT_MAIL "kontakt@vantrel.org"
#endif

namespace vantrel::desktop {
namespace {

// One code point from the front of `text`; malformed bytes count as one character each so
// nothing is lost or read past the end.
char32_t next_code_point(std::string_view text, size_t& i) {
    // Unsigned bytes matter here: a plain char may be negative from 0x80 up, and the comparisons
    // and shifts below would go wrong. The caller must pass i < text.size().
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b = byte(i);
    // The high bits of the lead byte give the length. A continuation byte in lead position, such
    // as 0x85, matches no form and gets 0.
    size_t length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xe ? 3 : (b >> 3) == 0x1e ? 4 : 0;
    if (length == 0 || i + length > text.size()) {
        ++i;
        return 0xfffd;
    }
    // The mask drops the length bits: for two bytes 0x7f >> 2 is 0x1f. So ł, the bytes c5 82,
    // gives 0x05, then (0x05 << 6) | 0x02 = 0x142.
    char32_t cp = length == 1 ? b : b & (0x7f >> length);
    for (size_t k = 1; k < length; ++k) {
        // Only the lead byte is skipped here, so the byte that broke the sequence is read again as
        // the start of its own character.
        if ((byte(i + k) & 0xc0) != 0x80) {
            ++i;
            return 0xfffd;
        }
        cp = (cp << 6) | (byte(i + k) & 0x3f);
    }
    i += length;
    return cp;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
           c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

std::optional<std::string> base64url_decode(std::string_view text) {
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    // With the padding gone, a last group of one character holds six bits, too few for a byte.
    if (text.empty() || text.size() % 4 == 1) return std::nullopt;
    std::string out;
    uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '-') v = 62;
        else if (c == '_') v = 63;
        else return std::nullopt;
        // Old bits are not cleared; they shift off the top of the unsigned buffer. For "ey" the
        // values 30 and 50 make 1970 with 12 bits held, and 1970 >> 4 is 123, the byte '{'.
        buffer = (buffer << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xff);
        }
    }
    return out;
}

}  // namespace

std::string site_url(bool english) { return std::string(VANTREL_SITE_URL) + (english ? "/en.html" : "/"); }

std::string download_url(bool english) { return std::string(VANTREL_SITE_URL) + (english ? "/en.html#download" : "/#pobierz"); }

std::string contact_mail_url() { return std::string("mailto:") + VANTREL_CONTACT_MAIL; }

std::string trim_unicode_space(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t next = begin;
        if (!is_unicode_space(next_code_point(text, next))) break;
        begin = next;
    }
    size_t end = begin;
    // The scan runs forward because characters vary in length. The end moves only past characters
    // that are not space: in " x y " it goes to 2, stays over the inner space, then stops at 4.
    for (size_t i = begin; i < text.size();) {
        if (!is_unicode_space(next_code_point(text, i))) end = i;
    }
    return std::string(text.substr(begin, end - begin));
}

std::string subject_name(std::string_view name) {
    std::string out;
    size_t kept = 0;
    for (size_t i = 0; i < name.size() && kept < 64;) {
        const size_t start = i;
        const char32_t c = next_code_point(name, i);
        // Skipped control characters do not use up any of the 64.
        if (c <= 0x1f || (c >= 0x7f && c <= 0x9f)) continue;
        // The source bytes are copied, not the code point, so a malformed byte passes through
        // unchanged.
        out.append(name.substr(start, i - start));
        ++kept;
    }
    return out;
}

bool is_route_invitation(std::string_view text) {
    // Until the Internet route's own reader is linked in, the same test of its form: the prefix
    // and an encoded endpoint that reads as a JSON object.
    constexpr std::string_view kPrefix = "route:";
    // The prefix is compared with case. substr shortens itself for a text under six bytes, which
    // then simply differs.
    if (text.substr(0, kPrefix.size()) != kPrefix) return false;
    const auto decoded = base64url_decode(text.substr(kPrefix.size()));
    if (!decoded) return false;
    try {
        return json::parse_value(*decoded).is_object();
    } catch (const Error&) {
        return false;
    }
}

std::string invite_mail_url(std::string_view invitation, std::string_view logbook_name) {
    const std::string trimmed = trim_unicode_space(invitation);
    if (!is_route_invitation(trimmed)) {
        throw Error(bilingual("To nie jest zaproszenie vantrela.", "This is not a vantrel invitation."));
    }
    const std::string subject =
        bilingual("vantrel — zaproszenie do dziennika ", "vantrel — invitation to the log ") + subject_name(logbook_name);
    const std::string body = bilingual(
                                 "W vantrelu wybierz Dołączam ten komputer → Przez Internet, wklej to zaproszenie i wpisz kod, "
                                 "który podam Ci osobno:",
                                 "In vantrel choose Join this computer → Over the internet, paste this invitation and enter the "
                                 "code I will give you separately:") +
                             "\n\n" + trimmed + "\n";
    // Both values are encoded whole, so an '&' or a line break in the logbook name cannot start
    // another field of the link.
    return "mailto:?subject=" + http::percent_encode(subject) + "&body=" + http::percent_encode(body);
}

void open_uri(const std::string& uri) {
    // An empty variable counts as unset, and the link then goes to the desktop.
    if (const char* record = std::getenv("VANTREL_RECORD_URIS"); record && *record) {
        std::ofstream out(record, std::ios::app);
        out << uri << '\n';
        if (!out) throw Error("cannot record the link in " + std::string(record));
        return;
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        // The message belongs to the GError, so it is copied before the error is freed.
        std::string text = error ? error->message : "cannot open the link";
        if (error) g_error_free(error);
        throw Error(text);
    }
}

}  // namespace vantrel::desktop
