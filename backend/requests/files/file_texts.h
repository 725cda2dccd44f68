#pragma once
// The texts of the file commands that the shell itself needs too (a lost task): header-only, so
// the shell's core uses them without linking the backend.
#include <string>
#include <string_view>

#include "base/file_read.h"
#include "base/language.h"

namespace vantrel::requests {

// The interrupted text of a save or pick command; empty for any other command.
inline std::string file_command_interrupted_text(std::string_view command) {
    if (command == "save_qsl" || command == "save_adif" || command == "save_cabrillo" || command == "save_program")
        return bilingual("Zapis pliku został przerwany.", "Saving the file was interrupted.");
    if (command == "save_qsl_folder") return bilingual("Zapis plików został przerwany.", "Saving the files was interrupted.");
    if (command == "save_package") return bilingual("Zapis paczki został przerwany.", "Saving the package was interrupted.");
    if (command == "save_recovery") return bilingual("Zapis pakietu został przerwany.", "Saving the kit was interrupted.");
    if (command == "pick_adif" || command == "pick_tqsl" || command == "pick_recovery" || command == "open_file")
        return bilingual("Wybór pliku został przerwany.", "Choosing the file was interrupted.");
    return {};
}

inline bool is_file_command(std::string_view command) { return !file_command_interrupted_text(command).empty(); }

// The refusal of a path the program was given to read that names no regular file: a device, a
// pipe or a folder is never read.
inline std::string not_regular_file_text(std::string_view path, FileKind kind) {
    const std::string p(path);
    switch (kind) {
        case FileKind::Folder:
            return bilingual("nie można odczytać " + p + ": to folder, a nie plik; wybierz plik w tym folderze",
                             "cannot read " + p + ": it is a folder, not a file; choose a file inside it");
        case FileKind::Device:
            return bilingual("nie można odczytać " + p + ": to urządzenie, a nie zwykły plik; wybierz zwykły plik",
                             "cannot read " + p + ": it is a device, not a regular file; choose a regular file");
        case FileKind::Pipe:
            return bilingual(
                "nie można odczytać " + p + ": to potok (FIFO), a nie zwykły plik; zapisz dane do pliku i wybierz go",
                "cannot read " + p + ": it is a pipe (FIFO), not a regular file; save the data to a file and choose that");
        case FileKind::Socket:
            return bilingual("nie można odczytać " + p + ": to gniazdo, a nie zwykły plik; wybierz zwykły plik",
                             "cannot read " + p + ": it is a socket, not a regular file; choose a regular file");
        case FileKind::Other: break;
    }
    return bilingual("nie można odczytać " + p + ": to nie jest zwykły plik; wybierz zwykły plik",
                     "cannot read " + p + ": it is not a regular file; choose a regular file");
}

}  // namespace vantrel::requests
