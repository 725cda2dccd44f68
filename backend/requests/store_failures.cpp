/*
 * Turns a failure of the logbook's database into a message the operator can act on, built in
 * Polish and English together and handed to `bilingual`. Two functions share the work by kind of
 * failure: one sorts SQLite's own errors by class, the other recognises failures from the
 * exception and from what stands on the disk at the moment of the call. Both only read, take the
 * database's path to name the file or its folder in the text, and answer `nullopt` when they have
 * nothing better to say than the failure itself.
 */
#include "requests/store_failures.h"

#include "base/language.h"
#include "store/store.h"
#include "store/write_turn.h"

namespace vantrel::requests {

// Gets its answer from the failure's class alone and never looks at the disk; the path serves only
// the wording. For `/data/log.db` the file is the whole path and the folder is `/data`. Full disk
// and refused writes name the folder, since the remedy lies there; damage and disk errors name the
// file.
std::optional<std::string> store_failure_text(const store::SqliteError& e, const std::filesystem::path& database) {
    const std::string file = database.string();
    const std::string folder = database.parent_path().string();
    // Every write goes in one transaction that rolls back on failure, so nothing is half done.
    switch (store::classify_store_failure(e)) {
        case store::StoreFailure::DiskFull:
            return bilingual("Brak miejsca na dysku: dziennika w " + folder +
                                 " nie można zapisać i nic z tej operacji nie zostało zapisane. Zwolnij miejsce na "
                                 "dysku i spróbuj ponownie.",
                             "The disk is full: the logbook in " + folder +
                                 " cannot be written, and nothing of this operation was saved. Free some disk space "
                                 "and try again.");
        case store::StoreFailure::ReadOnly:
            return bilingual("Nie można zapisywać w folderze dziennika " + folder +
                                 " (jest tylko do odczytu albo brak do niego dostępu) i nic nie zostało zapisane. Nadaj "
                                 "programowi prawo zapisu w tym folderze albo wybierz inny folder danych i spróbuj "
                                 "ponownie.",
                             "The logbook's folder " + folder +
                                 " cannot be written (it is read-only or out of reach), and nothing was saved. Give "
                                 "the program write access to that folder or choose another data folder, and try "
                                 "again.");
        // No retry is offered here, unlike in the other classes: the same file would fail the same
        // way. The text asks for a copy of the file before a restore puts another in its place.
        case store::StoreFailure::Damaged:
            return bilingual("Plik dziennika " + file +
                                 " jest uszkodzony albo nie jest dziennikiem Vantrel; nic nie zostało zmienione. "
                                 "Zamknij program, zachowaj kopię tego pliku i przywróć dziennik z kopii zapasowej "
                                 "albo dołącz ten komputer ponownie z innego swojego urządzenia.",
                             "The logbook's file " + file +
                                 " is damaged or is not a Vantrel logbook; nothing was changed. Close the program, "
                                 "keep a copy of that file, and restore the logbook from a backup or join this "
                                 "computer again from another of your devices.");
        case store::StoreFailure::DiskError:
            return bilingual("Błąd odczytu lub zapisu dysku przy pliku dziennika " + file +
                                 "; nic z tej operacji nie zostało zapisane. Sprawdź dysk i spróbuj ponownie.",
                             "The disk failed to read or write the logbook's file " + file +
                                 "; nothing of this operation was saved. Check the disk and try again.");
        // Named rather than left to a `default`, so that a compiler warning about unhandled
        // enumerators can point here when a class is added.
        case store::StoreFailure::Other: break;
    }
    return std::nullopt;
}

// The order of the tests matters. The first two rest on the exception; the later ones need the
// store's "not initialized" error and then ask the file system why. A special file at the path is
// looked for before a vanished folder, and the first match gives the text.
std::optional<std::string> store_state_text(const std::exception& e, const std::filesystem::path& database) {
    const std::string file = database.string();
    if (store::is_store_busy(e))
        return bilingual("Plik dziennika " + file +
                             " jest zajęty przez inny program (drugie okno Vantrel na tym samym folderze danych albo "
                             "program, który kopiuje lub otwiera ten plik); nic z tej operacji nie zostało zapisane. "
                             "Zamknij tamten program albo poczekaj, aż skończy, i spróbuj ponownie.",
                         "The logbook's file " + file +
                             " is held by another program (a second Vantrel window on the same data folder, or a "
                             "program that copies or opens that file); nothing of this operation was saved. Close "
                             "that program or wait until it is done, and try again.");
    if (store::is_write_ahead_log_moved(e)) {
        // SQLite names the write-ahead log by adding `-wal` to the database's full file name,
        // extension included: `log.db` gives `log.db-wal`.
        const std::string log = file + "-wal";
        return bilingual("Plik " + log +
                             " (dziennik zapisu z wyprzedzeniem bazy dziennika) usunięto albo podmieniono, gdy program "
                             "działał, więc tej zmiany nie zapisano; zmiany zapisane wcześniej program wciąż przechowuje. "
                             "Zamknij program zwyczajnie (nie przerywaj go siłą), aby je zachować, i uruchom go ponownie.",
                         "The file " + log +
                             " (the logbook's write-ahead log) was removed or replaced while the program ran, so this change "
                             "was not saved; the changes saved before it the program still holds. Close the program the "
                             "usual way (do not kill it) to keep them, and start it again.");
    }
    // The cast gives null for an exception that is not an `Error`, so the message is read only
    // after that check.
    const auto* error = dynamic_cast<const Error*>(&e);
    // The store's error is known by its exact text, so this must compare with the store's own
    // constant and not with a copy of the words.
    const bool no_store = error && error->message() == store::kNotInitializedMessage;
    // Something else stands where the logbook's file belongs: a pipe, a device, a socket. The
    // logbook is not missing, it cannot be a database, and nothing is made over it.
    std::error_code ec;
    // `status` follows symbolic links, so a link counts as what it points to. The `error_code`
    // form reports trouble through the type instead of throwing, which would replace the failure
    // being explained.
    const std::filesystem::file_type type = std::filesystem::status(database, ec).type();
    // `none` means the status could not be read, so it proves nothing about what stands there. A
    // missing file goes on to the folder test below; so do a regular file and a directory, which
    // get no text while the folder exists.
    if (no_store && type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none &&
        type != std::filesystem::file_type::regular && type != std::filesystem::file_type::directory) {
        const bool pipe = type == std::filesystem::file_type::fifo;
        const bool device = type == std::filesystem::file_type::character || type == std::filesystem::file_type::block;
        // The Polish words are in the instrumental case because they follow "jest"; the English
        // ones carry their article. Both chains test in the same order and must stay in step: a
        // fifo gives "potokiem" and "a pipe", a block device "urządzeniem" and "a device", a
        // socket the last choice.
        const std::string polish_kind = pipe ? "potokiem" : device ? "urządzeniem" : "gniazdem albo innym plikiem specjalnym";
        const std::string english_kind = pipe ? "a pipe" : device ? "a device" : "a socket or another special file";
        return bilingual("W miejscu pliku dziennika " + file + " jest coś, co nie jest zwykłym plikiem (jest " + polish_kind +
                             "), więc dziennika nie da się otworzyć; nic nie zostało zmienione. Usuń to lub przenieś w "
                             "inne miejsce i przywróć plik dziennika z kopii.",
                         "What stands at the logbook's file " + file + " is no regular file (it is " + english_kind +
                             "), so the logbook cannot be opened; nothing was changed. Remove it or move it elsewhere "
                             "and put the logbook's file back from a backup.");
    }
    // Before the first logbook is made its folder is there and the file is not: that is no
    // failure of the folder, and the store's own text stays.
    if (no_store && !std::filesystem::exists(database.parent_path(), ec))
        return bilingual("Nie ma już pliku dziennika " + file +
                             ": folder danych usunięto albo przeniesiono, gdy program działał. Przywróć ten folder i "
                             "spróbuj ponownie; zamknięcie i ponowne uruchomienie programu zacznie w nim nowy, pusty "
                             "dziennik.",
                         "The logbook's file " + file +
                             " is gone: the data folder was removed or moved while the program ran. Put the folder "
                             "back and try again; closing and starting the program again begins a new, empty logbook "
                             "in it.");
    // Also the answer for a store not yet initialized whose folder exists.
    return std::nullopt;
}

}  // namespace vantrel::requests
