/*
 * Turns the text of a failed JSON or YAML read into a sentence for the operator. Both public
 * functions cut the position off the end of the message, match what is left against known openings
 * or phrases, and put the position back in brackets. The decoder's reasons are tried first because
 * both readers share them; what remains is sorted as a syntax problem of the one format. Matching
 * is by exact English wording, so a change to a reader's or decoder's message has to be repeated
 * here.
 */
#include "json/reasons.h"

#include "base/language.h"

namespace vantrel::json {
namespace {

// substr cuts the count to what is there, so a text shorter than the prefix compares unequal
// instead of reading past its end.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The name between the first pair of backticks, with them: "`sealed`".
std::string quoted_name(std::string_view s) {
    const size_t open = s.find('`');
    if (open == std::string_view::npos) return {};
    const size_t close = s.find('`', open + 1);
    if (close == std::string_view::npos) return {};
    return std::string(s.substr(open, close - open + 1));
}

// The reader's " at line L column C" taken off `what` and said as " (line L, column C)".
std::string position_of(std::string_view& what) {
    const size_t at = what.rfind(" at line ");
    if (at == std::string_view::npos) return {};
    const std::string_view tail = what.substr(at + 9);
    const size_t column = tail.find(" column ");
    if (column == std::string_view::npos) return {};
    const std::string line(tail.substr(0, column));
    const std::string col(tail.substr(column + 8));
    what = what.substr(0, at);
    return bilingual(" (wiersz " + line + ", kolumna " + col + ")", " (line " + line + ", column " + col + ")");
}

// The decoder's reasons, the same under either reader; none for another text.
std::string decoder_reason(std::string_view what) {
    // In "unknown field `Name`, expected one of `name`, `count`" the first pair of backticks holds
    // the refused field, not an allowed one.
    const std::string name = quoted_name(what);
    if (starts_with(what, "missing field") && !name.empty())
        return bilingual("brak pola " + name, "the field " + name + " is missing");
    if (starts_with(what, "unknown field") && !name.empty()) return bilingual("nieznane pole " + name, "unknown field " + name);
    if (starts_with(what, "duplicate field") && !name.empty())
        return bilingual("pole " + name + " występuje dwa razy", "the field " + name + " appears twice");
    if (starts_with(what, "invalid type") || starts_with(what, "invalid value") || starts_with(what, "invalid length") ||
        starts_with(what, "unknown variant") || starts_with(what, "UUID parsing failed"))
        return bilingual("wartość innego rodzaju, niż powinna tu być", "a value of another kind than belongs there");
    if (starts_with(what, "number out of range")) return bilingual("liczba poza zakresem", "a number out of range");
    if (starts_with(what, "recursion limit exceeded"))
        return bilingual("zbyt głęboko zagnieżdżone wartości", "values nested too deeply");
    return {};
}

}  // namespace

std::string yaml_reason_text(std::string_view message) {
    // Returns before any rewriting, so the English text keeps its own " at line L column C" form.
    if (english()) return std::string(message);
    std::string_view what = message;
    // The part of the file comes first where the reader names it: "body: missing field `format` …",
    // "exports[0].format: unknown variant …".
    std::string part;
    // A prefix counts as a path only if it is made of these characters; one with a space or a
    // capital stays part of the message.
    if (const size_t colon = what.find(": ");
        colon != std::string_view::npos && colon > 0 &&
        what.substr(0, colon).find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_.[]") == std::string_view::npos) {
        part = "`" + std::string(what.substr(0, colon)) + "`: ";
        what = what.substr(colon + 2);
    }
    const std::string where = position_of(what);
    std::string text = decoder_reason(what);
    if (!text.empty()) return part + text + where;
    // Tested before the "found " case below, which "found unexpected end of stream" would also
    // match and so lose its clearer sentence.
    if (what.find("unexpected end of stream") != std::string_view::npos) {
        text = "plik urywa się w połowie zapisu YAML";
    } else if (starts_with(what, "repetition limit exceeded")) {
        text = "aliasy powtarzają fragmenty pliku zbyt wiele razy";
    } else if (starts_with(what, "unknown anchor")) {
        text = "alias odwołuje się do kotwicy, której wcześniej nie zdefiniowano";
    } else if (starts_with(what, "out of memory")) {
        text = "za mało pamięci, by odczytać plik";
    } else if (what.find("did not find expected") != std::string_view::npos) {
        text = "to nie jest poprawny zapis YAML: brakuje oczekiwanego znaku";
    } else if (!where.empty() && (what.find("while ") != std::string_view::npos || starts_with(what, "found ") ||
                                  starts_with(what, "mapping values") || starts_with(what, "block sequence") ||
                                  starts_with(what, "could not find") || starts_with(what, "control characters"))) {
        // libyaml's other syntax problems.
        text = "to nie jest poprawny zapis YAML";
    } else {
        // Not the reader's: the caller's own words stand.
        return std::string(message);
    }
    return part + text + where;
}

// Unlike the YAML function, this one has no way back to the caller's words: a text it doesn't
// recognise becomes "it is not well-formed JSON", so pass it reader and decoder messages only.
std::string reason_text(std::string_view message) {
    std::string_view what = message;
    const std::string where = position_of(what);
    std::string text = decoder_reason(what);
    if (!text.empty()) return text + where;
    if (starts_with(what, "EOF while parsing")) {
        text = bilingual("plik urywa się w połowie zapisu JSON", "the file ends in the middle of its JSON");
    } else {
        text = bilingual("to nie jest poprawny zapis JSON", "it is not well-formed JSON");
    }
    return text + where;
}

}  // namespace vantrel::json
