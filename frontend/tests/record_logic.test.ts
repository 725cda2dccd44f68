// History lines, version comparison, the peer fact and the editor's field rules.
import { describe, expect, it, vi } from 'vitest';
import { freshDictionaries } from './language_support';
import { completeContact, type Contact } from '../src/kit/facts';
import {
  compareVersions,
  defaultReport,
  historyEntries,
  keptFields,
  peerFact,
  reportsForMode,
  typedInstant,
  withFields,
} from '../src/log/record';
import type { Proof, QsoView, SignedEvent } from '../src/types/log';

const qso = (extra: Record<string, unknown> = {}) => ({
  station_callsign: 'SP1ABC',
  call: 'DL1XYZ',
  operator: 'SP1ABC',
  start_utc: '2026-09-17T21:01:00Z',
  band: '20m',
  mode: 'CW',
  references: [],
  comment: '',
  frequency_hz: null,
  ...extra,
});

let next = 0;
const event = (kind: string, timestamp: string, sequence: number, body: Record<string, unknown> | null = null): SignedEvent => ({
  body: {
    event_id: `e${++next}`,
    device_id: 'abcdef0123456789',
    sequence,
    timestamp,
    payload: body ? { kind, qso: body } : { kind },
  },
});

describe('historyEntries', () => {
  it('describes create, edit, delete and restore newest first, the delete without a contact', () => {
    const entries = historyEntries([
      event('restore', '2026-09-17T21:04:00Z', 4, qso({ fields: { NAME: 'Jan' } })),
      event('put', '2026-09-17T21:01:00Z', 1, qso()),
      event('delete', '2026-09-17T21:03:00Z', 3),
      event('put', '2026-09-17T21:02:00Z', 2, qso({ fields: { NAME: 'Jan' } })),
    ]);
    expect(entries.map((e) => e.text)).toEqual(['Przywrócono z kosza', 'Przeniesiono do kosza', 'Zmieniono: Imię', 'Utworzono wpis']);
    expect(entries[1].contact).toBeUndefined();
    expect(entries[0].contact?.fields).toEqual({ NAME: 'Jan' });
  });

  it('orders equal timestamps by sequence as a number, and completes bare contacts', () => {
    const bare = { station_callsign: 'SP1ABC', call: 'DL1XYZ', operator: 'SP1ABC', start_utc: '2026-09-17T21:01:00Z', band: '20m', mode: 'CW' };
    const entries = historyEntries([
      event('put', '2026-09-17T21:01:00Z', 10, { ...bare, call: 'DL2XYZ', gridsquare: 'JO91', fields: { NAME: 'A', QTH: 'B' } }),
      event('put', '2026-09-17T21:01:00Z', 9, bare),
      event('put', '2026-09-17T21:01:00Z', 11, { ...bare, call: 'DL2XYZ', gridsquare: 'JO91', fields: { NAME: 'A', QTH: 'B' } }),
    ]);
    expect(entries.map((e) => e.text)).toEqual(['Zapisano bez zmian treści', 'Zmieniono: Znak, Imię, QTH i jeszcze 1', 'Utworzono wpis']);
    expect(entries[2].contact?.rst_sent).toBe('');
  });

  it('says why a change did not take effect, and describes the next change against what still counts', () => {
    const removed = { ...event('put', '2026-09-17T21:02:00Z', 2, qso({ call: 'DL9BAD' })), passed_over: 'removed_device' as const };
    const built = { ...event('purge', '2026-09-17T21:03:00Z', 3), passed_over: 'built_on_removed' as const };
    const entries = historyEntries([
      event('put', '2026-09-17T21:01:00Z', 1, qso()),
      removed,
      built,
      event('put', '2026-09-17T21:04:00Z', 4, qso({ fields: { NAME: 'Jan' } })),
    ]);
    expect(entries.map((e) => e.text)).toEqual(['Zmieniono: Imię', 'Usunięto na zawsze', 'Zmieniono: Znak', 'Utworzono wpis']);
    expect(entries.map((e) => e.passedOver)).toEqual([
      undefined,
      'Bez skutku: zmianę zrobiono na zmianie urządzenia usuniętego z dziennika, która się nie liczy.',
      'Bez skutku: urządzenie usunięte z dziennika zrobiło tę zmianę po swoim usunięciu.',
      undefined,
    ]);
    expect(entries[1].contact).toBeUndefined();
  });

  it('writes the lines in English when English is chosen', async () => {
    vi.resetModules();
    vi.stubGlobal('localStorage', { getItem: (key: string) => (key === 'vantrel.language' ? 'en' : null), setItem() {}, removeItem() {} });
    await freshDictionaries();
    try {
      const english = await import('../src/log/record');
      const entries = english.historyEntries([
        event('put', '2026-09-17T21:01:00Z', 1, qso()),
        event('put', '2026-09-17T21:02:00Z', 2, qso({ call: 'DL2XYZ', gridsquare: 'JO91', fields: { NAME: 'A', QTH: 'B' } })),
        event('delete', '2026-09-17T21:03:00Z', 3),
        { ...event('purge', '2026-09-17T21:04:00Z', 4), passed_over: 'built_on_removed' },
      ]);
      expect(entries.map((e) => e.text)).toEqual(['Deleted for good', 'Moved to the trash', 'Changed: Call, Name, QTH and 1 more', 'Entry created']);
      expect(entries[0].passedOver).toBe(
        'Did not take effect: it was made on a change of a device removed from the logbook, and that change does not count.',
      );
    } finally {
      vi.unstubAllGlobals();
      vi.resetModules();
    }
  });
});

const view = (variants: QsoView['variants'], deleted = false): QsoView => ({ id: 'q', deleted, conflict: variants.length > 1, variants });

describe('compareVersions', () => {
  it('finds the one differing key of two puts, and a delete as a version without contact', () => {
    const two = compareVersions(
      view([
        { head: 'h1', author: 'a', change: { kind: 'put', qso: qso({ fields: { QTH: 'Berlin' } }) } },
        { head: 'h2', author: 'b', change: { kind: 'put', qso: qso({ fields: { QTH: 'Hamburg' } }) } },
      ]),
    );
    expect(two.differing).toEqual(['remote:QTH']);
    expect(two.versions.map((v) => v.facts.get('remote:QTH')?.value)).toEqual(['Berlin', 'Hamburg']);

    const removed = compareVersions(
      view(
        [
          { head: 'h1', author: 'a', change: { kind: 'put', qso: qso() } },
          { head: 'h2', author: 'b', change: { kind: 'delete' } },
        ],
        true,
      ),
    );
    expect(removed.versions[1].contact).toBeUndefined();
    expect(removed.differing).toContain('remote:Znak');
  });

  it('finds nothing when the versions agree', () => {
    const same = { kind: 'put', qso: qso() };
    expect(compareVersions(view([{ head: 'h1', author: 'a', change: same }, { head: 'h2', author: 'b', change: same }])).differing).toEqual([]);
  });
});

describe('peerFact', () => {
  const proof = (current: boolean, reason: string | null): Proof => ({ current, reason, proof: { body: { qso_id: 'q', recorded_at: '2026-09-18T10:00:00Z' } } });
  it.each([
    [[proof(true, null), proof(false, 'call changed')], '✓ Potwierdzone 2026-09-18; Nieaktualne — call changed'],
    ['failed' as const, 'Nie udało się odczytać'],
  ])('reads %j as its value', (proofs, value) => expect(peerFact(proofs)).toEqual({ section: 'confirmations', label: 'Vantrel', value }));
  it('says nothing without proofs', () => expect(peerFact([])).toBeNull());
});

describe('editor rules', () => {
  it.each([
    ['2026-09-17 21:01', '2026-09-17T21:01:00Z'],
    ['2026-09-17T21:01:05', '2026-09-17T21:01:05Z'],
    [' 2024-02-29 00:00 ', '2024-02-29T00:00:00Z'],
    ['2026-02-30 10:00', null],
    ['2026-09-17 24:00', null],
    ['2026-09-17 21:1', null],
    ['', null],
  ])('reads the time %j as %j', (text, instant) => expect(typedInstant(text)).toBe(instant));

  it.each([
    ['CW', 'SSB', ['599', '599'], ['59', '59']],
    ['CW', 'SSB', ['579', '599'], ['579', '59']],
    ['SSB', 'FT8', ['59', '59'], ['', '']],
    ['FT8', 'cw', ['', ''], ['599', '599']],
  ])('a mode change %s → %s turns %j into %j', (from, to, before, after) => {
    const changed = reportsForMode(completeContact(qso({ mode: from, rst_sent: before[0], rst_rcvd: before[1] })) as Contact, to);
    expect([changed.rst_sent, changed.rst_rcvd, changed.mode]).toEqual([...after, to]);
    expect(defaultReport('lsb')).toBe('59');
  });

  it('removes blank names of the update only and keeps the map sorted', () => {
    expect(withFields({ TX_PWR: ' ', NAME: 'Jan', QTH: 'X' }, { NAME: '  ', COUNTRY: 'POLAND' })).toEqual({ COUNTRY: 'POLAND', QTH: 'X', TX_PWR: ' ' });
    expect(Object.keys(withFields({ B: '1' }, { A: '2' }))).toEqual(['A', 'B']);
  });

  it('keeps every field it does not edit, except the activity id', () => {
    expect(keptFields({ APP_VANTREL_ACTIVITY_ID: 'u', CONTEST_ID: 'SP-DX', NAME: 'Jan', SIG: 'POTA' })).toEqual([
      ['CONTEST_ID', 'SP-DX'],
      ['SIG', 'POTA'],
    ]);
  });
});
