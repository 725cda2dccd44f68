#pragma once
// The process-wide interface language and the Polish/English message pairs built with it.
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

}  // namespace vantrel
