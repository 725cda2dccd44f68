// Polish text as written in the screens → its English form. Counted nouns are keyed by their
// three Polish forms joined with "|" and hold the English singular and plural the same way.
// Keys count character for character: quotation marks, "…", middle dots, dashes and blanks.
export const DICTIONARY: Readonly<Record<string, string>> = Object.freeze({
  'Praca':
    'Operating',
  'Dziennik':
    'Log',
  'Kosz':
    'Trash',
  'Do rozstrzygnięcia':
    'To resolve',
  'Urządzenia':
    'Devices',
  'Paczki eksportowe':
    'Export packages',
  'Programy':
    'Programs',
  'Ustawienia':
    'Settings',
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
  'Zapis na tym komputerze':
    'Saved on this computer',
  'Rozwiąż konflikt QSO':
    'Resolve QSO conflict',
  'Przywróć łączność':
    'Restore contact',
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
  'Więcej':
    'More',
  'O Vantrelu':
    'About vantrel',
  'Urządzenie odłączone':
    'Device disconnected',
  'Synchronizowanie…':
    'Synchronising…',
  'Synchronizuj teraz':
    'Synchronise now',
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
  'Wersja':
    'Version',
  '· testowa':
    '· test build',
  'Otwieranie lokalnego logu…':
    'Opening the local log…',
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
  'Sieć i synchronizacja':
    'Network and sync',
  'Pakiet odzyskiwania dziennika':
    'Log recovery kit',
  'Pakiet tworzy komputer, który założył dziennik — tylko on ma klucz do zabezpieczenia.':
    'The kit is made on the computer that created the log — only it holds the key to protect.',
  'Dane aplikacji':
    'Application data',
  'Hasła i klucze API są w systemowym magazynie kluczy — nigdy w bazie dziennika ani w synchronizacji — i dotyczą tylko tego urządzenia. Log nie jest szyfrowany przez aplikację.':
    'Passwords and API keys are kept in the system keychain — never in the log database or in sync — and apply to this device only. The application does not encrypt the log.',
  'Strefa CQ':
    'CQ zone',
  'Strefa ITU':
    'ITU zone',
  'Pasma':
    'Bands',
  'dziś':
    'today',
  '· razem':
    '· total',
  '{0}: {1} QSO, dziś {2}':
    '{0}: {1} QSOs, today {2}',
  'Potwierdzone przez QRZ':
    'Confirmed by QRZ',
  'W QRZ · oczekuje na potwierdzenie':
    'In QRZ · awaiting confirmation',
  'Brak wpisu w QRZ':
    'Not in QRZ',
  'Nie udało się sprawdzić':
    'Could not check',
  'Zapisano {0}. Przekaż plik korespondentowi.':
    'Saved {0}. Pass the file to the other station.',
  'Plik potwierdzeń przekracza 2 MiB.':
    'The confirmation file exceeds 2 MiB.',
  'Wybrane QSO:':
    'Selected QSOs:',
  'Sposób potwierdzania':
    'How to confirm',
  'Plik QSL':
    'QSL file',
  'Łączenie z QRZ… Przy większej liczbie QSO może to potrwać.':
    'Connecting to QRZ… With many QSOs this may take a while.',
  'Przetwarzanie pliku…':
    'Processing the file…',
  'Wyślij wybrane QSO do QRZ':
    'Send selected QSOs to QRZ',
  'Sprawdź potwierdzenia':
    'Check confirmations',
  'Wysyłasz tylko wybrane łączności. QRZ potwierdzi je po dopasowaniu wpisu korespondenta.':
    'Only the selected contacts are sent. QRZ confirms them once it matches the other station\'s entry.',
  'Wyniki QRZ':
    'QRZ results',
  'Brak klucza QRZ Logbook dla':
    'No QRZ Logbook key for',
  'Dziennik QRZ: {0}':
    'QRZ logbook: {0}',
  'Brak połączonego dziennika QRZ.':
    'No QRZ logbook connected.',
  'Dodaj klucz w Ustawieniach':
    'Add a key in Settings',
  'Wyślij plik korespondentowi':
    'Send a file to the other station',
  'Obie strony wymieniają pliki z vantrela. Po wczytaniu odpowiedzi zgodne QSO otrzymają potwierdzenie.':
    'Both sides exchange vantrel files. Once the reply is loaded, matching QSOs are confirmed.',
  'Zapisz plik QSL…':
    'Save QSL file…',
  'Otrzymany plik':
    'Received file',
  'Plik QSL od korespondenta':
    'QSL file from the other station',
  'Wczytaj plik QSL…':
    'Load QSL file…',
  'Nadawca:':
    'Sender:',
  'rozpoznany podpis':
    'known signature',
  'nowy podpis':
    'new signature',
  'Rozpoznaję nadawcę tego pliku i chcę przyjąć jego potwierdzenia.':
    'I recognise the sender of this file and want to accept their confirmations.',
  'Podpis nadawcy':
    'Sender\'s signature',
  'Podpis chroni treść pliku. Nie poświadcza prawa do znaku. Przy nowym podpisie sprawdź nadawcę kanałem, którym otrzymałeś plik.':
    'The signature protects the file\'s content. It does not prove the right to the callsign. For a new signature, check the sender through the channel the file came by.',
  'Brak zgodnego QSO w Twoim dzienniku. Sprawdź znak, czas, pasmo i emisję.':
    'No matching QSO in your log. Check the callsign, time, band and mode.',
  'Twój wpis':
    'Your entry',
  'Wybierz właściwe QSO…':
    'Choose the right QSO…',
  'Pomiń':
    'Skip',
  'Ten sam wpis wybrano kilka razy. Wybierz go tylko raz.':
    'The same entry was chosen more than once. Choose it only once.',
  'Potwierdzono QSO: {0}. Jeśli nie wysłałeś jeszcze własnego pliku, zapisz odpowiedź.':
    'QSOs confirmed: {0}. If you have not sent your own file yet, save a reply.',
  'Przyjmij potwierdzenia (':
    'Accept confirmations (',
  'Zapisz plik odpowiedzi…':
    'Save reply file…',
  'Zapisz odpowiedź dla {0}…':
    'Save reply for {0}…',
  'Imię':
    'Name',
  'Lokator':
    'Locator',
  'Kraj':
    'Country',
  'W polu wpisu jest niezapisana łączność.':
    'The entry holds an unsaved contact.',
  'Wpis zostanie, z danymi stacji z nowego profilu.':
    'The entry stays, with the new profile’s station details.',
  'Przełącz':
    'Switch',
  'Nadajesz: kolejny numer i swój lokator — według regulaminu zawodów.':
    'You send: the next serial and your locator — as the contest rules say.',
  'nr {0}':
    'no. {0}',
  'Zapisano {0}. Przekaż każdy plik jego korespondentowi.':
    'Saved {0}. Pass each file on to its station.',
  'Zapisz pliki QSL… ({0})':
    'Save QSL files… ({0})',
  'Żeby zapisać plik QSL dla korespondenta, zaznacz jego łączności w Dzienniku i kliknij Potwierdzenia.':
    'To save a QSL file for a station, tick its contacts in the Log and click Confirmations.',
  'plik|pliki|plików':
    'file|files',
  'korespondent|korespondentów|korespondentów':
    'station|stations',
  'Potwierdzenia: zaznaczone ({0})':
    'Confirmations: selected ({0})',
  'Usunąć na zawsze {0}? Nie da się tego cofnąć.':
    'Erase {0} for good? This cannot be undone.',
  'Usunięto na zawsze: {0}.':
    'Erased for good: {0}.',
  'Przywrócono: {0}.':
    'Restored: {0}.',
  'Przywróć ({0})':
    'Restore ({0})',
  'Usuń na zawsze…':
    'Erase for good…',
  'Najpierw zapisz zmiany.':
    'Save the changes first.',
  'Potwierdzenia…':
    'Confirmations…',
  'Ważny jeszcze {0} min {1} s. Potem zatwierdzisz urządzenie tutaj.':
    'Valid for {0} min {1} s more. Then confirm the device here.',
  'Przez Internet':
    'Over the internet',
  'Wyślij zaproszenie e-mailem, a kod podaj inną drogą — np. przez telefon.':
    'Send the invitation by e-mail and give the code another way — by phone, say.',
  'Skopiowano':
    'Copied',
  'Kopiuj zaproszenie':
    'Copy invitation',
  'E-mail':
    'E-mail',
  'Żeby zaprosić komputer spoza tej sieci, włącz Internet w synchronizacji.':
    'To invite a computer outside this network, turn on the internet in sync.',
  'Otwórz vantrel na drugim urządzeniu — w tej samej sieci albo przez Internet.':
    'Open vantrel on the other device — on the same network or over the internet.',
  'Zaproszenie':
    'Invitation',
  'Połącz przez Internet':
    'Connect over the internet',
  'Prefiks':
    'Prefix',
  'Stan':
    'State',
  'Powiat':
    'County',
  'Nie udało się odczytać historii.':
    'Could not read the history.',
  'Katalog niedostępny. Możesz logować ręcznie.':
    'Directory unavailable. You can log by hand.',
  'Historia':
    'History',
  'wpis operatora':
    'operator\'s entry',
  'Kontekst QSO':
    'QSO context',
  'Korespondent':
    'Other station',
  'Wpisz znak — pojawi się, kto to i na jakich pasmach już była łączność.':
    'Enter a callsign to see who it is and the bands you have worked them on.',
  'już w tej aktywacji: {0}×':
    'already in this activation: {0}×',
  'w tej aktywacji: —':
    'in this activation: —',
  'Już w zawodach: {0}× · {1}':
    'Already in the contest: {0}× · {1}',
  'Nowy w tych zawodach':
    'New in this contest',
  'Ta stacja jest już w logu na {0} w tej grupie emisji: {1}×':
    'This station is already in the log on {0} in this mode group: {1}×',
  'Znana stacja, ale na {0} w tej grupie emisji jeszcze nie. Wszystkich łączności: {1}':
    'A known station, but not yet on {0} in this mode group. Contacts in all: {1}',
  'Historia…':
    'History…',
  'Katalog…':
    'Directory…',
  'Pasma i emisje z tą stacją':
    'Bands and modes with this station',
  'Obraz':
    'Image',
  '{0}: jeszcze nic':
    '{0}: nothing yet',
  '{0}: {1} QSO z {2}, potwierdzone {3}':
    '{0}: {1} QSO with {2}, confirmed {3}',
  'Łączności z tą stacją':
    'Contacts with this station',
  'Jeszcze nie było łączności z tą stacją.':
    'No contacts with this station yet.',
  'Znak łamany — lokalizację wpisz ręcznie, nie z katalogu.':
    'A broken call — enter the location by hand, not from the catalogue.',
  'Data':
    'Date',
  'Pasmo':
    'Band',
  'Em.':
    'Mode',
  'Notatka':
    'Note',
  'Użyj {0}: {1}':
    'Use {0}: {1}',
  'Zmień':
    'Change',
  'Uzupełnij':
    'Fill in',
  'pamięć lokalna':
    'local cache',
  'odczyt katalogu':
    'directory lookup',
  'Niepełna odpowiedź katalogu. Część pól wymaga subskrypcji XML.':
    'Incomplete directory answer. Some fields need an XML subscription.',
  'Znak korespondenta':
    'Other station\'s callsign',
  'Znak':
    'Call',
  'np. SP5ABC':
    'e.g. SP5ABC',
  'RST w.':
    'RST s.',
  'Raport wysłany':
    'Report sent',
  'RST o.':
    'RST r.',
  'Raport odebrany':
    'Report received',
  'Miejscowość':
    'Town',
  'Opcjonalnie':
    'Optional',
  'Nie udało się odczytać historii':
    'Could not read the history',
  'Ostatnie QSO:':
    'Last QSO:',
  'QSO w tym dzienniku':
    'QSOs in this log',
  'Pierwsza łączność z tym znakiem w tym dzienniku':
    'First contact with this call in this log',
  'Historia zmian':
    'Change history',
  'Przenieść do kosza?':
    'Move to the trash?',
  'Zmiana trafi też na inne urządzenia.':
    'The change will reach your other devices too.',
  'Anuluj':
    'Cancel',
  'Tak, przenieś do kosza':
    'Yes, move to the trash',
  'Przenieś do kosza':
    'Move to the trash',
  'Szczegóły QSO':
    'QSO details',
  'Zapisz i wróć':
    'Save and return',
  'Esc · wróć':
    'Esc · return',
  'Mój kraj / podmiot DXCC':
    'My country / DXCC entity',
  'Kraj / podmiot DXCC':
    'Country / DXCC entity',
  'Szukaj, np. Poland / Polska':
    'Search, e.g. Poland',
  'Mój kod DXCC':
    'My DXCC code',
  'Kod DXCC':
    'DXCC code',
  'np. 269':
    'e.g. 269',
  'Ostatnio potwierdzono, że ten komputer miał ten sam dziennik: {0}. Co zapisał po tym czasie, jest wyłącznie na nim i po odłączeniu zniknie z dziennika.':
    'This computer was last confirmed to have the same log on {0}. Anything it saved after that exists only on it and will disappear from the log once it is disconnected.',
  'Nigdy nie potwierdzono wymiany z tym komputerem. Jeśli zapisano na nim jakiekolwiek łączności, odłączenie schowa je w dzienniku.':
    'No exchange with this computer was ever confirmed. If any contacts were saved on it, disconnecting will hide them in the log.',
  'wpis|wpisy|wpisów':
    'entry|entries',
  'Odłączone':
    'Disconnected',
  'To urządzenie':
    'This device',
  'Czeka':
    'Waiting',
  '{0} do przesłania':
    '{0} to send',
  'Aktualne':
    'Up to date',
  'Odbieranie przez Internet':
    'Receiving over the Internet',
  'Odbieranie w sieci lokalnej':
    'Receiving on the local network',
  'Odbieranie wyłączone':
    'Receiving off',
  'Ustawienia sieci':
    'Network settings',
  'Moje urządzenia':
    'My devices',
  'Urządzenia:':
    'Devices:',
  'Ten komputer jest odłączony od dziennika. Zapisana historia pozostaje dostępna. Ponowne dołączenie wymaga nowego profilu.':
    'This computer is disconnected from the log. The saved history remains available. Rejoining needs a new profile.',
  'Automatyczne wysyłanie jest wyłączone. Użyj „Synchronizuj”, aby przesłać i pobrać zmiany.':
    'Automatic sending is off. Use “Synchronise” to send and fetch changes.',
  'Dziennik gotowy do wymiany':
    'Log ready to exchange',
  'Połącz swoje urządzenia':
    'Connect your devices',
  'Otwórz vantrela na drugim komputerze.':
    'Open vantrel on the other computer.',
  'Włącz odbieranie na tym komputerze, aby wymieniać wpisy.':
    'Turn on receiving on this computer to exchange entries.',
  'Synchronizuj urządzenia':
    'Synchronise devices',
  'Połącz w sieci lokalnej':
    'Connect on the local network',
  'Odłączone · synchronizacja wyłączona':
    'Disconnected · sync off',
  'Ostatnia próba połączenia nie powiodła się':
    'The last connection attempt failed',
  ' · ponowimy automatycznie':
    ' · will retry automatically',
  ' · użyj „Synchronizuj”':
    ' · use “Synchronise”',
  'Szczegóły połączenia':
    'Connection details',
  'Przez Internet: znana trasa tego urządzenia.':
    'Over the Internet: this device\'s route is known.',
  'Przez Internet: trasa jeszcze nieznana. Urządzenie poda ją samo przy pierwszej synchronizacji z włączonym Internetem.':
    'Over the Internet: route not known yet. The device will share it on its first sync with the Internet on.',
  'Adres urządzenia':
    'Device address',
  'Przy włączonym wykrywaniu ten adres aktualizuje się sam, gdy urządzenie ogłosi nowy.':
    'With discovery on, this address updates itself when the device announces a new one.',
  'Zapisz adres':
    'Save address',
  'Urządzenie przestanie synchronizować się z tym logiem. Pozostałe repliki dowiedzą się o tym przy najbliższej synchronizacji. Kopia logu, którą to urządzenie już ma, zostaje na nim — odwołanie jej nie usuwa. Nie da się tego cofnąć: powrót wymaga sparowania od nowa, z nowymi kluczami.':
    'The device will stop synchronising with this log. The other replicas learn about it at their next sync. The copy of the log the device already has stays on it — revoking does not delete it. This cannot be undone: coming back requires pairing again, with new keys.',
  'Najpierw połącz się z nim jeszcze raz — wtedy jego łączności trafią tutaj i nic nie przepadnie.':
    'Connect to it once more first — its contacts will then arrive here and nothing will be lost.',
  'Czy odłączyć komputer':
    'Disconnect the computer',
  'Synchronizuj najpierw':
    'Synchronise first',
  'Tak, odłącz':
    'Yes, disconnect',
  'Odłącz urządzenie':
    'Disconnect device',
  'Ukryj z listy':
    'Hide from the list',
  'Odłączone urządzenie zostaje w historii logu; ukrycie tylko usuwa je z tego widoku i można to cofnąć.':
    'A disconnected device stays in the log\'s history; hiding only removes it from this view and can be undone.',
  'To urządzenie czeka na dołączenie do logu.':
    'This device is waiting to join the log.',
  'Ukryte urządzenia (':
    'Hidden devices (',
  'Pokaż ponownie':
    'Show again',
  'Nie dodano jeszcze innych urządzeń':
    'No other devices added yet',
  'Dodaj drugi komputer, aby mieć na nim ten sam dziennik.':
    'Add a second computer to have the same log on it.',
  'Zapisana historia pozostaje dostępna. Ponowne dołączenie wymaga nowego profilu.':
    'The saved history remains available. Rejoining needs a new profile.',
  'Podział plików':
    'File split',
  'Według znaku nadawanego · ADIF':
    'By station callsign · ADIF',
  'Według aktywności i daty UTC · ADIF':
    'By activity and UTC date · ADIF',
  'Według referencji POTA i daty UTC · szablon ADIF':
    'By POTA reference and UTC date · ADIF template',
  'Własne reguły YAML':
    'Own YAML rules',
  'Podpisany pakiet Corbisk':
    'Signed Corbisk package',
  'Znak nadawany do eksportu':
    'Station callsign to export',
  'Wszystkie znaki':
    'All callsigns',
  'Aktywność':
    'Activity',
  'Wszystkie aktywności i wcześniejsze wpisy':
    'All activities and earlier entries',
  'Od · UTC':
    'From · UTC',
  'Do · UTC, bez tej chwili':
    'To · UTC, exclusive',
  'Wpisz datę jako RRRR-MM-DD, z godziną UTC albo bez: 2026-09-01 12:00.':
    'Enter the date as YYYY-MM-DD, with or without a UTC time: 2026-09-01 12:00.',
  'Szablon podziału plików. Nie sprawdza zasad zaliczenia POTA.':
    'A file-split template. It does not check POTA credit rules.',
  'Podpisana koperta JSON':
    'Signed JSON envelope',
  'Definicja YAML':
    'YAML definition',
  'Id przepisu eksportu':
    'Export rule id',
  'Zaufany klucz wydawcy':
    'Trusted publisher key',
  'Profil z podpisanej definicji. Wymagane dane:':
    'Profile from a signed definition. Required data:',
  'bez dodatkowych wymagań':
    'no extra requirements',
  '. Eksport zachowuje również pozostałe pola ADIF; układ tabeli nie ogranicza pliku.':
    '. The export also keeps all other ADIF fields; the table layout does not limit the file.',
  'Sprawdź zawartość paczki':
    'Check the package contents',
  'plików ADIF':
    'ADIF files',
  'Poza paczką:':
    'Left out of the package:',
  'Gotowe do zapisania.':
    'Ready to save.',
  'Popraw wskazane wpisy lub wybierz inny zakres.':
    'Correct the entries shown or choose a different range.',
  'Do poprawienia:':
    'To correct:',
  'Wybierz wersję konfliktowego QSO.':
    'Choose a version of the conflicting QSO.',
  'Uzupełnij {0}':
    'Fill in {0}',
  'Wersja i źródło reguł':
    'Rules version and source',
  'Podpis wydawcy zweryfikowany.':
    'Publisher signature verified.',
  'Lokalnie wybrana definicja reguł.':
    'Rules definition chosen locally.',
  'Podgląd:':
    'Preview:',
  'Zapisz paczkę…':
    'Save package…',
  'Zapisano paczkę w':
    'Package saved in',
  '. Pliki są gotowe do przekazania.':
    '. The files are ready to hand over.',
  'Import ADIF':
    'ADIF import',
  'Import ADIF…':
    'Import ADIF…',
  'Sprawdzanie pliku…':
    'Checking the file…',
  'Zaimportowano':
    'Imported',
  'łączność|łączności|łączności':
    'contact|contacts',
  'Gotowe':
    'Done',
  'Nowe':
    'New',
  'Już w dzienniku':
    'Already in the log',
  'Do sprawdzenia':
    'To check',
  'rekord nie mówi|rekordy nie mówią|rekordów nie mówi':
    'record does not say|records do not say',
  ', czyj to log. Podaj znak, pod którym pracowałeś.':
    ' whose log it is. Enter the callsign you operated under.',
  'Znak stacji dla rekordów bez znaku':
    'Station callsign for records without one',
  'Uwzględnij':
    'Apply',
  'Nie da się odczytać:':
    'Unreadable:',
  'Łączności z wartością dłuższą niż 4 KiB, skróconą do 4096 bajtów: {0}':
    'Contacts with a value longer than 4 KiB, cut to 4,096 bytes: {0}',
  'Rekord':
    'Record',
  'Łączność już zapisaną w dzienniku (ten sam znak, własny znak, pasmo, emisja i chwila rozpoczęcia) pomijamy.':
    'A contact already in the log (same callsign, own callsign, band, mode and start time) is skipped.',
  'Nic nowego do importu':
    'Nothing new to import',
  'Importuj {0}':
    'Import {0}',
  'Plik nie jest zapisany w UTF-8. Programy pod Windows, np. MixW, zapisują go w kodowaniu narodowym — sprawdź, czy litery poniżej wyglądają dobrze.':
    'The file is not saved in UTF-8. Windows programs such as MixW write a national encoding — check that the letters below look right.',
  'Kodowanie pliku':
    'File encoding',
  'Windows-1250 — Europa Środkowa, polski':
    'Windows-1250 — Central Europe, Polish',
  'ISO-8859-2 — Latin-2':
    'ISO-8859-2 — Latin-2',
  'Windows-1252 — Europa Zachodnia':
    'Windows-1252 — Western Europe',
  'Windows-1257 — kraje bałtyckie':
    'Windows-1257 — Baltic',
  'Windows-1251 — cyrylica':
    'Windows-1251 — Cyrillic',
  'Przykłady z pliku':
    'Examples from the file',
  'W rekordach nie ma liter spoza ASCII, więc kodowanie niczego nie zmieni.':
    'The records hold no letters outside ASCII, so the encoding changes nothing.',
  'Podpisywanie łączności':
    'Signing contacts',
  'Sprawdzanie dziennika':
    'Checking the log',
  'Zapisywanie':
    'Saving',
  'Przygotowanie…':
    'Preparing…',
  'Dziennik pomieści jeszcze {0}, a plik ma {1} nowych, więc tego pliku nie da się zaimportować w całości.':
    'The log has room for {0} more, and the file has {1} new ones, so this file cannot be imported in full.',
  'Język interfejsu':
    'Interface language',
  'Nie liczy się: {0}':
    'Does not count: {0}',
  'Profil pracy':
    'Work profile',
  '— bez profilu —':
    '— no profile —',
  'Łączności z pliku dostaną ten profil jako etykietę: filtr „Profile pracy” w Dzienniku pokaże je osobno. Znak, lokator i referencje z pliku zostają bez zmian.':
    'The contacts from the file are tagged with this profile: the “Work profiles” filter in the Log shows them apart. Callsigns, locators and references from the file stay as they are.',
  'Statystyki':
    'Statistics',
  'Liczenie…':
    'Counting…',
  'znaków':
    'callsigns',
  'DXCC · {0} potw.':
    'DXCC · {0} confirmed',
  'kwadratów':
    'squares',
  'lat w eterze':
    'years on the air',
  'QSO w latach':
    'QSOs by year',
  'Brak łączności w filtrze.':
    'No contacts in the filter.',
  'UKF · kwadraty i ODX':
    'VHF · squares and ODX',
  'Pasma i emisje':
    'Bands and modes',
  'Fonia':
    'Phone',
  'Cyfrowe':
    'Digital',
  'Razem':
    'Total',
  'Które podmioty':
    'Which entities',
  'Mam':
    'Worked',
  'Szukaj podmiotu':
    'Search entities',
  'Podmiot lub numer…':
    'Entity or number…',
  'pracowane':
    'worked',
  'Podmiot':
    'Entity',
  'Kwadraty':
    'Squares',
  'Stacje':
    'Stations',
  'Dopasuj do QSO':
    'Fit to QSOs',
  'Świat':
    'World',
  'Powiększ mapę':
    'Zoom in',
  'Pomniejsz mapę':
    'Zoom out',
  'Mapa QSO; przeciągnij, aby przesunąć; kółko, gest lub plus i minus zmieniają skalę':
    'QSO map; drag to pan; the wheel, a gesture or plus and minus change the scale',
  'To okno nie udostępnia grafiki WebGL, więc mapy nie da się narysować. Kwadraty i stacje są dostępne na liście poniżej.':
    'This window offers no WebGL graphics, so the map cannot be drawn. Squares and stations are listed below.',
  'Miejsca na mapie':
    'Places on the map',
  'Kwadrat to pole lokatora 2° × 1° (w Polsce ok. 137 × 111 km), nie pozycja stacji.':
    'A square is a 2° × 1° locator square (about 137 × 111 km in Poland), not the station\'s position.',
  'Punkt to środek zapisanego lokatora: przy 6 znakach ok. 5 × 5 km, przy 4 znakach nawet 90 km od stacji.':
    'A dot is the centre of the logged locator: about 5 × 5 km with 6 characters, up to 90 km from the station with 4.',
  'Lokator z QRZ lub HamQTH to zwykle adres domowy, nie miejsce pracy /P.':
    'A locator from QRZ or HamQTH is usually the home address, not a /P operating spot.',
  'Bursztynowy punkt: bieżąca stacja {0}.':
    'Amber dot: current station {0}.',
  'Podkład: Natural Earth.':
    'Base map: Natural Earth.',
  'Referencje':
    'References',
  'New one':
    'New one',
  'Łączności':
    'Contacts',
  'Przywróć…':
    'Restore…',
  'Rozstrzygnij…':
    'Resolve…',
  'Zapisano ustawienia tabeli.':
    'Table settings saved.',
  'Układ zmieniony na tę sesję. Nie udało się zapisać ustawień przeglądarki.':
    'Layout changed for this session. The browser settings could not be saved.',
  'Usunięta łączność':
    'Deleted contact',
  'Konflikt':
    'Conflict',
  'Zobacz historię':
    'View history',
  'New one: {0}':
    'New one: {0}',
  'karta QSL':
    'QSL card',
  'Plik':
    'File',
  'plik QSL z vantrela':
    'vantrel QSL file',
  'Potwierdzenia QSO {0} {1}: {2}':
    'Confirmations of QSO {0} {1}: {2}',
  'Brak potwierdzenia':
    'Not confirmed',
  'Mapa':
    'Map',
  'Szukaj w logu':
    'Search the log',
  'Znak, notatka, referencja…':
    'Callsign, note, reference…',
  'Bez potwierdzenia':
    'Unconfirmed',
  'Zaznaczone QSO':
    'Selected QSOs',
  'Wyczyść zaznaczenie':
    'Clear selection',
  'Eksport':
    'Export',
  'Zaznaczone':
    'Selected',
  'Wyniki wyszukiwania':
    'Search results',
  'Cały dziennik · ADIF':
    'Whole log · ADIF',
  'Paczka dla programu…':
    'Package for a program…',
  'Ustawienia tabeli':
    'Table settings',
  'Spróbuj ponownie':
    'Try again',
  'Wczytywanie mapy…':
    'Loading the map…',
  'Wczytywanie łączności na mapę…':
    'Loading the contacts onto the map…',
  'Przygotowanie dziennika do przeglądania: {0} z {1} łączności…':
    'Preparing the log for browsing: {0} of {1} contacts…',
  'Wczytywanie łączności…':
    'Loading contacts…',
  'Zaznacz QSO na tej stronie':
    'Select QSOs on this page',
  'Akcja':
    'Action',
  'Zaznacz QSO {0} {1}':
    'Select QSO {0} {1}',
  'Brak wyników':
    'No results',
  'Miejsce na Twoją pierwszą łączność':
    'Room for your first contact',
  'Kosz jest pusty':
    'The trash is empty',
  'Nie ma konfliktów':
    'No conflicts',
  'Zmień wyszukiwanie.':
    'Change the search.',
  'Tutaj pojawią się łączności z tego dziennika.':
    'Contacts from this log will appear here.',
  'Strony łączności':
    'Contact pages',
  'Wczytywanie…':
    'Loading…',
  'Nie odświeżono':
    'Not refreshed',
  'Na stronie':
    'Per page',
  'Pierwsza strona':
    'First page',
  'Poprzednia':
    'Previous',
  'Strona':
    'Page',
  'Strona łączności':
    'Contact page',
  'z':
    'of',
  'Następna':
    'Next',
  'Ostatnia strona':
    'Last page',
  'Widoczność, kolejność, szerokość i przypięcie. Data UTC i znak pozostają widoczne. Eksport ADIF zawiera dane niezależnie od układu tabeli.':
    'Visibility, order, width and pinning. UTC date and callsign always stay visible. The ADIF export holds the data whatever the table layout.',
  'Gotowy układ':
    'Preset layout',
  'Własny':
    'Custom',
  'Operatorski':
    'Operator',
  'Minimalny':
    'Minimal',
  'Szerokość: {0}':
    'Width: {0}',
  'Przypnij':
    'Pin',
  'Przesuń w górę: {0}':
    'Move up: {0}',
  'Przesuń w dół: {0}':
    'Move down: {0}',
  'Gęstość wierszy':
    'Row density',
  'Zwarta':
    'Compact',
  'Standardowa':
    'Standard',
  'Wygodna':
    'Comfortable',
  'Przywróć domyślne':
    'Restore defaults',
  'Zapisz widok':
    'Save view',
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
  'Najpierw zapisz albo wyczyść wpis — zmiana języka by go porzuciła.':
    'Save or clear the entry first — changing the language would drop it.',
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
  '{0} QSO, klucze i ustawienia tego dziennika znikną z tego komputera.':
    '{0} QSOs, the keys and the settings of this log will be gone from this computer.',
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
  'Potwierdzenia od tej stacji':
    'Confirmations from this station',
  'Otwórz w Dzienniku':
    'Open in the log',
  'Jeszcze raz wszystkie potwierdzenia z LoTW — gdy coś mogło umknąć, np. po pobraniu w innym programie. Już oznaczone zostaną, jak są.':
    'Every LoTW confirmation again — when something may have been missed, e.g. after a fetch in another program. Those already marked stay as they are.',
  'Pobierz wszystkie od początku':
    'Fetch all from the beginning',
  'Nieczytelne rekordy z LoTW ({0})':
    'Unreadable records from LoTW ({0})',
  'Tych rekordów z odpowiedzi LoTW nie dało się odczytać jako łączności, więc niczego nie potwierdziły. Prześlij autorowi vantrela ich listę.':
    'These records in LoTW’s answer could not be read as contacts, so they confirmed nothing. Send their list to vantrel’s author.',
  'Wysyłanie do LoTW':
    'Sending to LoTW',
  'Do LoTW łączności wysyła program TQSL od ARRL — podpisuje je Twoim certyfikatem. Nie znaleziono go na tym komputerze: zainstaluj TQSL, załóż w nim certyfikat i lokalizację stacji, albo wskaż program w Ustawieniach → LoTW.':
    'Contacts go to LoTW through ARRL’s TQSL, which signs them with your certificate. It was not found on this computer: install TQSL, set up your certificate and station location in it, or choose the program in Settings → LoTW.',
  'Wszystkie łączności są już wysłane do LoTW.':
    'Every contact has been sent to LoTW.',
  'vantrel przekaże TQSL łączności jeszcze niewysłane — każdy znak z lokalizacją stacji, która go podpisuje. Lokalizacje pochodzą z TQSL; znak bez lokalizacji zostaje na później.':
    'vantrel hands TQSL the contacts not yet sent — each own call with the station location that signs it. The locations come from TQSL; a call without one waits for later.',
  'Lokalizacja w TQSL':
    'TQSL station location',
  '— nie wysyłaj teraz —':
    '— not now —',
  'Wyślij przez TQSL ({0})':
    'Send through TQSL ({0})',
  'TQSL podpisuje i wysyła…':
    'TQSL is signing and sending…',
  'nie wysłano: {0}':
    'not sent: {0}',
  'wysłano {0} — część TQSL pominął jako już będące w LoTW':
    'sent {0} — TQSL skipped some as already in LoTW',
  'wysłano {0}':
    'sent {0}',
  'TQSL: {0}':
    'TQSL: {0}',
  'Nie ma TQSL pod tą ścieżką.':
    'There is no TQSL at that path.',
  'Do wysyłania łączności do LoTW vantrel używa TQSL: {0}':
    'vantrel sends contacts to LoTW with TQSL: {0}',
  'Nie znaleziono TQSL — programu ARRL, który podpisuje i wysyła łączności do LoTW. Zainstaluj go ze strony ARRL albo wskaż, gdzie jest.':
    'TQSL — ARRL’s program that signs and sends contacts to LoTW — was not found. Install it from the ARRL website or choose where it is.',
  'Program TQSL (puste — szukaj samemu)':
    'TQSL program (empty — look for it)',
  'Nie ma jeszcze konta LoTW na tym komputerze.':
    'There is no LoTW account on this computer yet.',
  'Potwierdzenia z LoTW':
    'Confirmations from LoTW',
  'Pyta LoTW o łączności, które potwierdził — wgrane przez obie strony — i oznacza pasujące jako potwierdzone przez LoTW. Para to ten sam znak, pasmo i grupa emisji (CW, fonia, cyfrowe), czas do 30 minut różnicy, tak jak w samym LoTW. Do logu nic nie dopisuje.':
    'Asks LoTW for the contacts it has confirmed — uploaded by both sides — and marks the matching ones as confirmed by LoTW. A pair is the same call, band and group of modes (CW, phone, data), at most 30 minutes apart, as in LoTW itself. Nothing is added to the log.',
  'Pobierze tylko to, co LoTW potwierdził od {0}.':
    'It fetches only what LoTW has confirmed since {0}.',
  'Za pierwszym razem pobierze wszystkie potwierdzenia — przy dużym logu to chwila.':
    'The first time it fetches every confirmation — with a large log that takes a while.',
  'Pobierz potwierdzenia z LoTW':
    'Fetch confirmations from LoTW',
  'Pobieranie z LoTW…':
    'Fetching from LoTW…',
  'Nic nowego w LoTW.':
    'Nothing new in LoTW.',
  'Z LoTW: {0}.':
    'From LoTW: {0}.',
  'Potwierdzenia bez pary w logu ({0})':
    'Confirmations with no contact in the log ({0})',
  'Zwykle różni się pasmo, emisja albo godzina — albo tej łączności nie ma w tym dzienniku. Jeśli to ta łączność, popraw ją i pobierz jeszcze raz, albo oznacz ręcznie: zaznacz ją w Dzienniku → Potwierdzenia → Ręcznie.':
    'Usually the band, mode or time differs — or the contact is not in this log. If it is that contact, correct it and fetch again, or mark it by hand: select it in the log → Confirmations → By hand.',
  'Znak w LoTW różni się od zapisanego w logu tylko dodatkiem, np. /P. W Twoim logu te łączności są już potwierdzone przez LoTW.':
    'The call in LoTW differs from the logged one only by a suffix such as /P. In your log these contacts are now confirmed by LoTW.',
  'potwierdzenie|potwierdzenia|potwierdzeń':
    'confirmation|confirmations',
  'Login to ten, którym logujesz się na stronie LoTW — zwykle Twój znak. Hasło zostaje w systemowym magazynie kluczy; sprawdzi je pierwsze pobranie. Potwierdzenia pobierasz i łączności wysyłasz — przez program TQSL od ARRL — w Dzienniku: Potwierdzenia → LoTW.':
    'The login is the one you sign in to the LoTW website with — usually your callsign. The password stays in the system keychain; the first fetch checks it. Fetch confirmations and send contacts — through ARRL’s TQSL — in the Log: Confirmations → LoTW.',
  'Konta LoTW':
    'LoTW accounts',
  'potwierdzenia do {0}':
    'confirmations up to {0}',
  'Wpisz hasło do LoTW dla {0} i kliknij „Zapisz zmiany”.':
    'Enter the LoTW password for {0} and click “Save changes”.',
  'Zapisano konto LoTW {0}.':
    'Saved the LoTW account {0}.',
  'Login LoTW':
    'LoTW login',
  'Dodaj konto LoTW':
    'Add a LoTW account',
  'Od lokatora bieżącej stacji {0} — łączność nie ma zapisanego własnego.':
    'From the current station’s locator {0} — the contact has none of its own.',
  'ustala vantrel z QRZ':
    'vantrel learns it from QRZ',
  'zweryfikowana':
    'verified',
  'zażądano':
    'requested',
  'nieważna':
    'invalid',
  'ustala vantrel z pliku QSL':
    'vantrel learns it from a QSL file',
  'Potwierdzenia tej łączności':
    'Confirmations of this contact',
  '{0}: potwierdzona':
    '{0}: confirmed',
  'potwierdzona':
    'confirmed',
  'Moja karta QSL':
    'My QSL card',
  'potwierdzona (zweryfikowana)':
    'confirmed (verified)',
  'niepotwierdzona':
    'not confirmed',
  'niepotwierdzona — zażądano':
    'not confirmed — requested',
  'niepotwierdzona — nieważna':
    'not confirmed — invalid',
  'Nie wysłana':
    'Not sent',
  'Do wysłania':
    'To send',
  'Wysłana':
    'Sent',
  'Do wysłania (prosi korespondent)':
    'To send (the other station asks)',
  'Nie wysyłam':
    'Not sending',
  '{0} z pozycją · {1} bez poprawnego lokatora':
    '{0} with a position · {1} without a valid locator',
  'potwierdzone ({0}): {1} z {2}':
    'confirmed ({0}): {1} of {2}',
  'tylko pracowane':
    'worked only',
  'Wybierz kwadrat lub stację, aby zobaczyć łączności.':
    'Choose a square or a station to see its contacts.',
  'Na mapie':
    'On the map',
  '{0} QSO w filtrze':
    '{0} QSOs in the filter',
  'Łączności z {0}':
    'Contacts in {0}',
  'Zamknij łączności z {0}':
    'Close the contacts in {0}',
  'Bez wyróżnienia':
    'No highlight',
  'Potwierdzenia QSO {0}':
    'Confirmations of the QSO on {0}',
  '{0}: {1} QSO, potwierdzone {2}':
    '{0}: {1} QSOs, {2} confirmed',
  'Kolejny dziennik na tym komputerze.':
    'Another log on this computer.',
  'Ma własne urządzenia i synchronizację; Twoje dotychczasowe dzienniki zostają, jak są. Jeśli się rozmyślisz, wróć — ten nowy zniknie.':
    'It has its own devices and synchronisation; your other logs stay as they are. If you change your mind, go back — this new one disappears.',
  '← Wróć do: {0}':
    '← Back to: {0}',
  'Zapisz':
    'Save',
  'Wybierz…':
    'Choose…',
  'Bez płatnej subskrypcji QRZ XML Data odpowiedź jest niepełna — brakuje lokatora, stref CQ/ITU, IOTA i e-maila; imię, QTH i kraj zwykle dochodzą.':
    'Without a paid QRZ XML Data subscription the answer is incomplete — no locator, CQ/ITU zones, IOTA or e-mail; name, QTH and country usually come through.',
  'Konto darmowe. Dla wielu znaków bywa pełniejsze niż QRZ bez płatnej subskrypcji.':
    'Free account. For many callsigns it is more complete than QRZ without a paid subscription.',
  'Uzupełnianie danych':
    'Filling in details',
  'Po wpisaniu znaku korespondenta program pyta połączone usługi o imię, QTH i lokator i uzupełnia':
    'When you enter the other station\'s callsign, the program asks the connected services for the name, QTH and locator and fills in',
  'tylko puste':
    'only empty',
  'pola — tego, co wpisałeś, nigdy nie nadpisze. Odpowiedzi są zapamiętywane, więc ta sama stacja jest pytana raz i jest widoczna także bez internetu.':
    'fields — it never overwrites what you typed. Answers are cached, so each station is asked once and stays visible offline too.',
  'Nie połączono żadnej usługi — znaki nie są nigdzie wysyłane.':
    'No service connected — callsigns are not sent anywhere.',
  'Połączone usługi':
    'Connected services',
  'Połączono jako {0}':
    'Connected as {0}',
  'Pytaj wcześniej: {0}':
    'Ask earlier: {0}',
  'Pytaj wcześniej':
    'Ask earlier',
  'Pytaj później: {0}':
    'Ask later: {0}',
  'Pytaj później':
    'Ask later',
  'Zmień hasło':
    'Change password',
  'Odłączono {0}.':
    'Disconnected {0}.',
  'Usługi są pytane w tej kolejności. Gdy pierwsza nie odpowiada albo nie zna znaku, pyta się następną; brakujące pola, np. lokator, uzupełnia następna.':
    'Services are asked in this order. When the first does not answer or does not know the callsign, the next is asked; fields it left out, such as the locator, come from the next.',
  'Połączono z {0}.':
    'Connected to {0}.',
  'Nie udało się połączyć z {0}: {1}':
    'Could not connect to {0}: {1}',
  'Nowe hasło do {0}':
    'New password for {0}',
  'Dodaj kolejną usługę':
    'Add another service',
  'Połącz usługę':
    'Connect a service',
  'Usługa':
    'Service',
  'Nazwa użytkownika':
    'User name',
  'Hasło':
    'Password',
  'Łączenie…':
    'Connecting…',
  'Zapisz hasło':
    'Save password',
  'Zapisz zmiany':
    'Save changes',
  'Połącz':
    'Connect',
  'Usługi internetowe':
    'Online services',
  'Programy cyfrowe':
    'Digital mode programs',
  'Sieć i urządzenia':
    'Network and devices',
  'Aplikacja':
    'Application',
  'Spis ustawień':
    'Settings index',
  'Zastąpione':
    'Replaced',
  'Pod adresem tego urządzenia odpowiada teraz „{0}” — zwykle to ten sam komputer z vantrelem zainstalowanym od nowa. Tej pozycji nie da się już zsynchronizować i nie jest liczona w statusie.':
    'This device\'s address now answers as “{0}” — usually the same computer with vantrel installed again. This entry can no longer be synchronised and is not counted in the status.',
  'Odłącz starą pozycję':
    'Disconnect the old entry',
  'Stara pozycja — odłącz ją w Urządzeniach':
    'Old entry — disconnect it under Devices',
  'dziś {0}':
    'today {0}',
  'wczoraj':
    'yesterday',
  '{0} dni temu':
    '{0} days ago',
  'Jeszcze nie zsynchronizowane':
    'Not synchronised yet',
  'Ostatnia synchronizacja: {0}':
    'Last synchronised: {0}',
  'nie odpowiada':
    'not answering',
  'Usuń na zawsze':
    'Delete for good',
  'Usunąć na zawsze? Łączność zniknie z kosza na wszystkich urządzeniach i nie da się jej przywrócić.':
    'Delete for good? The contact disappears from the trash on all devices and cannot be restored.',
  'Tak, usuń na zawsze':
    'Yes, delete for good',
  'Usunięto na zawsze, także z pozostałych urządzeń.':
    'Deleted for good, on the other devices too.',
  'Usunięto na zawsze: {0}. Zniknie też z pozostałych urządzeń.':
    'Deleted for good: {0}. It will disappear from the other devices too.',
  'Usunąć na zawsze wszystko z kosza ({0})? Nie da się tego cofnąć.':
    'Delete everything in the trash for good ({0})? This cannot be undone.',
  'Tak, opróżnij kosz':
    'Yes, empty the trash',
  'Opróżnij kosz…':
    'Empty the trash…',
  'Tego ekranu nie udało się wyświetlić':
    'This screen could not be shown',
  'Dziennik i łączności są bezpieczne — to błąd wyświetlania. Jeśli pojawił się po zmianie widoku tabeli, przywróć widok domyślny.':
    'Your log and contacts are safe — this is a display error. If it appeared after changing the table view, restore the default view.',
  'Przywróć domyślny widok tabeli':
    'Restore the default table view',
  'Zamknij okno':
    'Close window',
  'Łączy ten komputer z Twoimi pozostałymi urządzeniami. W terenie wyłącz to, czego nie potrzebujesz — oszczędzisz baterię, a komputer nie będzie widoczny w sieci.':
    'Connects this computer with your other devices. In the field, turn off what you do not need — you save battery and the computer is not visible on the network.',
  'Sieć lokalna':
    'Local network',
  'Wi-Fi lub kabel — w domu albo z drugim komputerem obok.':
    'Wi-Fi or cable — at home or with the other computer nearby.',
  'Z dowolnego miejsca. Połączenie jest szyfrowane.':
    'From anywhere. The connection is encrypted.',
  'Synchronizuj automatycznie':
    'Synchronise automatically',
  'Zmiany same trafiają na pozostałe urządzenia. Wyłączone — tylko przyciskiem Synchronizuj.':
    'Changes reach your other devices by themselves. When off — only with the Synchronise button.',
  'Sieć wyłączona. Ten komputer nie łączy się z innymi; dziennik działa normalnie.':
    'Network off. This computer does not connect to others; the log works as usual.',
  'Zaawansowane':
    'Advanced',
  'Ponów nieudane połączenie po':
    'Retry a failed connection after',
  '1 minucie':
    '1 minute',
  '5 minutach':
    '5 minutes',
  '15 minutach':
    '15 minutes',
  '1 godzinie':
    '1 hour',
  'Serwer pośredniczący:':
    'Relay server:',
  '. Aby go zmienić, wyłącz Internet.':
    '. To change it, turn off the Internet.',
  'Serwer pośredniczący':
    'Relay server',
  'Adres przekaźnika':
    'Relay address',
  'Przywróć domyślny':
    'Restore default',
  'Teraz:':
    'Now:',
  '. Przenosi zaszyfrowane dane, ale widzi adresy IP.':
    '. It carries encrypted data but sees IP addresses.',
  'nie nasłuchuje':
    'not listening',
  '(ostatnie ogłoszenie {0})':
    '(last announcement {0})',
  'włączone':
    'on',
  'Skopiowano adres':
    'Address copied',
  'Kopiuj adres tego komputera':
    'Copy this computer\'s address',
  'Odrzucone połączenie':
    'Rejected connection',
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
  'Nazwa tego komputera':
    'This computer\'s name',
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
  'Sprawdzam kod i łączę z drugim urządzeniem…':
    'Checking the code and connecting to the other device…',
  'Kod poprawny. Zatwierdź dodanie tego urządzenia na komputerze z dziennikiem.':
    'Code accepted. Approve adding this device on the computer that has the log.',
  'Nie udało się wyszukać urządzeń. Sprawdź połączenie z siecią i zaporę.':
    'Could not search for devices. Check the network connection and the firewall.',
  'Dodaj urządzenie':
    'Add device',
  'Dodawanie urządzeń rozpocznij na komputerze, na którym utworzono dziennik.':
    'Start adding devices on the computer where the log was created.',
  'podało poprawny kod i prosi o dostęp do dziennika.':
    'entered the correct code and asks for access to the log.',
  'Dodanie da mu dostęp do dziennika i możliwość edycji wpisów.':
    'Adding it gives it access to the log and lets it edit entries.',
  'Odrzuć':
    'Reject',
  'Dodaj to urządzenie':
    'Add this device',
  'Kod wygasł. Pokaż nowy, aby dokończyć parowanie.':
    'The code has expired. Show a new one to finish pairing.',
  'Wykorzystano limit prób. Pokaż nowy kod.':
    'Too many attempts. Show a new code.',
  'Pokaż nowy kod':
    'Show a new code',
  'Anuluj parowanie':
    'Cancel pairing',
  'Na drugim urządzeniu wybierz':
    'On the other device choose',
  'i wpisz ten kod:':
    'and enter this code:',
  'Etapy parowania':
    'Pairing steps',
  'Wpisz kod':
    'Enter the code',
  'Zatwierdź tutaj':
    'Approve here',
  'Kod parowania':
    'Pairing code',
  'Pokaż kod QR':
    'Show QR code',
  'Kod parowania w formie QR':
    'Pairing code as a QR code',
  'Ten sam kod, gotowy do zeskanowania.':
    'The same code, ready to scan.',
  'Kod wygasł.':
    'The code has expired.',
  'Pokaż kod parowania':
    'Show pairing code',
  'Dołącz do dziennika':
    'Join a log',
  'To urządzenie:':
    'This device:',
  'Na komputerze z dziennikiem otwórz Urządzenia i wybierz':
    'On the computer with the log, open Devices and choose',
  'Urządzenia w tej samej sieci pojawią się poniżej.':
    'Devices on the same network will appear below.',
  'Szukam urządzeń…':
    'Looking for devices…',
  'Nie znaleziono urządzeń. Sprawdź, czy kod jest widoczny na drugim komputerze i czy oba są w tej samej sieci.':
    'No devices found. Check that the code is showing on the other computer and that both are on the same network.',
  'Komputer z dziennikiem':
    'Computer with the log',
  'Wybierz urządzenie':
    'Choose a device',
  'Kod z drugiego urządzenia':
    'Code from the other device',
  'Połącz urządzenia':
    'Connect devices',
  'Liczniki aktywacji':
    'Activation counters',
  'Łączności z tej referencji dziś (UTC)':
    'Contacts from this reference today (UTC)',
  'QSO dziś':
    'QSOs today',
  'Zawody':
    'Contest',
  'Nowe w dzienniku':
    'New in the log',
  'Ta łączność':
    'This contact',
  'Następny nr':
    'Next no.',
  'Tempo 10 min':
    'Rate 10 min',
  'Tempo 60 min':
    'Rate 60 min',
  'aktywacja':
    'activation',
  '1 referencja park to park':
    '1 park-to-park reference',
  '{0} referencje park to park':
    '{0} park-to-park references',
  'Program liczy tylko łączności potwierdzone — kartą QSL, przez LoTW, eQSL, QRZ albo plikiem QSL.':
    'The program counts only confirmed contacts — by QSL card, LoTW, eQSL, QRZ or a QSL file.',
  'program|programy|programów':
    'program|programs',
  'Brak zapisanego potwierdzenia':
    'No confirmation recorded',
  'Brak lub nieprawidłowy kod DXCC':
    'Missing or invalid DXCC code',
  'Powtórzony podmiot / klucz punktacji':
    'Repeated entity / scoring key',
  'Poza zakresem programu':
    'Outside the program\'s scope',
  'Nierozstrzygnięty konflikt':
    'Unresolved conflict',
  'Brak danych do punktacji':
    'No data for scoring',
  'Brak referencji wymaganej przez program':
    'Missing a reference the program requires',
  'Usunięte QSO':
    'Deleted QSO',
  'Plik jest za duży. Maksymalny rozmiar to 64 KiB.':
    'The file is too large. The maximum size is 64 KiB.',
  'Nie udało się odczytać pliku.':
    'Could not read the file.',
  'Program dodany do tego logbooka. Włącz go, aby pokazać jego pola w Dzienniku.':
    'Program added to this logbook. Turn it on to show its fields in the Log.',
  'Program włączony. Jego pola są dostępne w Dzienniku.':
    'Program on. Its fields are available in the Log.',
  'Program wyłączony. Zapisane referencje i rozpoczęty szkic pozostają.':
    'Program off. Saved references and the started draft remain.',
  'Usunięto program i zapisany wynik. Łączności oraz ich referencje pozostały.':
    'The program and its saved result were removed. Contacts and their references remain.',
  'Dyplomy i programy, które śledzisz, z wynikiem liczonym z Dziennika.':
    'Awards and programs you follow, scored from the Log.',
  'Biblioteka programów':
    'Program library',
  'Biblioteka':
    'Library',
  'Dodaj program':
    'Add program',
  '+ Dodaj':
    '+ Add',
  'Szukaj programu':
    'Search programs',
  'Szukaj…':
    'Search…',
  'Filtr programów':
    'Program filter',
  'Wszystkie':
    'All',
  'Włączone w Dzienniku':
    'On in the Log',
  'Wymagają uwagi':
    'Need attention',
  'Brak podpisu':
    'Unsigned',
  'Przeliczanie…':
    'Recalculating…',
  'Nie obliczono':
    'Not calculated',
  'Wynik niepełny':
    'Incomplete result',
  '✓ Próg osiągnięty':
    '✓ Threshold reached',
  'Dyplom':
    'Award',
  'Postęp: {0}':
    'Progress: {0}',
  'Pola programu w Dzienniku':
    'Program fields in the Log',
  'Włącz program {0}':
    'Turn on program {0}',
  'Brak pasujących programów':
    'No matching programs',
  'Dodaj pierwszy program':
    'Add your first program',
  'Zmień wyszukiwanie lub filtr.':
    'Change the search or filter.',
  'Wskaż podpisany plik YAML lub JSON autora programu.':
    'Choose the program author\'s signed YAML or JSON file.',
  'Szczegóły programu':
    'Program details',
  '· wersja':
    '· version',
  'cały dziennik':
    'whole log',
  'przeliczanie…':
    'recalculating…',
  'Przeliczono:':
    'Calculated:',
  'jeszcze nie przeliczono':
    'not calculated yet',
  'Wgraj katalog ponownie':
    'Load the directory again',
  'Wgraj katalog':
    'Load directory',
  'Wgrywanie katalogu…':
    'Loading catalog…',
  'Wgraj nową wersję programu':
    'Load a new program version',
  'Usuń program':
    'Remove program',
  'W Dzienniku':
    'In the Log',
  'Usunąć program i wynik?':
    'Remove the program and its result?',
  'Łączności oraz referencje zostaną zachowane.':
    'Contacts and references will be kept.',
  'Zachowaj program':
    'Keep program',
  'Usuń program i wynik':
    'Remove program and result',
  'Wynik':
    'Result',
  'Pola i katalog':
    'Fields and directory',
  'Zasady i autor':
    'Rules and author',
  'Nie udało się przeliczyć —':
    'Could not recalculate —',
  'Bez katalogu widać wynik, ale nie to, czego jeszcze brakuje. Wgraj go ikoną katalogu w prawym górnym rogu.':
    'Without the directory you see the result but not what is still missing. Load it with the directory icon in the top right corner.',
  'Przeliczanie wyniku…':
    'Calculating the result…',
  'Wynik pojawi się po przeliczeniu.':
    'The result appears once it is calculated.',
  'Log lub definicja zmieniły się od przeliczenia.':
    'The log or the definition changed since the calculation.',
  'Pola w Dzienniku':
    'Fields in the Log',
  'Przy łączności':
    'With the contact',
  'korespondenta':
    'other station\'s',
  'W ustawieniach stacji':
    'In the station settings',
  'Moja referencja':
    'My reference',
  'Wymiana zawodów':
    'Contest exchange',
  'Odebrana wymiana':
    'Received exchange',
  'Program liczy się ze wspólnych danych łączności i nie dodaje własnych pól.':
    'The program scores from the common contact data and adds no fields of its own.',
  'Kilka kodów w jednym polu oddziel przecinkami.':
    'Separate several codes in one field with commas.',
  'Pola pojawią się w Dzienniku po włączeniu programu na liście.':
    'The fields appear in the Log once the program is turned on in the list.',
  'Przejdź do eksportu':
    'Go to export',
  'Bez dodatkowych wymagań':
    'No extra requirements',
  'Brak osobnego profilu — ogólny eksport ADIF zawiera wszystkie dane łączności.':
    'No separate profile — the general ADIF export holds all contact data.',
  'Co się liczy':
    'What counts',
  'Rola':
    'Role',
  'Próg':
    'Threshold',
  'Próg aktywacji':
    'Activation threshold',
  '{0} QSO jednego dnia (UTC)':
    '{0} QSOs in one day (UTC)',
  'punktów':
    'points',
  'Emisje':
    'Modes',
  'Okres':
    'Period',
  'Potwierdzenie':
    'Confirmation',
  'Wymagane':
    'Required',
  'Niewymagane':
    'Not required',
  'Autor definicji':
    'Definition author',
  'Uwagi autora':
    'Author\'s notes',
  'Dodaj program z pliku':
    'Add a program from a file',
  'Plik programu (.yaml lub .json)':
    'Program file (.yaml or .json)',
  'Wybrano:':
    'Chosen:',
  'Sprawdź program':
    'Check program',
  'Dodaj do logbooka':
    'Add to logbook',
  'Łowca':
    'Hunter',
  'Aktywator':
    'Activator',
  'Uczestnik':
    'Participant',
  'Bez ograniczeń':
    'No limits',
  'Definicja bez podpisu — pola można włączyć dopiero po wgraniu podpisanej wersji autora.':
    'Unsigned definition — its fields can be turned on only after loading the author\'s signed version.',
  'Podpis':
    'Signature',
  '✓ Poprawny':
    '✓ Valid',
  'Identyfikator':
    'Identifier',
  'Klucz autora':
    'Author\'s key',
  'Podpis potwierdza autora i nienaruszoną treść — nie jest zaliczeniem dyplomu.':
    'The signature confirms the author and untouched content — it is not an award credit.',
  'Postęp programu':
    'Program progress',
  'Próg osiągnięty':
    'Threshold reached',
  'Do progu brakuje: {0}.':
    'Missing to the threshold: {0}.',
  'Wynik niepełny: rozstrzygnij konflikty w dzienniku.':
    'Incomplete result: resolve the conflicts in the log.',
  'Według pasm':
    'By band',
  'Wyniki według pasm':
    'Scores by band',
  'Postęp na {0}':
    'Progress on {0}',
  'Szczegóły wyniku':
    'Result details',
  'Poza wynikiem':
    'Outside the result',
  'Podmiot / klucz':
    'Entity / key',
  'Pasmo / emisja':
    'Band / mode',
  'Lokalne obliczenie, nie decyzja organizatora o przyznaniu dyplomu.':
    'A local calculation, not the organiser\'s decision to grant the award.',
  'Pokaż więcej ·':
    'Show more ·',
  'Zdobyte':
    'Worked',
  '%) · brakuje':
    '%) · missing',
  'Kompletność katalogu':
    'Directory completion',
  'Katalog:':
    'Directory:',
  'Zalogowane, ale nieobecne w katalogu:':
    'Logged but not in the directory:',
  '. To zwykle literówka albo kod z innego programu — nie liczy się do kompletności.':
    '. Usually a typo or a code from another program — it does not count toward completeness.',
  'Zaliczone, lecz wycofane z listy:':
    'Worked, but withdrawn from the list:',
  '. Łączności są prawdziwe, ale tych kodów nie da się już zaliczyć, więc nie wchodzą do kompletu.':
    '. The contacts are real, but these codes can no longer be credited, so they do not count toward the full set.',
  'Szukaj w katalogu':
    'Search the directory',
  'kod lub nazwa':
    'code or name',
  'Brakuje':
    'Missing',
  'Nic nie brakuje wśród pasujących.':
    'Nothing missing among the matches.',
  'Nic nie brakuje.':
    'Nothing missing.',
  'Nic zdobytego wśród pasujących.':
    'Nothing worked among the matches.',
  'Jeszcze nic.':
    'Nothing yet.',
  'Według grup (':
    'By group (',
  'Plik katalogu jest za duży. Maksymalny rozmiar to 16 MiB.':
    'The directory file is too large. The maximum size is 16 MiB.',
  'Nie udało się odczytać pliku katalogu.':
    'Could not read the directory file.',
  'Wgrano „{0}”: {1}.':
    'Loaded “{0}”: {1}.',
  'pozycja|pozycje|pozycji':
    'entry|entries',
  'Wgrywanie…':
    'Loading…',
  'Plik katalogu (.yaml lub .json)':
    'Directory file (.yaml or .json)',
  'Katalog referencji':
    'Reference directory',
  'Katalog':
    'Directory',
  'Pozycje':
    'Entries',
  '· wycofane:':
    '· withdrawn:',
  'Źródło':
    'Source',
  'Nie wgrano katalogu — bez niego nie widać, czego brakuje. Wgrasz go ikoną katalogu w prawym górnym rogu.':
    'No directory loaded — without it you cannot see what is missing. Load it with the directory icon in the top right corner.',
  'Połączone dzienniki QRZ':
    'Connected QRZ logbooks',
  'Połączony':
    'Connected',
  'Zmień klucz':
    'Change key',
  'Odłącz':
    'Disconnect',
  'Połączono dziennik QRZ {0}.':
    'QRZ logbook {0} connected.',
  'Znak dziennika QRZ':
    'QRZ logbook callsign',
  'Klucz Logbook API':
    'Logbook API key',
  'Zapisz nowy klucz':
    'Save new key',
  'Łączenie z QRZ…':
    'Connecting to QRZ…',
  'Edycja łączności':
    'Edit contact',
  'QTH':
    'QTH',
  'Data i czas UTC':
    'UTC date and time',
  'Data i czas UTC, np. 2026-09-17 21:01:00':
    'UTC date and time, e.g. 2026-09-17 21:01:00',
  'Emisja':
    'Mode',
  'Częstotliwość [MHz]':
    'Frequency [MHz]',
  'Częstotliwość':
    'Frequency',
  'Podemisja':
    'Submode',
  'np. FT4':
    'e.g. FT4',
  'Łączność':
    'Contact',
  'Potwierdzenia':
    'Confirmations',
  'Więcej pól':
    'More fields',
  'Moja stacja':
    'My station',
  'Mój znak':
    'My callsign',
  'Operator':
    'Operator',
  'Mój lokator':
    'My locator',
  'Moc [W]':
    'Power [W]',
  'Moje imię':
    'My name',
  'Pola bez edycji (':
    'Fields not editable here (',
  'Zostaną zapisane bez zmian.':
    'They will be saved unchanged.',
  'Odrzucić zmiany?':
    'Discard changes?',
  'Wróć do wpisu':
    'Back to the entry',
  'Odrzuć zmiany':
    'Discard changes',
  'Brak zmian':
    'No changes',
  'Zapisywanie…':
    'Saving…',
  'Przeciągnij, aby zmienić kolejność':
    'Drag to change the order',
  'Wpisz częstotliwość w MHz, np. 14.250.':
    'Enter the frequency in MHz, e.g. 14.250.',
  'Wpisz datę jako 2026-09-11 i czas jako 14:09:58.':
    'Enter the date as 2026-09-11 and the time as 14:09:58.',
  'Dodawanie łączności':
    'Adding a contact',
  'Aktywacja':
    'Activation',
  '{0} QSO dziś':
    '{0} QSOs today',
  'Profile pracy':
    'Work profiles',
  'bez profilu':
    'no profile',
  'Edytuj ustawienia {0}':
    'Edit setup {0}',
  'Edytuj ustawienia':
    'Edit setup',
  'Usuń profil…':
    'Delete profile…',
  '＋ Dodaj':
    '＋ Add',
  'Usunąć „':
    'Delete “',
  'Zniknie ze wszystkich sparowanych urządzeń. Zapisane łączności zostaną bez zmian.':
    'It will disappear from all paired devices. Saved contacts stay unchanged.',
  'Usuń wszędzie':
    'Delete everywhere',
  'Zachowaj':
    'Keep',
  'Przełączyć na':
    'Switch to',
  'Przygotuj ustawienia':
    'Prepare a setup',
  'Przygotuj stację lub aktywację':
    'Prepare a station or activation',
  'Ustawienia stacji':
    'Station setup',
  'Nazwa profilu':
    'Profile name',
  'np. Dom, Klub, Park nad rzeką':
    'e.g. Home, Club, Riverside park',
  'Znak kafelka':
    'Tile callsign',
  'np. SP1ABC/P':
    'e.g. SP1ABC/P',
  'Imię operatora przy radiu':
    'Name of the operator at the radio',
  'Lokator stacji':
    'Station locator',
  'Mój grid':
    'My grid',
  'QTH stacji':
    'Station QTH',
  'Moja miejscowość':
    'My town',
  'QTH — miejscowość stacji':
    'QTH — the station\'s town',
  'Warszawa':
    'Warsaw',
  'Transceivery':
    'Transceivers',
  'Mój sprzęt':
    'My rig',
  'Oddziel przecinkiem lub średnikiem. Pierwszy jest domyślny.':
    'Separate with a comma or semicolon. The first is the default.',
  'Anteny':
    'Antennas',
  'Moja antena':
    'My antenna',
  'Cobweb, Doublet, Moxon 10m':
    'Cobweb, Doublet, Moxon 10m',
  'Oddziel przecinkiem lub średnikiem. Pierwsza jest domyślna.':
    'Separate with a comma or semicolon. The first is the default.',
  'Bez zawodów':
    'No contest',
  '· zapisane ustawienia':
    '· saved setup',
  'Lista z aktywnych, podpisanych definicji programów.':
    'The list comes from active, signed program definitions.',
  'Następny numer':
    'Next number',
  'Zapisz profil':
    'Save profile',
  'Ustawienia radia':
    'Radio settings',
  'Czas łączności':
    'Contact time',
  'Kliknij, aby wpisać datę i godzinę wcześniejszej łączności':
    'Click to enter the date and time of an earlier contact',
  'Czas UTC':
    'UTC time',
  'Wpisana godzina dotyczy tej jednej łączności. Po zapisie zegar wraca do bieżącego czasu.':
    'The time entered applies to this one contact. After saving, the clock returns to the current time.',
  'Teraz':
    'Now',
  'Pasmo i częstotliwość':
    'Band and frequency',
  'QRG — częstotliwość pracy':
    'QRG — operating frequency',
  'QRG · pasmo':
    'QRG · band',
  'Częstotliwość w MHz':
    'Frequency in MHz',
  'MHz':
    'MHz',
  'Moc':
    'Power',
  'Transceiver':
    'Transceiver',
  'Antena':
    'Antenna',
  '· nr':
    '· no.',
  'Wpis':
    'Entry',
  'Znak łowcy':
    'Hunter callsign',
  'Mniej pól':
    'Fewer fields',
  'Mniej':
    'Less',
  'Wyczyścić? Kliknij jeszcze raz':
    'Clear? Click again',
  'Wyczyść':
    'Clear',
  'Zapisz QSO':
    'Save QSO',
  'Niezapisana łączność: {0}':
    'Unsaved contact: {0}',
  'Przywróć łączność z {0}':
    'Restore the contact with {0}',
  '{0} MHz nie leży w żadnym paśmie — popraw częstotliwość albo wybierz pasmo.':
    '{0} MHz lies in no band — correct the frequency or choose a band.',
  'Uzupełnij podświetlone pola: pasmo i emisja.':
    'Fill in the highlighted fields: band and mode.',
  'Uzupełnij podświetlone pole: pasmo.':
    'Fill in the highlighted field: band.',
  'Uzupełnij podświetlone pole: emisja.':
    'Fill in the highlighted field: mode.',
  'Dodaj profil pracy, żeby zacząć logować.':
    'Add a work profile to start logging.',
  'Ostatnie łączności':
    'Recent contacts',
  'Ostatnie QSO':
    'Recent QSOs',
  'Dziennik →':
    'Log →',
  'Jeszcze nic w dzienniku.':
    'Nothing in the log yet.',
  'Nie udało się odczytać':
    'Could not read',
  'W koszu':
    'In the trash',
  'Urządzenia zmieniły ten wpis niezależnie. Wybierz wersję do zachowania — żadna nie zostanie wybrana automatycznie.':
    'Devices changed this entry independently. Choose the version to keep — none is chosen automatically.',
  'Wpis jest w koszu. Przywróć ostatnią wersję albo wybierz starszą z historii.':
    'The entry is in the trash. Restore the latest version or choose an older one from the history.',
  'Wczytywanie historii…':
    'Loading the history…',
  'urządzenie':
    'device',
  'Przywróć tę wersję':
    'Restore this version',
  'Użyj tej wersji':
    'Use this version',
  'Identyfikator wpisu':
    'Entry identifier',
  'Pozostawić wpis w koszu?':
    'Leave the entry in the trash?',
  'Przenieść do kosza? Zmiana trafi też na inne urządzenia.':
    'Move to the trash? The change will reach your other devices too.',
  'Tak, pozostaw w koszu':
    'Yes, leave it in the trash',
  'Rozwiąż: pozostaw w koszu':
    'Resolve: leave in the trash',
  '✓ Zapisano zmiany':
    '✓ Changes saved',
  'Edytuj wpis':
    'Edit entry',
  'Brak zapisanych potwierdzeń':
    'No confirmations recorded',
  'Wersje mają tę samą treść.':
    'The versions have the same content.',
  'Wybierz tę wersję':
    'Choose this version',
  'Usunięto wpis':
    'Entry deleted',
  'Jedyny klucz, którego nie da się wytworzyć ponownie. Bez niego dziennik działa dalej na wszystkich komputerach, ale nikt już nie doda kolejnego ani nie odłączy skradzionego. Pakiet':
    'The one key that cannot be made again. Without it the log keeps working on all computers, but nobody can add another one or disconnect a stolen one. The kit',
  'nie zawiera łączności':
    'does not contain contacts',
  '— te chroni drugi komputer albo eksport ADIF.':
    '— those are protected by a second computer or an ADIF export.',
  'Hasło · co najmniej 12 znaków':
    'Passphrase · at least 12 characters',
  'Powtórz hasło':
    'Repeat passphrase',
  'Hasła się różnią.':
    'The passphrases differ.',
  'Zapomnianego hasła nie da się obejść. Plik trzymaj poza tym komputerem, osobno od hasła.':
    'A forgotten passphrase cannot be bypassed. Keep the file off this computer, separate from the passphrase.',
  'Zapisz pakiet…':
    'Save kit…',
  'Zapisano':
    'Saved',
  '. Odcisk dziennika:':
    '. Log fingerprint:',
  'Ten komputer':
    'This computer',
  'Wybierz inny plik…':
    'Choose another file…',
  'Wybierz plik pakietu…':
    'Choose the kit file…',
  'Pakiet kolekcji o odcisku':
    'Kit for the collection with fingerprint',
  ', zapisany':
    ', saved',
  'Hasło do pakietu':
    'Kit passphrase',
  'Ten komputer dostanie':
    'This computer will get',
  'własne, nowe klucze':
    'its own new keys',
  ', uprawnione odzyskanym kluczem dziennika. Łączności nie ma w pakiecie — przyjdą z innego komputera przy synchronizacji albo z importu ADIF.':
    ', authorised by the recovered log key. The contacts are not in the kit — they will come from another computer when syncing, or from an ADIF import.',
  'Odzyskaj dziennik':
    'Recover log',
  'Moja referencja {0}':
    'My {0} reference',
  'Kod lub kody oddzielone przecinkami':
    'Code or codes separated by commas',
  'Np. {0} · kilka kodów oddziel przecinkami':
    'E.g. {0} · separate several codes with commas',
  '{0}: park to park':
    '{0}: park to park',
  '{0}: pierwsza łączność z tą referencją':
    '{0}: first contact with this reference',
  '{0}: {1}. łączność z tą referencją':
    '{0}: contact no. {1} with this reference',
  'Referencja zachowana w tym wpisie; program nieaktywny.':
    'Reference kept in this entry; the program is inactive.',
  'Nietypowy kod {0} · wzór {1}':
    'Unusual code {0} · pattern {1}',
  'Stacja':
    'Station',
  'Dom':
    'Home',
  'Klub':
    'Club',
  'Park':
    'Park',
  'Szczyt':
    'Summit',
  'Wyspa':
    'Island',
  'Przenośna':
    'Portable',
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
  'Nie można użyć kluczy urządzenia. Sprawdź systemowy magazyn sekretów. {0}':
    'The device keys cannot be used. Check the system keychain. {0}',
  'Dziennik nie pomieści tylu łączności.':
    'The log cannot hold that many contacts.',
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
  'Pozostałe pola z pliku':
    'Other fields from the file',
  'Kontynent':
    'Continent',
  'Jego sprzęt':
    'Their rig',
  'Numer wysłany':
    'Serial sent',
  'Numer odebrany':
    'Serial received',
  'Wymiana wysłana':
    'Exchange sent',
  'Wymiana odebrana':
    'Exchange received',
  'Satelita':
    'Satellite',
  'Propagacja':
    'Propagation',
  'Mój kraj':
    'My country',
  'Mój DXCC':
    'My DXCC',
  'Moje IOTA':
    'My IOTA',
  'Notatka z pliku':
    'Notes from the file',
  'Koniec UTC':
    'End UTC',
  'Przeniesiono do kosza':
    'Moved to the trash',
  'Utworzono wpis':
    'Entry created',
  'Przywrócono z kosza':
    'Restored from the trash',
  'Zapisano bez zmian treści':
    'Saved without content changes',
  '{0} QSO · ostatnie {1}':
    '{0} QSOs · last {1}',
  'Wszystkie łączności z {0}':
    'All contacts with {0}',
  '{0} QSO':
    '{0} QSOs',
  'ponad rok temu':
    'over a year ago',
  'QTH nieznane':
    'QTH unknown',
  'niepełna odpowiedź katalogu':
    'partial directory answer',
  'Szczegóły QSO {0}':
    'QSO details {0}',
  'Szczegóły QSO · {0} · {1}':
    'QSO details · {0} · {1}',
  'Dziennik: {0}':
    'Log: {0}',
  'Zapisano {0} QSO do {1}.':
    'Saved {0} QSOs to {1}.',
  'Moja {0}: {1}':
    'My {0}: {1}',
  'potwierdzone':
    'confirmed',
  'moja wysłana, czeka':
    'mine sent, awaiting theirs',
  'brak':
    'none',
  '{0}–{1} z {2}':
    '{0}–{1} of {2}',
  'Przypnij: {0}':
    'Pin: {0}',
  'Wymagane: {0}':
    'Required: {0}',
  'od {0}{1}':
    'from {0}{1}',
  'do {0}{1}':
    'until {0}{1}',
  ' i {0} innych':
    ' and {0} more',
  'W Dzienniku: {0}':
    'In the Log: {0}',
  'Adres {0}':
    'Address of {0}',
  'Odległość i azymut od {0}':
    'Distance and bearing from {0}',
  '{0} km · {1}°':
    '{0} km · {1}°',
  '{0}: {1} QSO, stacje: {2}':
    '{0}: {1} QSOs, stations: {2}',
  'Nie narysowano stacji: {0}.':
    'Stations not drawn: {0}.',
  'Zmieniono: {0}':
    'Changed: {0}',
  '{0} i jeszcze {1}':
    '{0} and {1} more',
  'Zmiany: {0}':
    'Changes: {0}',
  'Data · UTC':
    'Date · UTC',
  'Es — sporadyczna E':
    'Es — sporadic E',
  'Zorza (Aurora)':
    'Aurora',
  'EME — odbicie od Księżyca':
    'EME — moonbounce',
  'TEP — transekwatorialna':
    'TEP — trans-equatorial',
  'Rozproszenie na samolotach':
    'Aircraft scatter',
  'Rozproszenie deszczowe':
    'Rain scatter',
  'Rozproszenie wsteczne':
    'Backscatter',
  'Przemiennik':
    'Repeater',
  'Bezpośrednio (LOS)':
    'Line of sight (LOS)',
  'Tryb satelity':
    'Satellite mode',
  'Łączność zalogowana w WSJT-X, JTDX lub MSHV trafia od razu do dziennika, uzupełniona danymi aktywnych ustawień stacji: referencjami, sprzętem i mocą, jeśli program jej nie podał. Duplikaty są pomijane.':
    'A contact logged in WSJT-X, JTDX or MSHV goes straight into the log, completed from the active station setup: references, equipment, and power if the program did not give it. Duplicates are skipped.',
  'Odbieraj łączności z WSJT-X':
    'Receive contacts from WSJT-X',
  'W WSJT-X: Settings → Reporting → UDP Server {0}, port {1}.':
    'In WSJT-X: Settings → Reporting → UDP Server {0}, port {1}.',
  'Połączono: {0} · ostatni sygnał {1}':
    'Connected: {0} · last heard {1}',
  'Nasłuch włączony. Czekam na sygnał z programu cyfrowego.':
    'Listening. Waiting to hear from the digital-mode program.',
  'Odebrano: {0}, ostatnia {1}':
    'Received: {0}, last {1}',
  'pominięte duplikaty: {0}':
    'duplicates skipped: {0}',
  'Port UDP':
    'UDP port',
  'Adres multicast (opcjonalnie)':
    'Multicast address (optional)',
  'Multicast pozwala odbierać te same łączności równolegle z GridTrackerem lub innym programem. Ustaw ten sam adres w WSJT-X i w obu programach.':
    'Multicast lets GridTracker or another program receive the same contacts alongside this one. Set the same address in WSJT-X and in both programs.',
  'GRID/PASMO':
    'GRID/BAND',
  'STREFA':
    'ZONE',
  '· dostępna {0}':
    '· {0} available',
  'Sprawdzaj nowe wersje':
    'Check for new versions',
  'Dostępna jest wersja {0}; masz {1}.':
    'Version {0} is available; you have {1}.',
  'Masz najnowszą wersję ({0}).':
    'You have the latest version ({0}).',
  'Nowa wersja {0}':
    'New version {0}',
  'Nowe wersje':
    'New versions',
  'Sprawdzanie…':
    'Checking…',
  'Sprawdź teraz':
    'Check now',
  'Nie udało się sprawdzić: {0}':
    'Could not check: {0}',
  'Synchronizacja wyłączona':
    'Sync off',
  'Wszystkie urządzenia aktualne':
    'All devices up to date',
  'Aktualne: {0} z {1}':
    'Up to date: {0} of {1}',
  'Synchronizacja: {0}':
    'Sync: {0}',
  'Synchronizacja':
    'Sync',
  'Wi-Fi lub kabel, w tej samej sieci':
    'Wi-Fi or cable, on the same network',
  'Z dowolnego miejsca, szyfrowane':
    'From anywhere, encrypted',
  'Zmiany wysyłane same, gdy urządzenie jest osiągalne':
    'Changes go out by themselves when a device is reachable',
  'Urządzenia i parowanie':
    'Devices and pairing',
  'Wskaż plik programu: podpisany przez autora albo własny szablon, który podpiszesz tutaj. Nazwa, rola, referencje, zasady i profile eksportu pochodzą z jego definicji.':
    'Choose a program file: one signed by its author, or your own template that you sign here. The name, role, references, rules and export profiles come from its definition.',
  'Ten plik nie ma podpisu — to szablon. Podpisz go kluczem autora tego komputera: program zadziała u Ciebie i u każdego, komu przekażesz podpisany plik.':
    'This file has no signature — it is a template. Sign it with this computer\'s author key: the program will work for you and for anyone you pass the signed file to.',
  'Podpisywanie…':
    'Signing…',
  'Podpisz moim kluczem i sprawdź':
    'Sign with my key and check',
  'Zapisz podpisany plik…':
    'Save signed file…',
  'Zapisano: {0}':
    'Saved: {0}',
  'Podpisano kluczem autora tego komputera. Nowe wersje programu podpisuj na tym samym komputerze — wtedy zastąpią poprzednią.':
    'Signed with this computer\'s author key. Sign new versions of the program on the same computer — then they replace the previous one.',
  'Uzupełnij kraj i strefy ze znaku':
    'Fill in country and zones from the callsign',
  'Uzupełniono {0}.':
    'Filled in {0}.',
  '{0} nie ma kraju (pola DXCC). Kraj, kontynent i strefy wylicza się ze znaku; bez kraju zostają np. stacje /MM — statek nie leży w żadnym kraju.':
    '{0} without a country (no DXCC field). The country, continent and zones come from the callsign; stations such as /MM stay without one — a ship is in no country.',
  'Dostanie kraj':
    'Get a country',
  'Dostanie strefy CQ i ITU':
    'Get CQ and ITU zones',
  'Zostaje bez kraju':
    'Stay without a country',
  'Tylko puste pola: kraj i strefy z pliku, z QRZ i wpisane ręcznie zostają. Każda łączność dostaje zwykłą poprawkę, widoczną w historii i na innych urządzeniach. Strefy ze znaku to przybliżenie — w USA, Kanadzie czy Rosji znak nie mówi, gdzie mieszka operator.':
    'Empty fields only: a country and zones from the file, from QRZ or typed by hand stay. Each contact gets an ordinary correction, seen in its history and on your other devices. Zones from the callsign are an approximation — in the USA, Canada or Russia a callsign no longer says where its holder lives.',
  'Karta QSL otrzymana':
    'QSL card received',
  'Karta QSL wysłana':
    'QSL card sent',
  'LoTW — potwierdzone':
    'LoTW — confirmed',
  'eQSL — potwierdzone':
    'eQSL — confirmed',
  'Oznaczono {0}: {1}.':
    'Marked {0}: {1}.',
  'Co oznaczyć':
    'What to mark',
  'Zaznaczone łączności już mają {0}.':
    'The selected contacts already have {0}.',
  '{0} {1} z tą datą.':
    '{0} {1} with this date.',
  'Bez zmian: {0} — już mają wszystko, co zaznaczone.':
    'Unchanged: {0} — they already have all of it.',
  'Zaznacz, co przyszło — można kilka naraz.':
    'Tick what came — several at once is fine.',
  'Każda dostaje zwykłą poprawkę, widoczną w jej historii i na innych urządzeniach.':
    'Each gets an ordinary correction, seen in its history and on your other devices.',
  'Oznacz {0}':
    'Mark {0}',
  'Wybrane QSO: {0} — wszystkie w filtrze':
    'Selected QSOs: {0} — all in the filter',
  'Ręcznie':
    'By hand',
  'Plik QSL działa na łącznościach zaznaczonych na stronie, najwyżej 250 naraz — nie na całym filtrze.':
    'QSL files work on contacts ticked on the page, up to 250 at a time — not on the whole filter.',
  'łączność dostanie|łączności dostaną|łączności dostanie':
    'contact will get|contacts will get',
  'z {0} · {1}% — dowolnym kanałem':
    'of {0} · {1}% — by any channel',
  'Karta QSL':
    'QSL card',
  'Karty wysłane: {0} · bez odpowiedzi: {1}':
    'Cards sent: {0} · unanswered: {1}',
  '{0} nie ma kraju (pola DXCC) i nie liczy się na tej liście ani w programach.':
    '{0} without a country (no DXCC field) — not counted in this list or in programs.',
  'Uzupełnij ze znaku…':
    'Fill in from the callsign…',
  'Wyczyść filtr: {0}':
    'Clear filter: {0}',
  'Potwierdzone':
    'Confirmed',
  'Wszystkie pasma':
    'All bands',
  'Wszystkie emisje':
    'All modes',
  'Profil':
    'Profile',
  'Wszystkie profile':
    'All profiles',
  'Tylko new one':
    'New ones only',
  'Przenieść {0} do kosza? Można je stamtąd przywrócić.':
    'Move {0} to the trash? They can be restored from there.',
  'Przypisać profil „{0}” {1}?':
    'Give the profile “{0}” to {1}?',
  'Zdjąć profil pracy z {0}?':
    'Take the work profile off {0}?',
  'Przeniesiono do kosza: {0}.':
    'Moved to the trash: {0}.',
  'Profil „{0}”: {1}.':
    'Profile “{0}”: {1}.',
  'Zdjęto profil pracy: {0}.':
    'Work profile taken off: {0}.',
  'Przypisz':
    'Assign',
  'Zdejmij':
    'Take off',
  'Zaznaczone: {0}':
    'Selected: {0}',
  '— wszystkie w filtrze':
    '— all in the filter',
  'Przypisz profil pracy':
    'Assign a work profile',
  'Co zaznaczyć':
    'What to select',
  'Zaznacz':
    'Select',
  'Tę stronę':
    'This page',
  'Wszystkie w filtrze':
    'All in the filter',
  'Nic':
    'None',
  'łączności|łącznościom|łącznościom':
    'contact|contacts',
  'łączności|łączności|łączności':
    'contact|contacts',
  'Wygląd':
    'Appearance',
  'Motyw':
    'Theme',
  'Jak w systemie':
    'As the system',
  'Jasny':
    'Light',
  'Ciemny':
    'Dark',
  'Azymut':
    'Bearing',
  '{0} km':
    '{0} km',
  'Podaj lokator stacji w profilu pracy, a pojawi się tu azymut do korespondenta.':
    'Enter the station locator in the operating profile and the bearing to the other station appears here.',
  'Przybliżony: do środka kraju z prefiksu. Dokładny, gdy znany jest lokator korespondenta.':
    'Approximate: to the middle of the country the prefix names. Exact once the other station’s locator is known.',
  'Od {0} do {1}':
    'From {0} to {1}',
  'Przybliżone: do środka kraju z prefiksu, od {0}. Dokładne, gdy znany jest lokator korespondenta.':
    'Approximate: to the middle of the country the prefix names, from {0}. Exact once the other station’s locator is known.',
  'Radio':
    'Radio',
  'Pasmo, częstotliwość i emisja same trafiają na pasek radia na ekranie Praca, gdy kręcisz gałką lub zmieniasz emisję. Emisję wybraną ręcznie program zostawia, dopóki radio jej nie zmieni; emisji cyfrowej (FT8 i podobnych) USB z radia nie zastępuje. Program tylko czyta — niczego w radiu nie przestawia.':
    'Band, frequency and mode go into the radio bar on the Operate screen by themselves as you turn the knob or change the mode. A mode chosen by hand stays until the radio changes its own; USB from the radio does not replace a digital mode (FT8 and the like). The program only reads — it changes nothing on the radio.',
  'Czytaj radio przez Hamlib (rigctld)':
    'Read the radio through Hamlib (rigctld)',
  'Uruchom rigctld z modelem swojego radia, np. rigctld -m 3073 -r /dev/ttyUSB0. Ten sam rigctld może obsługiwać WSJT-X (Radio: Hamlib NET rigctl, {0}:{1}).':
    'Start rigctld with your radio model, e.g. rigctld -m 3073 -r /dev/ttyUSB0. The same rigctld can serve WSJT-X (Radio: Hamlib NET rigctl, {0}:{1}).',
  'Połączono z rigctld · {0}':
    'Connected to rigctld · {0}',
  'Łączenie z rigctld…':
    'Connecting to rigctld…',
  'Adres rigctld':
    'rigctld address',
  'Port TCP':
    'TCP port',
  'rigctld na innym komputerze w sieci też zadziała — podaj jego adres i uruchom go z opcją -T 0.0.0.0.':
    'rigctld on another computer on the network works too — enter its address and start it with -T 0.0.0.0.',
  'Radio przez rigctld ({0}): {1}. Pasmo, częstotliwość i emisja idą z radia.':
    'Radio through rigctld ({0}): {1}. Band, frequency and mode come from the radio.',
  'Łączenie z rigctld ({0})…':
    'Connecting to rigctld ({0})…',
  'Radio połączone':
    'Radio connected',
  'Radio niepołączone':
    'Radio not connected',
  'Sprawdź':
    'Check',
  'Port: liczba od 1 do 65535.':
    'Port: a number from 1 to 65535.',
  'Port: liczba od 1024 do 65535.':
    'Port: a number from 1024 to 65535.',
  'Podaj adres rigctld.':
    'Enter the rigctld address.',
  'Dziennik nasłuchowca (SWL)':
    'Listener\'s logbook (SWL)',
  'Stacje słyszane, nie zrobione — pod numerem nasłuchowca, np. SO7-40912. Rodzaju dziennika nie zmienisz później.':
    'Stations heard, not worked — under a listener\'s number, e.g. SO7-40912. The kind of logbook cannot be changed later.',
  'Słyszana stacja':
    'Station heard',
  'QSO z':
    'QSO with',
  'Korespondent słyszanej stacji':
    'The station the heard one worked',
  'np. DL1ABC':
    'e.g. DL1ABC',
  'Raport':
    'Report',
  'Numer nasłuchowca':
    'Listener\'s number',
  'np. SO7-40912':
    'e.g. SO7-40912',
  'Nasłuch potwierdza karta QSL albo eQSL. LoTW, Logbook QRZ i plik QSL z vantrela potwierdzają tylko łączności dwustronne.':
    'A listening report is confirmed by a QSL card or eQSL. LoTW, the QRZ Logbook and a vantrel QSL file confirm two-way contacts only.',
  'Potwierdzenia: karta QSL, eQSL':
    'Confirmations: QSL card, eQSL',
  'Każde radio z własnym rigctld':
    'Each radio with its own rigctld',
  'Program czyta radio wybrane w polu TRX. Puste pola — adres i port powyżej.':
    'The program reads the radio chosen in the TRX field. Empty fields — the address and port above.',
  'Adres rigctld · {0}':
    'rigctld address · {0}',
  'Port TCP · {0}':
    'TCP port · {0}',
  'Zaznaczone łączności':
    'Selected contacts',
  'Cały dziennik':
    'Whole log',
  'Pobiera Twój dziennik z QRZ i porównuje go z vantrelem: zapisuje potwierdzenia z QRZ i pokazuje, czego brakuje po każdej stronie. Poza potwierdzeniami nic nie zmienia się bez Twojego kliknięcia.':
    'Fetches your logbook from QRZ and compares it with Vantrel: records QRZ’s confirmations and shows what each side lacks. Apart from confirmations, nothing changes until you click.',
  'Porównaj z QRZ':
    'Compare with QRZ',
  'Pobieranie dziennika z QRZ… Kilka tysięcy łączności to około minuty.':
    'Fetching the logbook from QRZ… A few thousand contacts take about a minute.',
  'W QRZ ({0}): {1}.':
    'In QRZ ({0}): {1}.',
  'Znalezione tutaj':
    'Found here',
  'nowych: {0}':
    'new: {0}',
  'Prawie zgodne (inna minuta, inny zapis emisji albo znaku): {0} — są w QRZ, ale potwierdzenia z QRZ dla nich na razie nie zapisuję. Czym się różnią, pokazuje lista niżej.':
    'Nearly matching (another minute, the mode or the call written another way): {0} — they are in QRZ, but QRZ’s confirmation is not recorded for them yet. The list below shows how they differ.',
  'inne':
    'other',
  'Prawie zgodne':
    'Nearly matching',
  'W QRZ tego dnia, o innej godzinie':
    'In QRZ that day, at another hour',
  'QRZ ma tę stację tego dnia na tym samym paśmie i emisji, tylko o innej godzinie, i drugiej takiej łączności nie przyjmie — odrzuca ją jako duplikat. Dlatego ich nie wysyłam ani nie dodaję. Jeśli to ta sama łączność, popraw godzinę po tej stronie, po której jest błędna.':
    'QRZ has this station that day on the same band and mode, only at another hour, and will not take a second such contact — it refuses it as a duplicate. So these are neither sent nor added. If it is the same contact, correct the hour on whichever side has it wrong.',
  'znak':
    'call',
  'czas':
    'time',
  'emisja':
    'mode',
  'pasmo':
    'band',
  'czas w QRZ względem vantrela':
    'QRZ’s time against Vantrel’s',
  'Brak w QRZ — najbliższy wpis tej stacji w QRZ':
    'Not in QRZ — the nearest record of this station in QRZ',
  'Te łączności nie mają w QRZ pary, ale QRZ ma wpis tej samej stacji — tego dnia, a gdy brakujących jest niewiele, z dowolnego dnia. Jeśli QRZ odrzuci je jako duplikat, różnica jest tutaj.':
    'These contacts have no match in QRZ, but QRZ has a record of the same station — that day, or, when only a few are missing, any day. If QRZ turns them down as duplicates, the difference is here.',
  'Z duplikatami po którejś stronie: {0} — pominięte, lista niżej.':
    'With duplicates on either side: {0} — left alone, listed below.',
  'Duplikaty ({0})':
    'Duplicates ({0})',
  'tutaj':
    'here',
  'Zaliczalne':
    'Credited',
  'zaliczalne':
    'credited',
  'każdy kanał':
    'any channel',
  'dowolnym kanałem':
    'by any channel',
  'Pracowane':
    'Worked',
  'plik QSL':
    'QSL file',
  '+{0} innym kanałem':
    '+{0} other channel',
  '+{0} czeka':
    '+{0} waiting',
  'Program zalicza tylko potwierdzenia: {0}.':
    'The program credits only confirmations by: {0}.',
  ' · potwierdzone: {0} · pracowane: {1}':
    ' · confirmed: {0} · worked: {1}',
  ' · pracowane: {0}':
    ' · worked: {0}',
  'potwierdzone innym kanałem':
    'confirmed by another channel',
  'Zaliczalne: {0} · potwierdzone innym kanałem: {1} · czeka na potwierdzenie: {2} · brak: {3}':
    'Credited: {0} · confirmed by another channel: {1} · waiting for a confirmation: {2} · missing: {3}',
  'Stan / prowincja':
    'State / province',
  'Powiat / hrabstwo':
    'County',
  'STAN':
    'STATE',
  '{0} na pasmach':
    '{0} by band',
  'Potwierdzone: {0} · czeka na potwierdzenie: {1} · brak: {2}':
    'Confirmed: {0} · waiting for a confirmation: {1} · missing: {2}',
  'pracowane, czeka na potwierdzenie':
    'worked, waiting for a confirmation',
  'Jeszcze żadnej łączności, która by się liczyła.':
    'No contact that counts yet.',
  'o minutę lub dwie albo inny zapis emisji':
    'a minute or two off, or the mode written another way',
  'ten sam znak z /P lub bez, do 15 minut':
    'the same call with or without /P, within 15 minutes',
  'ta sama stacja tego dnia, o innej godzinie':
    'the same station that day, at another hour',
  'W QRZ bez pary tutaj, blisko Twojej łączności':
    'In QRZ with no pair here, close to a contact of yours',
  'Dodaj jako osobne łączności: {0} ({1})':
    'Add as contacts of their own: {0} ({1})',
  'W QRZ bez pary tutaj, blisko Twoich łączności: {0} — lista niżej.':
    'In QRZ with no pair here, close to your contacts: {0} — listed below.',
  'Nieczytelne wpisy w QRZ ({0})':
    'Unreadable QRZ entries ({0})',
  'Tych wpisów QRZ program nie umiał przeczytać, więc nie wie, że te łączności są w QRZ — a QRZ odrzuci ich ponowną wysyłkę jako duplikat. Powód przy każdym mówi, czego brakuje albo co jest zapisane inaczej.':
    'These QRZ entries could not be read, so the program does not know these contacts are in QRZ — and QRZ will refuse sending them again as duplicates. The reason beside each says what is missing or written another way.',
  'Przenieś nowsze kopie do kosza ({0})':
    'Move the later copies to the trash ({0})',
  'Tam, gdzie QRZ ma jeden wpis, a tutaj jest kilka: zostaje najstarszy, nowsze idą do kosza, skąd można je przywrócić.':
    'Where QRZ has one entry and this log several: the oldest stays, the later ones go to the trash, from which they can be restored.',
  'Przeniesiono do kosza: {0}. Porównaj z QRZ jeszcze raz, żeby zobaczyć wynik.':
    'Moved to the trash: {0}. Compare with QRZ again to see the result.',
  'w QRZ':
    'in QRZ',
  'Nieczytelne wpisy w QRZ: {0}.':
    'Unreadable QRZ entries: {0}.',
  'Łączności z innego znaku, bez klucza QRZ: {0}.':
    'Contacts from another callsign, with no QRZ key: {0}.',
  'Brak w QRZ':
    'Not in QRZ',
  'Wyślij do QRZ ({0})':
    'Send to QRZ ({0})',
  'Wysyłanie do QRZ… QRZ przyjmuje łączności po jednej, to chwilę potrwa.':
    'Sending to QRZ… QRZ takes contacts one at a time, so this takes a while.',
  'Wysłano do QRZ: {0}.':
    'Sent to QRZ: {0}.',
  'Nie udało się: {0}':
    'Failed: {0}',
  'Brak w Vantrelu':
    'Not in Vantrel',
  'Dodaj do dziennika ({0})':
    'Add to the log ({0})',
  'Dodano do dziennika: {0}.':
    'Added to the log: {0}.',
  'Łączności tylko w QRZ ({0})':
    'Contacts only in QRZ ({0})',
  'QRZ podaje {0} łączności, a oddał {1}. Liczby w QRZ bywają opóźnione; przy dużej różnicy porównaj jeszcze raz za jakiś czas, zanim cokolwiek wyślesz.':
    'QRZ says it holds {0} contacts and returned {1}. QRZ’s counts may lag; if the gap is large, compare again later before sending anything.',
  'Nie ma jeszcze konta eQSL na tym komputerze.':
    'There is no eQSL account on this computer yet.',
  'Dodaj je w Ustawieniach':
    'Add one in Settings',
  'Konto eQSL: {0}':
    'eQSL account: {0}',
  'Wyślij zaznaczone ({0})':
    'Send selected ({0})',
  'Wyślij wszystkie niewysłane ({0})':
    'Send all not yet sent ({0})',
  'Idą tylko łączności, których eQSL jeszcze nie dostał, i tylko ze znaku, który ma tu konto. Wysłane dostają znacznik „eQSL wysłane” z datą — także na innych urządzeniach, więc nic nie pójdzie dwa razy.':
    'Only contacts eQSL has not had yet go, and only from a callsign with an account here. Sent contacts are marked “eQSL sent” with the date — on your other devices too, so nothing goes twice.',
  'Wysyłanie do eQSL…':
    'Sending to eQSL…',
  'Wynik wysyłki do eQSL':
    'Result of sending to eQSL',
  'Przyjęte przez eQSL':
    'Taken by eQSL',
  'eQSL już je miał':
    'eQSL had them already',
  'Inny znak stacji, bez konta eQSL':
    'Another station callsign, no eQSL account',
  'Wysyłanie do eQSL':
    'Sending to eQSL',
  'Potwierdzenia z eQSL':
    'Confirmations from eQSL',
  'Czyta Twoją skrzynkę w eQSL — karty, które przysłali korespondenci — i oznacza pasujące łączności jako potwierdzone przez eQSL. Para to ten sam znak, pasmo i emisja, czas do 30 minut różnicy. Do logu nic nie dopisuje.':
    'Reads your eQSL inbox — the cards your correspondents sent — and marks the matching contacts as confirmed by eQSL. A match is the same callsign, band and mode, at most 30 minutes apart. Nothing is added to the log.',
  'Pobierz potwierdzenia z eQSL':
    'Fetch confirmations from eQSL',
  'Pobieranie skrzynki eQSL… Przy wielu kartach to chwila.':
    'Fetching the eQSL inbox… With many cards this takes a moment.',
  'W skrzynce eQSL: {0}.':
    'In the eQSL inbox: {0}.',
  'karta|karty|kart':
    'card|cards',
  'Nowe potwierdzenia':
    'New confirmations',
  'Już były potwierdzone':
    'Confirmed already',
  'Bez pary w logu':
    'No match in the log',
  'i jeszcze {0}':
    'and {0} more',
  'w tym bez /P: {0}':
    'of which without /P: {0}',
  'Sparowane bez /P ({0})':
    'Paired without /P ({0})',
  'Znak na karcie różni się od zapisanego w logu tylko dodatkiem, np. /P. W Twoim logu te łączności są już potwierdzone, ale w samym eQSL karta zostaje niesparowana — eQSL porównuje znaki dosłownie. Żeby sparował, korespondent powinien wysłać kartę z konta ze znakiem z eteru (np. SO8JRE/P).':
    'The call on the card differs from the one in the log only by an addition such as /P. In your log these contacts are confirmed now, but on eQSL itself the card stays unmatched — eQSL compares callsigns literally. For eQSL to match it, the correspondent should send the card from an account with the call used on the air (e.g. SO8JRE/P).',
  'Karty bez pary w logu ({0})':
    'Cards with no match in the log ({0})',
  'Zwykle różni się pasmo, emisja albo godzina. Jeśli to ta łączność, popraw ją albo oznacz ręcznie: zaznacz ją w Dzienniku → Potwierdzenia → Ręcznie.':
    'Usually the band, mode or time differs. If it is that contact, correct it or mark it by hand: select it in the Log → Confirmations → By hand.',
  'Nazwa użytkownika to zwykle Twój znak. QTH nickname podaj tylko wtedy, gdy masz w eQSL kilka lokalizacji — inaczej eQSL dobierze ją sam. Hasło zostaje w systemowym magazynie kluczy; sprawdzi je pierwsze wysłanie albo pobranie. Łączności wysyłasz i potwierdzenia pobierasz w Dzienniku: Potwierdzenia → eQSL.':
    'The user name is usually your callsign. Give a QTH nickname only if your eQSL account has several locations — otherwise eQSL picks it. The password stays in the system keychain; the first upload or fetch checks it. Send contacts and fetch confirmations in the Log: Confirmations → eQSL.',
  'Konta eQSL':
    'eQSL accounts',
  'Wpisz hasło do eQSL dla {0} i kliknij „Zapisz zmiany”.':
    'Enter the eQSL password for {0} and click “Save changes”.',
  'Wklej nowy klucz Logbook API dla {0} i kliknij „Zapisz nowy klucz”.':
    'Paste the new Logbook API key for {0} and click “Save new key”.',
  'Zapisane':
    'Saved',
  'Zapisano konto eQSL {0}.':
    'Saved the eQSL account {0}.',
  'Użytkownik eQSL':
    'eQSL user',
  'QTH nickname (opcjonalnie)':
    'QTH nickname (optional)',
  'Dodaj konto eQSL':
    'Add eQSL account',
  'Zawody · Cabrillo…':
    'Contest · Cabrillo…',
  'Zawody · Cabrillo':
    'Contest · Cabrillo',
  'Wczytuję…':
    'Loading…',
  'W dzienniku nie ma łączności z zawodów.':
    'The log holds no contest contacts.',
  'Kategoria':
    'Category',
  'wg regulaminu, np. A':
    'per the rules, e.g. A',
  'Wymiana nadana':
    'Sent exchange',
  'numer':
    'number',
  'lokator':
    'locator',
  'Cyfry numeru':
    'Number digits',
  'Odstęp':
    'Spacing',
  'razem':
    'together',
  'ze spacją':
    'with a space',
  'Podgląd pliku':
    'File preview',
  'Bez odebranej wymiany: {0}':
    'No received exchange: {0}',
  'Zapisz plik .cbr…':
    'Save .cbr file…',
  'Ścieżka do korespondenta':
    'Path to the other station',
  'Ścieżka do środka kraju korespondenta':
    'Path to the middle of the other station’s country',
  'spoza katalogu':
    'not in catalog',
  'wycofana':
    'retired',
  '{0}: nie ma w katalogu ({1}). Sprawdź kod — albo katalog nie zna jeszcze tej referencji.':
    '{0}: not in the catalog ({1}). Check the code — or the catalog does not know this reference yet.',
  '{0}: wycofana według katalogu ({1}).':
    '{0}: retired, as the catalog says ({1}).',
  'Znak operatora · puste znaczy „ten sam"':
    'Operator callsign · empty means “the same”',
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
  'qrz.com':
    'qrz.com',
  'logbook.qrz.com':
    'logbook.qrz.com',
  'Otwórz swój dziennik na logbook.qrz.com':
    'Open your log on logbook.qrz.com',
  'Konto QRZ założysz na qrz.com':
    'You can create a QRZ account at qrz.com',
  'AD1C':
    'AD1C',
  'country-files.com':
    'country-files.com',
  'Tabela prefiksów: Jim Reisert AD1C, country-files.com':
    'Prefix table: Jim Reisert AD1C, country-files.com',
  'Połączenia przez Internet: ngtcp2 i GnuTLS':
    'Internet connections: ngtcp2 and GnuTLS',
  '(potwierdzenia)':
    '(confirmations)',
  'Raz dziennie program pyta serwer aktualizacji o najnowszą wersję i wysyła tylko numer swojej wersji oraz system operacyjny — nigdy znaku, identyfikatora ani niczego z dziennika. Serwer liczy zapytania według wersji, systemu i kraju; kraj ustala z adresu IP usługa, na której działa serwer, a samego adresu nie zachowuje.':
    'Once a day the program asks the update server for the latest version and sends only its own version number and operating system — never a callsign, an identifier or anything from the log. The server counts requests by version, system and country; the country is derived from the IP address by the service the server runs on, and the address itself is not kept.',
  // The log table's texts that name the QRZ service.
  'Logbook QRZ':
    'QRZ Logbook',
  '{0}\n\nKliknij, aby potwierdzić przez {1} lub plik QSL.':
    '{0}\n\nClick to confirm through {1} or a QSL file.',
  'Potwierdzenia: {0}, eQSL, LoTW, plik QSL':
    'Confirmations: {0}, eQSL, LoTW, QSL file',
  'Nie ma takiej chwili. Wpisz prawdziwą datę i czas UTC, np. 2026-09-17 21:01:00.':
    'No such moment. Enter a real UTC date and time, e.g. 2026-09-17 21:01:00.',
  'domyślny publiczny':
    'default public',
  'wykrywanie':
    'discovery',
  // The service screens' texts that name the QRZ service or its logbook site.
  'Dziennik {0} (potwierdzenia)':
    '{0} logbook (confirmations)',
  'Klucz znajdziesz na {0} w ustawieniach konkretnego dziennika. Logbook API wymaga abonamentu QRZ XML lub wyższego. Znak z /P ma osobny dziennik i osobny klucz.':
    'You will find the key at {0} in the settings of the particular logbook. The Logbook API needs a QRZ XML subscription or higher. A /P callsign has its own logbook and its own key.',
  'Połącz z {0}':
    'Connect to {0}',
  'Zaznaczone łączności {0} sprawdza ze strony, najwyżej 250 naraz — cały dziennik porównasz niżej.':
    '{0} checks selected contacts from the page, at most 250 at a time — compare the whole log below.',
  'Te wpisy QRZ nie mają pary w Vantrelu, ale są blisko łączności, która swoją parę w QRZ już ma. Każdy to albo drugi wpis tej samej łączności w QRZ (wtedy usuń go na {0}), albo osobna łączność, której tu brakuje — np. ten sam aktywator z innego parku. Wiersz pokazuje Twoją łączność i obok wpis QRZ.':
    'These QRZ entries have no pair in Vantrel but are close to a contact that already has its pair in QRZ. Each is either a second entry of that contact in QRZ (then delete it at {0}) or a contact of its own this log lacks — the same activator from another park, say. Each line shows your contact and the QRZ entry beside it.',
  'Ta sama łączność zapisana więcej niż raz — w Vantrelu albo w QRZ. Potwierdzenia z QRZ dla niej nie zapisuję, dopóki po każdej stronie nie zostanie jeden wpis. Zbędny wpis w Vantrelu przeniesiesz do kosza (wyszukaj znak w Dzienniku), w QRZ usuniesz go na {0}.':
    'The same contact written more than once — in Vantrel or in QRZ. QRZ’s confirmation is not recorded for it until each side has one entry. Move a spare entry in Vantrel to the trash (search the call in the Log); delete one in QRZ at {0}.',
});
