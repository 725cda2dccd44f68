/*
 * Reads an eQSL inbox page by the phrases in its text, ignoring the case of ASCII letters, and
 * turns it into a link, an empty result or an Error in the interface language. The first check
 * that fits decides: the built-file phrase, then a refused login, then the empty-inbox phrases. A
 * page that fits none of them throws, so an unexpected answer is not mistaken for an empty inbox.
 */
#include "base/error.h"
#include "base/language.h"
#include "web/web.h"
#include "base/ascii.h"

namespace vantrel::web {
namespace {

[[noreturn]] void no_file() {
    throw Error(bilingual("eQSL nie podał pliku z potwierdzeniami. Spróbuj ponownie za chwilę.",
                          "eQSL did not give the file of confirmations. Try again in a moment."));
}

}  // namespace

std::optional<std::string> parse_eqsl_inbox_page(std::string_view page) {
    // Lower-casing ASCII keeps every byte where it was, so positions found in the copy hold in
    // the page itself.
    const std::string lower = ascii_lower(page);
    auto has = [&](std::string_view what) { return lower.find(what) != std::string::npos; };
    if (has("your adif log file has been built")) {
        size_t from = 0;
        while (true) {
            const size_t at = lower.find("href=", from);
            if (at == std::string::npos) no_file();
            const size_t start = at + 5;
            size_t begin = start, end = 0;
            if (start < lower.size() && (lower[start] == '"' || lower[start] == '\'')) {
                begin = start + 1;
                end = lower.find(lower[start], begin);
                if (end == std::string::npos) no_file();
                from = end + 1;
            } else {
                // An unquoted value ends at a space or ">". With neither, the tag was cut off and
                // its link may be incomplete, so it is refused.
                end = lower.find_first_of(" >", start);
                if (end == std::string::npos) no_file();
                from = end;
            }
            const std::string_view link = lower.substr(begin, end - begin);
            if (link.size() >= 4 && link.substr(link.size() - 4) == ".adi") return std::string(page.substr(begin, end - begin));
        }
    }
    // "error" alone does not mean a refused login: "Error: no records" passes this check and gives
    // the empty result below.
    if (has("error") && (has("password") || has("username"))) {
        throw Error(bilingual("eQSL nie przyjął nazwy użytkownika lub hasła. Sprawdź je w Ustawieniach → eQSL.",
                              "eQSL did not accept the user name or password. Check them in Settings → eQSL."));
    }
    if (has("no log entries") || has("no records")) return std::nullopt;
    throw Error(bilingual("eQSL odpowiedział czymś, czego vantrel nie rozumie. Nic nie zmieniono.",
                          "eQSL answered with something vantrel does not understand. Nothing was changed."));
}

}  // namespace vantrel::web
