#include "requests/store_failures.h"

#include "json/language.h"

namespace vantrel::requests {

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
        case store::StoreFailure::Other: break;
    }
    return std::nullopt;
}

}  // namespace vantrel::requests
