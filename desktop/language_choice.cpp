/*
 * Reads and formats the small JSON file that keeps the operator's language, and picks the language
 * for texts shown before the page runs. `shell_speaks_english` tries the file first and falls back
 * to the locale whenever `read_language_choice` gives none. Nothing here writes the file;
 * `language_choice_text` only builds its content.
 */
#include "language_choice.h"

#include <filesystem>

#include "instance_lock.h"
#include "base/error.h"
#include "base/file_read.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace vantrel::desktop {
namespace {

// The file holds one small object; anything far larger is not ours.
constexpr uint64_t kMaxLanguageFileBytes = 4096;

}  // namespace

std::optional<bool> read_language_choice(const std::string& path) {
    try {
        const std::optional<std::string> text = [&]() -> std::optional<std::string> {
            // Looks at the path itself without following a link; a missing file is an ordinary
            // first start and gives none without an exception.
            if (!std::filesystem::exists(std::filesystem::symlink_status(path))) return std::nullopt;
            return read_file_with_context(path, kMaxLanguageFileBytes);
        }();
        if (!text) return std::nullopt;
        const json::Value root = json::parse_value(*text);
        const json::Value* english = root.is_object() ? root.find("english") : nullptr;
        // Only a JSON boolean counts: {"english": 1} gives none.
        if (!english || english->type != json::Type::Bool) return std::nullopt;
        return english->boolean;
    } catch (const std::exception&) {
        // A failed read or broken JSON must not stop the start, so it counts as no choice.
        return std::nullopt;
    }
}

std::string language_choice_text(bool english) {
    json::Value root = json::Value::object();
    root.add("english", json::Value::from_bool(english));
    return json::compact(root) + "\n";
}

bool shell_speaks_english(const std::string& data_folder) {
    const std::string path = (data_folder.empty() ? std::string() : data_folder + "/") + kLanguageFile;
    // Tests whether a choice exists, not its value: a stored false returns false and does not
    // reach the locale.
    if (const std::optional<bool> chosen = read_language_choice(path)) return *chosen;
    return !locale_is_polish();
}

}  // namespace vantrel::desktop
