// The ADIF reader: header mode, specifiers, the three readings of a value, whole-text failures
// with their positions, skipped records, and files under each label.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "adif/reader.h"
#include "adif/record.h"
#include "base/language.h"
#include "testing/outcome.h"
#include "testing/temp_dir.h"

namespace vantrel::adif {
namespace {

std::string failure_of(std::string_view text) {
    return vantrel::testing::outcome([&] { split_adif(text); });
}

TEST(AdifSplit, HeaderModeAndRecords) {
    const AdifText t = split_adif(
        "Exported by some logger\n<ADIF_VER:5>3.1.5\n<EOH>\n"
        "<CALL:4>SP1A<QSO_DATE:8>20240101<TIME_ON:4>1200<BAND:3>20m<MODE:3>SSB<EOR>\n");
    ASSERT_EQ(t.records.size(), 1u);
    EXPECT_EQ(t.header, (AdifRecord{{"ADIF_VER", "3.1.5"}}));
    EXPECT_EQ(t.records[0].at("CALL"), "SP1A");
    EXPECT_EQ(t.records[0].at("MODE"), "SSB");
}

TEST(AdifSplit, Readings) {
    struct Case {
        const char* text;
        const char* name;
        const char* value;
    };
    const Case cases[] = {
        // Type piece and anything after a second colon are ignored.
        {"<call:6:S:x>SP1ABC<eor>", "CALL", "SP1ABC"},
        // Four characters, six bytes, declared as characters and as bytes.
        {"<COMMENT:4>Łódź<EOR>", "COMMENT", "Łódź"},
        {"<COMMENT:7>Łódź<EOR>", "COMMENT", "Łódź"},
        // A value may hold "<" and ">" when its length is right.
        {"<COMMENT:5>a<b>c<EOR>", "COMMENT", "a<b>c"},
        // Stray text after the value is ignored.
        {"<CALL:6>SP1ABC stray <EOR>", "CALL", "SP1ABC"},
        {"<CALL:+6>SP1ABC<EOR>", "CALL", "SP1ABC"},
        {"< Eor ><CALL:2>AB<CALL:3>XYZ<EOR>", "CALL", "XYZ"},
    };
    for (const Case& c : cases) {
        const AdifText t = split_adif(c.text);
        ASSERT_FALSE(t.records.empty()) << c.text;
        EXPECT_EQ(t.records.back().at(c.name), c.value) << c.text;
    }
}

TEST(AdifSplit, LengthlessSpecifiers) {
    // Text that begins with "<" has no header mode: an empty record ignores a blank PROGRAMID.
    EXPECT_EQ(split_adif("<PROGRAMID>  <CALL:2>AB<EOR>").records.at(0), (AdifRecord{{"CALL", "AB"}}));
    EXPECT_EQ(failure_of("<PROGRAMID>Logger<CALL:2>AB<EOR>"), "field PROGRAMID has no length at line 1 column 1");
    EXPECT_EQ(failure_of("<CALL:2>AB<PROGRAMID><EOR>"), "field PROGRAMID has no length at line 1 column 11");
    // In header mode the free text up to the next "<" is the value, trimmed.
    EXPECT_EQ(split_adif("head\n<PROGRAMID>Logger 1 <EOH>").header.at("PROGRAMID"), "Logger 1");
}

TEST(AdifSplit, EmptyValuesAndRecords) {
    const AdifText t = split_adif("<EOH><CALL:0><EOR><EOR><CALL:2>AB");
    ASSERT_EQ(t.records.size(), 3u);
    EXPECT_TRUE(t.records[0].empty());
    EXPECT_TRUE(t.records[1].empty());
    EXPECT_EQ(t.records[2].at("CALL"), "AB");  // a last record without EOR still counts
    // Never leaving header mode: the fields go to the header.
    const AdifText h = split_adif("no header end\n<ADIF_VER:5>3.1.5<EOR><CALL:2>AB");
    EXPECT_EQ(h.records.size(), 1u);
    EXPECT_EQ(h.header.at("CALL"), "AB");
}

TEST(AdifSplit, WholeTextFailures) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"<CALL:2>AB<EOR>\n<CALL:2>CD", "ok"},
        {"<CALL:2>AB<EOR>\n  <CALL:2", "a field specifier is never closed at line 2 column 3"},
        {"head <never\n<EOH>x", "ok"},  // the ">" of EOH closes it: a specifier named "NEVER\n<EOH"
        {"head <never", "a field specifier is never closed at line 1 column 6"},
        {"<>", "a field specifier has no name at line 1 column 1"},
        {"<:5>abcde", "a field specifier has no name at line 1 column 1"},
        {"ż<CALL:-1>A<EOR>", "field CALL has an unreadable length: invalid digit found in string at line 1 column 2"},
        {"<CALL:>A<EOR>", "field CALL has an unreadable length: cannot parse integer from empty string at line 1 column 1"},
        {"<CALL:99999999999999999999>A",
         "field CALL has an unreadable length: number too large to fit in target type "
         "at line 1 column 1"},
        {"<CALL:12>SP1ABC<EOR><CALL:2>AB<EOR>",
         "cannot read the value of field CALL: its declared length of 12 does not reach the next field, read either "
         "as bytes or as characters at line 1 column 1"},
    };
    for (const Case& c : cases) EXPECT_EQ(failure_of(c.text), c.message) << c.text;
}

// What a malformed text is, with the field and the place, for callers that word it; a name of
// control bytes or of megabytes is shown escaped and cut.
TEST(AdifSplit, MalformedTextsTellTheirKind) {
    using Kind = AdifSyntaxError::Kind;
    using Number = AdifSyntaxError::Number;
    struct Case {
        std::string text;
        Kind kind;
        const char* name;
        uint64_t length;
        Number number;
        uint64_t line, column;
        const char* message;
    };
    const Case cases[] = {
        {"<CALL:2>AB<EOR>\n <CALL", Kind::NeverClosed, "", 0, Number::Empty, 2, 2,
         "a field specifier is never closed at line 2 column 2"},
        {"<:3>abc", Kind::NoName, "", 0, Number::Empty, 1, 1, "a field specifier has no name at line 1 column 1"},
        {"<CALL:99999999999999999999>A", Kind::UnreadableLength, "CALL", 0, Number::TooLarge, 1, 1,
         "field CALL has an unreadable length: number too large to fit in target type at line 1 column 1"},
        {"<CALL:12>SP1ABC<EOR>", Kind::ValueTooShort, "CALL", 12, Number::Empty, 1, 1,
         "cannot read the value of field CALL: its declared length of 12 does not reach the next field, read either as "
         "bytes or as characters at line 1 column 1"},
        {std::string("<CALL:2>AB<\x01\x02"
                     "ab\x7f") +
             std::string(60, 'z') + ">x<EOR>",
         Kind::NoLength, "\\x01\\x02AB\\x7FZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ…", 0, Number::Empty, 1, 11, nullptr},
    };
    for (const Case& c : cases) {
        try {
            split_adif(c.text);
            ADD_FAILURE() << c.text;
        } catch (const AdifSyntaxError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.text;
            EXPECT_EQ(e.name(), c.name) << c.text;
            EXPECT_EQ(e.length(), c.length) << c.text;
            EXPECT_EQ(e.number(), c.number) << c.text;
            EXPECT_EQ(e.line(), c.line) << c.text;
            EXPECT_EQ(e.column(), c.column) << c.text;
            if (c.message) EXPECT_EQ(std::string(e.what()), c.message);
            else EXPECT_EQ(std::string(e.what()), "field " + std::string(c.name) + " has no length at line 1 column 11");
        }
    }
    EXPECT_EQ(shown_input("Łódź\tok"), "Łódź\\x09ok");
    EXPECT_EQ(shown_input("\xC2\x85\xFF"), "\\x85\\xFF");
    EXPECT_EQ(shown_input("abcdef", 3), "abc…");
}

TEST(AdifRead, SkippedRecordsAreCountedFromOne) {
    const AdifRead r = read_adif(
        "<EOH>"
        "<CALL:4>SP1A<QSO_DATE:8>20240101<TIME_ON:4>1200<BAND:3>20m<MODE:3>SSB<EOR>"
        "<CALL:4>SP2B<QSO_DATE:8>20240101<TIME_ON:3>120<BAND:3>20m<MODE:3>SSB<EOR>"
        "<EOR>",
        "SP9XYZ");
    ASSERT_EQ(r.qsos.size(), 1u);
    EXPECT_EQ(r.qsos[0].station_callsign, "SP9XYZ");
    ASSERT_EQ(r.skipped.size(), 2u);
    EXPECT_EQ(r.skipped[0], (SkippedRecord{"time must be HHMM or HHMMSS, got 120", "SP2B", 2}));
    EXPECT_EQ(r.skipped[1], (SkippedRecord{"QSO_DATE must be YYYYMMDD, got ", std::nullopt, 3}));
}

TEST(AdifRead, RequiredStationCallsign) {
    const AdifRead r = read_adif(
        "<CALL:4>SP1A<STATION_CALLSIGN:1> <OPERATOR:4>SP9X<QSO_DATE:8>20240101<TIME_ON:4>1200<BAND:3>20m<MODE:3>SSB<EOR>",
        "SP9XYZ", true);
    EXPECT_TRUE(r.qsos.empty());
    ASSERT_EQ(r.skipped.size(), 1u);
    EXPECT_EQ(r.skipped[0], (SkippedRecord{"missing explicit STATION_CALLSIGN", "SP1A", 1}));
}

class AdifFile : public ::testing::Test {
protected:
    // The reader's own words; the request layer words them for a Polish interface.
    void SetUp() override { set_interface_language(Language::English); }
    vantrel::testing::TempDir folder{"vantrel-adif-file"};
    std::filesystem::path dir = folder.path;
    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
};

TEST_F(AdifFile, Labels) {
    const std::string bom = write("bom.adi", "\xEF\xBB\xBF<CALL:2>AB<EOR>");
    EXPECT_EQ(read_adif_file(bom, ""), "<CALL:2>AB<EOR>");
    EXPECT_EQ(read_adif_file(bom, "UTF-8"), "<CALL:2>AB<EOR>");
    // "Łódź" in windows-1250.
    const std::string polish = write("pl.adi", "<COMMENT:4>\xA3\xF3\x64\x9F<EOR>");
    try {
        read_adif_file(polish, "");
        ADD_FAILURE() << "read as UTF-8";
    } catch (const NeedsEncoding& e) {
        EXPECT_EQ(e.path(), polish);
        EXPECT_EQ(std::string(e.what()).rfind(polish + " is not UTF-8 text; it was probably written", 0), 0u);
    }
    EXPECT_EQ(read_adif_file(polish, "windows-1250"), "<COMMENT:4>Łódź<EOR>");
    struct Case {
        const char* label;
        const char* message;
    };
    const Case refusals[] = {
        {"utf8", "unsupported encoding utf8"},
        {"Windows-1250", "unsupported encoding Windows-1250"},
        {"latin1", "unsupported encoding latin1"},
    };
    for (const Case& c : refusals) {
        try {
            read_adif_file(polish, c.label);
            ADD_FAILURE() << c.label;
        } catch (const NeedsEncoding&) {
            ADD_FAILURE() << c.label << " gave NeedsEncoding";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    try {
        read_adif_file(write("lt.adi", "<COMMENT:1>\xA1<EOR>"), "windows-1257");
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "the file is not valid windows-1257 text");
    }
    try {
        read_adif_file((dir / "missing.adi").string(), "");
        ADD_FAILURE();
    } catch (const NeedsEncoding&) {
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot read " + (dir / "missing.adi").string());
        ASSERT_NE(e.cause(), nullptr);
        EXPECT_EQ(std::string(e.cause()->what()), "No such file or directory");
    }
}

// What the file reader gives, record by record, or its failure's text.
std::string stream_outcome(const std::string& path, std::string_view label, AdifText& out) {
    return vantrel::testing::outcome([&] {
        const ReadableFile file(path);
        AdifFileReader reader(file, label);
        AdifRecord record;
        while (reader.next(record)) out.records.push_back(std::move(record));
        out.header = reader.header();
    });
}

// A text of `n` records over several of the reader's pieces, with two-, three- and four-byte
// characters at every offset, so that some fall across the end of a piece.
std::string many_records(size_t n) {
    std::string text = "exported\n<ADIF_VER:5>3.1.5<PROGRAMID>bench\n<EOH>\n";
    const char* const words[] = {"Łódź", "€uro", "\xF0\x9F\x93\xBB", "ok"};
    for (size_t i = 0; i < n; ++i) {
        const std::string comment = std::string(i % 7, 'a') + words[i % 4] + std::to_string(i);
        text += "<CALL:6>SP" + std::to_string(1000 + i % 9000) + "<COMMENT:" + std::to_string(comment.size()) + ">" + comment +
                (i % 5 == 0 ? " stray " : "") + "<EOR>\n";
    }
    return text;
}

TEST_F(AdifFile, ReadsAFileARecordAtATimeAsTheWholeTextReads) {
    const std::string text = many_records(30000);
    ASSERT_GT(text.size(), 4u * 256 * 1024);
    for (const char* bom : {"", "\xEF\xBB\xBF"}) {
        AdifText got;
        EXPECT_EQ(stream_outcome(write("many.adi", bom + text), "", got), "ok");
        const AdifText whole = split_adif(text);
        EXPECT_EQ(got.header, whole.header);
        ASSERT_EQ(got.records.size(), 30000u);
        EXPECT_EQ(got.records, whole.records);
    }
    // The same text in windows-1250 (its own letters only): decoded a piece at a time.
    std::string polish;
    for (size_t i = 0; i < 40000; ++i) polish += "<COMMENT:4>\xA3\xF3\x64\x9F<EOR>\n";
    AdifText got;
    EXPECT_EQ(stream_outcome(write("pl.adi", polish), "windows-1250", got), "ok");
    ASSERT_EQ(got.records.size(), 40000u);
    EXPECT_EQ(got.records.back().at("COMMENT"), "Łódź");
    // Tiny files: shorter than a byte order mark, and empty.
    for (const char* tiny : {"", "<", "ab"}) {
        AdifText t;
        const std::string outcome = stream_outcome(write("tiny.adi", tiny), "", t);
        EXPECT_EQ(outcome, failure_of(tiny)) << tiny;
    }
}

TEST_F(AdifFile, FailuresFarIntoAFileNameTheirPlaceAndTheBadEncodingWins) {
    const std::string text = many_records(30000);
    // On one long line too, where the column runs over many pieces.
    std::string one_line = text;
    for (char& c : one_line)
        if (c == '\n') c = ' ';
    struct Case {
        std::string text;
    };
    const Case cases[] = {
        {text + "<CALL:2>AB<COMMENT"},                   // never closed
        {text + "<CALL:x>AB<EOR>"},                      // unreadable length
        {text + "<CALL:2>AB<PROGRAMID><EOR>"},           // no length
        {text + "<CALL:999999999999999999>AB<EOR>"},     // runs past the end
        {text + "<CALL:12>SP1ABC<EOR><CALL:2>AB<EOR>"},  // runs into the next specifier
        {one_line + "<CALL:x>AB<EOR>"},
        {one_line.substr(0, one_line.find('<', 700000)) + "<:2>AB" + one_line.substr(one_line.find('<', 700000))},
    };
    for (const Case& c : cases) {
        AdifText got;
        const std::string whole = failure_of(c.text);
        ASSERT_NE(whole, "ok");
        EXPECT_EQ(stream_outcome(write("bad.adi", c.text), "", got), whole);
    }
    // A byte that is no UTF-8 after the malformed specifier: the file is told as not UTF-8.
    const std::string path = write("both.adi", text + "<CALL:x>AB<EOR>" + text + "<COMMENT:1>\xA3<EOR>");
    try {
        const ReadableFile file(path);
        AdifFileReader reader(file, "");
        AdifRecord record;
        while (reader.next(record)) {
        }
        ADD_FAILURE() << "read whole";
    } catch (const NeedsEncoding& e) {
        EXPECT_EQ(e.path(), path);
    }
    AdifText got;
    EXPECT_EQ(stream_outcome(path, "latin2", got), "unsupported encoding latin2");
}

// A header that never ends or a value past the bound of a record is refused as it is read, not
// held: a file of gigabytes would otherwise be held whole, twice over.
TEST_F(AdifFile, AHeaderOrAValuePastTheRecordBoundIsRefused) {
    set_interface_language(Language::English);
    const std::string big(kMaxRecordBytes + (1 << 20), 'x');
    struct Case {
        std::string text;
        const char* starts;
    };
    const Case cases[] = {
        {"exported by\n" + big, "the file's header runs past 16 MiB without an <EOH>; this is not an ADIF file"},
        {"head <PROGRAMID>" + big + "<EOH>", "the file's header runs past 16 MiB without an <EOH>"},
        {"<CALL:2>AB<EOR><COMMENT:" + std::to_string(big.size()) + ">" + big + "<EOR>",
         "a value of the file runs past 16 MiB; this is not an ADIF record"},
        {"<EOH>" + big + "<CALL:2>AB<EOR>", ""},  // stray text between records is passed, not held
    };
    for (const Case& c : cases) {
        AdifText got;
        const std::string outcome = stream_outcome(write("big.adi", c.text), "", got);
        if (!*c.starts) {
            EXPECT_EQ(outcome, "ok");
            ASSERT_EQ(got.records.size(), 1u);
            continue;
        }
        EXPECT_EQ(outcome.rfind(c.starts, 0), 0u) << outcome;
    }
    set_interface_language(Language::Polish);
    AdifText got;
    EXPECT_EQ(stream_outcome(write("big.adi", "exported by\n" + big), "", got).rfind("nagłówek pliku jest dłuższy niż 16 MiB", 0),
              0u);
}

}  // namespace
}  // namespace vantrel::adif
