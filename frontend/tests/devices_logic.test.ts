// @vitest-environment jsdom
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { freshDictionaries } from './language_support';
import { supersededPeers } from '../src/devices/superseded';
import { defaultSyncPreferences as defaultPreferences } from '../src/preferences';
import type { DeviceEntry, DeviceSync } from '../src/types/devices';

function entry(id: string, sync: Partial<DeviceSync> | null, extra: Partial<DeviceEntry> = {}): DeviceEntry {
  return {
    device: { id, name: `pc-${id}`, signing_key: '', transport_key: '' },
    address: null,
    internet_route: false,
    revoked: false,
    hidden: false,
    sync: sync && { ok: true, checked_at: 0, error: null, confirmed_at: null, pending: 0, ...sync },
    ...extra,
  };
}

// The language is read once when the modules load: each language gets fresh modules.
async function load(language: 'pl' | 'en') {
  vi.resetModules();
  localStorage.setItem('vantrel.language', language);
  await freshDictionaries();
  return import('../src/devices/standing');
}

const first = await load('pl');
// These do not depend on the language; the rest are taken again with each language's modules.
const { codeDigits, countdownParts, lastAttemptFailed } = first;
let { barState, describeSyncFailure, relativeDay, sessionFailure, standing, syncFailure } = first;
const english = async () => ({ describeSyncFailure, standing, relativeDay, sessionFailure, syncFailure } = await load('en'));
beforeEach(async () => ({ barState, describeSyncFailure, standing, relativeDay, sessionFailure, syncFailure } = await load('pl')));

describe('the standing chip', () => {
  it('takes the first condition that holds', () => {
    const confirmed = entry('a', { confirmed_at: 100, pending: 0 });
    expect(standing({ ...confirmed, revoked: true }, true, false)).toEqual({ text: 'Odłączone', tone: 'quiet' });
    expect(standing(confirmed, true, true)).toEqual({ text: 'Zastąpione', tone: 'quiet' });
    expect(standing(confirmed, false, true)).toEqual({ text: 'To urządzenie', tone: 'self' });
    expect(standing(confirmed, false, false)).toEqual({ text: 'Aktualne', tone: 'ok' });
    expect(standing(entry('b', null), false, false)).toEqual({ text: 'Czeka', tone: 'amber' });
    expect(standing(entry('c', { pending: 4 }), false, false).text).toBe('Czeka');
  });

  it('does not say up to date while the card says the last attempt failed', async () => {
    const failed = entry('a', { confirmed_at: 100, checked_at: 200, ok: false, pending: 0 });
    expect(lastAttemptFailed(failed.sync)).toBe(true);
    expect(standing(failed, false, false)).toEqual({ text: 'Nieudana próba', tone: 'amber' });
    expect(standing({ ...failed, sync: { ...failed.sync!, pending: 3 } }, false, false).text).toBe('Nieudana próba');
    // A success after the failure, or a failure before the last confirmation, is up to date again.
    expect(standing(entry('a', { confirmed_at: 300, checked_at: 300, ok: true }), false, false).text).toBe('Aktualne');
    expect(standing(entry('a', { confirmed_at: 300, checked_at: 200, ok: false }), false, false).text).toBe('Aktualne');
    await english();
    expect(standing(failed, false, false)).toEqual({ text: 'Attempt failed', tone: 'amber' });
  });

  it('counts pending entries with the plural noun of each language', async () => {
    const counts = [1, 3, 5, 12, 22, 1500];
    const chip = (n: number) => standing(entry('a', { confirmed_at: 1, pending: n }), false, false).text;
    expect(counts.map(chip)).toEqual([
      '1 wpis do przesłania',
      '3 wpisy do przesłania',
      '5 wpisów do przesłania',
      '12 wpisów do przesłania',
      '22 wpisy do przesłania',
      '1500 wpisów do przesłania',
    ]);
    await english();
    expect(counts.map(chip)).toEqual([
      '1 entry to send',
      '3 entries to send',
      '5 entries to send',
      '12 entries to send',
      '22 entries to send',
      '1,500 entries to send',
    ]);
  });
});

describe('the last attempt', () => {
  it.each([
    [null, false],
    [{ checked_at: 0, ok: false }, false],
    [{ checked_at: 50, ok: false }, true],
    [{ checked_at: 50, ok: false, confirmed_at: 50 }, true],
    [{ checked_at: 50, ok: false, confirmed_at: 51 }, false],
    [{ checked_at: 50, ok: true }, false],
  ] as Array<[Partial<DeviceSync> | null, boolean]>)('%o failed: %s', (sync, failed) => {
    expect(lastAttemptFailed(entry('a', sync).sync)).toBe(failed);
  });
});

describe('a failed synchronisation', () => {
  const refused = 'Ten komputer nie przyjął danych z drugiego urządzenia, więc wymiana się nie udała.';
  it('is told in words, never in the text of the store or the protocol', async () => {
    const cases: Array<[string, string]> = [
      ['immutable object collision in revocations', refused],
      ['revocation frontier mismatch', refused],
      ['event chain fork at remote frontier', refused],
      ['peer: request rejected; check peer authorization, protocol and event history',
        'Drugie urządzenie odrzuciło wymianę. Powód widać na nim, w Urządzeniach.'],
      ['device revoked', 'Jedno z tych urządzeń odłączono od dziennika, więc wymiany nie było.'],
      ['peer acknowledgement differs from local durable state; retry synchronization',
        'Po wymianie dzienniki się różniły, bo w jej trakcie coś zapisano. Następna synchronizacja to wyrówna.'],
      ['missing previous event; retry complete sync', 'Wymiana urwała się w połowie. Następna ją dokończy.'],
      ['direct-tcp route to 127.0.0.1:9 failed: connect: Connection refused', 'Nie udało się połączyć z tym urządzeniem.'],
      ['direct-tcp route to 127.0.0.1:9 failed: connect: Connection refused · immutable object collision in grants', refused],
      ['Brak znanego adresu tego urządzenia.', 'Brak znanego adresu tego urządzenia.'],
    ];
    for (const [raw, words] of cases) expect(syncFailure(raw), raw).toBe(words);
    await english();
    expect(syncFailure('immutable object collision in revocations')).toBe(
      'This computer did not accept the data from the other one, so the exchange failed.',
    );
    expect(syncFailure('The local network is off in Settings.')).toBe('The local network is off in Settings.');
  });

  it('in the last network failure, words a refused session and keeps the worded service texts', () => {
    expect(sessionFailure('immutable object collision in revocations')).toBe(refused);
    expect(sessionFailure('replica sequence fork')).toBe(refused);
    for (const kept of ['invitation already used by another device', 'Nie można uruchomić obsługi połączenia.'])
      expect(sessionFailure(kept)).toBe(kept);
  });
});

// Every failure text the sync and session code writes, as its source spells it: the literal of
// each Error(...), of each failure a round of waiting connections collects and the named texts of
// the headers (`raw`: English, for the log), and both twins of each bilingual(...) (`worded`:
// already in the interface's language). A text put together at run time stands by its literal
// part, which is what the page's rules look for.
function failureTexts(): { raw: string[]; worded: string[] } {
  const root = join(__dirname, '..', '..', 'backend');
  const files = ['network', 'route'].flatMap((folder) =>
    readdirSync(join(root, folder))
      // The relay server runs apart from the program; discovery's texts never reach a sync.
      .filter((name) => /\.(cpp|h)$/.test(name) && name !== 'relay_server.cpp' && name !== 'relay_main.cpp')
      .map((name) => readFileSync(join(root, folder, name), 'utf8')),
  );
  const literal = String.raw`"((?:[^"\\]|\\.)*)"`;
  const joined = (at: string) => [...at.matchAll(new RegExp(literal, 'g'))].map((m) => m[1]).join('');
  const texts = new Set<string>();
  const worded = new Set<string>();
  for (const source of files) {
    for (const m of source.matchAll(new RegExp(String.raw`\bError\(\s*(?:std::string\()?` + literal, 'g'))) texts.add(m[1]);
    for (const m of source.matchAll(/\bbilingual\(([\s\S]*?)\);/g)) {
      // The Polish twin, then the English one: each a run of literals joined by the compiler.
      const [polish, english] = m[1].split(/"\s*,\s*\n?\s*"/);
      if (english !== undefined) {
        worded.add(joined(polish + '"'));
        worded.add(joined('"' + english));
      }
    }
    for (const m of source.matchAll(new RegExp(String.raw`failures\.emplace_back\(` + literal, 'g'))) texts.add(m[1]);
    for (const m of source.matchAll(new RegExp(String.raw`constexpr std::string_view k\w+(?:Text|Message) =\s*` + literal, 'g')))
      texts.add(m[1]);
  }
  // A text is words: a constant without a blank is a name (a protocol's), no failure.
  const kept = (set: Set<string>) => [...set].filter((t) => t.trim().includes(' '));
  return { raw: kept(texts).filter((t) => !worded.has(t)), worded: kept(worded) };
}

describe('every failure of the sync and session code', () => {
  const { raw: texts, worded } = failureTexts();
  it('is found in the sources', () => {
    expect(texts.length).toBeGreaterThan(80);
    for (const known of ['unexpected end of stream', 'invalid frame size', 'request rejected; check peer authorization, protocol and event history',
      'noise: decryption failed', 'route session closed', 'TCP session deadline exceeded'])
      expect(texts).toContain(known);
    expect(worded).toContain('the other computer is importing a log; try again in a moment');
    expect(worded).toContain('drugi komputer importuje dziennik; spróbuj ponownie za chwilę');
  });

  it.each([['pl'], ['en']] as Array<['pl' | 'en']>)('comes to a sentence of the page in %s, never the text alone', async (language) => {
    const { describeSyncFailure: describe_, sessionFailure: session } = await load(language);
    const dictionary = (await import('../src/language')).DICTIONARY;
    const sentences = new Set(Object.keys(dictionary).concat(Object.values(dictionary)));
    const unknown = language === 'pl' ? 'Wymiana się nie udała.' : 'The exchange failed.';
    // Each text with what the page makes of it, where that is not a sentence of its own.
    const untold = texts.flatMap((text) => {
      const told = describe_(text);
      const sentence = told.sentence !== unknown && told.sentence !== text && sentences.has(told.sentence) && told.detail === null;
      // The last network failure says it in words too.
      const session_ = session(text) !== text;
      return sentence && session_ ? [] : [`${text} → ${told.sentence} / ${session(text)}`];
    });
    expect(untold).toEqual([]);
    // What the backend words itself (pairing, busy) is a sentence of the page, or the exchange
    // failed with the worded text beside it.
    for (const text of worded) {
      const told = describe_(text);
      expect(sentences.has(told.sentence), `${text} → ${told.sentence}`).toBe(true);
      expect(told.detail === null || told.detail === text, text).toBe(true);
    }
  });

  it('tells the busy logbook and the cut connections apart, in both languages', async () => {
    const cases: Array<[string, string, string]> = [
      ['the other computer is importing a log; try again in a moment',
        'Drugi komputer importuje dziennik; spróbuj ponownie za chwilę.',
        'The other computer is importing a log; try again in a moment.'],
      ['drugi komputer importuje dziennik; spróbuj ponownie za chwilę',
        'Drugi komputer importuje dziennik; spróbuj ponownie za chwilę.',
        'The other computer is importing a log; try again in a moment.'],
      ['write: Broken pipe (os error 32)',
        'Połączenie z drugim urządzeniem urwało się w trakcie wymiany. Następna synchronizacja spróbuje ponownie.',
        'The connection to the other computer broke off during the exchange. The next sync tries again.'],
      ['unexpected end of stream',
        'Połączenie z drugim urządzeniem urwało się w trakcie wymiany. Następna synchronizacja spróbuje ponownie.',
        'The connection to the other computer broke off during the exchange. The next sync tries again.'],
      ['request rejected; check peer authorization, protocol and event history',
        'Drugie urządzenie odrzuciło wymianę. Powód widać na nim, w Urządzeniach.',
        'The other computer refused the exchange. It shows why under Devices.'],
      ['noise: decryption failed',
        'Drugie urządzenie nie pokazało, że należy do tego dziennika, więc wymiany nie było.',
        'The other computer did not show that it belongs to this logbook, so nothing was exchanged.'],
    ];
    for (const [raw, polish] of cases) {
      expect(syncFailure(raw), raw).toBe(polish);
      expect(sessionFailure(raw), raw).toBe(polish);
    }
    await english();
    for (const [raw, , englishText] of cases) {
      expect(syncFailure(raw), raw).toBe(englishText);
      expect(sessionFailure(raw), raw).toBe(englishText);
    }
  });

  it("names this computer's own store failures and the other build's version, in both languages", async () => {
    const ownFull = [
      'Na dysku tego komputera brakuje miejsca, więc nie zapisał wszystkiego, co przysłało drugie urządzenie; to, co już zapisał, zostaje. Zwolnij miejsce na tym komputerze i zsynchronizuj ponownie.',
      "This computer's disk is full, so it could not store all that the other computer sent; what it stored stays. Free some space on this computer and sync again.",
    ];
    const olderThan = [
      'Na drugim urządzeniu działa vantrel 0.37.0, starszy niż 0.38.0 na tym komputerze, i liczy stan dziennika według starszych reguł; ponowna synchronizacja tego nie zmieni. Zaktualizuj program na drugim urządzeniu.',
      "The other computer runs vantrel 0.37.0, older than this computer's 0.38.0, and counts the log's state by older rules; syncing again will not change that. Update the program on the other computer.",
    ];
    const beforeHello = [
      'Na drugim urządzeniu działa wersja programu starsza niż 0.38.0 na tym komputerze i liczy stan dziennika według starszych reguł; ponowna synchronizacja tego nie zmieni. Zaktualizuj program na drugim urządzeniu.',
      "The other computer runs a version of the program older than this computer's 0.38.0 and counts the log's state by older rules; syncing again will not change that. Update the program on the other computer.",
    ];
    const newer = [
      'Na drugim urządzeniu działa vantrel 0.41.2-rc1, nowszy niż 0.38.0 na tym komputerze, i liczy stan dziennika według nowszych reguł; ponowna synchronizacja tego nie zmieni. Zaktualizuj program na tym komputerze.',
      "The other computer runs vantrel 0.41.2-rc1, newer than this computer's 0.38.0, and counts the log's state by newer rules; syncing again will not change that. Update the program on this computer.",
    ];
    const readOnly = [
      'Ten komputer nie może zapisywać w folderze swojego dziennika (jest tylko do odczytu albo brak do niego dostępu), więc nie przyjął danych z drugiego urządzenia. Nadaj programowi prawo zapisu i zsynchronizuj ponownie.',
      "This computer cannot write in its log's folder (it is read-only or out of reach), so it did not take the other computer's data. Give the program write access and sync again.",
    ];
    const damaged = [
      'Plik dziennika na tym komputerze jest uszkodzony, więc wymiana się przerwała. Zachowaj kopię pliku i przywróć dziennik z kopii zapasowej albo dołącz ten komputer ponownie.',
      "This computer's log file is damaged, so the exchange stopped. Keep a copy of the file and restore the log from a backup or join this computer again.",
    ];
    const diskError = [
      'Dysk tego komputera nie odczytał albo nie zapisał pliku dziennika, więc wymiana się przerwała. Sprawdź dysk i zsynchronizuj ponownie.',
      "This computer's disk failed to read or write the log file, so the exchange stopped. Check the disk and sync again.",
    ];
    const cases: Array<[string, string[]]> = [
      ["this computer's disk is full, so it could not store all that the other device sent; what it stored stays — free some space on this computer and synchronise again", ownFull],
      ['na dysku tego komputera brakuje miejsca, więc nie zapisał on wszystkiego, co przysłało drugie urządzenie; to, co już zapisał, zostaje — zwolnij miejsce na tym komputerze i zsynchronizuj ponownie', ownFull],
      // SQLite's own texts, should one come through wrapped.
      ['database or disk is full', ownFull],
      ['attempt to write a readonly database', readOnly],
      ['unable to open database file', readOnly],
      ['database disk image is malformed', damaged],
      ['file is not a database', damaged],
      ['disk I/O error', diskError],
      ["the other device runs vantrel 0.37.0, older than this computer's 0.38.0, and counts the logbook's state by older rules, so synchronising again will not mend it — update vantrel on the other device", olderThan],
      ['na drugim urządzeniu działa vantrel 0.37.0, starszy niż 0.38.0 na tym komputerze, i liczy stan dziennika według starszych reguł, więc ponowna synchronizacja tego nie zmieni — zaktualizuj vantrela na drugim urządzeniu', olderThan],
      ["the other device runs a version of vantrel older than this computer's 0.38.0 and counts the logbook's state by older rules, so synchronising again will not mend it — update vantrel on the other device", beforeHello],
      ['na drugim urządzeniu działa wersja vantrela starsza niż 0.38.0 na tym komputerze i liczy stan dziennika według starszych reguł, więc ponowna synchronizacja tego nie zmieni — zaktualizuj vantrela na drugim urządzeniu', beforeHello],
      ["the other device runs vantrel 0.41.2-rc1, newer than this computer's 0.38.0, and counts the logbook's state by newer rules, so synchronising again will not mend it — update vantrel on this computer", newer],
      ['na drugim urządzeniu działa vantrel 0.41.2-rc1, nowszy niż 0.38.0 na tym komputerze, i liczy stan dziennika według nowszych reguł, więc ponowna synchronizacja tego nie zmieni — zaktualizuj vantrela na tym komputerze', newer],
    ];
    for (const [text, [polish]] of cases) {
      expect(syncFailure(text), text).toBe(polish);
      expect(sessionFailure(text), text).toBe(polish);
      // Behind a failed address, the one that reached the device tells.
      expect(syncFailure(`direct-tcp route to 127.0.0.1:9 failed: connection refused · ${text}`), text).toBe(polish);
    }
    await english();
    for (const [text, [, englishText]] of cases) {
      expect(syncFailure(text), text).toBe(englishText);
      expect(sessionFailure(text), text).toBe(englishText);
    }
  });

  it('shows a text no rule knows as the exchange failed, with the text as a detail', async () => {
    expect(describeSyncFailure('something new went wrong')).toEqual({ sentence: 'Wymiana się nie udała.', detail: 'something new went wrong' });
    await english();
    expect(describeSyncFailure('something new went wrong')).toEqual({ sentence: 'The exchange failed.', detail: 'something new went wrong' });
  });
});

describe('the relative day', () => {
  const now = new Date(2026, 5, 30, 12, 0);
  const ago = (days: number, hour = 9) => new Date(2026, 5, 30 - days, hour, 5).getTime() / 1000;
  it('names today, yesterday, days up to sixty, then the date', async () => {
    expect(relativeDay(ago(0), now)).toBe('dziś 09:05');
    expect(relativeDay(ago(-1), now)).toMatch(/^dziś /);
    expect(relativeDay(ago(1, 23), now)).toBe('wczoraj');
    expect(relativeDay(ago(2), now)).toBe('2 dni temu');
    expect(relativeDay(ago(60), now)).toBe('60 dni temu');
    expect(relativeDay(ago(61), now)).toBe('2026-04-30');
    await english();
    expect(relativeDay(ago(1), now)).toBe('yesterday');
    expect(relativeDay(ago(60), now)).toBe('60 days ago');
  });
});

describe('replaced entries and the bar', () => {
  const older = entry('old', { confirmed_at: 100 }, { address: '10.0.0.2:7355' });
  const newer = entry('new', { confirmed_at: 200, pending: 0 }, { address: '10.0.0.2:7355' });
  const waiting = entry('w', { confirmed_at: 300, pending: 2 }, { address: '10.0.0.3:7355' });

  it('lets the latest confirmation at one address replace the others', () => {
    const third = entry('mid', { confirmed_at: 150 }, { address: '10.0.0.2:7355' });
    const revoked = entry('gone', { confirmed_at: 900 }, { address: '10.0.0.2:7355', revoked: true });
    const map = supersededPeers([older, third, newer, revoked, waiting]);
    expect([...map.entries()].map(([id, by]) => [id, by.device.id])).toEqual([
      ['old', 'new'],
      ['mid', 'new'],
    ]);
  });

  it('labels the chip by the first state that holds, leaving replaced peers uncounted', () => {
    const label = (peers: DeviceEntry[], prefs = defaultPreferences, syncing = false, disconnected = false) =>
      barState(peers, supersededPeers(peers), prefs, syncing, disconnected);
    expect(label([older, newer])).toEqual({ label: 'Wszystkie urządzenia aktualne', short: 'Aktualne', tone: 'ok' });
    expect(label([older, newer, waiting])).toEqual({ label: 'Aktualne: 1 z 2', short: '1 z 2', tone: 'amber' });
    const failed = entry('f', { confirmed_at: 200, checked_at: 400, ok: false }, { address: '10.0.0.4:7355' });
    expect(label([newer, failed])).toEqual({ label: 'Aktualne: 1 z 2', short: '1 z 2', tone: 'amber' });
    expect(label([])).toEqual({ label: 'Zapis na tym komputerze', short: 'Lokalnie', tone: 'muted' });
    expect(label([newer], { ...defaultPreferences, lan: false })).toEqual({ label: 'Synchronizacja wyłączona', short: 'Wyłączona', tone: 'muted' });
    expect(label([newer], defaultPreferences, true).tone).toBe('busy');
    expect(label([newer], defaultPreferences, true, true)).toEqual({ label: 'Urządzenie odłączone', short: 'Odłączone', tone: 'muted' });
  });
});

describe('code fields', () => {
  it('keep digits only, at most eight, and split the countdown', () => {
    expect(codeDigits('12a34-56 78')).toBe('12345678');
    expect(codeDigits('1234567890')).toBe('12345678');
    expect(codeDigits('abc')).toBe('');
    expect(countdownParts(125)).toEqual({ minutes: 2, rest: 5 });
  });
});
