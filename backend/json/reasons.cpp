#include "json/reasons.h"

#include "json/language.h"

namespace vantrel::json {
namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The name between the first pair of backticks, with them: "`sealed`".
std::string quoted_name(std::string_view s) {
    const size_t open = s.find('`');
    if (open == std::string_view::npos) return {};
    const size_t close = s.find('`', open + 1);
    if (close == std::string_view::npos) return {};
    return std::string(s.substr(open, close - open + 1));
}

}  // namespace

std::string reason_text(std::string_view message) {
    std::string_view what = message;
    std::string where;
    if (const size_t at = message.rfind(" at line "); at != std::string_view::npos) {
        const std::string_view tail = message.substr(at + 9);
        const size_t column = tail.find(" column ");
        if (column != std::string_view::npos) {
            const std::string line(tail.substr(0, column));
            const std::string col(tail.substr(column + 8));
            where = bilingual(" (wiersz " + line + ", kolumna " + col + ")", " (line " + line + ", column " + col + ")");
            what = message.substr(0, at);
        }
    }
    const std::string name = quoted_name(what);
    std::string text;
    if (starts_with(what, "EOF while parsing")) {
        text = bilingual("plik urywa się w połowie zapisu JSON", "the file ends in the middle of its JSON");
    } else if (starts_with(what, "missing field") && !name.empty()) {
        text = bilingual("brak pola " + name, "the field " + name + " is missing");
    } else if (starts_with(what, "unknown field") && !name.empty()) {
        text = bilingual("nieznane pole " + name, "unknown field " + name);
    } else if (starts_with(what, "duplicate field") && !name.empty()) {
        text = bilingual("pole " + name + " występuje dwa razy", "the field " + name + " appears twice");
    } else if (starts_with(what, "invalid type") || starts_with(what, "invalid value") || starts_with(what, "invalid length") ||
               starts_with(what, "unknown variant") || starts_with(what, "UUID parsing failed")) {
        text = bilingual("wartość innego rodzaju, niż powinna tu być", "a value of another kind than belongs there");
    } else if (starts_with(what, "number out of range")) {
        text = bilingual("liczba poza zakresem", "a number out of range");
    } else if (starts_with(what, "recursion limit exceeded")) {
        text = bilingual("zbyt głęboko zagnieżdżone wartości", "values nested too deeply");
    } else {
        text = bilingual("to nie jest poprawny zapis JSON", "it is not well-formed JSON");
    }
    return text + where;
}

}  // namespace vantrel::json
