/*
 * Turns the bytes of an answer into UTF-8 in three steps that a caller chains: charset_label takes
 * the label out of the Content-Type, encoding_for_label maps it to an encoding name, and
 * decode_body picks a decoder by that name. decode_body does the lookup itself, so it is given the
 * raw label. UTF-16, windows-1252 and x-user-defined are decoded here, and the remaining legacy
 * encodings go to ICU. Bad input, an unknown label or a missing converter does not raise an error:
 * the text then holds U+FFFD or is read as UTF-8. Nothing is kept between calls.
 */
#include "http/encoding.h"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "base/utf8.h"
#include "base/ascii.h"

namespace vantrel::http {
namespace {

// The result is a view into the argument, so it lives only as long as the caller's text. Vertical
// tab is not in the set.
std::string_view trim_http_space(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// Labels must be entered in lower case, since the lookup lowers only its input and then compares
// exactly. Both views point at string literals, which is why encoding_for_label can return one
// without copying.
struct Label {
    std::string_view label;
    std::string_view encoding;
};

// The label table of the WHATWG Encoding Standard, one encoding's labels a line.
// clang-format off
constexpr Label kLabels[] = {
    {"unicode-1-1-utf-8", "utf-8"}, {"unicode11utf8", "utf-8"}, {"unicode20utf8", "utf-8"}, {"utf-8", "utf-8"},
    {"utf8", "utf-8"}, {"x-unicode20utf8", "utf-8"},
    {"866", "ibm866"}, {"cp866", "ibm866"}, {"csibm866", "ibm866"}, {"ibm866", "ibm866"},
    {"csisolatin2", "iso-8859-2"}, {"iso-8859-2", "iso-8859-2"}, {"iso-ir-101", "iso-8859-2"},
    {"iso8859-2", "iso-8859-2"}, {"iso88592", "iso-8859-2"}, {"iso_8859-2", "iso-8859-2"},
    {"iso_8859-2:1987", "iso-8859-2"}, {"l2", "iso-8859-2"}, {"latin2", "iso-8859-2"},
    {"csisolatin3", "iso-8859-3"}, {"iso-8859-3", "iso-8859-3"}, {"iso-ir-109", "iso-8859-3"},
    {"iso8859-3", "iso-8859-3"}, {"iso88593", "iso-8859-3"}, {"iso_8859-3", "iso-8859-3"},
    {"iso_8859-3:1988", "iso-8859-3"}, {"l3", "iso-8859-3"}, {"latin3", "iso-8859-3"},
    {"csisolatin4", "iso-8859-4"}, {"iso-8859-4", "iso-8859-4"}, {"iso-ir-110", "iso-8859-4"},
    {"iso8859-4", "iso-8859-4"}, {"iso88594", "iso-8859-4"}, {"iso_8859-4", "iso-8859-4"},
    {"iso_8859-4:1988", "iso-8859-4"}, {"l4", "iso-8859-4"}, {"latin4", "iso-8859-4"},
    {"csisolatincyrillic", "iso-8859-5"}, {"cyrillic", "iso-8859-5"}, {"iso-8859-5", "iso-8859-5"},
    {"iso-ir-144", "iso-8859-5"}, {"iso8859-5", "iso-8859-5"}, {"iso88595", "iso-8859-5"},
    {"iso_8859-5", "iso-8859-5"}, {"iso_8859-5:1988", "iso-8859-5"},
    {"arabic", "iso-8859-6"}, {"asmo-708", "iso-8859-6"}, {"csiso88596e", "iso-8859-6"},
    {"csiso88596i", "iso-8859-6"}, {"csisolatinarabic", "iso-8859-6"}, {"ecma-114", "iso-8859-6"},
    {"iso-8859-6", "iso-8859-6"}, {"iso-8859-6-e", "iso-8859-6"}, {"iso-8859-6-i", "iso-8859-6"},
    {"iso-ir-127", "iso-8859-6"}, {"iso8859-6", "iso-8859-6"}, {"iso88596", "iso-8859-6"},
    {"iso_8859-6", "iso-8859-6"}, {"iso_8859-6:1987", "iso-8859-6"},
    {"csisolatingreek", "iso-8859-7"}, {"ecma-118", "iso-8859-7"}, {"elot_928", "iso-8859-7"},
    {"greek", "iso-8859-7"}, {"greek8", "iso-8859-7"}, {"iso-8859-7", "iso-8859-7"}, {"iso-ir-126", "iso-8859-7"},
    {"iso8859-7", "iso-8859-7"}, {"iso88597", "iso-8859-7"}, {"iso_8859-7", "iso-8859-7"},
    {"iso_8859-7:1987", "iso-8859-7"}, {"sun_eu_greek", "iso-8859-7"},
    {"csiso88598e", "iso-8859-8"}, {"csisolatinhebrew", "iso-8859-8"}, {"hebrew", "iso-8859-8"},
    {"iso-8859-8", "iso-8859-8"}, {"iso-8859-8-e", "iso-8859-8"}, {"iso-ir-138", "iso-8859-8"},
    {"iso8859-8", "iso-8859-8"}, {"iso88598", "iso-8859-8"}, {"iso_8859-8", "iso-8859-8"},
    {"iso_8859-8:1988", "iso-8859-8"}, {"visual", "iso-8859-8"},
    {"csiso88598i", "iso-8859-8-i"}, {"iso-8859-8-i", "iso-8859-8-i"}, {"logical", "iso-8859-8-i"},
    {"csisolatin6", "iso-8859-10"}, {"iso-8859-10", "iso-8859-10"}, {"iso-ir-157", "iso-8859-10"},
    {"iso8859-10", "iso-8859-10"}, {"iso885910", "iso-8859-10"}, {"l6", "iso-8859-10"}, {"latin6", "iso-8859-10"},
    {"iso-8859-13", "iso-8859-13"}, {"iso8859-13", "iso-8859-13"}, {"iso885913", "iso-8859-13"},
    {"iso-8859-14", "iso-8859-14"}, {"iso8859-14", "iso-8859-14"}, {"iso885914", "iso-8859-14"},
    {"csisolatin9", "iso-8859-15"}, {"iso-8859-15", "iso-8859-15"}, {"iso8859-15", "iso-8859-15"},
    {"iso885915", "iso-8859-15"}, {"iso_8859-15", "iso-8859-15"}, {"l9", "iso-8859-15"},
    {"iso-8859-16", "iso-8859-16"},
    {"cskoi8r", "koi8-r"}, {"koi", "koi8-r"}, {"koi8", "koi8-r"}, {"koi8-r", "koi8-r"}, {"koi8_r", "koi8-r"},
    {"koi8-ru", "koi8-u"}, {"koi8-u", "koi8-u"},
    {"csmacintosh", "macintosh"}, {"mac", "macintosh"}, {"macintosh", "macintosh"}, {"x-mac-roman", "macintosh"},
    {"dos-874", "windows-874"}, {"iso-8859-11", "windows-874"}, {"iso8859-11", "windows-874"},
    {"iso885911", "windows-874"}, {"tis-620", "windows-874"}, {"windows-874", "windows-874"},
    {"cp1250", "windows-1250"}, {"windows-1250", "windows-1250"}, {"x-cp1250", "windows-1250"},
    {"cp1251", "windows-1251"}, {"windows-1251", "windows-1251"}, {"x-cp1251", "windows-1251"},
    {"ansi_x3.4-1968", "windows-1252"}, {"ascii", "windows-1252"}, {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"}, {"csisolatin1", "windows-1252"}, {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"}, {"iso-ir-100", "windows-1252"}, {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"}, {"iso_8859-1", "windows-1252"}, {"iso_8859-1:1987", "windows-1252"},
    {"l1", "windows-1252"}, {"latin1", "windows-1252"}, {"us-ascii", "windows-1252"},
    {"windows-1252", "windows-1252"}, {"x-cp1252", "windows-1252"},
    {"cp1253", "windows-1253"}, {"windows-1253", "windows-1253"}, {"x-cp1253", "windows-1253"},
    {"cp1254", "windows-1254"}, {"csisolatin5", "windows-1254"}, {"iso-8859-9", "windows-1254"},
    {"iso-ir-148", "windows-1254"}, {"iso8859-9", "windows-1254"}, {"iso88599", "windows-1254"},
    {"iso_8859-9", "windows-1254"}, {"iso_8859-9:1989", "windows-1254"}, {"l5", "windows-1254"},
    {"latin5", "windows-1254"}, {"windows-1254", "windows-1254"}, {"x-cp1254", "windows-1254"},
    {"cp1255", "windows-1255"}, {"windows-1255", "windows-1255"}, {"x-cp1255", "windows-1255"},
    {"cp1256", "windows-1256"}, {"windows-1256", "windows-1256"}, {"x-cp1256", "windows-1256"},
    {"cp1257", "windows-1257"}, {"windows-1257", "windows-1257"}, {"x-cp1257", "windows-1257"},
    {"cp1258", "windows-1258"}, {"windows-1258", "windows-1258"}, {"x-cp1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"}, {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"chinese", "gbk"}, {"csgb2312", "gbk"}, {"csiso58gb231280", "gbk"}, {"gb2312", "gbk"}, {"gb_2312", "gbk"},
    {"gb_2312-80", "gbk"}, {"gbk", "gbk"}, {"iso-ir-58", "gbk"}, {"x-gbk", "gbk"},
    {"gb18030", "gb18030"},
    {"big5", "big5"}, {"big5-hkscs", "big5"}, {"cn-big5", "big5"}, {"csbig5", "big5"}, {"x-x-big5", "big5"},
    {"cseucpkdfmtjapanese", "euc-jp"}, {"euc-jp", "euc-jp"}, {"x-euc-jp", "euc-jp"},
    {"csiso2022jp", "iso-2022-jp"}, {"iso-2022-jp", "iso-2022-jp"},
    {"csshiftjis", "shift_jis"}, {"ms932", "shift_jis"}, {"ms_kanji", "shift_jis"}, {"shift-jis", "shift_jis"},
    {"shift_jis", "shift_jis"}, {"sjis", "shift_jis"}, {"windows-31j", "shift_jis"}, {"x-sjis", "shift_jis"},
    {"cseuckr", "euc-kr"}, {"csksc56011987", "euc-kr"}, {"euc-kr", "euc-kr"}, {"iso-ir-149", "euc-kr"},
    {"korean", "euc-kr"}, {"ks_c_5601-1987", "euc-kr"}, {"ks_c_5601-1989", "euc-kr"}, {"ksc5601", "euc-kr"},
    {"ksc_5601", "euc-kr"}, {"windows-949", "euc-kr"},
    {"csiso2022kr", "replacement"}, {"hz-gb-2312", "replacement"}, {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"}, {"iso-2022-kr", "replacement"}, {"replacement", "replacement"},
    {"unicodefffe", "utf-16be"}, {"utf-16be", "utf-16be"},
    {"csunicode", "utf-16le"}, {"iso-10646-ucs-2", "utf-16le"}, {"ucs-2", "utf-16le"}, {"unicode", "utf-16le"},
    {"unicodefeff", "utf-16le"}, {"utf-16", "utf-16le"}, {"utf-16le", "utf-16le"},
    {"x-user-defined", "x-user-defined"},
};
// clang-format on

std::string decode_utf16(std::string_view bytes, bool big_endian) {
    // Joins surrogate pairs into one code point and writes U+FFFD for a surrogate without its
    // partner. The caller has already removed any byte order mark and settled the byte order.
    std::string out;
    size_t i = 0;
    // Reads the two bytes at the given place, so at + 1 must be inside the input; both call sites
    // check that first. The unsigned casts keep bytes from 0x80 up from turning negative before
    // the shift.
    auto unit = [&](size_t at) {
        const auto a = static_cast<unsigned char>(bytes[at]), b = static_cast<unsigned char>(bytes[at + 1]);
        return static_cast<char16_t>(big_endian ? (a << 8 | b) : (b << 8 | a));
    };
    // Written as a sum because size() - 1 would wrap around for empty input.
    while (i + 1 < bytes.size()) {
        const char16_t u = unit(i);
        i += 2;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < bytes.size()) {
                // Only looked at, not yet consumed: if it is no low surrogate, the next round
                // reads it again. D800 0041 thus gives U+FFFD and then "A", so the letter is not
                // lost.
                const char16_t low = unit(i);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    i += 2;
                    // For D83D DE00: 0x3D shifted by ten is 0xF400, the low half adds 0x200, and
                    // with 0x10000 the sum is U+1F600.
                    append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
                    continue;
                }
            }
            // Reached for a high surrogate at the end of the input or before a unit that is not a
            // low one.
            append_utf8(out, 0xFFFD);
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            append_utf8(out, 0xFFFD);
        } else {
            append_utf8(out, u);
        }
    }
    if (i < bytes.size()) append_utf8(out, 0xFFFD);  // an odd byte at the end
    return out;
}

// windows-1252 as WHATWG defines it: Latin-1 with the Microsoft characters at 0x80..0x9F, the
// five unassigned bytes there kept as the C1 controls of the same value.
// clang-format off
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
// clang-format on

std::string decode_windows_1252(std::string_view bytes) {
    // Cannot fail, as each byte value has a character. The reserve is only a lower bound: bytes
    // from 0x80 up take two or three bytes in UTF-8.
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        // The table covers only 0x80 to 0x9F: 0x80 takes entry 0 and becomes U+20AC, while 0xE9
        // lies above it and stays U+00E9.
        append_utf8(out, b >= 0x80 && b < 0xA0 ? kWindows1252High[b - 0x80] : char32_t{b});
    }
    return out;
}

// Lets unique_ptr close the converter on each way out of the function, the early returns included.
struct ConverterClose {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

// Every other encoding through ICU's converter of the same name, unmappable input as U+FFFD.
std::string decode_with_icu(std::string_view bytes, std::string_view encoding) {
    // A copy, because ICU needs a terminated string and a view does not promise one. Two names are
    // changed for ICU; iso-8859-8-i has the same byte table as iso-8859-8 and differs only in text
    // direction.
    std::string name(encoding);
    if (name == "ibm866") name = "ibm-866";
    else if (name == "iso-8859-8-i") name = "iso-8859-8";
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterClose> conv(ucnv_open(name.c_str(), &status));
    // Without a converter the bytes are still read as UTF-8, so the caller gets some text in place
    // of an error.
    if (U_FAILURE(status) || !conv) return utf8_lossy(bytes);
    status = U_ZERO_ERROR;
    ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &status);
    // ICU calls return at once when handed a failed status, so it is cleared to let the conversion
    // run whatever the callback call reported.
    status = U_ZERO_ERROR;
    icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), conv.get(), status);
    if (U_FAILURE(status)) return utf8_lossy(bytes);
    // Substitution characters of a single-byte table come out as U+001A; the decoder's answer
    // for an unmappable byte is U+FFFD.
    text.findAndReplace(icu::UnicodeString(static_cast<UChar>(0x1A)), icu::UnicodeString(static_cast<UChar>(0xFFFD)));
    // toUTF8String appends to its target, so this has to start empty.
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

std::string charset_label(std::string_view content_type) {
    // One byte outside the permitted set rejects the whole value, even if a well-formed charset
    // stands before it.
    for (char c : content_type) {
        const auto b = static_cast<unsigned char>(c);
        if (!(c == '\t' || (b >= 0x20 && b < 0x7F))) return "utf-8";
    }
    // type/subtype, then ";"-separated parameters; the first "charset" wins.
    size_t semi = content_type.find(';');
    if (semi == std::string_view::npos) return "utf-8";
    // Each round takes one parameter off the front; after the last one the rest becomes empty,
    // which ends the loop. In "text/html; Charset=latin1" the only parameter is " Charset=latin1",
    // whose name matches once trimmed and lowered.
    std::string_view rest = content_type.substr(semi + 1);
    while (!rest.empty()) {
        size_t end = rest.find(';');
        std::string_view param = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        const size_t eq = param.find('=');
        // A parameter without "=" is passed over, and the search goes on.
        if (eq == std::string_view::npos) continue;
        if (ascii_lower(trim_http_space(param.substr(0, eq))) != "charset") continue;
        std::string_view value = trim_http_space(param.substr(eq + 1));
        // The length test keeps a value of one lone quote from being taken as both the opening and
        // the closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // An empty charset settles the matter: later parameters are not examined.
        if (value.empty()) return "utf-8";
        // Returned in the letter case it came in; the lookup lowers it.
        return std::string(value);
    }
    return "utf-8";
}

std::string_view encoding_for_label(std::string_view label) {
    // The same trimming and lowering for every caller, so " Latin1 " finds "latin1". The table is
    // then scanned from the top.
    const std::string key = ascii_lower(trim_http_space(label));
    for (const Label& l : kLabels)
        if (l.label == key) return l.encoding;
    return {};
}

std::string decode_body(std::string_view bytes, std::string_view label) {
    // The marks are tested before the label is looked up, so they win over it, and each is cut off
    // so that it does not appear in the text. FF FE means the low byte comes first, FE FF the high
    // byte.
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return utf8_lossy(bytes.substr(3));
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") return decode_utf16(bytes.substr(2), false);
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") return decode_utf16(bytes.substr(2), true);
    std::string_view encoding = encoding_for_label(label);
    // An empty name stands for a label the table does not know.
    if (encoding.empty() || encoding == "utf-8") return utf8_lossy(bytes);
    if (encoding == "utf-16le") return decode_utf16(bytes, false);
    if (encoding == "utf-16be") return decode_utf16(bytes, true);
    // Kept away from ICU so that the local table decides what 0x80 to 0x9F become.
    if (encoding == "windows-1252") return decode_windows_1252(bytes);
    // For these encodings the content is not decoded at all: any body that is not empty becomes a
    // single U+FFFD.
    if (encoding == "replacement") return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
    if (encoding == "x-user-defined") {
        std::string out;
        for (char ch : bytes) {
            const auto b = static_cast<unsigned char>(ch);
            // ASCII stays as it is, and the upper half moves to the private use area: 0x80 becomes
            // U+F780 and 0xFF becomes U+F7FF.
            append_utf8(out, b < 0x80 ? char32_t{b} : char32_t{0xF780u + b - 0x80});
        }
        return out;
    }
    return decode_with_icu(bytes, encoding);
}

}  // namespace vantrel::http
