// @vitest-environment jsdom
// The QRZ comparison as the panel reads and adjusts it: spare groups, the adjustments after send,
// add and trash, the counts warning and the pair list's difference summary, in both languages.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { freshDictionaries } from './language_support';
import type { DuplicateGroup, QrzPair } from '../src/types/confirmations';

async function load(language: 'pl' | 'en') {
  vi.resetModules();
  localStorage.setItem('vantrel.language', language);
  await freshDictionaries();
  return import('../src/confirmations/qrz');
}

let qrz = await load('pl');
beforeEach(async () => {
  qrz = await load('pl');
});

const pair = (differs: string[], minutes = 0, kind?: string): QrzPair => ({
  id: `id-${Math.random()}`,
  call: 'Q1AA',
  band: '20M',
  here_utc: '2024-04-01T12:01:00Z',
  here_mode: 'CW',
  there_call: 'Q1AA',
  there_utc: '2024-04-01T12:02:00Z',
  there_mode: 'CW',
  there_band: '20m',
  minutes,
  differs,
  ...(kind ? { kind } : {}),
});
const group = (here: number, there: number, id: string): DuplicateGroup => ({
  call: 'Q1DD',
  band: '20m',
  start_utc: '2024-04-03T09:00:10Z',
  mode: 'CW',
  here,
  there,
  ids: Array.from({ length: here }, (_, i) => `${id}-${i}`),
});

describe('the comparison report', () => {
  it('reads absent lists as empty and absent counts as 0', () => {
    const report = qrz.readComparison({ books: ['SO9XKW'], remote: 3 });
    expect(report.expected).toBe(0);
    expect(report.close_count).toBe(0);
    expect(report.not_in_log).toEqual([]);
    expect(report.ambiguous_list).toEqual([]);
    expect(qrz.countsLag(report)).toBe(false);
  });

  it.each([
    // expected, remote, unreadable, warning
    [10, 8, 2, false],
    [11, 8, 2, true],
    [0, 8, 0, false],
  ])('warns of lagging counts only above remote + unreadable (%i vs %i + %i)', (expected, remote, unreadable, warn) => {
    expect(qrz.countsLag(qrz.readComparison({ expected, remote, unreadable }))).toBe(warn);
  });

  it('counts the spares of groups where QRZ holds one entry and this log several', () => {
    const groups = [...Array.from({ length: 6 }, (_, i) => group(3, 1, `g${i}`)), group(2, 2, 'x'), group(1, 1, 'y')];
    const report = qrz.readComparison({ ambiguous_list: groups });
    expect(qrz.spareGroups(report)).toHaveLength(6);
    expect(qrz.spareCount(report)).toBe(12);
    // Trashing removes the spare groups; the one QRZ holds twice keeps its line.
    expect(qrz.afterTrash(report).ambiguous_list.map((g) => g.ids[0])).toEqual(['x-0', 'y-0']);
  });

  it('keeps the failed rows of a send among the contacts QRZ lacks', () => {
    const report = qrz.readComparison({ not_in_qrz: ['a', 'b', 'c'] });
    const rows = [
      { id: 'a', call: 'Q1A', status: 'waiting', error: null },
      { id: 'b', call: 'Q1B', status: 'error', error: 'duplicate' },
    ];
    expect(qrz.afterSend(report, rows).not_in_qrz).toEqual(['b', 'c']);
    expect(qrz.afterSend(report, rows.map((r) => ({ ...r, status: 'error' }))).not_in_qrz).toEqual(['a', 'b', 'c']);
  });

  it('drops what an add consumed: every QRZ-only record, or the rows of one close kind', () => {
    const report = qrz.readComparison({
      not_in_log: [{ station: 'S', call: 'Q1EE', start_utc: '2024-04-05T08:00:00Z', band: '20m', mode: 'CW' }],
      not_in_log_count: 5,
      close: [pair(['time'], 1, 'near'), pair(['call'], 0, 'bare'), pair(['time'], 2, 'near')],
      close_count: 2,
    });
    const plain = qrz.afterImport(report);
    expect([plain.not_in_log, plain.not_in_log_count, plain.close.length]).toEqual([[], 0, 3]);
    const near = qrz.afterImport(report, 'near');
    expect(near.close.map((p) => p.kind)).toEqual(['bare']);
    expect(near.close_count).toBe(0);
    expect(near.not_in_log_count).toBe(5);
  });
});

describe('the difference summary', () => {
  const pairs = [pair(['mode']), pair(['call', 'time'], -2), pair(['time'], 1), pair([]), pair(['time'], 1), pair(['mode']), pair(['time'], 0)];
  it('orders the kinds by count, ties by first appearance, then the signed minutes ascending', () => {
    expect(qrz.differenceSummary(pairs)).toBe(
      'czas: 3 · emisja: 2 · znak + czas: 1 · inne: 1 — czas w QRZ względem vantrela: -2 min × 1, 0 min × 1, +1 min × 2',
    );
    expect(qrz.differenceSummary([pair(['band']), pair([])])).toBe('pasmo: 1 · inne: 1');
  });

  it('reads the same in English', async () => {
    qrz = await load('en');
    expect(qrz.differenceSummary(pairs)).toBe(
      'time: 3 · mode: 2 · call + time: 1 · other: 1 — QRZ’s time against Vantrel’s: -2 min × 1, 0 min × 1, +1 min × 2',
    );
  });
});
