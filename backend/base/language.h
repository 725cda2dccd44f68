#pragma once
// The process-wide interface language and the Polish/English message pairs built with it.
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

enum class Language { Polish, English };

// Read wherever a user-facing message is built; set by the interface's `set_language`.
Language interface_language();
void set_interface_language(Language language);
inline bool english() { return interface_language() == Language::English; }

// Picks the twin of the current language at the moment the message is built.
inline std::string bilingual(std::string_view polish, std::string_view english_text) {
    return std::string(english() ? english_text : polish);
}

// Within its scope this thread makes its texts in `language`, whatever the interface's is.
class MadeIn {
public:
    explicit MadeIn(Language language);
    ~MadeIn();
    MadeIn(const MadeIn&) = delete;
    MadeIn& operator=(const MadeIn&) = delete;

private:
    std::optional<Language> before_;
};

}  // namespace vantrel
