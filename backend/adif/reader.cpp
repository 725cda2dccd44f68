#include "adif/reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "adif/code_pages.h"
#include "adif/record.h"
#include "json/file_read.h"
#include "json/reader.h"
#include "model/text.h"

namespace vantrel::adif {
namespace {

constexpr size_t npos = std::string_view::npos;

bool is_utf8_label(std::string_view label) {
    if (label.empty()) return true;
    if (label.size() != 5) return false;
    std::string lower(label);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower == "utf-8";
}

bool is_boundary(std::string_view text, size_t pos) {
    return pos >= text.size() || (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80;
}

// The text from `pos`, its leading white space skipped, is empty or begins with "<".
bool next_is_specifier(std::string_view text, size_t pos) {
    std::string_view rest = model::trim_unicode_whitespace(text.substr(pos));
    // Trimming both ends: a rest that is only white space is empty either way.
    return rest.empty() || rest.front() == '<';
}

bool is_blank(std::string_view text) { return model::trim_unicode_whitespace(text).empty(); }

// The position of a "<" as the messages give it: line and column from 1, the column in
// characters.
std::string position_of(std::string_view text, size_t at) {
    size_t line = 1, line_start = 0;
    for (size_t i = 0; i < at; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    size_t column = 1;
    for (size_t i = line_start; i < at; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// "cannot parse integer from empty string", "invalid digit found in string" or
// "number too large to fit in target type", as the integer reader words them; else the number.
std::optional<uint64_t> parse_length(std::string_view text, std::string& why) {
    if (text.empty()) {
        why = "cannot parse integer from empty string";
        return std::nullopt;
    }
    std::string_view digits = text;
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) {
        why = "invalid digit found in string";
        return std::nullopt;
    }
    uint64_t n = 0;
    bool overflow = false;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            why = "invalid digit found in string";
            return std::nullopt;
        }
        const uint64_t d = static_cast<uint64_t>(c - '0');
        if (n > (UINT64_MAX - d) / 10) overflow = true;
        else n = n * 10 + d;
    }
    if (overflow) {
        why = "number too large to fit in target type";
        return std::nullopt;
    }
    return n;
}

void merge_into(AdifRecord& into, AdifRecord& from) {
    for (auto& [name, value] : from) into[name] = std::move(value);
    from.clear();
}

}  // namespace

NeedsEncoding::NeedsEncoding(std::string path)
    : Error(path +
            " is not UTF-8 text; it was probably written in a national code page such as Windows-1250, and "
            "guessing which one would quietly rewrite callsigns and notes. Re-export it as UTF-8 or name its "
            "encoding."),
      path_(std::move(path)) {}

std::string decode_adif_bytes(std::string_view bytes, std::string_view label) {
    const UpperHalf* page = code_page(label);
    if (!page) throw Error("unsupported encoding " + std::string(label));
    std::optional<std::string> text = decode_code_page(bytes, *page);
    if (!text) throw Error("the file is not valid " + std::string(label) + " text");
    return std::move(*text);
}

std::string read_adif_file(const std::string& path, std::string_view encoding) {
    std::string bytes = read_file_with_context(path);
    if (is_utf8_label(encoding)) {
        if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
        if (!json::valid_utf8(bytes)) throw NeedsEncoding(path);
        return bytes;
    }
    return decode_adif_bytes(bytes, encoding);
}

AdifText split_adif(std::string_view text) {
    AdifText out;
    AdifRecord current;
    const std::string_view start = model::trim_unicode_whitespace(text);
    bool header_mode = start.empty() || start.front() != '<';
    const auto fail = [&](std::string message, size_t at) -> void { throw Error(message + position_of(text, at)); };
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t lt = text.find('<', pos);
        if (lt == npos) break;
        const size_t gt = text.find('>', lt + 1);
        if (gt == npos) fail("a field specifier is never closed", lt);
        const std::string_view spec = text.substr(lt + 1, gt - lt - 1);
        const size_t colon = spec.find(':');
        const std::string name = unicode_upper(model::trim_unicode_whitespace(spec.substr(0, colon)));
        const size_t after = gt + 1;
        if (name == "EOH") {
            merge_into(out.header, current);
            header_mode = false;
            pos = after;
            continue;
        }
        if (name == "EOR") {
            out.records.push_back(std::move(current));
            current = AdifRecord{};
            pos = after;
            continue;
        }
        if (name.empty()) fail("a field specifier has no name", lt);
        if (colon == npos) {
            size_t next = text.find('<', after);
            if (next == npos) next = text.size();
            const std::string_view free_text = text.substr(after, next - after);
            if (header_mode) {
                const std::string_view value = model::trim_unicode_whitespace(free_text);
                if (!value.empty()) current[name] = std::string(value);
                pos = next;
                continue;
            }
            if (!current.empty() || !is_blank(free_text)) fail("field " + name + " has no length", lt);
            pos = after;
            continue;
        }
        std::string_view length_text = spec.substr(colon + 1);
        length_text = length_text.substr(0, length_text.find(':'));
        std::string why;
        const std::optional<uint64_t> length = parse_length(model::trim_unicode_whitespace(length_text), why);
        if (!length) fail("field " + name + " has an unreadable length: " + why, lt);
        const uint64_t l = *length;
        const size_t v = after;
        const bool fits = l <= text.size() - v;
        const size_t byte_end = fits ? v + static_cast<size_t>(l) : 0;
        std::string_view value;
        if (fits && is_boundary(text, byte_end) && next_is_specifier(text, byte_end)) {
            value = text.substr(v, static_cast<size_t>(l));
            pos = byte_end;
        } else {
            // Characters: walk l characters, stopping at the end of the text.
            size_t e = v;
            uint64_t chars = 0;
            while (chars < l && e < text.size()) {
                ++e;
                while (e < text.size() && !is_boundary(text, e)) ++e;
                ++chars;
            }
            if (chars == l && next_is_specifier(text, e)) {
                value = text.substr(v, e - v);
                pos = e;
            } else if (fits && is_boundary(text, byte_end) &&
                       std::memchr(text.data() + v, '<', static_cast<size_t>(l)) == nullptr) {
                value = text.substr(v, static_cast<size_t>(l));
                const size_t next = text.find('<', byte_end);
                pos = next == npos ? text.size() : next;
            } else {
                fail("cannot read the value of field " + name + ": its declared length of " + std::to_string(l) +
                         " does not reach the next field, read either as bytes or as characters",
                     lt);
            }
        }
        if (!value.empty()) current[name] = std::string(value);
    }
    if (header_mode) merge_into(out.header, current);
    else if (!current.empty()) out.records.push_back(std::move(current));
    return out;
}

AdifRead read_adif(std::string_view text, std::string_view default_station, bool require_station_callsign) {
    AdifText split = split_adif(text);
    AdifRead out;
    out.header = std::move(split.header);
    out.qsos.reserve(split.records.size());
    uint64_t number = 0;
    for (const AdifRecord& record : split.records) {
        ++number;
        std::optional<std::string> call;
        if (auto it = record.find("CALL"); it != record.end()) call = it->second;
        if (require_station_callsign) {
            auto station = record.find("STATION_CALLSIGN");
            if (station == record.end() || is_blank(station->second)) {
                out.skipped.push_back(SkippedRecord{std::string(kMissingStationMessage), call, number});
                continue;
            }
        }
        try {
            bool cut = false;
            out.qsos.push_back(adif_record_to_qso(record, default_station, &cut));
            if (cut) out.cut.push_back(out.qsos.size() - 1);
        } catch (const Error& e) {
            out.skipped.push_back(SkippedRecord{e.chain(), call, number});
        }
    }
    return out;
}

}  // namespace vantrel::adif
