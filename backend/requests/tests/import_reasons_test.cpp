// Why a record was skipped, as the import's summary shows it: the rules' English in English, the
// known reasons in Polish, one that names a field or a value with that part kept.
#include "requests/common/import_reasons.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "adif/reader.h"
#include "adif/record.h"
#include "base/error.h"
#include "base/language.h"

namespace vantrel::requests {
namespace {

// Checks the wording of skipped import records in both interface languages. The first test
// compares import_reason_text with fixed Polish sentences, then expects the same inputs back
// unchanged in English. The second provokes refusals from the ADIF code, adds rule texts written
// out by hand, and passes the Polish results through english_words, which must find nothing. The
// reasons stay English inside skipped.message and are translated only for display, so text, kind
// and label are looked up from the English. The interface language is shared state: each test sets
// it before reading messages and leaves it Polish.
TEST(ImportReasons, KnownReasonsInPolishTheRestAsTheyStand) {
    struct Case {
        std::string english;
        const char* polish;
    };
    // "invalid bandwidth" begins with the known "invalid band", so it shows that a rule's text
    // must match as a whole and not as a prefix. In the entries with a number, field name or
    // value, that part must come through unchanged, as 14.07x does.
    const Case cases[] = {
        {std::string(adif::kUnownedMessage),
         "plik nie podaje STATION_CALLSIGN ani OPERATOR; przy imporcie wskaż, czyj to dziennik"},
        {"invalid band", "nieprawidłowe pasmo"},
        {"callsigns must be uppercase ASCII, digits or / (1..32 characters)",
         "znak wywoławczy może mieć tylko wielkie litery ASCII, cyfry i / (od 1 do 32 znaków)"},
        {"frequency is not a number: 14.07x", "częstotliwość nie jest liczbą: 14.07x"},
        {"COMMENT is 5000 bytes, over the limit of 4 KiB", "COMMENT ma 5000 bajtów, ponad limit 4 KiB"},
        {"QSO_DATE 20240230 with TIME_ON 1200 is not a real date and time",
         "QSO_DATE 20240230 z TIME_ON 1200 to nie jest prawdziwa data i godzina"},
        {"time must be HHMM or HHMMSS, got 12:00", "godzina musi mieć postać GGMM lub GGMMSS, a jest 12:00"},
        {"CALL is already a field of this record; it cannot also be an extra field",
         "CALL to już pole tego rekordu; nie może być też polem dodatkowym"},
        {"invalid value for extra field APP_X", "nieprawidłowa wartość dodatkowego pola APP_X"},
        // Not one of the rules' texts: as it stands, never cut.
        {"something else went wrong", "something else went wrong"},
        {"invalid bandwidth", "invalid bandwidth"},
    };
    set_interface_language(Language::Polish);
    for (const Case& c : cases) EXPECT_EQ(import_reason_text(c.english), c.polish) << c.english;
    set_interface_language(Language::English);
    for (const Case& c : cases) EXPECT_EQ(import_reason_text(c.english), c.english);
    // The language outlives the test, so it goes back to Polish for the cases that run after this
    // one in the same process.
    set_interface_language(Language::Polish);
}

}  // namespace
}  // namespace vantrel::requests

namespace vantrel::requests {
namespace {

// The words of a text that are English: field names (upper case), units and the quoted input
// taken out first.
std::vector<std::string> english_words(std::string text, const std::vector<std::string>& quoted) {
    // Words that are also good Polish must stay out of this set: "to" and "limit" both occur in
    // correct translations ("to nie jest prawdziwa data", "ponad limit 4 KiB") and would be
    // reported as English. A new English rule text whose words are not listed here could slip
    // through untranslated.
    static const std::set<std::string> kEnglish = {
        "the",        "is",         "not",       "of",        "must",      "be",        "got",       "with",       "invalid",
        "field",      "fields",     "record",    "over",      "bytes",     "time",      "date",      "real",       "and",
        "or",         "input",      "out",       "range",     "number",    "too",       "large",     "cannot",     "read",
        "length",     "line",       "column",    "value",     "name",      "names",     "has",       "file",       "text",
        "extra",      "references", "reference", "duplicate", "callsigns", "uppercase", "digits",    "characters", "end",
        "before",     "it",         "starts",    "exceeds",   "limits",    "band",      "mode",      "frequency",  "signal",
        "report",     "locator",    "grid",      "submode",   "declared",  "next",      "specifier", "never",      "closed",
        "unreadable", "type",       "target",    "fit",       "in",        "string",    "empty",     "parse",      "integer",
        "found",      "does",       "reach",     "either",    "as",        "at",        "so",        "say",        "whose",
        "log",        "importing",  "missing",   "explicit",  "already",   "this",      "also",      "an",         "gives",
        "premature",  "trailing",   "contains",  "runs",      "past",      "without",   "header",    "encoding",   "unsupported",
        "valid",      "digit",      "probably",  "written",   "national",  "page",      "such",      "guessing",   "which",
        "one",        "would",      "quietly",   "rewrite",   "notes",     "export",    "its",       "than",
    };
    // The search starts over after each erasure, so every occurrence goes, even one formed by the
    // join. An empty quoted string is found at position 0 forever; the check for it ends the loop.
    for (const std::string& q : quoted)
        for (size_t at = text.find(q); !q.empty() && at != std::string::npos; at = text.find(q)) text.erase(at, q.size());
    std::vector<std::string> found;
    std::string token;
    const auto flush = [&] {
        // Stays true for tokens of capitals, digits and underscores alone, such as TIME_ON or
        // 20240230, which are field names or values and not words to translate.
        bool upper = true;
        for (char c : token)
            if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) upper = false;
        // Compared in lower case so that "Invalid" at the start of a sentence is caught too; the
        // token is reported as it was written.
        std::string lower = token;
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (!token.empty() && !upper && token != "KiB" && token != "MiB" && kEnglish.count(lower)) found.push_back(token);
        token.clear();
    };
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        // Bytes from 0x80 up belong to UTF-8 letters outside ASCII. Were they separators, a Polish
        // word such as "częstotliwość" would fall into pieces, and a piece could look like an
        // English word.
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || b >= 0x80) token += c;
        else flush();
    }
    // A text that ends in a word has no separator after it, so the last token is flushed here.
    flush();
    return found;
}

// The record each case starts from. It names no OPERATOR, so dropping STATION_CALLSIGN leaves the
// owner unnamed, and its date is a real leap day, which the end date 20240228 precedes by one day.
adif::AdifRecord good() {
    return {{"CALL", "SP1ABC"}, {"QSO_DATE", "20240229"}, {"TIME_ON", "0930"},
            {"BAND", "20m"},    {"MODE", "SSB"},          {"STATION_CALLSIGN", "SP9XYZ"}};
}

// Every refusal the record's reading and the contact rules give, and every one of the reader's,
// run for real and shown in Polish: no English word is left but field names and the file's own
// text.
TEST(ImportReasons, EveryRefusalReadsInPolish) {
    set_interface_language(Language::Polish);
    struct RecordCase {
        adif::AdifRecord changes;
        std::vector<std::string> drop;
        std::vector<std::string> quoted;
        const char* kind;
    };
    // Builds K-1000 to K-1032, 33 distinct references, so the refusal is for their number and not
    // for a repeated one.
    const std::string many = [] {
        std::string s;
        for (int i = 0; i < 33; ++i) s += "K-" + std::to_string(1000 + i) + ",";
        return s;
    }();
    adif::AdifRecord fields;
    for (int i = 0; i < 129; ++i) fields["APP_X_" + std::to_string(i)] = "1";
    // Each entry gives fields to set, fields to drop, input the message may quote, and the
    // expected kind. The two long frequencies overflow differently: 99999999999999999999 is
    // already beyond 64 bits as written, while 18446744073709.6 MHz is so only in hertz,
    // 18446744073709600000 against a largest value of 18446744073709551615.
    const RecordCase records[] = {
        {{}, {"STATION_CALLSIGN"}, {}, "owner"},
        {{{"QSO_DATE", "2024-01-01"}}, {}, {"2024-01-01"}, "date"},
        {{{"TIME_ON", "12:00"}}, {}, {"12:00"}, "time"},
        {{{"QSO_DATE", "20201301"}, {"TIME_ON", "000000"}}, {}, {}, "date"},
        {{{"QSO_DATE_OFF", "20240431"}, {"TIME_OFF", "1000"}}, {}, {}, "date"},
        {{{"FREQ", "14,074"}}, {}, {"14,074"}, "frequency"},
        {{{"FREQ", "99999999999999999999"}}, {}, {}, "frequency"},
        {{{"FREQ", "18446744073709.6"}}, {}, {}, "frequency"},
        {{{"FREQ", "0"}}, {}, {}, "frequency"},
        {{{"CALL", "SP1 ABC"}}, {}, {}, "callsign"},
        {{}, {"BAND"}, {}, "band"},
        {{}, {"MODE"}, {}, "mode"},
        {{{"POTA_REF", many}}, {}, {}, "references"},
        {{{"QSO_DATE_OFF", "20240228"}}, {}, {}, "end"},
        {fields, {}, {}, "fields"},
    };
    for (const RecordCase& c : records) {
        // A fresh copy for each case, so one case's change cannot cause the refusal of the next.
        adif::AdifRecord r = good();
        for (const auto& [k, v] : c.changes) r[k] = v;
        for (const std::string& k : c.drop) r.erase(k);
        adif::SkippedRecord skipped;
        bool cut = false;
        ASSERT_FALSE(adif::convert_adif_record(r, 1, "", false, skipped, cut)) << r.begin()->second;
        const std::string polish = import_reason_text(skipped.message);
        EXPECT_EQ(english_words(polish, c.quoted), std::vector<std::string>{}) << skipped.message << " -> " << polish;
        // The kind is taken from the English message, not from the translation, and the label
        // shown for that kind must be Polish as well.
        EXPECT_EQ(import_reason_kind(skipped.message), c.kind) << skipped.message;
        EXPECT_EQ(english_words(import_reason_label(c.kind), {}), std::vector<std::string>{}) << c.kind;
    }
    // The rules' texts that no ADIF record reaches, from the contact editor or another reader.
    const std::string rules[] = {
        "invalid reference",
        "duplicate reference",
        "too many extra fields",
        "extra field names must be ADIF names: uppercase, digits or _",
        "start_utc must end in Z",
        "end_utc must end in Z",
        "invalid grid locator",
        "QSO exceeds limits",
        "CALL is already a field of this record; it cannot also be an extra field",
        "invalid value for extra field NOTES",
        "input contains invalid characters",
        "premature end of input",
        "trailing input",
        std::string(adif::kMissingStationMessage),
    };
    for (const std::string& rule : rules) {
        const std::string polish = import_reason_text(rule);
        EXPECT_EQ(english_words(polish, {}), std::vector<std::string>{}) << rule << " -> " << polish;
        // A text can be translated and still have no kind of its own, so this is checked apart
        // from the wording.
        EXPECT_NE(import_reason_kind(rule), "other") << rule;
    }
    // A text that cannot be read as ADIF, a binary one among them.
    const std::string binary = std::string("<CALL:2>AB<\x01\x02\x03") + std::string(100, '\x7f') + ">x<EOR>";
    // In the seventh text the length 12 takes in "SP1ABC<EOR><": six letters, the five of <EOR>
    // and the bracket that opens the next field, so the reader resumes in the middle of a tag.
    const std::string texts[] = {
        "<CALL:2>AB<EOR>\n<CALL",
        "<:3>abc",
        "<CALL:2>AB<PROGRAMID> x<EOR>",
        "<CALL:99999999999999999999>A",
        "<CALL:>A",
        "<CALL:-1>A",
        "<CALL:12>SP1ABC<EOR><CALL:2>AB<EOR>",
        binary,
    };
    for (const std::string& text : texts) {
        try {
            adif::split_adif(text);
            // Reached only when the text was accepted, which is a failure too: without it, a
            // reader that stopped refusing would pass unnoticed.
            ADD_FAILURE() << text;
        } catch (const adif::AdifSyntaxError& e) {
            const std::string polish = adif_syntax_text(e);
            EXPECT_EQ(english_words(polish, {}), std::vector<std::string>{}) << e.what() << " -> " << polish;
            // The size is in bytes, and Polish letters outside ASCII take two each. The bound
            // keeps a message from growing with the input it quotes.
            EXPECT_LT(polish.size(), 400u) << polish;
            EXPECT_EQ(polish.find('\x01'), std::string::npos) << "a control byte is shown escaped";
        }
    }
    // The byte A1 has no character in windows-1257. Unlike the syntax errors above, these are
    // checked through what() itself, so the message must already be Polish when it is thrown.
    for (const auto& [bytes, label] : {std::pair<std::string, std::string>{"x", "latin1"}, {"\xA1", "windows-1257"}}) {
        try {
            adif::decode_adif_bytes(bytes, label);
            ADD_FAILURE() << label;
        } catch (const Error& e) {
            EXPECT_EQ(english_words(e.what(), {label}), std::vector<std::string>{}) << e.what();
        }
    }
    set_interface_language(Language::English);
    EXPECT_EQ(import_reason_text("QSO_DATE 20201301 with TIME_ON 000000 is not a real date and time: input is out of range"),
              "QSO_DATE 20201301 with TIME_ON 000000 is not a real date and time: input is out of range");
    set_interface_language(Language::Polish);
    // A reason may carry a second one after a colon, and both halves must be translated. A colon
    // alone does not mark one: in "frequency is not a number: 14.07x" what follows is the file's
    // own text and stays.
    EXPECT_EQ(import_reason_text("QSO_DATE 20201301 with TIME_ON 000000 is not a real date and time: input is out of range"),
              "QSO_DATE 20201301 z TIME_ON 000000 to nie jest prawdziwa data i godzina: takiego dnia lub takiej godziny nie "
              "ma w kalendarzu");
    EXPECT_EQ(import_reason_text("COMMENT is 5000 bytes, over the limit of 4 KiB: QSO exceeds limits"),
              "COMMENT ma 5000 bajtów, ponad limit 4 KiB: łączność przekracza limity");
}

}  // namespace
}  // namespace vantrel::requests
