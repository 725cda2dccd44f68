// What the import and Cabrillo dialogs derive from the backend's replies.
import { describe, expect, it } from 'vitest';
import { bar, CABRILLO_DEFAULTS, cabrilloDefaults, fileName, figures, IMPORT_STAGES, loadOptions, sampleLine, shortenPreview, stageCount } from '../src/import-export/transferModel';
import type { ImportSummary } from '../src/types/files';

const summary = (over: Partial<ImportSummary>): ImportSummary => ({
  path: '/x.adi', unowned: 0, added: 0, duplicates: 0, skipped: [], dry_run: true, room: 2000000, ...over,
});

describe('import figures', () => {
  it('counts, lists and warns', () => {
    const skipped = Array.from({ length: 7 }, (_, i) => ({ record: i + 1, call: null, reason: i === 0 ? '' : 'bad' }));
    expect(figures(summary({ skipped, unowned: 0 }))).toMatchObject({ unreadable: 7, toCheck: 7, tooBig: false });
    // Every record the backend listed (it lists the first ones, however many the file skips).
    expect(figures(summary({ skipped })).listed.map((s) => s.record)).toEqual([2, 3, 4, 5, 6, 7]);
    const reasons = [{ kind: 'owner', reason: 'o', count: 2 }, { kind: 'time', reason: 't', count: 998 }];
    const counted = figures(summary({ skipped, skipped_count: 1000, reasons }));
    expect(counted).toMatchObject({ unreadable: 1000, unlisted: 994, reasons: [reasons[1]] });
    expect(figures(summary({ skipped, unowned: 3 })).listed).toEqual([]);
    expect(figures(summary({ added: 11, room: 10 })).tooBig).toBe(true);
    expect(figures(null)).toMatchObject({ unowned: 0, toCheck: 0, tooBig: false });
  });

  it.each([
    [{ stage: 'sign', done: 50, total: 100 }, 0.275],
    [{ stage: 'verify', done: 0, total: 0 }, 0.6],
    [{ stage: 'save', done: 40, total: 40 }, 1.0],
    [{ stage: 'other', done: 1, total: 2 }, 0],
    [null, 0],
  ])('bar %j gives %d', (progress, value) => {
    expect(bar(progress)).toBeCloseTo(value);
  });

  // An import's bar is full only once the log index has the contacts, not when the last one is
  // saved; the commit and the catch-up tell no count.
  it.each([
    [{ stage: 'save', done: 40, total: 40 }, 0.64, ' 40 / 40'],
    [{ stage: 'commit', done: 0, total: 40 }, 0.64, ''],
    [{ stage: 'commit', done: 40, total: 40 }, 0.74, ''],
    [{ stage: 'follow', done: 0, total: 40 }, 0.74, ''],
    [{ stage: 'follow', done: 40, total: 40 }, 1.0, ''],
  ])('import bar %j gives %d', (progress, value, count) => {
    expect(bar(progress, IMPORT_STAGES)).toBeCloseTo(value);
    expect(stageCount(progress, IMPORT_STAGES).replace(/\s/g, ' ')).toBe(count);
  });

  it('file names and samples', () => {
    expect(fileName('/home/op/log.adi')).toBe('log.adi');
    expect(fileName('C:\\logs\\mixw.adi')).toBe('mixw.adi');
    expect(fileName('/dir/')).toBe('/dir/');
    expect(sampleLine({ call: 'SP1ABC', comment: 'Łódź', fields: { NAME: 'Michał', QTH: '' } })).toBe(
      'SP1ABC · Michał · Łódź',
    );
  });
});

describe('Cabrillo dialog', () => {
  const store = (value: string | null) => ({ getItem: () => value });
  it.each([
    [null, CABRILLO_DEFAULTS],
    ['not json', CABRILLO_DEFAULTS],
    ['[1]', CABRILLO_DEFAULTS],
    ['{"locator":false,"pad":3}', { ...CABRILLO_DEFAULTS, locator: false, pad: 3 }],
  ])('remembered %s', (stored, options) => {
    expect(loadOptions(store(stored), 'SP-DX')).toEqual(options);
  });

  // The locator is sent by default only where the contest's received exchanges hold one; what
  // the operator chose for the contest stays chosen.
  it.each([
    [{ exchange_locator: true }, null, true],
    [{ exchange_locator: false }, null, false],
    [{}, null, false],
    [{ exchange_locator: true }, '{"locator":false}', false],
    [{ exchange_locator: false }, '{"locator":true}', true],
  ])('the locator of %o remembered as %s: %s', (session, stored, locator) => {
    const options = loadOptions(store(stored), 'VHF', cabrilloDefaults(session));
    expect(options).toEqual({ category: '', number: true, locator, pad: 0, spaced: true });
  });

  it('shortens the preview', () => {
    const head = 'START-OF-LOG: 3.0\r\nCONTEST: X\r\n';
    const qso = (n: number) => `QSO: 14000 CW 2024-01-01 100${n} SP9XYZ        599            SP1ABC        599\r\n`;
    const five = head + [1, 2, 3, 4, 5].map(qso).join('') + 'END-OF-LOG:\r\n';
    expect(shortenPreview(five).split('\n')).toEqual(['START-OF-LOG: 3.0', 'CONTEST: X', qso(1).trim(), '…', 'END-OF-LOG:']);
    const one = head + qso(1) + 'END-OF-LOG:\r\n';
    expect(shortenPreview(one).split('\n')).toEqual(['START-OF-LOG: 3.0', 'CONTEST: X', qso(1).trim(), 'END-OF-LOG:']);
    expect(shortenPreview(head)).toBe('START-OF-LOG: 3.0\nCONTEST: X');
  });
});
