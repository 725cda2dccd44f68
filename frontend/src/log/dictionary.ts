// The log's texts: the table, the record view, the editors and the statistics.
// Polish text as written in the screens → its English form; see language.ts.
export const TEXTS: Readonly<Record<string, string>> = Object.freeze({
  'dziś':
    'today',
  '· razem':
    '· total',
  '{0}: {1}, dziś {2}':
    '{0}: {1}, today {2}',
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
  'Stan':
    'State',
  'Powiat':
    'County',
  'Znak korespondenta':
    'Other station\'s callsign',
  'np. SP5ABC':
    'e.g. SP5ABC',
  'RST w.':
    'RST s.',
  'RST o.':
    'RST r.',
  'Miejscowość':
    'Town',
  'Opcjonalnie':
    'Optional',
  'Historia zmian':
    'Change history',
  'Przenieść do kosza?':
    'Move to the trash?',
  'Zmiana trafi też na inne urządzenia.':
    'The change will reach your other devices too.',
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
  'Import ADIF…':
    'Import ADIF…',
  'Statystyki':
    'Statistics',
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
  'Kwadraty':
    'Squares',
  'Stacje':
    'Stations',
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
  'Nowość: {0}':
    'New one: {0}',
  'Plik':
    'File',
  'Potwierdzenia QSO {0} {1}: {2}':
    'Confirmations of QSO {0} {1}: {2}',
  'Brak potwierdzenia':
    'Not confirmed',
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
  'Na mapie':
    'On the map',
  '{0} w filtrze':
    '{0} in the filter',
  'Łączności z {0}':
    'Contacts in {0}',
  'Zamknij łączności z {0}':
    'Close the contacts in {0}',
  'Bez wyróżnienia':
    'No highlight',
  'Usuń na zawsze':
    'Delete for good',
  'Usunąć na zawsze? Łączność zniknie z kosza na wszystkich urządzeniach i nie da się jej przywrócić.':
    'Delete for good? The contact disappears from the trash on all devices and cannot be restored.',
  'Tak, usuń na zawsze':
    'Yes, delete for good',
  'Usunięto na zawsze: {0}. Zniknie też z pozostałych urządzeń.':
    'Deleted for good: {0}. It will disappear from the other devices too.',
  'Usunąć na zawsze wszystko z kosza ({0})? Nie da się tego cofnąć.':
    'Delete everything in the trash for good ({0})? This cannot be undone.',
  'Tak, opróżnij kosz':
    'Yes, empty the trash',
  'Opróżnij kosz…':
    'Empty the trash…',
  'Edycja łączności':
    'Edit contact',
  'Data i czas UTC, np. 2026-09-17 21:01:00':
    'UTC date and time, e.g. 2026-09-17 21:01:00',
  'Częstotliwość [MHz]':
    'Frequency [MHz]',
  'np. FT4':
    'e.g. FT4',
  'Pola bez edycji (':
    'Fields not editable here (',
  'Zostaną zapisane bez zmian.':
    'They will be saved unchanged.',
  'Brak zmian':
    'No changes',
  'bez profilu':
    'no profile',
  'MHz':
    'MHz',
  'Nie udało się odczytać':
    'Could not read',
  'W koszu':
    'In the trash',
  'Nieudostępniona':
    'Not shared',
  'Nieudostępniona: ten komputer usunięto':
    'Not shared: this computer was removed',
  'Zapisana na tym komputerze po tym, jak usunięto go z urządzeń dziennika, zanim się o tym dowiedział: zostaje tutaj, ale żadne inne urządzenie jej nie dostanie.':
    'Saved on this computer after it was removed from the logbook’s devices, before it learnt of it: it stays here, but no other device will get it.',
  'Urządzenia zmieniły ten wpis niezależnie. Wybierz wersję do zachowania — żadna nie zostanie wybrana automatycznie.':
    'Devices changed this entry independently. Choose the version to keep — none is chosen automatically.',
  'Wpis jest w koszu. Przywróć ostatnią wersję albo wybierz starszą z historii.':
    'The entry is in the trash. Restore the latest version or choose an older one from the history.',
  'Wczytywanie historii…':
    'Loading the history…',
  'Usunięto na zawsze':
    'Deleted for good',
  'Bez skutku: urządzenie usunięte z dziennika zrobiło tę zmianę po swoim usunięciu.':
    'Did not take effect: a device removed from the logbook made this change after its removal.',
  'Bez skutku: zmianę zrobiono na zmianie urządzenia usuniętego z dziennika, która się nie liczy.':
    'Did not take effect: it was made on a change of a device removed from the logbook, and that change does not count.',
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
  'Przeniesiono do kosza':
    'Moved to the trash',
  'Utworzono wpis':
    'Entry created',
  'Przywrócono z kosza':
    'Restored from the trash',
  'Zapisano bez zmian treści':
    'Saved without content changes',
  'Szczegóły QSO {0}':
    'QSO details {0}',
  'Szczegóły QSO · {0} · {1}':
    'QSO details · {0} · {1}',
  'Moja {0}: {1}':
    'My {0}: {1}',
  'moja wysłana, czeka':
    'mine sent, awaiting theirs',
  '{0}–{1} z {2}':
    '{0}–{1} of {2}',
  'Przypnij: {0}':
    'Pin: {0}',
  'Zmieniono: {0}':
    'Changed: {0}',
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
  'z {0} · {1}% — dowolnym kanałem':
    'of {0} · {1}% — by any channel',
  'Karty wysłane: {0} · bez odpowiedzi: {1}':
    'Cards sent: {0} · unanswered: {1}',
  '{0} nie ma kraju (pola DXCC) i nie liczy się na tej liście ani w programach.':
    '{0} without a country (no DXCC field) — not counted in this list or in programs.',
  'Uzupełnij ze znaku…':
    'Fill in from the callsign…',
  'Wyczyść filtr: {0}':
    'Clear filter: {0}',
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
  'QSO z':
    'QSO with',
  'Korespondent słyszanej stacji':
    'The station the heard one worked',
  'np. DL1ABC':
    'e.g. DL1ABC',
  'Raport':
    'Report',
  'Potwierdzenia: karta QSL, eQSL':
    'Confirmations: QSL card, eQSL',
  'Zawody · Cabrillo…':
    'Contest · Cabrillo…',
  'Tabela prefiksów: Jim Reisert AD1C, country-files.com':
    'Prefix table: Jim Reisert AD1C, country-files.com',
  'Logbook QRZ':
    'QRZ Logbook',
  '{0}\n\nKliknij, aby potwierdzić przez {1} lub plik QSL.':
    '{0}\n\nClick to confirm through {1} or a QSL file.',
  'Potwierdzenia: {0}, eQSL, LoTW, plik QSL':
    'Confirmations: {0}, eQSL, LoTW, QSL file',
  'Nie ma takiej chwili. Wpisz prawdziwą datę i czas UTC, np. 2026-09-17 21:01:00.':
    'No such moment. Enter a real UTC date and time, e.g. 2026-09-17 21:01:00.',
  'Wpisz znak korespondenta.': "Type the station's call.",
});
