// The programs screen's texts: catalogues, results and marks.
// Polish text as written in the screens → its English form; see language.ts.
export const TEXTS: Readonly<Record<string, string>> = Object.freeze({
  'Zamknij powiadomienie':
    'Close the notice',
  'Wybierz plik…':
    'Choose file…',
  'Nie liczy się: {0}':
    'Does not count: {0}',
  'Podmiot':
    'Entity',
  'Liczniki aktywacji':
    'Activation counters',
  'Łączności z tej referencji dziś (UTC)':
    'Contacts from this reference today (UTC)',
  'QSO dziś':
    'QSOs today',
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
  'Brak referencji wymaganej przez program':
    'Missing a reference the program requires',
  'Usunięte QSO':
    'Deleted QSO',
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
  'Nie udało się przeliczyć':
    'Could not recalculate',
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
  'Wgrano „{0}”: {1}.':
    'Loaded “{0}”: {1}.',
  'pozycja|pozycje|pozycji':
    'entry|entries',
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
  '{0} na pasmach':
    '{0} by band',
  'Potwierdzone: {0} · czeka na potwierdzenie: {1} · brak: {2}':
    'Confirmed: {0} · waiting for a confirmation: {1} · missing: {2}',
  'pracowane, czeka na potwierdzenie':
    'worked, waiting for a confirmation',
  'Jeszcze żadnej łączności, która by się liczyła.':
    'No contact that counts yet.',
  'spoza katalogu':
    'not in catalog',
  'wycofana':
    'retired',
  '{0}: nie ma w katalogu ({1}). Sprawdź kod — albo katalog nie zna jeszcze tej referencji.':
    '{0}: not in the catalog ({1}). Check the code — or the catalog does not know this reference yet.',
  '{0}: wycofana według katalogu ({1}).':
    '{0}: retired, as the catalog says ({1}).',
});
