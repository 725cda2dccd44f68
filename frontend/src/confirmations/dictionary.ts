// The confirmation screens' texts: QRZ, eQSL, LoTW, claims and QSL files.
// Polish text as written in the screens → its English form; see language.ts.
export const TEXTS: Readonly<Record<string, string>> = Object.freeze({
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
  'Wybrane QSO:':
    'Selected QSOs:',
  'Sposób potwierdzania':
    'How to confirm',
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
  'wysłano {0} — część TQSL pominął; te, których nie ma jeszcze w LoTW, czekają dalej':
    'sent {0} — TQSL left some out; those not yet in LoTW keep waiting',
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
  'Wybierz…':
    'Choose…',
  'Połączone dzienniki QRZ':
    'Connected QRZ logbooks',
  'Połączony':
    'Connected',
  'Zmień klucz':
    'Change key',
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
  'Nasłuch potwierdza karta QSL albo eQSL. LoTW, Logbook QRZ i plik QSL z vantrela potwierdzają tylko łączności dwustronne.':
    'A listening report is confirmed by a QSL card or eQSL. LoTW, the QRZ Logbook and a vantrel QSL file confirm two-way contacts only.',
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
  'logbook.qrz.com':
    'logbook.qrz.com',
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
