// The import, ADIF export, Cabrillo and export package texts.
// Polish text as written in the screens → its English form; see language.ts.
export const TEXTS: Readonly<Record<string, string>> = Object.freeze({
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
  'Sprawdzanie pliku…':
    'Checking the file…',
  'Zaimportowano':
    'Imported',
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
  'Łączności z tekstem dłuższym, niż mieści łączność, skróconym na granicy znaku (komentarz i wartości do 4 KiB): {0}':
    'Contacts with a text longer than a contact holds, cut at a character boundary (a comment and values up to 4 KiB): {0}',
  'Rekord':
    'Record',
  'Powody':
    'Reasons',
  'Zamknij uwagę o imporcie':
    'Close the note about the import',
  'Pokazano pierwsze {0}; pozostałych {1} policzono powyżej według powodu.':
    'The first {0} are shown; the other {1} are counted above by reason.',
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
  'Zapisywanie dziennika na dysku…':
    'Writing the log to disk…',
  'Porządkowanie dziennika po imporcie…':
    'Arranging the log after the import…',
  'Dziennik pomieści jeszcze {0}, a plik ma {1} nowych, więc tego pliku nie da się zaimportować w całości.':
    'The log has room for {0} more, and the file has {1} new ones, so this file cannot be imported in full.',
  'Łączności z pliku dostaną ten profil jako etykietę: filtr „Profile pracy” w Dzienniku pokaże je osobno. Znak, lokator i referencje z pliku zostają bez zmian.':
    'The contacts from the file are tagged with this profile: the “Work profiles” filter in the Log shows them apart. Callsigns, locators and references from the file stay as they are.',
  'Zapisano {0} QSO do {1}.':
    'Saved {0} QSOs to {1}.',
  'W dzienniku nie ma łączności z zawodów.':
    'The log holds no contest contacts.',
  'Kategoria':
    'Category',
  'wg regulaminu, np. A':
    'per the rules, e.g. A',
  'Wymiana nadana':
    'Sent exchange',
  'Łączność z zapisaną wymianą nadaną (STX_STRING) dostaje ją w całości.':
    'A contact whose sent exchange is on record (STX_STRING) gets it whole.',
  'numer':
    'number',
  'lokator':
    'locator',
  'Cyfry numeru':
    'Number digits',
  'Podgląd pliku':
    'File preview',
  'Bez odebranej wymiany: {0}':
    'No received exchange: {0}',
  'Zapisz plik .cbr…':
    'Save .cbr file…',
});
