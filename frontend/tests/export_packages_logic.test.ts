import { describe, expect, it } from 'vitest';
import { BUILT_IN_RECIPES, EXAMPLE_RECIPE, issueParts, programRecipes, readBound } from '../src/import-export/exportPackages';

describe('the export packages page without the backend', () => {
  it('reads the date fields', () => {
    const cases: [string, string | null | undefined][] = [
      ['', null],
      ['   ', null],
      ['2026-09-01', '2026-09-01T00:00:00.000Z'],
      [' 2026-09-01T12:00 ', '2026-09-01T12:00:00.000Z'],
      ['2026-09-01 23:59', '2026-09-01T23:59:00.000Z'],
      ['2024-02-29', '2024-02-29T00:00:00.000Z'],
      ['2026-9-1', undefined],
      ['2026-02-30', undefined],
      ['2026-13-01', undefined],
      ['2026-09-01 24:00', undefined],
      ['2026-09-01 12:60', undefined],
      ['2026-09-01 12:00:00', undefined],
      ['2026-09-01t12:00', undefined],
    ];
    for (const [typed, sent] of cases) expect(readBound(typed), typed).toBe(sent);
  });

  it('keeps the built-in and example texts', () => {
    expect(BUILT_IN_RECIPES.split('\n')).toHaveLength(18);
    expect(BUILT_IN_RECIPES.endsWith('TIME_ON]\n')).toBe(true);
    expect(EXAMPLE_RECIPE).toContain("  pattern: '^[A-Z0-9]{1,4}-[0-9]{4,5}$'\n");
    expect(EXAMPLE_RECIPE.endsWith('RST_SENT, RST_RCVD]\n')).toBe(true);
  });

  it('lists program recipes only for signed programs', () => {
    const signed = { body: { id: 'x' }, signer: 'ab', signature: 'cd' };
    const recipes = programRecipes([
      { digest: 'd1', station_callsign: 'SP1ABC', rules: { name: 'Award', exports: [{ id: 'a', name: 'A', required_fields: ['CALL'] }] }, signed },
      { digest: 'd2', station_callsign: '', rules: { name: 'Local', exports: [{ id: 'b', name: 'B' }] }, signed: null },
      { digest: 'd3', station_callsign: '', rules: { name: 'No exports' }, signed },
    ]);
    expect(recipes).toEqual([
      { key: 'program:d1:SP1ABC:a', label: 'Award · A', id: 'a', requiredFields: ['CALL'], envelope: signed },
    ]);
  });

  it('words the issues', () => {
    expect(issueParts({ id: 'u', call: '', reason: 'unresolved conflict' })).toEqual({
      who: 'u',
      reason: 'Wybierz wersję konfliktowego QSO.',
      fill: null,
    });
    expect(issueParts({ id: 'u', call: 'DL1AA', reason: 'missing: GRIDSQUARE, activity' }).fill?.trim()).toBe('GRIDSQUARE, activity');
    expect(issueParts({ id: 'u', call: '', reason: 'selected QSO was deleted' }).reason).toBe('selected QSO was deleted');
  });
});
