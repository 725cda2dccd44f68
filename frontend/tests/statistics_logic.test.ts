// The statistics view's small rules: names, bands, heat, entity counts and leading modes.
import { describe, expect, it } from 'vitest';
import { CURRENT_ENTITIES, entityCounts, entityTitle, heat, leadingModes, spacedBand } from '../src/log/StatisticsView';

describe('statistics rules', () => {
  it.each([
    ['AGALEGA & ST. BRANDON IS.', 'Agalega & St. Brandon Is.'],
    ['SOUTH SUDAN (REPUBLIC OF)', 'South Sudan (Republic Of)'],
    ["COTE D'IVOIRE", "Cote D'ivoire"],
    ['BOSNIA-HERZEGOVINA', 'Bosnia-Herzegovina'],
    ['ST. KITTS/NEVIS', 'St. Kitts/Nevis'],
  ])('titles %s as %s', (name, title) => expect(entityTitle(name)).toBe(title));

  it.each([
    ['20m', '20 m'],
    ['70cm', '70 cm'],
    ['1.25m', '1.25 m'],
    ['SAT', 'SAT'],
  ])('spaces %s as %s', (band, text) => expect(spacedBand(band)).toBe(text));

  it('heats the largest cell to 0.67 with white text and a small one to 0.11', () => {
    expect(heat(100, 100)).toEqual({ background: 'rgba(19, 116, 107, 0.67)', color: '#fff' });
    expect(heat(1, 100)).toEqual({ background: 'rgba(19, 116, 107, 0.11)' });
  });

  it('counts current entities only: a 2m-only entity is held, a deleted one nowhere', () => {
    expect(CURRENT_ENTITIES).toHaveLength(340);
    const counts = entityCounts({ '230': { '2m': 'worked' }, '269': { '20m': 'confirmed', '40m': 'worked' }, '2': { '20m': 'confirmed' }, '999': { '20m': 'confirmed' }, '291': {} });
    expect([...counts.held].sort()).toEqual(['230', '269']);
    expect(counts.confirmed).toBe(1);
  });

  it('leads with the five largest modes, equal totals in reply order', () => {
    const modes = ['A', 'B', 'C', 'D', 'E', 'F'].map((mode, i) => ({ mode, total: [5, 9, 5, 1, 9, 2][i] }));
    expect(leadingModes(modes).map((m) => m.mode)).toEqual(['B', 'E', 'A', 'C', 'F']);
  });
});
