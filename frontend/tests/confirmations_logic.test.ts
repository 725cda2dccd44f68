// The confirmation dialog's rules that need no page: tabs and the first tab, the marks text,
// the preselection of file entries, the chosen entries and the reply groups.
import { describe, expect, it } from 'vitest';
import {
  chosenEntries,
  chosenTwice,
  claimText,
  initialMethod,
  localDate,
  marksText,
  methodTabs,
  preselect,
  replyGroups,
  rowCallsigns,
  rowText,
  type ServiceMethod,
} from '../src/confirmations/confirmationModel';
import type { PreviewEntry, QslClaim } from '../src/types/confirmations';
import type { QsoView } from '../src/types/log';

const view = (id: string, call: string, heads = [`h-${id}`]): QsoView => ({
  id,
  deleted: false,
  conflict: false,
  variants: heads.map((head) => ({
    head,
    author: 'd',
    change: { kind: 'put', qso: { call, start_utc: '2024-05-01T10:00:40Z', band: '20m', mode: 'CW' } },
  })),
});
const claim: QslClaim = { issuer_callsign: 'Q1AAA', counterparty_callsign: 'Q2BBB', start_utc: '2024-05-01T10:00:00Z', band: '20m', mode: 'CW' };
const entry = (digest: string, candidates: QsoView[]): PreviewEntry => ({ digest, claim, candidates });

describe('the tabs', () => {
  const none = new Set<ServiceMethod>();
  const all = new Set<ServiceMethod>(['qrz', 'eqsl', 'lotw']);
  it.each([
    // listener, scoped, hosted, tabs, first
    [false, true, all, ['manual', 'qrz', 'eqsl', 'lotw', 'file'], 'manual'],
    [false, false, all, ['qrz', 'eqsl', 'lotw', 'file'], 'qrz'],
    [true, true, all, ['manual', 'eqsl'], 'manual'],
    [true, false, all, ['eqsl'], 'eqsl'],
    [false, true, none, ['manual', 'file'], 'manual'],
    [false, false, none, ['file'], 'file'],
    [true, false, none, [], null],
  ] as const)('listener %s, scope %s: %j opens on %s', (listener, scoped, hosted, tabs, first) => {
    const shown = methodTabs(listener, scoped, hosted);
    expect(shown).toEqual(tabs);
    expect(initialMethod(listener, scoped, shown)).toBe(first);
  });
});

describe('texts of the rows and the claims', () => {
  it('writes a row, falls back to the id without a live value, and lists calls once in row order', () => {
    expect(rowText(view('a', 'Q1AAA'))).toBe('Q1AAA · 2024-05-01 10:00:40 UTC · 20m CW');
    const gone: QsoView = { id: 'x', deleted: true, conflict: false, variants: [{ head: 'h', author: 'd', change: { kind: 'delete' } }] };
    expect(rowText(gone)).toBe('x');
    expect(rowCallsigns([view('a', 'Q3CCC'), gone, view('b', 'Q1AAA'), view('c', 'Q3CCC')])).toEqual(['Q3CCC', 'Q1AAA']);
    expect(claimText(claim)).toBe('Q1AAA ↔ Q2BBB · 2024-05-01 10:00:00 UTC · 20m CW');
  });

  it('names the marks in table order, whatever the ticking order', () => {
    expect(marksText(['eqsl', 'card_received'])).toBe('„Karta QSL otrzymana”, „eQSL — potwierdzone”');
    expect(marksText([])).toBe('');
  });

  it('writes the local date zero-padded', () => {
    expect(localDate(new Date(987, 0, 5, 23, 59))).toBe('0987-01-05');
  });
});

describe('the file entries', () => {
  const a = view('a', 'Q1AAA', ['h1', 'h2']);
  const b = view('b', 'Q1AAA');
  const c = view('c', 'Q3CCC');

  it('preselects a single candidate only when no other single-candidate entry names it', () => {
    const entries = [entry('d1', [a]), entry('d2', [a]), entry('d3', [b]), entry('d4', [b, c]), entry('d5', [])];
    expect(preselect(entries)).toEqual({ d1: '', d2: '', d3: 'b', d4: '', d5: '' });
  });

  it('sends the chosen entries in preview order with the candidate heads, and sees a contact chosen twice', () => {
    const entries = [entry('d1', [a]), entry('d2', [a, c]), entry('d3', [b])];
    // A choice that names no candidate of its entry counts as none.
    const chosen = chosenEntries(entries, { d3: 'b', d1: 'a', d2: 'b' });
    expect(chosen).toEqual([
      { digest: 'd1', qso: 'a', expected_heads: ['h1', 'h2'] },
      { digest: 'd3', qso: 'b', expected_heads: ['h-b'] },
    ]);
    expect(chosenTwice(chosen)).toBe(false);
    expect(chosenTwice(chosenEntries(entries, { d1: 'a', d2: 'a' }))).toBe(true);
  });

  it('groups the confirmed ids by call in order of first appearance', () => {
    const preview = { identity: 'k', known: false, callsigns: ['Q1AAA'], entries: [entry('d1', [c]), entry('d2', [a, b])] };
    expect(replyGroups(['a', 'c', 'b', 'zz'], preview)).toEqual([
      { call: 'Q1AAA', ids: ['a', 'b'] },
      { call: 'Q3CCC', ids: ['c'] },
      { call: '', ids: ['zz'] },
    ]);
  });
});
