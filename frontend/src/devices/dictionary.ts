// The devices page's texts: pairing, sync, network and the recovery kit.
// Polish text as written in the screens → its English form; see language.ts.
export const TEXTS: Readonly<Record<string, string>> = Object.freeze({
  'Połącz z komputerem pod adresem': 'Connect to a computer at an address',
  'Masz zaproszenie z drugiego komputera?': 'Have an invitation from another computer?',
  'Ten komputer ma już klucze uprawnione kluczem dziennika (na przykład odtworzony z pakietu odzyskiwania), więc kod parowania nie jest potrzebny. Wklej zaproszenie, które drugi komputer kopiuje albo wysyła e-mailem w „Dodaj urządzenie” → „Przez Internet”.':
    'This computer already holds keys authorised by the log key (one restored from the recovery kit, say), so no pairing code is needed. Paste the invitation the other computer copies or sends by e-mail under “Add device” → “Over the internet”.',
  'Gdy drugi komputer z tym dziennikiem nie pojawia się sam (na przykład ten odtworzony z pakietu odzyskiwania), wpisz adres, który pokazuje on w swoich Urządzeniach. Oba komputery wymienią wpisy i zapamiętają się nawzajem.':
    'When another computer with this log does not show up by itself (one restored from the recovery kit, say), type the address it shows under its Devices. The two computers exchange entries and remember each other.',
  'Adres tego komputera:': 'This computer\'s address:',
  'Adres drugiego komputera': 'The other computer\'s address',
  'Połącz i synchronizuj': 'Connect and synchronise',
  'Pod tym adresem odpowiada ten komputer, nie drugi.': 'This computer itself answers at that address, not the other one.',
  'Na drugim urządzeniu brakuje miejsca na dysku, więc nie zapisało wszystkiego, co mu wysłano. Zwolnij na nim miejsce i zsynchronizuj ponownie.':
    'The other computer\'s disk is full, so it could not store all that was sent to it. Free some space on it and sync again.',
  'Na drugim urządzeniu działa starsza wersja programu; ponowna synchronizacja tego nie zmieni. Zaktualizuj program na drugim urządzeniu.':
    'The other computer runs an older version of the program; syncing again will not change that. Update the program on the other computer.',
  'Na drugim urządzeniu działa wersja programu starsza niż {0} na tym komputerze i liczy stan dziennika według starszych reguł; ponowna synchronizacja tego nie zmieni. Zaktualizuj program na drugim urządzeniu.':
    "The other computer runs a version of the program older than this computer's {0} and counts the log's state by older rules; syncing again will not change that. Update the program on the other computer.",
  'Na drugim urządzeniu działa vantrel {0}, starszy niż {1} na tym komputerze, i liczy stan dziennika według starszych reguł; ponowna synchronizacja tego nie zmieni. Zaktualizuj program na drugim urządzeniu.':
    "The other computer runs vantrel {0}, older than this computer's {1}, and counts the log's state by older rules; syncing again will not change that. Update the program on the other computer.",
  'Na drugim urządzeniu działa nowsza wersja programu; ponowna synchronizacja tego nie zmieni. Zaktualizuj program na tym komputerze.':
    'The other computer runs a newer version of the program; syncing again will not change that. Update the program on this computer.',
  'Na drugim urządzeniu działa vantrel {0}, nowszy niż {1} na tym komputerze, i liczy stan dziennika według nowszych reguł; ponowna synchronizacja tego nie zmieni. Zaktualizuj program na tym komputerze.':
    "The other computer runs vantrel {0}, newer than this computer's {1}, and counts the log's state by newer rules; syncing again will not change that. Update the program on this computer.",
  'Oba urządzenia mają te same wpisy i liczą stan dziennika według tych samych reguł, a mimo to wychodzi im inny stan; ponowna synchronizacja tego nie zmieni.':
    "Both computers hold the same records and count the log's state by the same rules, yet their states differ; syncing again will not change that.",
  'Na dysku tego komputera brakuje miejsca, więc nie zapisał wszystkiego, co przysłało drugie urządzenie; to, co już zapisał, zostaje. Zwolnij miejsce na tym komputerze i zsynchronizuj ponownie.':
    "This computer's disk is full, so it could not store all that the other computer sent; what it stored stays. Free some space on this computer and sync again.",
  'Ten komputer nie może zapisywać w folderze swojego dziennika (jest tylko do odczytu albo brak do niego dostępu), więc nie przyjął danych z drugiego urządzenia. Nadaj programowi prawo zapisu i zsynchronizuj ponownie.':
    "This computer cannot write in its log's folder (it is read-only or out of reach), so it did not take the other computer's data. Give the program write access and sync again.",
  'Plik dziennika na tym komputerze jest uszkodzony, więc wymiana się przerwała. Zachowaj kopię pliku i przywróć dziennik z kopii zapasowej albo dołącz ten komputer ponownie.':
    "This computer's log file is damaged, so the exchange stopped. Keep a copy of the file and restore the log from a backup or join this computer again.",
  'Dysk tego komputera nie odczytał albo nie zapisał pliku dziennika, więc wymiana się przerwała. Sprawdź dysk i zsynchronizuj ponownie.':
    "This computer's disk failed to read or write the log file, so the exchange stopped. Check the disk and sync again.",
  'Ten komputer usunięto z urządzeń dziennika i nie może do niego dołączyć ponownie. Zapisane tu łączności zostają na tym komputerze; te zapisane już po usunięciu dziennik oznacza jako nieudostępnione.':
    'This computer was removed from the logbook\'s devices and cannot join it again. The contacts kept here stay on this computer; the log marks those saved after the removal as not shared.',
  'Jedno z tych urządzeń odłączono od dziennika, więc wymiany nie było.':
    'One of these computers was removed from the log, so nothing was exchanged.',
  'Drugie urządzenie odrzuciło wymianę. Powód widać na nim, w Urządzeniach.':
    'The other computer refused the exchange. It shows why under Devices.',
  'Po wymianie dzienniki się różniły, bo w jej trakcie coś zapisano. Następna synchronizacja to wyrówna.':
    'The logs differed after the exchange because something was saved meanwhile. The next sync evens that out.',
  'Wymiana urwała się w połowie. Następna ją dokończy.':
    'The exchange broke off halfway. The next one completes it.',
  'Nie udało się połączyć z tym urządzeniem.':
    'Could not connect to this computer.',
  'Ten komputer nie przyjął danych z drugiego urządzenia, więc wymiana się nie udała.':
    'This computer did not accept the data from the other one, so the exchange failed.',
  'Drugi komputer importuje dziennik; spróbuj ponownie za chwilę.':
    'The other computer is importing a log; try again in a moment.',
  'Ten dziennik jest właśnie zajęty zapisem (na przykład importem); spróbuj ponownie za chwilę.':
    'This logbook is busy writing just now (an import, say); try again in a moment.',
  'Połączeń jest teraz zbyt wiele; spróbuj ponownie za chwilę.':
    'There are too many connections just now; try again in a moment.',
  'Połączenie z drugim urządzeniem urwało się w trakcie wymiany. Następna synchronizacja spróbuje ponownie.':
    'The connection to the other computer broke off during the exchange. The next sync tries again.',
  'Drugie urządzenie nie pokazało, że należy do tego dziennika, więc wymiany nie było.':
    'The other computer did not show that it belongs to this logbook, so nothing was exchanged.',
  'Drugie urządzenie przysłało dane, których ten komputer nie rozumie (może ma inną wersję programu), więc wymiana się nie udała.':
    'The other computer sent data this computer does not understand (it may run another version of the program), so the exchange failed.',
  'Trasa internetowa tego komputera nie ruszyła. Sprawdź sieć i przekaźnik w Ustawieniach → Zaawansowane.':
    "This computer's Internet route did not start. Check the network and the relay in Settings → Advanced.",
  'Wymiana się nie udała.':
    'The exchange failed.',
  'Szczegóły: {0}':
    'Details: {0}',
  'Zapis na tym komputerze':
    'Saved on this computer',
  'Urządzenie odłączone':
    'Device disconnected',
  'Synchronizowanie…':
    'Synchronising…',
  'Synchronizuj teraz':
    'Synchronise now',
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
  'Żeby zaprosić komputer spoza tej sieci, włącz Internet w synchronizacji.':
    'To invite a computer outside this network, turn on the internet in sync.',
  'Otwórz vantrel na drugim urządzeniu — w tej samej sieci albo przez Internet.':
    'Open vantrel on the other device — on the same network or over the internet.',
  'Zaproszenie':
    'Invitation',
  'Połącz przez Internet':
    'Connect over the internet',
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
  'Nieudana próba': 'Attempt failed',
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
  'Adres {0}':
    'Address of {0}',
  'Synchronizacja wyłączona':
    'Sync off',
  'Lokalnie':
    'Local only',
  '{0} z {1}':
    '{0} of {1}',
  'Wyłączona':
    'Off',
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
  'domyślny publiczny':
    'default public',
  'wykrywanie':
    'discovery',
});
