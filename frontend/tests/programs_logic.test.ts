// The pure steps of the Programs screens.
import { describe, expect, it, vi } from 'vitest';
import { freshDictionaries } from './language_support';
import {
  compareBandsByWavelength,
  countedFields,
  creditNumbers,
  gridCounts,
  groupPasses,
  isUnsignedTemplate,
  listedEntries,
  markBadge,
  markKind,
  mergeInstalled,
  nextEvaluation,
  passesPattern,
  periodText,
  rowState,
  withProgramText,
} from '../src/programs/programModel';
import type { Mark, ProgramEntry, Report } from '../src/types/programs';

const result = (over: Partial<Report['evaluation']> = {}, extra: Partial<Report> = {}): Report => ({
  program: { rules: {} },
  evaluation: { score: 3, complete: true, achieved: false, ...over },
  ...extra,
});

function entry(digest: string, over: Partial<ProgramEntry> = {}): ProgramEntry {
  return {
    digest,
    station_callsign: '',
    rules: { id: `id-${digest}`, name: `Program ${digest}`, role: 'hunter' },
    active: false,
    signed: { signer: 'ab' },
    last_result: null,
    stale: false,
    ...over,
  };
}

describe('program lists', () => {
  it('orders bands by wavelength, long first, names that are none last', () => {
    const bands = ['2m', 'submm', '70cm', '160m', '23cm', '0m', '3mm', '20m'];
    expect([...bands].sort(compareBandsByWavelength)).toEqual(['160m', '20m', '2m', '70cm', '23cm', '3mm', '0m', 'submm']);
  });

  it('writes the period of a filter', () => {
    const cases: Array<[Record<string, string>, string]> = [
      [{ start_utc: '2026-05-01T08:00:00Z', end_utc: '2026-05-01T12:30:00Z' }, '2026-05-01 08:00 – 12:30 UTC'],
      [{ start_utc: '2026-05-01T00:00:00Z', end_utc: '2026-05-31T00:00:00Z' }, '2026-05-01 – 2026-05-31'],
      [{ start_utc: '2026-05-01T00:00:00Z', end_utc: '2026-05-02T06:00:00Z' }, '2026-05-01 – 2026-05-02 06:00 UTC'],
      [{ start_utc: '2026-05-01T10:00:00Z' }, 'od 2026-05-01 10:00 UTC'],
      [{ end_utc: '2026-05-01T00:00:00Z' }, 'do 2026-05-01'],
      [{}, 'Bez ograniczeń'],
    ];
    for (const [filter, text] of cases) expect(periodText(filter), JSON.stringify(filter)).toBe(text);
  });

  it('tells an unsigned template from its text alone', () => {
    const cases: Array<[string, boolean]> = [
      ['format: corbisk/2\nid: a\n', true],
      ['id: a\n  format:  "corbisk/1"\n', true],
      ['{"id":"a","format": "corbisk/2"}', true],
      ['{"format":"corbisk/2","signature":"00"}', false],
      ['format: corbisk/2\nsignature: 00\n', false],
      ['{"body":{"format":"corbisk/2"},"signer":"ab","signature":"cd"}', false],
      ['format: quillorane/1\n', false],
      ['name: format: corbisk/2\n', false],
    ];
    for (const [text, template] of cases) expect(isUnsignedTemplate(text), text).toBe(template);
  });

  it('labels rows, first match winning', () => {
    const activator = { id: 'x', name: 'A', role: 'activator', requirements: { minimum_score: 10 } };
    const hunter = { id: 'x', name: 'H', role: 'hunter', requirements: { minimum_score: 10 } };
    const cases: Array<[ProgramEntry, boolean, string]> = [
      [entry('a', { signed: null, last_result: result() }), true, 'Brak podpisu'],
      [entry('a', { last_result: result() }), true, 'Przeliczanie…'],
      [entry('a'), false, 'Nie obliczono'],
      [entry('a', { last_result: result({ complete: false }) }), false, 'Wynik niepełny'],
      [entry('a', { rules: hunter, last_result: result({ achieved: true }) }), false, '✓ Próg osiągnięty'],
      [entry('a', { rules: activator, last_result: result({ achieved: true }) }), false, ''],
    ];
    for (const [e, evaluating, label] of cases) expect(rowState(e, evaluating).label).toBe(label);
  });

  it('filters by search and attention', () => {
    const list = [
      entry('a', { rules: { name: 'Polskie Gminy', reference_program: 'PGA' }, last_result: result(), active: true }),
      entry('b', { rules: { name: 'SOTA hunter' }, last_result: result(), stale: true }),
      entry('c', { rules: { name: 'DXCC' }, last_result: result({ complete: false }) }),
      entry('d', { rules: { name: 'WAZ' }, last_result: result() }),
    ];
    expect(listedEntries(list, 'pga', 'all').map((e) => e.digest)).toEqual(['a']);
    expect(listedEntries(list, 'GMINY', 'all').map((e) => e.digest)).toEqual(['a']);
    expect(listedEntries(list, '', 'active').map((e) => e.digest)).toEqual(['a']);
    expect(listedEntries(list, '', 'attention').map((e) => e.digest)).toEqual(['b', 'c']);
  });

  it('evaluates the selected candidate first, never an unsigned one, each once', () => {
    const list = [entry('a', { stale: true, last_result: result() }), entry('b'), entry('u', { signed: null })];
    const done = new Set<string>();
    expect(nextEvaluation(list, 'b:', done)?.digest).toBe('b');
    done.add('b:');
    expect(nextEvaluation(list, 'b:', done)?.digest).toBe('a');
    done.add('a:');
    expect(nextEvaluation(list, 'u:', done)).toBeNull();
  });

  it('replaces the previous version on install, keeping its result as stale', () => {
    const old = entry('old', { rules: { id: 'club', name: 'Club' }, last_result: result() });
    const other = entry('other', { station_callsign: 'SP1ABC', rules: { id: 'club', name: 'Club' } });
    const merged = mergeInstalled([old, other], entry('new', { rules: { id: 'club', name: 'Club v2' } }));
    expect(merged.map((e) => e.digest)).toEqual(['other', 'new']);
    expect(merged[1].last_result).toBe(old.last_result);
    expect(merged[1].stale).toBe(true);
    const fresh = mergeInstalled([], entry('n'));
    expect(fresh[0].stale).toBe(false);
  });

  it('derives the credit numbers', () => {
    const rules = { filter: { confirmed_only: true, credit: ['lotw', { card: null }] } };
    expect(creditNumbers(rules, result({ score: 5 }, { confirmed_score: 7, worked_score: 12 }))).toEqual({
      credited: 5,
      confirmed: 7,
      worked: 12,
      other: 2,
      waiting: 5,
      channels: ['lotw', 'card'],
    });
    expect(creditNumbers({}, result({ score: 5 }, { confirmed_score: 2 }))).toMatchObject({ confirmed: 5, worked: 5, other: 0 });
  });

  it('counts grid rows by their best state', () => {
    const rows = [
      { value: '1', confirmed: ['20m'], other: ['40m'], worked: [] },
      { value: '2', confirmed: [], other: ['20m'], worked: ['40m'] },
      { value: '3', confirmed: [], worked: ['20m'] },
      { value: '4', confirmed: [], other: [], worked: [] },
    ];
    expect(gridCounts(rows)).toEqual({ a: 1, b: 1, c: 1, d: 1 });
  });
});

describe('reference marks and codes', () => {
  const mark = (over: Partial<Mark>): Mark => ({ program: 'POTA', code: 'SP-1', count: 0, new: true, p2p: false, catalog: null, ...over });

  it('names the kind of a mark, the catalogue first', () => {
    const cases: Array<[Partial<Mark>, string, string]> = [
      [{ catalog: { listed: false, retired: false, source: 'x' } }, 'unlisted', 'spoza katalogu'],
      [{ catalog: { listed: true, retired: true, source: 'x' } }, 'retired', 'wycofana'],
      [{}, 'new', '★ NEW'],
      [{ new: false, count: 4 }, 'repeat', '#5'],
    ];
    for (const [over, kind, badge] of cases) {
      expect(markKind(mark(over))).toBe(kind);
      expect(markBadge(mark(over))).toBe(badge);
    }
  });

  it('rebuilds the references of one program from its text', () => {
    const before = [
      { program: 'SOTA', code: 'X', side: 'remote' as const },
      { program: 'SP', code: 'OLD', side: 'remote' as const },
      { program: 'SP', code: 'MINE', side: 'local' as const },
    ];
    expect(withProgramText(before, 'remote', 'SP', 'SP-1, SP-2, SP-1,')).toEqual([
      { program: 'SOTA', code: 'X', side: 'remote' },
      { program: 'SP', code: 'MINE', side: 'local' },
      { program: 'SP', code: 'SP-1', side: 'remote' },
      { program: 'SP', code: 'SP-2', side: 'remote' },
    ]);
  });

  it('uses a reference pattern only when it accepts its own example, and in linear time', () => {
    const program = (pattern: string, example: string) =>
      entry('p', { rules: { name: 'X', reference_program: 'XX', reference_format: { pattern, example } } });
    expect(passesPattern('sp-12', 'xx', [program('^SP-[0-9]+$', 'SP-1')])).toBe(true);
    expect(passesPattern('SP-A', 'XX', [program('^SP-[0-9]+$', 'SP-1')])).toBe(false);
    // A pattern that rejects its example, or does not compile, is no pattern.
    expect(passesPattern('anything', 'XX', [program('^SP-[0-9]+$', 'EX')])).toBe(true);
    expect(passesPattern('anything', 'XX', [program('(', '(')])).toBe(true);
    // A backtracking engine would not come back from this one; its time is measured in bench/.
    expect(passesPattern(`${'A'.repeat(40)}1`, 'XX', [program('^(A+)+$', 'AAA')])).toBe(false);
  });

  it('checks counted fields against any program counting them', () => {
    const program = (digest: string, values: Record<string, unknown>, over: Partial<ProgramEntry> = {}) =>
      entry(digest, { active: true, rules: { name: digest, field: { adif: 'SIG_INFO', label: 'Nr', values } }, ...over });
    const groups = countedFields(
      [
        program('a', { range: [1, 40] }),
        program('b', { list: ['KR'] }),
        program('off', { list: ['OFF'] }, { active: false }),
        program('other', { list: ['ST'] }, { station_callsign: 'SP9ZZZ' }),
      ],
      'SP1ABC',
    );
    expect(groups).toHaveLength(1);
    expect(groups[0].accepts).toHaveLength(2);
    const cases: Array<[string, boolean]> = [
      ['007', true],
      ['041', false],
      ['7A', false],
      ['kr', true],
      ['OFF', false],
      ['  ', true],
    ];
    for (const [value, passes] of cases) expect(groupPasses(value, groups[0]), value).toBe(passes);
    const patterned = countedFields([program('p', { pattern: '^[A-Z]{2}$' }), program('q', { pattern: '(' })], '');
    expect(groupPasses('abc', patterned[0])).toBe(true); // the second pattern does not compile: every value counts
  });
});

describe('the grid label', () => {
  // The language is read when the modules load: each language gets fresh modules.
  async function labelIn(language: 'pl' | 'en') {
    vi.resetModules();
    vi.stubGlobal('localStorage', { getItem: (key: string) => (key === 'vantrel.language' ? language : null), setItem() {}, removeItem() {} });
    await freshDictionaries();
    try {
      return (await import('../src/programs/programModel')).gridLabel;
    } finally {
      vi.unstubAllGlobals();
      vi.resetModules();
    }
  }

  // A stored result keeps the label of the language it was evaluated in.
  it.each([
    ['Podmiot', true, 'en', 'Entity'],
    ['Entity', true, 'en', 'Entity'],
    ['Entity', true, 'pl', 'Podmiot'],
    ['Podmiot', true, 'pl', 'Podmiot'],
    ['Powiat', false, 'en', 'Powiat'],
    ['Podmiot', false, 'en', 'Podmiot'],
    ['Country', true, 'pl', 'Country'],
  ] as Array<[string, boolean, 'pl' | 'en', string]>)('%s (entities: %s) reads in %s as %s', async (label, dxcc, language, shown) => {
    expect((await labelIn(language))({ label, dxcc })).toBe(shown);
  });
});
