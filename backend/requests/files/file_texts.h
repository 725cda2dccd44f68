#pragma once
// The texts of the file commands that the shell itself needs too (a lost task): header-only, so
// the shell's core uses them without linking the backend.
#include <string>
#include <string_view>

#include "json/language.h"

namespace vantrel::requests {

// The interrupted text of a save or pick command; empty for any other command.
inline std::string file_command_interrupted_text(std::string_view command) {
    if (command == "save_qsl" || command == "save_adif" || command == "save_cabrillo" || command == "save_program")
        return bilingual("Zapis pliku został przerwany.", "Saving the file was interrupted.");
    if (command == "save_qsl_folder") return bilingual("Zapis plików został przerwany.", "Saving the files was interrupted.");
    if (command == "save_package") return bilingual("Zapis paczki został przerwany.", "Saving the package was interrupted.");
    if (command == "save_recovery") return bilingual("Zapis pakietu został przerwany.", "Saving the kit was interrupted.");
    if (command == "pick_adif" || command == "pick_tqsl" || command == "pick_recovery")
        return bilingual("Wybór pliku został przerwany.", "Choosing the file was interrupted.");
    return {};
}

inline bool is_file_command(std::string_view command) { return !file_command_interrupted_text(command).empty(); }

}  // namespace vantrel::requests
