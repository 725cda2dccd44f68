#include "adif/reader.h"

#include <algorithm>
#include <cstring>

#include "adif/code_pages.h"
#include "adif/record.h"
#include "base/language.h"
#include "json/reader.h"
#include "base/utf8.h"
#include "model/text.h"

namespace vantrel::adif {
namespace {

constexpr size_t npos = std::string_view::npos;
// How much of a file is read and decoded at a time.
constexpr size_t kPiece = 256 * 1024;

bool is_utf8_label(std::string_view label) {
    if (label.empty()) return true;
    if (label.size() != 5) return false;
    std::string lower(label);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower == "utf-8";
}

Error unsupported_encoding(std::string_view label) {
    const std::string l(label);
    return Error(bilingual("nieobsługiwane kodowanie " + l, "unsupported encoding " + l));
}

Error not_valid_text(std::string_view label) {
    const std::string l(label);
    return Error(bilingual("plik nie jest poprawnym tekstem w kodowaniu " + l, "the file is not valid " + l + " text"));
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool is_blank(std::string_view text) { return model::trim_unicode_whitespace(text).empty(); }

using Syntax = AdifSyntaxError::Kind;
using Number = AdifSyntaxError::Number;

// The integer reader's words for why a length is no number.
const char* number_text(Number why) {
    switch (why) {
        case Number::Empty: return "cannot parse integer from empty string";
        case Number::InvalidDigit: return "invalid digit found in string";
        case Number::TooLarge: break;
    }
    return "number too large to fit in target type";
}

// The length, or none with `why` set.
std::optional<uint64_t> parse_length(std::string_view text, Number& why) {
    if (text.empty()) {
        why = Number::Empty;
        return std::nullopt;
    }
    std::string_view digits = text;
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) {
        why = Number::InvalidDigit;
        return std::nullopt;
    }
    uint64_t n = 0;
    bool overflow = false;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            why = Number::InvalidDigit;
            return std::nullopt;
        }
        const uint64_t d = static_cast<uint64_t>(c - '0');
        if (n > (UINT64_MAX - d) / 10) overflow = true;
        else n = n * 10 + d;
    }
    if (overflow) {
        why = Number::TooLarge;
        return std::nullopt;
    }
    return n;
}

void merge_into(AdifRecord& into, AdifRecord& from) {
    for (auto& [name, value] : from) into[name] = std::move(value);
    from.clear();
}

// A file's text, decoded a piece at a time: UTF-8 checked (a leading byte order mark dropped),
// or a code page turned into UTF-8.
class FileText {
public:
    FileText(const ReadableFile& file, std::string_view encoding)
        : file_(file), label_(encoding), utf8_(is_utf8_label(encoding)) {
        if (!utf8_) {
            page_ = code_page(encoding);
            if (!page_) throw unsupported_encoding(encoding);
        }
    }

    // Appends the next piece of text to `out`; false once the file is read whole.
    bool more(std::string& out) {
        const size_t before = out.size();
        while (out.size() == before && (offset_ < file_.size() || !held_.empty())) {
            raw_.swap(held_);
            held_.clear();
            const size_t have = raw_.size();
            raw_.resize(have + kPiece);
            const size_t got = offset_ < file_.size() ? file_.read_at(offset_, raw_.data() + have, kPiece) : 0;
            raw_.resize(have + got);
            // A file that ended before its size at the open ends there.
            offset_ = got == 0 ? file_.size() : offset_ + got;
            const bool last = offset_ >= file_.size();
            if (!utf8_) {
                const std::optional<std::string> text = decode_code_page(raw_, *page_);
                if (!text) {
                    failed_ = true;
                    throw not_valid_text(label_);
                }
                out.append(*text);
                continue;
            }
            std::string_view bytes = raw_;
            if (first_) {
                // The mark can only be told once three bytes are there.
                if (bytes.size() < 3 && !last) {
                    held_.swap(raw_);
                    continue;
                }
                first_ = false;
                if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
            }
            // A character cut by the piece's end waits for the rest of it.
            const size_t keep = last ? bytes.size() : complete_prefix(bytes);
            held_.assign(bytes.substr(keep));
            bytes = bytes.substr(0, keep);
            if (!json::valid_utf8(bytes)) {
                failed_ = true;
                throw NeedsEncoding(file_.path().string());
            }
            out.append(bytes);
        }
        return out.size() > before;
    }

    // Whether the text failed to decode.
    bool failed() const { return failed_; }

    // At most how many more bytes of text `more` can give.
    uint64_t bound() const {
        const uint64_t raw = file_.size() - std::min(offset_, file_.size()) + held_.size();
        // A byte of a code page is at most three bytes of UTF-8.
        return utf8_ ? raw : 3 * raw;
    }

private:
    // The bytes before the last character when it is cut short at the end.
    static size_t complete_prefix(std::string_view bytes) {
        for (size_t back = 1; back <= 4 && back <= bytes.size(); ++back) {
            const size_t at = bytes.size() - back;
            if (is_continuation(bytes[at])) continue;
            const size_t n = utf8_sequence_length(static_cast<unsigned char>(bytes[at]));
            return n > back ? at : bytes.size();
        }
        return bytes.size();
    }

    const ReadableFile& file_;
    std::string label_;
    bool utf8_;
    const UpperHalf* page_ = nullptr;
    uint64_t offset_ = 0;
    bool first_ = true;
    bool failed_ = false;
    std::string raw_, held_;
};

// Splits ADIF text into header and records, from a whole text or a FileText as it arrives.
// Positions are offsets into the window `text_`: the whole text, or the part of the file's
// text still needed (earlier parts are dropped between specifiers, their lines and columns
// counted first so that messages still name the place).
class Splitter {
public:
    explicit Splitter(std::string_view text) : text_(text) { begin(); }
    // `header_text`, when given, gets the text of the header as it passes.
    Splitter(FileText& source, std::string* header_text) : source_(&source), header_text_(header_text) { begin(); }

    // The next record; false at the end of the text.
    bool next(AdifRecord& record) {
        while (!done_) {
            drop_read();
            const size_t lt = find_specifier();
            if (lt == npos) break;
            const size_t gt = find('>', lt + 1);
            if (gt == npos) fail(Syntax::NeverClosed, {}, lt);
            const std::string_view spec = text_.substr(lt + 1, gt - lt - 1);
            const size_t colon = spec.find(':');
            const std::string name = unicode_upper(model::trim_unicode_whitespace(spec.substr(0, colon)));
            std::string length_text;
            if (colon != npos) {
                const std::string_view rest = spec.substr(colon + 1);
                length_text = model::trim_unicode_whitespace(rest.substr(0, rest.find(':')));
            }
            const size_t after = gt + 1;
            if (name == "EOH" || name == "EOR") end_header_text(after);
            if (name == "EOH") {
                merge_into(header_, current_);
                header_mode_ = false;
                pos_ = after;
                continue;
            }
            if (name == "EOR") {
                record = std::move(current_);
                current_ = AdifRecord{};
                pos_ = after;
                return true;
            }
            if (name.empty()) fail(Syntax::NoName, {}, lt);
            if (colon == npos) {
                size_t next = find('<', after);
                if (next == npos) next = text_.size();
                const std::string_view free_text = text_.substr(after, next - after);
                if (header_mode_) {
                    const std::string_view value = model::trim_unicode_whitespace(free_text);
                    if (!value.empty()) current_[name] = std::string(value);
                    pos_ = next;
                    continue;
                }
                if (!current_.empty() || !is_blank(free_text)) fail(Syntax::NoLength, name, lt);
                pos_ = after;
                continue;
            }
            Number why = Number::Empty;
            const std::optional<uint64_t> length = parse_length(length_text, why);
            if (!length) fail(Syntax::UnreadableLength, name, lt, 0, why);
            read_value(name, *length, after, lt);
        }
        if (!done_) {
            done_ = true;
            end_header_text(text_.size());
            if (header_mode_) {
                merge_into(header_, current_);
            } else if (!current_.empty()) {
                record = std::move(current_);
                current_ = AdifRecord{};
                return true;
            }
        }
        return false;
    }

    AdifRecord& header() { return header_; }

private:
    void begin() {
        // Header mode when the text, its leading white space skipped, is empty or does not
        // begin with "<".
        const size_t first = skip_whitespace(0);
        header_mode_ = !more_at(first) || text_[first] != '<';
        if (!header_mode_) header_text_ = nullptr;
    }

    // The header's text ends at window offset `end`.
    void end_header_text(size_t end) {
        if (!header_text_) return;
        header_text_->append(text_.substr(0, end));
        header_text_ = nullptr;
    }

    // The value of field `name` of declared length `l`, whose specifier closed just before
    // `v`, as bytes, as characters, or as bytes followed by stray text.
    void read_value(const std::string& name, uint64_t l, size_t v, size_t lt) {
        // Neither bytes nor characters can reach past what the text can still hold.
        const bool possible = l <= text_.size() - v + (source_ ? source_->bound() : 0);
        const bool fits = possible && have(v + static_cast<size_t>(l));
        const size_t byte_end = fits ? v + static_cast<size_t>(l) : 0;
        size_t value_end = npos;
        if (fits && is_boundary(byte_end) && next_is_specifier(byte_end)) {
            value_end = byte_end;
            pos_ = byte_end;
        } else if (possible) {
            // Characters: walk l characters, stopping at the end of the text.
            size_t e = v;
            uint64_t chars = 0;
            while (chars < l && more_at(e)) {
                ++e;
                while (more_at(e) && is_continuation(text_[e])) ++e;
                ++chars;
            }
            if (chars == l && next_is_specifier(e)) {
                value_end = e;
                pos_ = e;
            } else if (fits && is_boundary(byte_end) && std::memchr(text_.data() + v, '<', static_cast<size_t>(l)) == nullptr) {
                value_end = byte_end;
                const size_t next = find('<', byte_end);
                pos_ = next == npos ? text_.size() : next;
            }
        }
        if (value_end == npos) fail(Syntax::ValueTooShort, name, lt, l);
        if (value_end > v) current_[name] = std::string(text_.substr(v, value_end - v));
    }

    // ---- The window ----

    // Takes in the next piece of the file's text; false at its end (or for a whole text).
    bool take_more() {
        if (!source_ || ended_) return false;
        // The window holds one value or one run of free text at a time, the header's text what
        // came before its end: past the bound of one record neither is ADIF, and holding it
        // would take the file's size in memory, twice over.
        if (buffer_.size() - std::min(pos_, buffer_.size()) > kMaxRecordBytes) too_long(header_mode_);
        if (header_text_ && header_text_->size() > kMaxRecordBytes) too_long(true);
        const size_t before = buffer_.size();
        if (!source_->more(buffer_) || buffer_.size() == before) {
            ended_ = true;
            return false;
        }
        text_ = buffer_;
        return true;
    }
    // Whether the text has a byte at `at` (reading on when needed).
    bool more_at(size_t at) {
        while (at >= text_.size())
            if (!take_more()) return false;
        return true;
    }
    // Whether the text reaches `end` (reading on when needed).
    bool have(size_t end) { return end == 0 || more_at(end - 1); }
    bool is_boundary(size_t at) { return !more_at(at) || !is_continuation(text_[at]); }

    size_t find(char c, size_t from) {
        for (;;) {
            if (from < text_.size()) {
                const void* hit = std::memchr(text_.data() + from, c, text_.size() - from);
                if (hit) return static_cast<size_t>(static_cast<const char*>(hit) - text_.data());
                from = text_.size();
            }
            if (!take_more()) return npos;
        }
    }
    // The next "<" from the current place; what comes before it is never needed, so a long run
    // of stray text is dropped as it is passed.
    size_t find_specifier() {
        for (;;) {
            const size_t lt = find_in_window('<', pos_);
            if (lt != npos) return lt;
            pos_ = text_.size();
            drop_read();
            if (!take_more()) return npos;
        }
    }
    size_t find_in_window(char c, size_t from) const {
        if (from >= text_.size()) return npos;
        const void* hit = std::memchr(text_.data() + from, c, text_.size() - from);
        return hit ? static_cast<size_t>(static_cast<const char*>(hit) - text_.data()) : npos;
    }

    size_t skip_whitespace(size_t at) {
        while (more_at(at)) {
            const auto b = static_cast<unsigned char>(text_[at]);
            const size_t n = utf8_sequence_length(b);
            if (n == 0 || !have(at + n)) break;
            const std::string_view one = text_.substr(at, n);
            if (!model::trim_unicode_whitespace(one).empty()) break;
            at += n;
        }
        return at;
    }
    // The text from `at`, its leading white space skipped, is empty or begins with "<".
    bool next_is_specifier(size_t at) {
        const size_t first = skip_whitespace(at);
        return !more_at(first) || text_[first] == '<';
    }

    // Drops the text before the current place once enough of it was read (a file's text only).
    void drop_read() {
        if (!source_ || pos_ < kPiece) return;
        count_to(pos_);
        if (header_text_) header_text_->append(text_.substr(0, pos_));
        buffer_.erase(0, pos_);
        dropped_ += pos_;
        counted_ -= pos_;
        pos_ = 0;
        text_ = buffer_;
    }

    // Lines and columns up to window offset `at`, from where counting stopped.
    void count_to(size_t at) {
        const std::string_view part = text_.substr(counted_, at - counted_);
        for (char c : part) {
            if (c == '\n') {
                ++line_;
                column_ = 1;
            } else if (!is_continuation(c)) {
                ++column_;
            }
        }
        counted_ = at;
    }

    // A header or a value longer than one record may be: named with the place it began at.
    [[noreturn]] void too_long(bool header) { fail(header ? Syntax::HeaderTooLong : Syntax::ValueTooLong, {}, pos_); }

    // A malformed text at `at`: the message names its line and column (from 1, the column in
    // characters).
    [[noreturn]] void fail(Syntax kind, std::string_view name, size_t at, uint64_t length = 0, Number why = Number::Empty) {
        count_to(at);
        const std::string shown = shown_input(name);
        const std::string mib = std::to_string(kMaxRecordBytes >> 20);
        std::string message;
        switch (kind) {
            case Syntax::NeverClosed: message = "a field specifier is never closed"; break;
            case Syntax::NoName: message = "a field specifier has no name"; break;
            case Syntax::NoLength: message = "field " + shown + " has no length"; break;
            case Syntax::UnreadableLength: message = "field " + shown + " has an unreadable length: " + number_text(why); break;
            case Syntax::ValueTooShort:
                message = "cannot read the value of field " + shown + ": its declared length of " + std::to_string(length) +
                          " does not reach the next field, read either as bytes or as characters";
                break;
            case Syntax::HeaderTooLong:
                message =
                    bilingual("nagłówek pliku jest dłuższy niż " + mib + " MiB i nie kończy go <EOH>; to nie jest plik ADIF",
                              "the file's header runs past " + mib + " MiB without an <EOH>; this is not an ADIF file");
                break;
            case Syntax::ValueTooLong:
                message = bilingual("jedna wartość pliku jest dłuższa niż " + mib + " MiB; to nie jest rekord ADIF",
                                    "a value of the file runs past " + mib + " MiB; this is not an ADIF record");
                break;
        }
        message += " at line " + std::to_string(line_) + " column " + std::to_string(column_);
        throw AdifSyntaxError(std::move(message), kind, shown, length, why, line_, column_);
    }

    std::string_view text_;
    std::string buffer_;
    FileText* source_ = nullptr;
    std::string* header_text_ = nullptr;  // while the header's text is taken
    bool ended_ = false;
    size_t pos_ = 0;
    uint64_t dropped_ = 0;  // bytes of the file's text before the window
    size_t counted_ = 0;    // window offset up to which lines and columns are counted
    uint64_t line_ = 1, column_ = 1;
    bool header_mode_ = true;
    bool done_ = false;
    AdifRecord current_, header_;
};

}  // namespace

AdifSyntaxError::AdifSyntaxError(std::string message, Kind kind, std::string name, uint64_t length, Number number, uint64_t line,
                                 uint64_t column)
    : Error(std::move(message)),
      kind_(kind),
      name_(std::move(name)),
      length_(length),
      number_(number),
      line_(line),
      column_(column) {}

std::string shown_input(std::string_view text, size_t limit) {
    std::string out;
    size_t chars = 0;
    const auto hex = [&](unsigned value) {
        static constexpr char digits[] = "0123456789ABCDEF";
        out += "\\x";
        out += digits[(value >> 4) & 0xF];
        out += digits[value & 0xF];
    };
    for (size_t i = 0; i < text.size(); ++chars) {
        if (chars == limit) {
            out += "…";
            break;
        }
        const auto b = static_cast<unsigned char>(text[i]);
        const size_t n = utf8_sequence_length(b);
        if (n == 0 || i + n > text.size() || !json::valid_utf8(text.substr(i, n))) {
            hex(b);
            ++i;
            continue;
        }
        // C0 controls, DEL and the C1 controls (C2 80..C2 9F).
        if (b < 0x20 || b == 0x7F) {
            hex(b);
        } else if (b == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            hex(static_cast<unsigned char>(text[i + 1]));
        } else {
            out.append(text.substr(i, n));
        }
        i += n;
    }
    return out;
}

NeedsEncoding::NeedsEncoding(std::string path)
    : Error(path +
            " is not UTF-8 text; it was probably written in a national code page such as Windows-1250, and "
            "guessing which one would quietly rewrite callsigns and notes. Re-export it as UTF-8 or name its "
            "encoding."),
      path_(std::move(path)) {}

std::string decode_adif_bytes(std::string_view bytes, std::string_view label) {
    const UpperHalf* page = code_page(label);
    if (!page) throw unsupported_encoding(label);
    std::optional<std::string> text = decode_code_page(bytes, *page);
    if (!text) throw not_valid_text(label);
    return std::move(*text);
}

std::string read_adif_file(const std::string& path, std::string_view encoding) {
    const ReadableFile file(path);
    if (!is_utf8_label(encoding)) {
        if (!code_page(encoding)) throw unsupported_encoding(encoding);
        return decode_adif_bytes(file.read_all(), encoding);
    }
    std::string bytes = file.read_all();
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
    if (!json::valid_utf8(bytes)) throw NeedsEncoding(path);
    return bytes;
}

struct AdifFileReader::Parts {
    Parts(const ReadableFile& file, std::string_view encoding) : text(file, encoding), splitter(text, &header_text) {}
    FileText text;
    std::string header_text;
    Splitter splitter;
};

AdifFileReader::AdifFileReader(const ReadableFile& file, std::string_view encoding)
    : parts_(std::make_unique<Parts>(file, encoding)) {}
AdifFileReader::~AdifFileReader() = default;

bool AdifFileReader::next(AdifRecord& record) {
    try {
        return parts_->splitter.next(record);
    } catch (const Error&) {
        if (parts_->text.failed()) throw;
        // A malformed specifier: the rest of the file is decoded first, for its own failure.
        std::string sink;
        while (parts_->text.more(sink)) sink.clear();
        throw;
    }
}

const AdifRecord& AdifFileReader::header() const { return parts_->splitter.header(); }

const std::string& AdifFileReader::header_text() const { return parts_->header_text; }

AdifText split_adif(std::string_view text) {
    AdifText out;
    Splitter splitter(text);
    AdifRecord record;
    while (splitter.next(record)) out.records.push_back(std::move(record));
    out.header = std::move(splitter.header());
    return out;
}

std::optional<model::Qso> convert_adif_record(const AdifRecord& record, uint64_t number, std::string_view default_station,
                                              bool require_station_callsign, SkippedRecord& skipped, bool& cut) {
    cut = false;
    std::optional<std::string> call;
    if (auto it = record.find("CALL"); it != record.end()) call = it->second;
    if (require_station_callsign) {
        auto station = record.find("STATION_CALLSIGN");
        if (station == record.end() || is_blank(station->second)) {
            skipped = SkippedRecord{std::string(kMissingStationMessage), std::move(call), number};
            return std::nullopt;
        }
    }
    try {
        return adif_record_to_qso(record, default_station, &cut);
    } catch (const Error& e) {
        skipped = SkippedRecord{e.chain(), std::move(call), number};
        return std::nullopt;
    }
}

AdifRead read_adif(std::string_view text, std::string_view default_station, bool require_station_callsign) {
    AdifText split = split_adif(text);
    AdifRead out;
    out.header = std::move(split.header);
    out.qsos.reserve(split.records.size());
    uint64_t number = 0;
    SkippedRecord skipped;
    for (const AdifRecord& record : split.records) {
        bool cut = false;
        std::optional<model::Qso> q =
            convert_adif_record(record, ++number, default_station, require_station_callsign, skipped, cut);
        if (!q) {
            out.skipped.push_back(std::move(skipped));
            continue;
        }
        out.qsos.push_back(std::move(*q));
        if (cut) out.cut.push_back(out.qsos.size() - 1);
    }
    return out;
}

}  // namespace vantrel::adif
