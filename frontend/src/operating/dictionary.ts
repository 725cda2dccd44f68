// The operating screen's texts: the entry form, the station panel, presets and its settings.
// Polish text as written in the screens → its English form; see language.ts.
export const TEXTS: Readonly<Record<string, string>> = Object.freeze({
  'Zapis czeka na zakończenie importu…':
    'The save is waiting for the import to finish…',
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
  'Prefiks':
    'Prefix',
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
  'Użyj {0}: {1}':
    'Use {0}: {1}',
  'Uzupełnij':
    'Fill in',
  'pamięć lokalna':
    'local cache',
  'odczyt katalogu':
    'directory lookup',
  'Niepełna odpowiedź katalogu. Część pól wymaga subskrypcji XML.':
    'Incomplete directory answer. Some fields need an XML subscription.',
  'Potwierdzenia od tej stacji':
    'Confirmations from this station',
  'Otwórz w Dzienniku':
    'Open in the log',
  'Potwierdzenia QSO {0}':
    'Confirmations of the QSO on {0}',
  '{0}: {1}, potwierdzone {2}':
    '{0}: {1}, {2} confirmed',
  'Bez płatnej subskrypcji QRZ XML Data odpowiedź jest niepełna — brakuje lokatora, stref CQ/ITU, IOTA i e-maila; imię, QTH i kraj zwykle dochodzą.':
    'Without a paid QRZ XML Data subscription the answer is incomplete — no locator, CQ/ITU zones, IOTA or e-mail; name, QTH and country usually come through.',
  'Konto darmowe. Dla wielu znaków bywa pełniejsze niż QRZ bez płatnej subskrypcji.':
    'Free account. For many callsigns it is more complete than QRZ without a paid subscription.',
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
  'Łączenie…':
    'Connecting…',
  'Zapisz hasło':
    'Save password',
  'Połącz':
    'Connect',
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
  '{0} dziś':
    '{0} today',
  'Profile pracy':
    'Work profiles',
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
  'QTH — miejscowość stacji':
    'QTH — the station\'s town',
  'Warszawa':
    'Warsaw',
  'Transceivery':
    'Transceivers',
  'Oddziel przecinkiem lub średnikiem. Pierwszy jest domyślny.':
    'Separate with a comma or semicolon. The first is the default.',
  'Anteny':
    'Antennas',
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
  'Zamienić z wpisem w formularzu? Kliknij jeszcze raz':
    'Swap with the entry being typed? Click again',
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
  'Popraw {0} w Dzienniku':
    'Correct {0} in the Log',
  'Dziennik →':
    'Log →',
  'Jeszcze nic w dzienniku.':
    'Nothing in the log yet.',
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
  '{0} · ostatnie {1}':
    '{0} · last {1}',
  'Wszystkie łączności z {0}':
    'All contacts with {0}',
  'ponad rok temu':
    'over a year ago',
  'QTH nieznane':
    'QTH unknown',
  'niepełna odpowiedź katalogu':
    'partial directory answer',
  'Odległość i azymut od {0}':
    'Distance and bearing from {0}',
  '{0} km · {1}°':
    '{0} km · {1}°',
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
  'czeka na zapis: {0}':
    'waiting to be stored: {0}',
  'Port UDP':
    'UDP port',
  'Adres multicast (opcjonalnie)':
    'Multicast address (optional)',
  'Multicast pozwala odbierać te same łączności równolegle z GridTrackerem lub innym programem. Ustaw ten sam adres w WSJT-X i w obu programach.':
    'Multicast lets GridTracker or another program receive the same contacts alongside this one. Set the same address in WSJT-X and in both programs.',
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
  'Słyszana stacja':
    'Station heard',
  'Numer nasłuchowca':
    'Listener\'s number',
  'np. SO7-40912':
    'e.g. SO7-40912',
  'Każde radio z własnym rigctld':
    'Each radio with its own rigctld',
  'Program czyta radio wybrane w polu TRX. Puste pola — adres i port powyżej.':
    'The program reads the radio chosen in the TRX field. Empty fields — the address and port above.',
  'Adres rigctld · {0}':
    'rigctld address · {0}',
  'Port TCP · {0}':
    'TCP port · {0}',
  'Znak operatora · puste znaczy „ten sam"':
    'Operator callsign · empty means “the same”',
});
