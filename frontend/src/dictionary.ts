// Polish text as written in the screens → its English form. Counted nouns are keyed by their
// three Polish forms joined with "|" and hold the English singular and plural the same way.
export const DICTIONARY: Readonly<Record<string, string>> = {
  'Twój log, Twoje urządzenia': 'Your log, your devices',
  'Dzienniki': 'Logbooks',
  'Nowy dziennik': 'New logbook',
  'aktywny': 'active',
  'nieczytelny': 'unreadable',
  'Interfejs jest w przygotowaniu.': 'The interface is being prepared.',
  'wpis|wpisy|wpisów': 'entry|entries',
  'Ten interfejs działa tylko w aplikacji vantrel. Uruchom ją poleceniem tools/run.sh — przeglądarka nie ma dostępu do dziennika ani do kluczy.':
    'This interface needs the vantrel desktop application. Start it with tools/run.sh — a browser has no access to the log or the keys.',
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
  'Ten plik nie jest tekstem UTF-8 — prawdopodobnie zapisano go w kodowaniu narodowym, na przykład Windows-1250. Nie zgadujemy którym, bo zgadnięcie po cichu przepisałoby znaki i notatki. Wyeksportuj go ponownie jako UTF-8.':
    'This file is not UTF-8 text — it was probably saved in a national encoding such as Windows-1252. We do not guess which, because a silent guess would rewrite callsigns and notes. Export it again as UTF-8.',
  'Dziennik nie pomieści tylu łączności.': 'The log cannot hold that many contacts.',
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
};
