#pragma once
// Texts kept to be shown later (a service's status, a note held for the page), made in both
// languages: read, they speak the interface's language of that moment, so a language change
// turns them with the rest of the page.
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/language.h"

namespace vantrel {

struct Words {
    std::string polish;
    std::string english;

    // A text that is the same in both (a name, a lower layer's own words).
    static Words same(std::string text) { return Words{text, std::move(text)}; }
    std::string said() const { return vantrel::english() ? english : polish; }
    bool operator==(const Words&) const = default;
    // Tests compare with the text the current language shows.
    bool operator==(std::string_view text) const { return said() == text; }
};
inline std::ostream& operator<<(std::ostream& out, const Words& w) { return out << w.polish << " | " << w.english; }

inline std::optional<std::string> said(const std::optional<Words>& words) {
    return words ? std::optional<std::string>(words->said()) : std::nullopt;
}

// `first`, `separator` and `second` in each language.
inline Words joined(const Words& first, std::string_view separator, const Words& second) {
    return Words{first.polish + std::string(separator) + second.polish, first.english + std::string(separator) + second.english};
}

// Makes a text twice, in Polish and in English: `text` builds it as the messages are built
// (bilingual and the functions over it) and must do nothing else.
template <class Text>
Words in_both_languages(Text&& text) {
    Words words;
    {
        MadeIn polish(Language::Polish);
        words.polish = text();
    }
    {
        MadeIn english_text(Language::English);
        words.english = text();
    }
    return words;
}

// A failure said in both languages, for whoever keeps it to show later; its text is the current
// language's.
class WordedError : public Error {
public:
    explicit WordedError(Words words) : Error(words.said()), words_(std::move(words)) {}
    const Words& words() const { return words_; }

private:
    Words words_;
};

// A failure in both languages: a WordedError's own, any other's text the same in both.
inline Words words_of(const std::exception& e) {
    if (const auto* worded = dynamic_cast<const WordedError*>(&e)) {
        if (const Error* cause = worded->cause()) return joined(worded->words(), ": ", Words::same(cause->chain()));
        return worded->words();
    }
    if (const auto* error = dynamic_cast<const Error*>(&e)) return Words::same(error->chain());
    return Words::same(e.what());
}

}  // namespace vantrel
