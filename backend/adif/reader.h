#pragma once
// The ADIF reader: the text of a file (UTF-8 or a named national code page), its header and
// records, and each record turned into a contact. A malformed field specifier fails the whole
// text; a record that cannot become a contact is only skipped, with the reason.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/file_read.h"
#include "model/qso.h"

namespace vantrel::adif {

// The longest text a file's header (up to its <EOH>) or one value of it may run: a real record
// is a few hundred bytes, a header a few kilobytes. A file past it is refused as it is read,
// never held whole.
inline constexpr size_t kMaxRecordBytes = size_t{16} << 20;

// One record as read: upper-cased names, values exactly as they stand (never empty).
using AdifRecord = std::map<std::string, std::string>;

struct SkippedRecord {
    std::string message;
    std::optional<std::string> call;  // the record's CALL as read
    uint64_t record = 0;              // position among all records, from 1
    bool operator==(const SkippedRecord&) const = default;
};

struct AdifRead {
    std::vector<model::Qso> qsos;        // the records that converted, in order
    std::vector<SkippedRecord> skipped;  // the others, in order
    std::vector<size_t> cut;             // places in `qsos` of the contacts an extra value was cut for
    AdifRecord header;
};

// The header and records of a text before conversion.
struct AdifText {
    AdifRecord header;
    std::vector<AdifRecord> records;
};

// A file that is not UTF-8 while no code page was named. Callers tell it apart by its type.
class NeedsEncoding : public Error {
public:
    explicit NeedsEncoding(std::string path);
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A text that cannot be read as ADIF: what is wrong and where, for the callers that word it
// themselves; what() is the English text (bilingual for a header or value past the bound), the
// place appended as " at line L column C".
class AdifSyntaxError : public Error {
public:
    enum class Kind {
        NeverClosed,       // "<" without a later ">"
        NoName,            // an empty name
        NoLength,          // no length outside the header, or one followed by text
        UnreadableLength,  // the length is no number (`number` says why)
        ValueTooShort,     // the declared `length` reaches no next field
        HeaderTooLong,     // the header runs past kMaxRecordBytes without an <EOH>
        ValueTooLong,      // one value or run of text runs past kMaxRecordBytes
    };
    // Why a length is no number.
    enum class Number { Empty, InvalidDigit, TooLarge };
    AdifSyntaxError(std::string message, Kind kind, std::string name, uint64_t length, Number number, uint64_t line,
                    uint64_t column);
    Kind kind() const { return kind_; }
    // The field's name, upper-cased, as shown_input shows it; empty for the kinds that name none.
    const std::string& name() const { return name_; }
    uint64_t length() const { return length_; }
    Number number() const { return number_; }
    // The place of the specifier's "<" (from 1, the column in characters).
    uint64_t line() const { return line_; }
    uint64_t column() const { return column_; }

private:
    Kind kind_;
    std::string name_;
    uint64_t length_;
    Number number_;
    uint64_t line_, column_;
};

// A piece of a file (a name, a value) as a message may quote it: control characters and bytes
// that are no UTF-8 shown as \xNN, and cut to `limit` characters with "…" after, so that a
// binary file or a value of megabytes is told in a line.
std::string shown_input(std::string_view text, size_t limit = 40);

// The file's text: "" or "utf-8" (any case) reads UTF-8 after dropping a leading byte order
// mark; one of the five code-page labels decodes under that page. Fails with NeedsEncoding,
// "unsupported encoding {label}", "the file is not valid {label} text", or "cannot read {path}"
// over the system's error.
std::string read_adif_file(const std::string& path, std::string_view encoding);

// The records of an ADIF file one at a time, so that no more of the file than the record being
// read is held at once: the file's text decoded as read_adif_file decodes it (its failures come
// as the reading reaches them) and split as split_adif splits it. A malformed specifier is
// reported once the rest of the file has decoded, so that a file that is not UTF-8 is told as
// such wherever its first bad byte stands.
class AdifFileReader {
public:
    // Fails at once with "unsupported encoding {label}".
    AdifFileReader(const ReadableFile& file, std::string_view encoding);
    ~AdifFileReader();
    AdifFileReader(const AdifFileReader&) = delete;
    AdifFileReader& operator=(const AdifFileReader&) = delete;
    // The next record into `record`; false at the end of the text.
    bool next(AdifRecord& record);
    // The header fields; whole once next() has returned false.
    const AdifRecord& header() const;
    // The text of the header as it stands in the file, up to its EOH (or the first EOR), for
    // what the header's own readers need of it; empty when the text begins with "<". Whole once
    // next() has returned its first record or false.
    const std::string& header_text() const;

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// Record `number` (from 1) to a contact as read_adif converts it: the contact, or none with
// `skipped` filled in; `cut` tells whether an extra value was cut to its 4096 bytes.
std::optional<model::Qso> convert_adif_record(const AdifRecord& record, uint64_t number, std::string_view default_station,
                                              bool require_station_callsign, SkippedRecord& skipped, bool& cut);

// The bytes under a code-page label (no byte order mark handling): the last two failures above.
std::string decode_adif_bytes(std::string_view bytes, std::string_view label);

// Splits a text into header and records. A malformed specifier throws; the message ends with
// " at line L column C", the position of its "<" (from 1, the column in characters).
AdifText split_adif(std::string_view text);

// Splits and converts every record. `default_station` owns the records that name neither
// STATION_CALLSIGN nor OPERATOR (may be empty); with `require_station_callsign` a record
// without a non-blank STATION_CALLSIGN is skipped.
AdifRead read_adif(std::string_view text, std::string_view default_station, bool require_station_callsign = false);

inline constexpr std::string_view kMissingStationMessage = "missing explicit STATION_CALLSIGN";

}  // namespace vantrel::adif
