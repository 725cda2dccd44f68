// The texts of the frame, the logbook menu, the welcome screens and the bridge's error wording.
// Polish text as written in the screens → its English form; see language.ts.
export const TEXTS: Readonly<Record<string, string>> = Object.freeze({
  'QSO|QSO|QSO':
    'QSO|QSOs',
  'Praca':
    'Operating',
  'Dziennik':
    'Log',
  'Urządzenia':
    'Devices',
  'Przeglądaj, poprawiaj i potwierdzaj łączności; importuj i eksportuj ADIF.':
    'Browse, correct and confirm contacts; import and export ADIF.',
  'Komputery z tym dziennikiem i to, co już do nich dotarło.':
    'Computers with this log and what has already reached them.',
  'Usunięcie jest synchronizowane. Przywrócenie jest Twoją decyzją.':
    'Deletion is synchronised. Restoring is your decision.',
  'Równoległe zmiany pozostają widoczne, dopóki ich nie rozstrzygniesz.':
    'Parallel changes stay visible until you resolve them.',
  'Pliki według zasad programu, sprawdzone przed zapisem. Zwykły eksport ADIF jest w Dzienniku.':
    'Files built to a program\'s rules, checked before saving. The plain ADIF export is in the Log.',
  'Konta, sieć i dane tego komputera.':
    'Accounts, network and this computer\'s data.',
  'Nie działają powiadomienia o zmianach. {0}':
    'Change notifications are not working. {0}',
  'Operacja jest już w toku.':
    'The operation is already in progress.',
  'Operacja wykonana, ale nie udało się odświeżyć widoku. {0}':
    'Done, but the view could not be refreshed. {0}',
  'Rozwiąż konflikt QSO':
    'Resolve QSO conflict',
  'Edytuj łączność':
    'Edit contact',
  'Sprawdź ponownie':
    'Check again',
  'Zamknij komunikat o błędzie':
    'Close error message',
  'Zamknij komunikat':
    'Close message',
  'Główna nawigacja':
    'Main navigation',
  'O Vantrelu':
    'About vantrel',
  '1 wpis wymaga wyboru wersji':
    '1 entry needs a version chosen',
  '{0} wpisy wymagają wyboru wersji':
    '{0} entries need a version chosen',
  'Nie udało się wykonać operacji':
    'The operation failed',
  'Nowoczesny logbook krótkofalarski, który należy do Ciebie.':
    'A modern amateur radio logbook that belongs to you.',
  'Na Twoich urządzeniach':
    'On your devices',
  'Dziennik jest zapisany lokalnie, nie w cudzej chmurze.':
    'The log is stored locally, not in someone else\'s cloud.',
  'Bez konta':
    'No account',
  'Komputery łączą się ze sobą bezpośrednio.':
    'Computers connect to each other directly.',
  '· testowa':
    '· test build',
  'Otwieranie lokalnego logu…':
    'Opening the local log…',
  'Aktualizowanie pliku dziennika: {0} z {1}':
    'Updating the logbook\'s file: {0} of {1}',
  'Aktualizowanie pliku dziennika…':
    'Updating the logbook\'s file…',
  'Pakowanie zapisanych zdarzeń':
    'Packing the stored events',
  'Pakowanie zapisanych łączności':
    'Packing the stored contacts',
  'Skracanie identyfikatorów zdarzeń':
    'Shortening the events\' ids',
  'Skracanie historii łączności':
    'Shortening the contacts\' histories',
  'Skracanie identyfikatorów w historii łączności':
    'Shortening the ids in the contacts\' histories',
  'Zwalnianie miejsca w pliku':
    'Giving the file\'s free space back',
  'Odbudowa widoku łączności':
    'Rebuilding the view of the contacts',
  'Dzieje się to raz, przy pierwszym otwarciu dziennika w tej wersji programu.':
    'This happens once, at the logbook\'s first opening in this version of the program.',
  'Połącz to urządzenie ze swoim logiem':
    'Connect this device to your log',
  'Otwórz zakładkę Urządzenia, wybierz komputer z dziennikiem i wpisz jego kod parowania.':
    'Open Devices, choose the computer that has the log and enter its pairing code.',
  'Przejdź do parowania':
    'Go to pairing',
  '← Praca':
    '← Operating',
  'Otwarte z Pracy · po zapisie wrócisz do wpisu {0}':
    'Opened from Operating · after saving you return to entry {0}',
  'Otwarte z Pracy · po zapisie wrócisz do Pracy':
    'Opened from Operating · after saving you return to Operating',
  'Esc wraca bez zmian':
    'Esc returns without changes',
  'Przeniesiono do kosza. Historię i przywracanie znajdziesz w zakładce Kosz.':
    'Moved to the trash. History and restoring are under Trash.',
  'Potwierdź łączności':
    'Confirm contacts',
  'Masz jeden dziennik. Kolejny zakłada się wtedy, gdy dane należą do kogoś innego — na przykład dla stacji klubowej.':
    'You have one log. Another one is created when the data belongs to someone else — a club station, for example.',
  'Zmień nazwę':
    'Rename',
  'Nazwa dziennika':
    'Log name',
  'Zmieni się na wszystkich urządzeniach tego dziennika.':
    'It changes on every device of this log.',
  'Dzienniki na tym komputerze':
    'Logs on this computer',
  'Dziennik nieczytelny':
    'Unreadable log',
  'Najpierw zapisz albo wyczyść wpis — zmiana dziennika by go porzuciła.':
    'Save or clear the entry first — changing the log would drop it.',
  'Każdy dziennik ma własne urządzenia i synchronizację. Nic nie przechodzi między nimi.':
    'Each log has its own devices and synchronisation. Nothing passes between them.',
  'Dodaj dziennik…':
    'Add a log…',
  'otwarty':
    'open',
  'Otwórz':
    'Open',
  'Usuń dziennik {0}…':
    'Remove log {0}…',
  'Usunięcie z tego komputera':
    'Removing from this computer',
  '{0}, klucze i ustawienia tego dziennika znikną z tego komputera.':
    '{0}, the keys and the settings of this log will be gone from this computer.',
  'To jedyne urządzenie tego dziennika: łączności przepadną bezpowrotnie. Jeśli chcesz je zachować, najpierw otwórz ten dziennik i wyeksportuj ADIF.':
    'This is the only device of this log: the contacts will be lost for good. To keep them, open this log and export ADIF first.',
  'Dziennik zostaje na innych urządzeniach ({0}).':
    'The log stays on its other devices ({0}).',
  'Żadne inne urządzenie nie potwierdziło, że ma wszystko — część łączności może istnieć tylko tutaj. Najpierw otwórz ten dziennik i go zsynchronizuj.':
    'No other device has confirmed it holds everything — some contacts may exist only here. Open this log and synchronise it first.',
  'Ten komputer wpuszcza nowe urządzenia do tego dziennika. Po usunięciu zrobi to tylko komputer odtworzony z pakietu odzyskiwania.':
    'This computer admits new devices to this log. Once it is removed, only a computer restored from the recovery kit can.',
  'Wpisz nazwę dziennika, aby potwierdzić':
    'Type the log’s name to confirm',
  'Usuń z tego komputera':
    'Remove from this computer',
  'Kolejny dziennik na tym komputerze.':
    'Another log on this computer.',
  'Ma własne urządzenia i synchronizację; Twoje dotychczasowe dzienniki zostają, jak są. Jeśli się rozmyślisz, wróć — ten nowy zniknie.':
    'It has its own devices and synchronisation; your other logs stay as they are. If you change your mind, go back — this new one disappears.',
  '← Wróć do: {0}':
    '← Back to: {0}',
  'Usunięto na zawsze, także z pozostałych urządzeń.':
    'Deleted for good, on the other devices too.',
  'Tego ekranu nie udało się wyświetlić':
    'This screen could not be shown',
  'Dziennik i łączności są bezpieczne — to błąd wyświetlania. Jeśli pojawił się po zmianie widoku tabeli, przywróć widok domyślny.':
    'Your log and contacts are safe — this is a display error. If it appeared after changing the table view, restore the default view.',
  'Przywróć domyślny widok tabeli':
    'Restore the default table view',
  'Zamknij okno':
    'Close window',
  'Komputer z Windows':
    'Windows computer',
  'Komputer z Linuksem':
    'Linux computer',
  'Mój komputer':
    'My computer',
  'Witaj w Vantrelu':
    'Welcome to vantrel',
  'Kolejny dziennik':
    'Another log',
  'Na przykład stacji klubowej albo znaku okolicznościowego.':
    'A club station’s, for example, or a special event callsign’s.',
  'Ten komputer będzie jego pierwszym.':
    'This computer will be its first.',
  'Dziennik jest już prowadzony na innym komputerze, np. klubowym.':
    'The log is already kept on another computer, a club one for example.',
  'np. Klub SO7MWD':
    'e.g. Club SO7MWD',
  'Widoczna na wszystkich urządzeniach tego dziennika.':
    'Shown on every device of this log.',
  'Twój dziennik łączności — na Twoich komputerach, bez konta w chmurze.':
    'Your station log — on your computers, with no cloud account.',
  'Od czego zaczynasz':
    'How are you starting',
  'Zakładam dziennik':
    'I am starting a log',
  'Pierwszy komputer z vantrelem.':
    'The first computer with vantrel.',
  'Dołączam ten komputer':
    'I am adding this computer',
  'Dziennik mam już na innym komputerze.':
    'My log is already on another computer.',
  'Odzyskuję dziennik':
    'I am recovering a log',
  'Mam pakiet odzyskiwania i jego hasło.':
    'I have a recovery kit and its passphrase.',
  'Osobisty':
    'Personal',
  'Na przykład Twój znak. Widoczna na wszystkich Twoich komputerach.':
    'Your callsign, for example. Visible on all your computers.',
  'np. Laptop terenowy':
    'e.g. Field laptop',
  'Po niej rozpoznasz go na liście urządzeń i przy parowaniu.':
    'You will recognise it by this name in the device list and when pairing.',
  'Co powstanie':
    'What will be created',
  'Klucz tego komputera.':
    'This computer\'s key.',
  'Zostaje tylko na nim, w systemowym magazynie kluczy.':
    'It stays on this computer only, in the system keychain.',
  '— z nazwą i łącznościami — przyjdzie z komputera, z którym go sparujesz kodem.':
    '— with its name and contacts — will come from the computer you pair with using a code.',
  'Dziennik z Twoim kluczem.':
    'A log with your key.',
  'Nim potwierdzasz swoje łączności innym krótkofalowcom. Zabezpiecz go pakietem odzyskiwania w Ustawieniach.':
    'It confirms your contacts to other operators. Protect it with a recovery kit in Settings.',
  'Tworzenie kluczy…':
    'Creating keys…',
  'Przygotuj do parowania':
    'Get ready to pair',
  'Załóż dziennik':
    'Create log',
  'Wpisy zmieniły się od podglądu. Przygotuj paczkę ponownie.':
    'The entries changed since the preview. Prepare the package again.',
  'W innym oknie przygotowano nową paczkę. Odśwież podgląd.':
    'A new package was prepared in another window. Refresh the preview.',
  'Wybierz nowy katalog paczki. Istniejącego katalogu nie nadpisujemy.':
    'Choose a new package folder. An existing folder is never overwritten.',
  'Klucz wydawcy nie odpowiada podpisanemu pakietowi.':
    'The publisher key does not match the signed package.',
  'Ten komputer został odłączony od wspólnego dziennika. Synchronizacja i zmiany są wyłączone. Zapisana historia pozostaje na komputerze.':
    'This computer has been disconnected from the shared log. Sync and changes are off. The saved history stays on the computer.',
  'Wpis zmienił się na innym urządzeniu lub w innym oknie. Zachowaliśmy formularz. Zamknij go i porównaj aktualne wersje przed ponownym zapisem.':
    'The entry changed on another device or in another window. The form has been kept. Close it and compare the current versions before saving again.',
  'Systemowy magazyn kluczy nie przyjął klucza tego komputera: okno z hasłem magazynu zamknięto albo magazyn odmówił. Klucza nie zapisujemy nigdzie indziej, więc nic nie zostało zmienione. Odblokuj magazyn i ponów operację: system znów poprosi o hasło.':
    'The system keyring did not take this computer\'s key: its password dialog was closed, or the keyring refused. The key is never kept anywhere else, so nothing was changed. Unlock the keyring and repeat the operation: the system asks for the password again.',
  '„Sprawdź ponownie” jeszcze raz poprosi magazyn kluczy i przygotuje ten komputer z tym, co wpisano: system znów pokaże okno z hasłem.':
    '"Check again" asks the keyring again and sets up this computer with what you entered: the system shows its password dialog once more.',
  '„Sprawdź ponownie” jeszcze raz poprosi magazyn kluczy i odzyska dziennik z wybranego pakietu: system znów pokaże okno z hasłem.':
    '"Check again" asks the keyring again and recovers the log from the chosen kit: the system shows its password dialog once more.',
  '„Sprawdź ponownie” ponowi tę operację i jeszcze raz poprosi magazyn kluczy: system znów pokaże okno z hasłem.':
    '"Check again" repeats the operation and asks the keyring again: the system shows its password dialog once more.',
  'Nie można użyć kluczy urządzenia. Sprawdź systemowy magazyn sekretów. {0}':
    'The device keys cannot be used. Check the system keychain. {0}',
  'Dziennik nie pomieści tylu łączności.':
    'The log cannot hold that many contacts.',
  'Plik dziennika jest teraz zajęty przez inny program. Spróbuj ponownie za chwilę.':
    'The logbook file is busy in another program just now. Try again in a moment.',
  'Plik dziennika jest uszkodzony i nie da się go odczytać. Przywróć dziennik z kopii albo z pakietu odzyskiwania.':
    'The logbook file is damaged and cannot be read. Restore the logbook from a copy or from a recovery kit.',
  'Nieprawidłowe pasmo.':
    'Invalid band.',
  'Nieprawidłowa emisja.':
    'Invalid mode.',
  'Nieprawidłowa podemisja.':
    'Invalid submode.',
  'Nieprawidłowa częstotliwość.':
    'Invalid frequency.',
  'Nieprawidłowy raport.':
    'Invalid signal report.',
  'Nieprawidłowy lokator.':
    'Invalid grid locator.',
  'Łączność przekracza limity: komentarz do 4 KiB, do 32 odniesień.':
    'The contact exceeds the limits: a comment of up to 4 KiB, up to 32 references.',
  'Łączność nie może skończyć się przed swoim początkiem.':
    'A contact cannot end before it starts.',
  'Za dużo dodatkowych pól (najwyżej 128).':
    'Too many extra fields (128 at most).',
  'Nazwy dodatkowych pól muszą być nazwami ADIF: wielkie litery, cyfry lub _.':
    'Extra field names must be ADIF names: capital letters, digits or _.',
  'Nieprawidłowe odniesienie (referencja programu).':
    'Invalid reference (a program reference).',
  'Powtórzone odniesienie (referencja programu).':
    'Repeated reference (a program reference).',
  'Ten plik nie jest tekstem UTF-8 — prawdopodobnie zapisano go w kodowaniu narodowym, na przykład Windows-1250. Nie zgadujemy którym, bo zgadnięcie po cichu przepisałoby znaki i notatki. Wyeksportuj go ponownie jako UTF-8.':
    'This file is not UTF-8 text — it was probably saved in a national encoding such as Windows-1252. We do not guess which, because a silent guess would rewrite callsigns and notes. Export it again as UTF-8.',
  'Plik ma pole, którego zadeklarowana długość nie sięga następnego pola — ani liczona w bajtach, ani w znakach. Plik jest uszkodzony albo zapisał go program, który liczy długość jeszcze inaczej.':
    'The file has a field whose declared length does not reach the next field — counted either in bytes or in characters. The file is damaged, or it was written by a program that counts length yet another way.',
  'Nie udało się otworzyć pakietu. Hasło jest nieprawidłowe albo plik został zmieniony od czasu zapisania — nie da się tych dwóch rzeczy odróżnić i celowo tego nie próbujemy.':
    'Could not open the kit. Either the passphrase is wrong or the file was changed after it was saved — the two cannot be told apart, and on purpose we do not try.',
  'Hasło musi mieć co najmniej 12 znaków. Jest jedyną rzeczą chroniącą ten plik.':
    'The passphrase must have at least 12 characters. It is the only thing protecting this file.',
  'Plik o tej nazwie już istnieje. Pakietów nie nadpisujemy: ten, który tam leży, może być jedyną kopią innego klucza.':
    'A file with this name already exists. Kits are never overwritten: the one there may be the only copy of another key.',
  'To urządzenie nie ma klucza administratora kolekcji. Pakiet tworzy replika, która ten log założyła.':
    'This device does not hold the collection\'s administrator key. The kit is made by the replica that created this log.',
  'Ta deklaracja pochodzi od tożsamości, której jeszcze nie połączyłeś. Dodaj korespondenta powyżej, potwierdzając jego klucz osobnym kanałem, i zaimportuj ponownie.':
    'This claim comes from an identity you have not connected yet. Add the other station above, confirming their key through a separate channel, and import again.',
  'To Twoja własna deklaracja. Zaimportuj deklarację otrzymaną od korespondenta.':
    'This is your own claim. Import the claim you received from the other station.',
  'To jest klucz Twojego logu. Wpisz klucz korespondenta, nie własny.':
    'This is your own log\'s key. Enter the other station\'s key, not yours.',
  'To QSO ma nierozstrzygnięty konflikt. Rozstrzygnij go w zakładce Konflikty, zanim wystawisz deklarację.':
    'This QSO has an unresolved conflict. Resolve it under Conflicts before issuing a claim.',
  'To QSO jest w koszu. Przywróć je, zanim wystawisz deklarację.':
    'This QSO is in the trash. Restore it before issuing a claim.',
  'Te dwie deklaracje nie mieszczą się w profilu tolerancji: nie zgadza się pasmo, grupa emisji albo różnica czasu przekracza 120 sekund.':
    'These two claims do not fit the tolerance profile: the band or mode group differs, or the time difference exceeds 120 seconds.',
  'Deklaracje różnią się w polu, którego nie zaznaczyłeś jako świadomie akceptowane.':
    'The claims differ in a field you have not marked as knowingly accepted.',
  'Dziennik: {0}':
    'Log: {0}',
  '· dostępna {0}':
    '· {0} available',
  'Nowa wersja {0}':
    'New version {0}',
  'Dziennik nasłuchowca (SWL)':
    'Listener\'s logbook (SWL)',
  'Stacje słyszane, nie zrobione — pod numerem nasłuchowca, np. SO7-40912. Rodzaju dziennika nie zmienisz później.':
    'Stations heard, not worked — under a listener\'s number, e.g. SO7-40912. The kind of logbook cannot be changed later.',
  'Ten interfejs działa tylko w aplikacji vantrel. Uruchom ją poleceniem tools/run.sh — przeglądarka nie ma dostępu do dziennika ani do kluczy.':
    'This interface needs the vantrel desktop application. Start it with tools/run.sh — a browser has no access to the log or the keys.',
  'od zespołu vantrel':
    'by the vantrel team',
  'Zespół vantrel · SP9VTL':
    'The vantrel team · SP9VTL',
  'vantrel.org':
    'vantrel.org',
  'kontakt@vantrel.org':
    'kontakt@vantrel.org',
  'Otwiera stronę pobierania na vantrel.org':
    'Opens the download page on vantrel.org',
  'Uruchamianie odbioru z WSJT-X…':
    'Starting to listen to WSJT-X…',
  'Łączenie z radiem…':
    'Connecting to the radio…',
  'Uruchamianie synchronizacji…':
    'Starting synchronisation…',
  'Importowanie pliku ADIF…':
    'Importing the ADIF file…',
  'Zapisywanie pliku ADIF…':
    'Writing the ADIF file…',
  'Trwa operacja…':
    'Working…',
  'Zmiana języka…':
    'Changing the language…',
});
