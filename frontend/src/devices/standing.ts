import { localeTag, plural, translate } from '../language';
import type { DeviceEntry, DeviceSync, SyncPreferences } from '../types/devices';

export type Tone = 'quiet' | 'self' | 'amber' | 'ok';

export function lastAttemptFailed(sync: DeviceSync | null): boolean {
  if (!sync) return false;
  return sync.checked_at > 0 && sync.checked_at >= (sync.confirmed_at ?? 0) && !sync.ok;
}

export function entriesCount(count: number): string {
  return plural(count, 'wpis', 'wpisy', 'wpisów');
}

// The chip on a device card: the first condition that holds decides.
export function standing(entry: DeviceEntry, replaced: boolean, own: boolean): { text: string; tone: Tone } {
  if (replaced && !entry.revoked) return { text: translate('Zastąpione'), tone: 'quiet' };
  if (entry.revoked) return { text: translate('Odłączone'), tone: 'quiet' };
  if (own) return { text: translate('To urządzenie'), tone: 'self' };
  // Says what the card's failure line says: what was confirmed before may no longer hold.
  if (lastAttemptFailed(entry.sync)) return { text: translate('Nieudana próba'), tone: 'amber' };
  const confirmed = entry.sync?.confirmed_at != null;
  const pending = entry.sync?.pending ?? 0;
  if (confirmed && pending > 0) return { text: translate('{0} do przesłania', { 0: entriesCount(pending) }), tone: 'amber' };
  if (confirmed) return { text: translate('Aktualne'), tone: 'ok' };
  return { text: translate('Czeka'), tone: 'amber' };
}

const two = (n: number) => String(n).padStart(2, '0');

export function localDate(when: Date): string {
  return `${when.getFullYear()}-${two(when.getMonth() + 1)}-${two(when.getDate())}`;
}

export function localDateTime(seconds: number): string {
  const when = new Date(seconds * 1000);
  return `${localDate(when)} ${two(when.getHours())}:${two(when.getMinutes())}`;
}

// Whole days between the local calendar dates of the time and of now.
export function relativeDay(seconds: number, now: Date = new Date()): string {
  const when = new Date(seconds * 1000);
  const day = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  const days = Math.round((day(now) - day(when)) / 86_400_000);
  if (days <= 0) {
    const time = new Intl.DateTimeFormat(localeTag(), { hour: '2-digit', minute: '2-digit' }).format(when);
    return translate('dziś {0}', { 0: time });
  }
  if (days === 1) return translate('wczoraj');
  if (days <= 60) return translate('{0} dni temu', { 0: days });
  return localDate(when);
}

export function syncLine(entry: DeviceEntry, now?: Date): string {
  const confirmed = entry.sync?.confirmed_at;
  if (confirmed == null) return translate('Jeszcze nie zsynchronizowane');
  return translate('Ostatnia synchronizacja: {0}', { 0: relativeDay(confirmed, now) });
}

// Texts the backend already words for the user, in the interface language: why a peer has no
// address the preferences allow.
const EXPLANATIONS = [
  'Trasa internetowa tego urządzenia',
  "This device's Internet route",
  'Internet jest wyłączony',
  'The Internet is off',
  'Sieć lokalna jest wyłączona',
  'The local network is off',
  'Brak znanego adresu',
  'No known address',
];

// Fragments of the texts that say the device was never reached: a route that failed, a name
// that did not resolve, a connection refused or timed out.
const CONNECTION_FAILURES = [
  ' route to ',
  ' route failed',
  'timed out',
  'deadline',
  'connect',
  'no route to this device',
  'address did not resolve',
  'failed to lookup address information',
  'route endpoint',
  'invalid socket address',
  'peer address must be',
];

const connectionFailed = (part: string) => CONNECTION_FAILURES.some((text) => part.includes(text));

// Fragments of the texts with which this computer's log refuses what a peer sent in a session.
const REFUSALS = [
  'immutable object collision',
  'revocation',
  'fork',
  'equivocation',
  'bundle too large',
  'collection limit',
  'duplicate device',
  'causal cycle',
  'author chain',
  'previous event',
  'previous hash',
  'first event has predecessor',
  'QSO parent',
  'QSO creation',
  'parent belongs to different QSO',
  'tombstone',
  'restore without',
  'erased QSO',
  'QSO in the trash',
  'unexpected signing key',
  'wrong collection',
  'this collection does not know',
];

// `versions`: patterns that find the two builds' versions in the text ({0} the other's, {1} this
// one's, or {0} this one's alone); with them the rule says `versioned`, else `sentence`.
type FailureRule = { parts: string[]; sentence: string; start?: boolean; versions?: RegExp[]; versioned?: string };

// What the sync and session code writes (backend/network, backend/route), by what it comes to for
// the operator; the first rule that holds decides. The busy texts come worded from the backend in
// either language.
const FAILURE_RULES: FailureRule[] = [
  {
    parts: ['the other computer is importing a log', 'drugi komputer importuje dziennik'],
    sentence: 'Drugi komputer importuje dziennik; spróbuj ponownie za chwilę.',
  },
  {
    parts: ['this logbook is busy writing', 'ten dziennik jest zajęty zapisem', 'logbook busy; try again'],
    sentence: 'Ten dziennik jest właśnie zajęty zapisem (na przykład importem); spróbuj ponownie za chwilę.',
  },
  {
    parts: ['disk full; the answering device', "the other device's disk is full", 'na drugim urządzeniu brakuje miejsca'],
    sentence: 'Na drugim urządzeniu brakuje miejsca na dysku, więc nie zapisało wszystkiego, co mu wysłano. Zwolnij na nim miejsce i zsynchronizuj ponownie.',
  },
  {
    parts: ["this computer's disk is full", 'na dysku tego komputera brakuje miejsca', 'database or disk is full'],
    sentence: 'Na dysku tego komputera brakuje miejsca, więc nie zapisał wszystkiego, co przysłało drugie urządzenie; to, co już zapisał, zostaje. Zwolnij miejsce na tym komputerze i zsynchronizuj ponownie.',
  },
  {
    parts: [
      "this computer cannot write in its logbook's folder",
      'ten komputer nie może zapisywać w folderze swojego dziennika',
      'attempt to write a readonly database',
      'unable to open database file',
    ],
    sentence: 'Ten komputer nie może zapisywać w folderze swojego dziennika (jest tylko do odczytu albo brak do niego dostępu), więc nie przyjął danych z drugiego urządzenia. Nadaj programowi prawo zapisu i zsynchronizuj ponownie.',
  },
  {
    parts: [
      "this computer's logbook file is damaged",
      'plik dziennika na tym komputerze jest uszkodzony',
      'database disk image is malformed',
      'file is not a database',
    ],
    sentence: 'Plik dziennika na tym komputerze jest uszkodzony, więc wymiana się przerwała. Zachowaj kopię pliku i przywróć dziennik z kopii zapasowej albo dołącz ten komputer ponownie.',
  },
  {
    parts: ["this computer's disk failed to read or write", 'dysk tego komputera nie odczytał', 'disk I/O error'],
    sentence: 'Dysk tego komputera nie odczytał albo nie zapisał pliku dziennika, więc wymiana się przerwała. Sprawdź dysk i zsynchronizuj ponownie.',
  },
  {
    parts: ['the other device runs a version of vantrel older than', 'na drugim urządzeniu działa wersja vantrela starsza niż'],
    versions: [/older than this computer's (\S+) and counts/, /starsza niż (\S+) na tym komputerze/],
    versioned: 'Na drugim urządzeniu działa wersja programu starsza niż {0} na tym komputerze i liczy stan dziennika według starszych reguł; ponowna synchronizacja tego nie zmieni. Zaktualizuj program na drugim urządzeniu.',
    sentence: 'Na drugim urządzeniu działa starsza wersja programu; ponowna synchronizacja tego nie zmieni. Zaktualizuj program na drugim urządzeniu.',
  },
  {
    parts: [", older than this computer's", ', starszy niż'],
    versions: [/runs vantrel (\S+), older than this computer's (\S+),/, /działa vantrel (\S+), starszy niż (\S+) na tym komputerze/],
    versioned: 'Na drugim urządzeniu działa vantrel {0}, starszy niż {1} na tym komputerze, i liczy stan dziennika według starszych reguł; ponowna synchronizacja tego nie zmieni. Zaktualizuj program na drugim urządzeniu.',
    sentence: 'Na drugim urządzeniu działa starsza wersja programu; ponowna synchronizacja tego nie zmieni. Zaktualizuj program na drugim urządzeniu.',
  },
  {
    parts: [", newer than this computer's", ', nowszy niż'],
    versions: [/runs vantrel (\S+), newer than this computer's (\S+),/, /działa vantrel (\S+), nowszy niż (\S+) na tym komputerze/],
    versioned: 'Na drugim urządzeniu działa vantrel {0}, nowszy niż {1} na tym komputerze, i liczy stan dziennika według nowszych reguł; ponowna synchronizacja tego nie zmieni. Zaktualizuj program na tym komputerze.',
    sentence: 'Na drugim urządzeniu działa nowsza wersja programu; ponowna synchronizacja tego nie zmieni. Zaktualizuj program na tym komputerze.',
  },
  {
    parts: ['both devices hold the same records and count', 'oba urządzenia mają te same wpisy i liczą'],
    sentence: 'Oba urządzenia mają te same wpisy i liczą stan dziennika według tych samych reguł, a mimo to wychodzi im inny stan; ponowna synchronizacja tego nie zmieni.',
  },
  {
    parts: ["this computer was removed from the logbook's devices", 'ten komputer został usunięty z urządzeń dziennika'],
    sentence: 'Ten komputer usunięto z urządzeń dziennika i nie może do niego dołączyć ponownie. Zapisane tu łączności zostają na tym komputerze; te zapisane już po usunięciu dziennik oznacza jako nieudostępnione.',
  },
  { parts: ['device revoked'], sentence: 'Jedno z tych urządzeń odłączono od dziennika, więc wymiany nie było.' },
  { parts: ['peer: '], start: true, sentence: 'Drugie urządzenie odrzuciło wymianę. Powód widać na nim, w Urządzeniach.' },
  {
    parts: ['request rejected; check peer authorization', 'pairing refused'],
    sentence: 'Drugie urządzenie odrzuciło wymianę. Powód widać na nim, w Urządzeniach.',
  },
  {
    parts: ['peer acknowledgement differs'],
    sentence: 'Po wymianie dzienniki się różniły, bo w jej trakcie coś zapisano. Następna synchronizacja to wyrówna.',
  },
  { parts: ["this computer's own"], sentence: 'Pod tym adresem odpowiada ten komputer, nie drugi.' },
  { parts: ['retry complete sync'], sentence: 'Wymiana urwała się w połowie. Następna ją dokończy.' },
  { parts: REFUSALS, sentence: 'Ten komputer nie przyjął danych z drugiego urządzenia, więc wymiana się nie udała.' },
  {
    parts: ['route bind failed', 'no route relay answered', 'route relay is full'],
    sentence: 'Trasa internetowa tego komputera nie ruszyła. Sprawdź sieć i przekaźnik w Ustawieniach → Zaawansowane.',
  },
  {
    parts: ['retry later', 'every session place is taken', 'connection closed to make room', 'session limit reached'],
    sentence: 'Połączeń jest teraz zbyt wiele; spróbuj ponownie za chwilę.',
  },
  {
    parts: [
      'unexpected end of stream',
      'os error',
      'failed to write whole buffer',
      'route read failed',
      'route stream failed',
      'route session closed',
      'route endpoint closed',
      'session deadline',
    ],
    sentence: 'Połączenie z drugim urządzeniem urwało się w trakcie wymiany. Następna synchronizacja spróbuje ponownie.',
  },
  {
    parts: [
      'noise: ',
      'handshake',
      'transport key does not match',
      'authority fingerprint mismatch',
      'missing server grant',
      'peer grant unavailable',
      'missing peer key',
      'unknown peer UUID',
      'device already belongs to another collection',
      'not an authorized collection member',
      'answers as another device',
      'another protocol or collection',
      'revocation targets another device',
      'pairing context mismatch',
      'pairing transport binding mismatch',
      'invalid code proof',
      'missing code proof',
      'invalid or expired ticket',
      'only collection administrator',
    ],
    sentence: 'Drugie urządzenie nie pokazało, że należy do tego dziennika, więc wymiany nie było.',
  },
  {
    parts: [
      'frame size',
      'frame too large',
      'invalid message',
      'invalid chunk length',
      'message exceeds',
      'expected peer',
      'expected receiver',
      'expected durable',
      'inventory',
      'unknown field',
      'unknown variant',
      'unexpected initial request',
      'unexpected pairing response',
      'invalid pairing request',
      'unsupported protocol',
      'malformed announcement',
      'announcement exceeds',
      'announcement is expired',
      'announcement lifetime',
      'invitation lifetime',
      'ignoring own announcement',
      'invalid type',
      'missing field',
    ],
    sentence: 'Drugie urządzenie przysłało dane, których ten komputer nie rozumie (może ma inną wersję programu), więc wymiana się nie udała.',
  },
];

const UNKNOWN_FAILURE = 'Wymiana się nie udała.';

const ruleHolds = (rule: FailureRule, text: string) =>
  rule.parts.some((part) => (rule.start ? text.startsWith(part) : text.includes(part)));

function ruleSentence(rule: FailureRule, text: string): string {
  for (const pattern of rule.versions ?? []) {
    const found = pattern.exec(text);
    if (found && rule.versioned) return translate(rule.versioned, { 0: found[1], 1: found[2] ?? '' });
  }
  return translate(rule.sentence);
}

// What a failed synchronisation with one device comes to, in words: the texts of the store and
// of the session protocol are for the log, not for the user. Of the failures of several
// addresses (joined by " · ") the first that reached the device tells most. A text no rule knows
// is "the exchange failed", with the text itself as the detail.
export function describeSyncFailure(error: string): { sentence: string; detail: string | null } {
  if (EXPLANATIONS.some((start) => error.startsWith(start))) return { sentence: error, detail: null };
  const parts = error.split(' · ');
  const reached = parts.find((part) => !connectionFailed(part));
  if (reached === undefined) return { sentence: translate('Nie udało się połączyć z tym urządzeniem.'), detail: null };
  const rule = FAILURE_RULES.find((r) => ruleHolds(r, reached));
  if (rule) return { sentence: ruleSentence(rule, reached), detail: null };
  return { sentence: translate(UNKNOWN_FAILURE), detail: error };
}

export function syncFailure(error: string): string {
  return describeSyncFailure(error).sentence;
}

// The last network failure as the Devices page shows it: a session text the rules know is told
// in words; the service texts, already worded in the interface language (sentences, with a
// capital letter), stay as they are.
export function sessionFailure(text: string): string {
  const rule = FAILURE_RULES.find((r) => ruleHolds(r, text));
  if (rule) return ruleSentence(rule, text);
  const worded = text.charAt(0) !== text.charAt(0).toLowerCase();
  if (!worded && connectionFailed(text)) return translate('Nie udało się połączyć z tym urządzeniem.');
  return text;
}

export type BarTone = 'muted' | 'busy' | 'ok' | 'amber';

// The sync bar's chip over the peers (not this computer, not revoked): its label, a short one
// for a narrow window, and its tone.
export function barState(
  peers: DeviceEntry[],
  replaced: Map<string, DeviceEntry>,
  preferences: SyncPreferences,
  syncing: boolean,
  disconnected: boolean,
): { label: string; short: string; tone: BarTone } {
  if (disconnected) return { label: translate('Urządzenie odłączone'), short: translate('Odłączone'), tone: 'muted' };
  if (syncing) return { label: translate('Synchronizowanie…'), short: translate('Synchronizowanie…'), tone: 'busy' };
  if (peers.length === 0) return { label: translate('Zapis na tym komputerze'), short: translate('Lokalnie'), tone: 'muted' };
  if (!preferences.lan && !preferences.internet)
    return { label: translate('Synchronizacja wyłączona'), short: translate('Wyłączona'), tone: 'muted' };
  const counted = peers.filter((p) => !replaced.has(p.device.id));
  // Counted as the cards' chips say: a peer whose last attempt failed is not up to date.
  const current = counted.filter((p) => p.sync?.confirmed_at != null && p.sync.pending === 0 && !lastAttemptFailed(p.sync)).length;
  if (current === counted.length) return { label: translate('Wszystkie urządzenia aktualne'), short: translate('Aktualne'), tone: 'ok' };
  return {
    label: translate('Aktualne: {0} z {1}', { 0: current, 1: counted.length }),
    short: translate('{0} z {1}', { 0: current, 1: counted.length }),
    tone: 'amber',
  };
}

// Only digits, at most eight of them.
export function codeDigits(text: string): string {
  return text.replace(/\D/g, '').slice(0, 8);
}

export function countdownParts(seconds: number): { minutes: number; rest: number } {
  return { minutes: Math.floor(seconds / 60), rest: seconds % 60 };
}
