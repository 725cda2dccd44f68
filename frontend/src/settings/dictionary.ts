// The settings page's texts.
// Polish text as written in the screens → its English form; see language.ts.
export const TEXTS: Readonly<Record<string, string>> = Object.freeze({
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
  'Język interfejsu':
    'Interface language',
  'Uzupełnianie danych':
    'Filling in details',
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
  'Sprawdzaj nowe wersje':
    'Check for new versions',
  'Dostępna jest wersja {0}; masz {1}.':
    'Version {0} is available; you have {1}.',
  'Masz najnowszą wersję ({0}).':
    'You have the latest version ({0}).',
  'Nowe wersje':
    'New versions',
  'Sprawdź teraz':
    'Check now',
  'Nie udało się sprawdzić: {0}':
    'Could not check: {0}',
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
  'Radio':
    'Radio',
  'Raz dziennie program pyta serwer aktualizacji o najnowszą wersję i wysyła tylko numer swojej wersji oraz system operacyjny — nigdy znaku, identyfikatora ani niczego z dziennika. Serwer liczy zapytania według wersji, systemu i kraju; kraj ustala z adresu IP usługa, na której działa serwer, a samego adresu nie zachowuje.':
    'Once a day the program asks the update server for the latest version and sends only its own version number and operating system — never a callsign, an identifier or anything from the log. The server counts requests by version, system and country; the country is derived from the IP address by the service the server runs on, and the address itself is not kept.',
  'Dziennik {0} (potwierdzenia)':
    '{0} logbook (confirmations)',
});
