// Texts that two or more screens show.
// Polish text as written in the screens → its English form; see language.ts.
export const TEXTS: Readonly<Record<string, string>> = Object.freeze({
  'Kosz':
    'Trash',
  'Mapa':
    'Map',
  'Do rozstrzygnięcia':
    'To resolve',
  'Paczki eksportowe':
    'Export packages',
  'Programy':
    'Programs',
  'Ustawienia':
    'Settings',
  'Przywróć łączność':
    'Restore contact',
  'Więcej':
    'More',
  'Wersja':
    'Version',
  'Strefa CQ':
    'CQ zone',
  'Strefa ITU':
    'ITU zone',
  'Pasma':
    'Bands',
  'Plik QSL':
    'QSL file',
  'Imię':
    'Name',
  'Lokator':
    'Locator',
  'Kraj':
    'Country',
  'E-mail':
    'E-mail',
  'Korespondent':
    'Other station',
  'Data':
    'Date',
  'Pasmo':
    'Band',
  'Em.':
    'Mode',
  'Notatka':
    'Note',
  'Zmień':
    'Change',
  'Znak':
    'Call',
  'Anuluj':
    'Cancel',
  'Aktywność':
    'Activity',
  'Uzupełnij {0}':
    'Fill in {0}',
  'Import ADIF':
    'ADIF import',
  'łączność|łączności|łączności':
    'contact|contacts',
  'Gotowe':
    'Done',
  'Przygotowanie…':
    'Preparing…',
  'Profil pracy':
    'Work profile',
  '— bez profilu —':
    '— no profile —',
  'Liczenie…':
    'Counting…',
  'Fonia':
    'Phone',
  'Cyfrowe':
    'Digital',
  'Referencje':
    'References',
  'karta QSL':
    'QSL card',
  'plik QSL z vantrela':
    'vantrel QSL file',
  'Eksport':
    'Export',
  'Spróbuj ponownie':
    'Try again',
  'Wczytywanie łączności na mapę…':
    'Loading the contacts onto the map…',
  'Wczytywanie…':
    'Loading…',
  'z':
    'of',
  'Zapisz':
    'Save',
  'Hasło':
    'Password',
  'Zapisz zmiany':
    'Save changes',
  'Zaawansowane':
    'Advanced',
  'Nazwa tego komputera':
    'This computer\'s name',
  'Zawody':
    'Contest',
  'Wszystkie':
    'All',
  'Odebrana wymiana':
    'Received exchange',
  'Potwierdzenie':
    'Confirmation',
  'Brakuje':
    'Missing',
  'Odłącz':
    'Disconnect',
  'QTH':
    'QTH',
  'Emisja':
    'Mode',
  'Potwierdzenia':
    'Confirmations',
  'Więcej pól':
    'More fields',
  'Mój znak':
    'My callsign',
  'Moc [W]':
    'Power [W]',
  'Moje imię':
    'My name',
  'Odrzucić zmiany?':
    'Discard changes?',
  'Wróć do wpisu':
    'Back to the entry',
  'Odrzuć zmiany':
    'Discard changes',
  'Zapisywanie…':
    'Saving…',
  'Moja miejscowość':
    'My town',
  'Mój sprzęt':
    'My rig',
  'Moja antena':
    'My antenna',
  'Zapisano':
    'Saved',
  'Nowość':
    'New one',
  'potwierdzone':
    'confirmed',
  'brak':
    'none',
  'GRID/PASMO':
    'GRID/BAND',
  'STREFA':
    'ZONE',
  'Sprawdzanie…':
    'Checking…',
  'Potwierdzone':
    'Confirmed',
  'łączności|łączności|łączności':
    'contact|contacts',
  'Stan / prowincja':
    'State / province',
  'Powiat / hrabstwo':
    'County',
  'STAN':
    'STATE',
  'Zawody · Cabrillo':
    'Contest · Cabrillo',
  'Wczytuję…':
    'Loading…',
  'Raport wysłany':
    'Report sent',
  'Raport odebrany':
    'Report received',
  'potwierdzona':
    'confirmed',
  'Moja karta QSL':
    'My QSL card',
  'Nie wysłana':
    'Not sent',
  'Do wysłania':
    'To send',
  'Wysłana':
    'Sent',
  'Data i czas UTC':
    'UTC date and time',
  'Częstotliwość':
    'Frequency',
  'Podemisja':
    'Submode',
  'Łączność':
    'Contact',
  'Moja stacja':
    'My station',
  'Operator':
    'Operator',
  'Mój lokator':
    'My locator',
  'Satelita':
    'Satellite',
  'Propagacja':
    'Propagation',
  'Mój kraj':
    'My country',
  'Mój DXCC':
    'My DXCC',
  'Notatka z pliku':
    'Notes from the file',
  'Tryb satelity':
    'Satellite mode',
  'Karta QSL':
    'QSL card',
  'Znak wywoławczy może mieć tylko wielkie litery, cyfry i / (od 1 do 32 znaków).':
    'A callsign may hold only capital letters, digits and / (1 to 32 characters).',
});
