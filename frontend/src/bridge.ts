// The page's one road to the desktop shell: named commands with an object of arguments, and
// the two events the backend pushes. The shell installs `window.__VANTREL__` before any page
// script runs; an ordinary browser has none.
import type { Command, GateLookCommand, GateReadCommand, GateReadOf, ReplyOf, RequestOf, ShellArgs, ShellCommand, ShellReply } from './api';
import { kindOf, type BesideCommand } from './types/requestKinds';
import { translate } from './language';
import type { LogbookInfo } from './types/logbooks';
import type { Json } from './types/json';

export type Unlisten = () => void;
export interface ShellEvent {
  event: string;
  payload: Json;
}

interface DesktopBridge {
  desktop: true;
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: ShellEvent) => void): Promise<Unlisten>;
}

declare global {
  interface Window {
    __VANTREL__?: DesktopBridge;
  }
}

function bridge(): DesktopBridge | undefined {
  const candidate = typeof window === 'undefined' ? undefined : window.__VANTREL__;
  return candidate && candidate.desktop === true && typeof candidate.invoke === 'function'
    ? candidate
    : undefined;
}

export function inDesktop(): boolean {
  return bridge() !== undefined;
}

// The page's settled mark, `<html data-settled>`: there while no command is on its way, no read
// is waiting to go and what the last reply brought has been drawn. Whoever watches the page from
// outside (the browser tests) tells by it that nothing more is coming, instead of guessing a time.
let waiting = 0;
// What waits within the page for the mark (whenSettled), run as it is set.
const onSettled = new Set<() => void>();

function markSettled(): void {
  if (waiting > 0 || typeof document === 'undefined') return;
  // After the next frame, so that what the replies set has been rendered and painted.
  // The page may be gone by then (a test's document torn down).
  const mark = () => {
    if (waiting !== 0 || typeof document === 'undefined') return;
    document.documentElement.setAttribute('data-settled', '');
    for (const run of [...onSettled]) {
      onSettled.delete(run);
      run();
    }
  };
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(mark, 0));
  else setTimeout(mark, 0);
}

// Holds the settled mark off until the returned function is called (once counts).
export function holdSettled(): () => void {
  if (waiting++ === 0 && typeof document !== 'undefined') document.documentElement.removeAttribute('data-settled');
  let held = true;
  return () => {
    if (!held) return;
    held = false;
    waiting--;
    markSettled();
  };
}

// Runs `run` once the page bears its settled mark: now, where it does.
export function whenSettled(run: () => void): void {
  if (waiting === 0 && typeof document !== 'undefined' && document.documentElement.hasAttribute('data-settled')) run();
  else onSettled.add(run);
}

markSettled();

// Rejected when the bridge is missing: the wrappers that must work in a browser test first.
// Commands without arguments may leave them out.
export function invoke<C extends ShellCommand>(
  command: C,
  ...args: Record<never, never> extends ShellArgs<C> ? [args?: ShellArgs<C>] : [args: ShellArgs<C>]
): Promise<ShellReply<C>> {
  const shell = bridge();
  if (!shell) return Promise.reject(new Error('the desktop bridge is missing'));
  const release = holdSettled();
  // The one place a reply meets its type: the map above says what each command answers.
  const reply = shell.invoke(command, args[0] ?? {}) as Promise<ShellReply<C>>;
  // Released after the callers' own handlers of the reply have run (they were attached first).
  void reply.then(
    () => setTimeout(release, 0),
    () => setTimeout(release, 0),
  );
  return reply;
}

export const OUTSIDE_DESKTOP =
  'Ten interfejs działa tylko w aplikacji vantrel. Uruchom ją poleceniem tools/run.sh — przeglądarka nie ma dostępu do dziennika ani do kluczy.';

// The reply's type follows from the command (api.ts); a command or key the backend does not
// take fails the type check.
export function sendRequest<C extends Command>(request: RequestOf<C>): Promise<ReplyOf<C>> {
  if (!inDesktop()) return Promise.reject(new Error(translate(OUTSIDE_DESKTOP)));
  // The one place a reply meets its type: the map in api.ts says what each command answers.
  return invoke('desktop_request', { request }) as Promise<ReplyOf<C>>;
}

// The road of the Beside kinds (the table's gate column): sent at once, also while an
// operation holds the frame's gate.
export function sendBeside<C extends BesideCommand>(request: RequestOf<C>): Promise<ReplyOf<C>> {
  return sendRequest(request);
}

// The Exclusive road's way past the gate, for a request that changes nothing (GateReadCommand):
// sent at once, never refused and without the busy flag, so that the table, the history and the
// view keep reading while an import or a save holds the gate.
const LOOKS: ReadonlySet<string> = new Set<GateLookCommand>(['qrz_accounts', 'preview_qsl']);

function passesGate(request: { command: string; dry_run?: unknown }): boolean {
  return kindOf(request.command)?.effect === 'Reads' || LOOKS.has(request.command) || request.dry_run === true;
}

export function readPastGate<C extends GateReadCommand>(request: GateReadOf<C>): Promise<ReplyOf<C>> {
  if (!passesGate(request)) return Promise.reject(new Error(`${request.command} changes the log: it takes the gate`));
  return sendRequest<C>(request);
}

function listenTo(name: string, handler: (event: ShellEvent) => void): Promise<Unlisten> {
  const shell = bridge();
  if (!shell) return Promise.resolve(() => {});
  return shell.listen(name, handler);
}

export function listenChanged(handler: (event: ShellEvent) => void): Promise<Unlisten> {
  return listenTo('vantrel-changed', handler);
}

export function listenProgress(handler: (payload: Json) => void): Promise<Unlisten> {
  return listenTo('vantrel-progress', (event) => handler(event.payload));
}

// Listens for as long as the returned function has not been called, even when the caller goes
// away before the registration resolves.
export function listenUntil(listen: Promise<Unlisten>): () => void {
  let done = false;
  let unlisten: Unlisten | undefined;
  void listen.then((fn) => {
    if (done) fn();
    else unlisten = fn;
  });
  return () => {
    done = true;
    unlisten?.();
  };
}

type Rule = { test: (message: string) => boolean; text: string; withMessage?: boolean };

// The system keyring refused to take or give a key (its password dialog closed, or it said no):
// nothing was changed, and the same operation asked again makes the keyring ask again.
function keyringRefusal(message: string): boolean {
  return (
    message.includes('cannot save identity in system secure storage') ||
    message.includes('cannot access system secure storage') ||
    message.includes('secure storage unavailable')
  );
}
const has = (part: string) => (message: string) => message.includes(part);

// Each rule matches part of a text the backend makes and passes on as it is (English, but for one
// Polish form); the comment above a rule names where that text is made.
const ERROR_RULES: Rule[] = [
  // backend/export/package.cpp, publish_export: the log changed since the preview.
  { test: has('export input changed'), text: 'Wpisy zmieniły się od podglądu. Przygotuj paczkę ponownie.' },
  // backend/export/package.cpp, publish_export: another preview took this one's place.
  { test: has('export preview replaced'), text: 'W innym oknie przygotowano nową paczkę. Odśwież podgląd.' },
  // backend/export/package.cpp, publish_export: the package's folder exists already.
  { test: has('export needs a new directory'), text: 'Wybierz nowy katalog paczki. Istniejącego katalogu nie nadpisujemy.' },
  // backend/rules/load.cpp, load_rule_source: the signer is not the publisher named.
  { test: has('explicit publisher trust'), text: 'Klucz wydawcy nie odpowiada podpisanemu pakietowi.' },
  // backend/store/device_keys.h, kDeviceRevokedMessage.
  {
    test: has('device revoked'),
    text: 'Ten komputer został odłączony od wspólnego dziennika. Synchronizacja i zmiany są wyłączone. Zapisana historia pozostaje na komputerze.',
  },
  // backend/projection/local_changes.h, kStaleHeadsMessage.
  {
    test: has('stale or incomplete heads'),
    text: 'Wpis zmienił się na innym urządzeniu lub w innym oknie. Zachowaliśmy formularz. Zamknij go i porównaj aktualne wersje przed ponownym zapisem.',
  },
  // backend/crypto/secure_storage.h, kCannotSave, kCannotAccess, kUnavailable: the keyring refused
  // the key or its password dialog was closed. What the operator can do says it all; the internal
  // text adds nothing. Where the frame's "Check again" can repeat the operation, its banner says so
  // after this text (useExclusiveRun).
  {
    test: keyringRefusal,
    text: 'Systemowy magazyn kluczy nie przyjął klucza tego komputera: okno z hasłem magazynu zamknięto albo magazyn odmówił. Klucza nie zapisujemy nigdzie indziej, więc nic nie zostało zmienione. Odblokuj magazyn i ponów operację: system znów poprosi o hasło.',
  },
  // backend/crypto/secure_storage.h, the other storage_messages constants (kMissing, …);
  // backend/store/store.h, kOrphanEntryMessage ("secure-storage").
  {
    test: (m) => m.includes('secure storage') || m.includes('secure-storage'),
    text: 'Nie można użyć kluczy urządzenia. Sprawdź systemowy magazyn sekretów. {0}',
    withMessage: true,
  },
  // backend/adif/reader.cpp, NeedsEncoding: an ADIF file that is not UTF-8, no code page named.
  {
    test: has('not UTF-8'),
    text: 'Ten plik nie jest tekstem UTF-8 — prawdopodobnie zapisano go w kodowaniu narodowym, na przykład Windows-1250. Nie zgadujemy którym, bo zgadnięcie po cichu przepisałoby znaki i notatki. Wyeksportuj go ponownie jako UTF-8.',
  },
  // backend/projection/local_changes.h, kCapacityMessage. The import words its own refusal with the
  // counts, in the interface's language (backend/requests/files/adif_arms.cpp, log_full): it passes.
  {
    test: (m) => m.includes('cannot hold that many events') && !m.includes(': the file brings'),
    text: 'Dziennik nie pomieści tylu łączności.',
  },
  // backend/store/write_turn.h, kDatabaseBusyText: SQLite's busy text, when another program (another
  // runner, a backup tool) holds the logbook's file past the busy timeout.
  {
    test: has('database is locked'),
    text: 'Plik dziennika jest teraz zajęty przez inny program. Spróbuj ponownie za chwilę.',
  },
  // backend/store/store.h, kIncompleteProfileMessage, and SQLite's texts for damaged pages.
  {
    test: (m) =>
      m.includes('invalid or incomplete profile') || m.includes('file is not a database') || m.includes('database disk image is malformed'),
    text: 'Plik dziennika jest uszkodzony i nie da się go odczytać. Przywróć dziennik z kopii albo z pakietu odzyskiwania.',
  },
  // backend/model/validate.cpp, validate_qso: the contact rules' fixed texts.
  { test: has('callsigns must be uppercase ASCII'), text: 'Znak wywoławczy może mieć tylko wielkie litery, cyfry i / (od 1 do 32 znaków).' },
  { test: (m) => m === 'invalid band', text: 'Nieprawidłowe pasmo.' },
  { test: (m) => m === 'invalid mode', text: 'Nieprawidłowa emisja.' },
  { test: (m) => m === 'invalid submode', text: 'Nieprawidłowa podemisja.' },
  { test: (m) => m === 'invalid frequency', text: 'Nieprawidłowa częstotliwość.' },
  { test: (m) => m === 'invalid signal report', text: 'Nieprawidłowy raport.' },
  { test: (m) => m === 'invalid grid locator', text: 'Nieprawidłowy lokator.' },
  { test: (m) => m === 'QSO exceeds limits', text: 'Łączność przekracza limity: komentarz do 4 KiB, do 32 odniesień.' },
  { test: (m) => m === 'QSO cannot end before it starts', text: 'Łączność nie może skończyć się przed swoim początkiem.' },
  { test: (m) => m === 'too many extra fields', text: 'Za dużo dodatkowych pól (najwyżej 128).' },
  { test: has('extra field names must be ADIF names'), text: 'Nazwy dodatkowych pól muszą być nazwami ADIF: wielkie litery, cyfry lub _.' },
  { test: (m) => m === 'invalid reference', text: 'Nieprawidłowe odniesienie (referencja programu).' },
  { test: (m) => m === 'duplicate reference', text: 'Powtórzone odniesienie (referencja programu).' },
  // backend/adif/reader.cpp, Splitter::read_value: a field's declared length.
  {
    test: has('does not reach the next field'),
    text: 'Plik ma pole, którego zadeklarowana długość nie sięga następnego pola — ani liczona w bajtach, ani w znakach. Plik jest uszkodzony albo zapisał go program, który liczy długość jeszcze inaczej.',
  },
  // backend/crypto/recovery_kit.cpp, kWrongPassphrase.
  {
    test: has('wrong passphrase'),
    text: 'Nie udało się otworzyć pakietu. Hasło jest nieprawidłowe albo plik został zmieniony od czasu zapisania — nie da się tych dwóch rzeczy odróżnić i celowo tego nie próbujemy.',
  },
  // backend/crypto/recovery_kit.cpp, seal_recovery_kit: shorter than kMinPassphraseChars.
  {
    test: (m) => m.includes('at least') && m.includes('passphrase'),
    text: 'Hasło musi mieć co najmniej 12 znaków. Jest jedyną rzeczą chroniącą ten plik.',
  },
  // backend/crypto/recovery_kit.cpp, already_exists: a kit is never written over a file.
  {
    test: (m) => m.includes('already exists') && m.includes('recovery kits'),
    text: 'Plik o tej nazwie już istnieje. Pakietów nie nadpisujemy: ten, który tam leży, może być jedyną kopią innego klucza.',
  },
  // backend/requests/logbook/logbook_arms.cpp, export_recovery_arm, in Polish. No backend text says
  // "no authority key" now: the arm's English twin passes unchanged.
  {
    test: (m) => m.includes('no authority key') || m.includes('klucza administratora'),
    text: 'To urządzenie nie ma klucza administratora kolekcji. Pakiet tworzy replika, która ten log założyła.',
  },
  // backend/claim/links.cpp, not_linked_message.
  {
    test: has('claim identity is not linked'),
    text: 'Ta deklaracja pochodzi od tożsamości, której jeszcze nie połączyłeś. Dodaj korespondenta powyżej, potwierdzając jego klucz osobnym kanałem, i zaimportuj ponownie.',
  },
  // backend/claim/links.cpp, import_peer_claim and check_peer_claim_record.
  {
    test: has('claim was issued by this identity'),
    text: 'To Twoja własna deklaracja. Zaimportuj deklarację otrzymaną od korespondenta.',
  },
  // backend/claim/links.cpp, link_peer_identity.
  { test: has('cannot link your own identity'), text: 'To jest klucz Twojego logu. Wpisz klucz korespondenta, nie własny.' },
  // backend/claim/keeping.cpp, issue_claim: a contact in conflict.
  {
    test: has('QSO has concurrent variants'),
    text: 'To QSO ma nierozstrzygnięty konflikt. Rozstrzygnij go w zakładce Konflikty, zanim wystawisz deklarację.',
  },
  // backend/claim/keeping.cpp, issue_claim: a contact in the trash.
  { test: has('deleted QSO cannot be claimed'), text: 'To QSO jest w koszu. Przywróć je, zanim wystawisz deklarację.' },
  // backend/claim/proofs.cpp, record_match_proof: band, mode group or time apart.
  {
    test: has('claims do not satisfy the tolerance profile'),
    text: 'Te dwie deklaracje nie mieszczą się w profilu tolerancji: nie zgadza się pasmo, grupa emisji albo różnica czasu przekracza 120 sekund.',
  },
  // backend/claim/proofs.cpp, record_match_proof: a differing field not accepted.
  {
    test: has('claims diverge in fields'),
    text: 'Deklaracje różnią się w polu, którego nie zaznaczyłeś jako świadomie akceptowane.',
  },
];

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  try {
    return String(error);
  } catch {
    return '';
  }
}

// Whether a failure is the keyring's refusal, which repeating the operation asks the keyring
// about again.
export function keyringRefused(error: unknown): boolean {
  return keyringRefusal(messageOf(error));
}

export function errorText(error: unknown): string {
  const message = messageOf(error);
  for (const rule of ERROR_RULES) {
    if (rule.test(message)) {
      return rule.withMessage ? translate(rule.text, { 0: message }) : translate(rule.text);
    }
  }
  return message;
}

// Direct shell commands.



function reloadPage(): void {
  try {
    location.reload();
  } catch {
    // Nothing to reload outside a page.
  }
}

export async function logbooks(): Promise<LogbookInfo[]> {
  if (!inDesktop()) return [];
  const reply = await invoke('logbooks');
  return Array.isArray(reply) ? reply : [];
}

export const logbookRemoval = (id: string) => invoke('logbook_removal', { id });
export const deleteLogbook = (id: string, name: string) => invoke('delete_logbook', { id, name });

export async function switchLogbook(id: string): Promise<void> {
  await invoke('switch_logbook', { id });
  reloadPage();
}

export async function addLogbook(): Promise<string> {
  const id = await invoke('add_logbook');
  reloadPage();
  return id;
}

// Harmless outside the desktop: they do nothing there.
async function harmless<C extends 'open_site' | 'open_download_page' | 'open_mail' | 'open_invite_mail'>(
  command: C,
  args: ShellArgs<C>,
): Promise<void> {
  if (!inDesktop()) return;
  await (invoke as (command: C, args: ShellArgs<C>) => Promise<unknown>)(command, args);
}

export const openSite = () => harmless('open_site', {});
export const openDownloadPage = () => harmless('open_download_page', {});
export const openMail = () => harmless('open_mail', {});
export const openInviteMail = (invitation: string, logbook: string) =>
  harmless('open_invite_mail', { invitation, logbook });

export async function pickTqsl(): Promise<string | null> {
  if (!inDesktop()) return null;
  return invoke('pick_tqsl');
}

export const saveProgram = (text: string) => invoke('save_program', { text });
export const saveQsl = (ids: string[]) => invoke('save_qsl', { ids });
export const saveQslFolder = (ids: string[]) => invoke('save_qsl_folder', { ids });
export const savePackage = (preview: string) => invoke('save_package', { preview });
export const pickRecovery = () => invoke('pick_recovery');
export const saveRecovery = (passphrase: string) => invoke('save_recovery', { passphrase });
export const pickAdif = () => invoke('pick_adif');
// The page never reads a chosen file itself: in the web view a pipe or a device would hold its
// one thread in the open. The shell reads it, refusing those at once.
export const openFile = (kind: 'qsl' | 'program' | 'catalog') => invoke('open_file', { kind });
export const saveAdif = (ids: readonly string[], filter: unknown, count?: number | null) =>
  invoke('save_adif', { ids, filter, count: count ?? null });
export const saveCabrillo = (contest: string, start: string, options: unknown) =>
  invoke('save_cabrillo', { contest, start, options });

// Sent only by the boot sequence.
export const setLanguage = (english: boolean) => invoke('set_language', { english });
