// @vitest-environment jsdom
// (jsdom's browser language is English, so the texts below are the English ones.)
// The stored table layout: its repairs on loading, its saved form, how it is drawn, and the
// contact table's rules that need no screen.
import { afterEach, describe, expect, it } from 'vitest';
import {
  applyLayout,
  defaultColumns,
  holdWidth,
  layoutKey,
  loadTableLayout,
  presetColumns,
  storeTableLayout,
} from '../src/log/tableLayout';
import { groupHasChannel } from '../src/kit/channels';
import {
  correctedOffset,
  exportArguments,
  facetPillText,
  filterActive,
  nextSort,
  pageChoices,
  rangeText,
  readMapHighlight,
  toggleFacet,
  writeMapHighlight,
} from '../src/log/tableLogic';

const KEY = layoutKey('c1');
const stored = (value: unknown) => localStorage.setItem(KEY, typeof value === 'string' ? value : JSON.stringify(value));
const ids = (listener = false) => loadTableLayout(KEY, listener).columns.map((c) => c.id);
const column = (id: string, listener = false) => loadTableLayout(KEY, listener).columns.find((c) => c.id === id)!;

afterEach(() => localStorage.clear());

describe('loading a layout', () => {
  it('gives the default for nothing, bad JSON or no column list', () => {
    expect(layoutKey('')).toBe('vantrel.table.v2:default');
    for (const value of [null, 'not json', '[]', '{"columns":{}}', '7']) {
      localStorage.clear();
      if (value !== null) stored(value);
      const layout = loadTableLayout(KEY, false);
      expect(layout.density).toBe('compact');
      expect(layout.columns.map((c) => c.id)).toEqual(defaultColumns(false).map((c) => c.id));
    }
  });

  it('skips unknown and repeated columns and inserts missing ones after their default predecessor', () => {
    stored({ columns: [{ id: 'note' }, { id: 'nope' }, { id: 'call' }, { id: 'call', width: 300 }, { id: 'band', visible: true }], density: 'roomy' });
    const layout = loadTableLayout(KEY, false);
    expect(layout.columns.map((c) => c.id)).toEqual([
      'time', 'note', 'call', 'with', 'country', 'band', 'mode', 'reports', 'grid', 'distance', 'state', 'county', 'references', 'news', 'confirmations',
    ]);
    expect(layout.density).toBe('compact');
    expect(column('call').width).toBe(130);
    // Missing columns keep their default visibility; stored ones are visible only when true.
    expect(column('country').visible).toBe(true);
    expect(column('note').visible).toBe(false);
    expect(column('band').visible).toBe(true);
  });

  it.each([
    ['news', 96, 84],
    ['news', 100, 100],
    ['note', 2000, 800],
    ['confirmations', 10, 110],
    ['grid', 0, 64],
    ['confirmations', 0, 110],
    ['grid', '120', 84],
    ['grid', null, 84],
  ])('reads %s width %j as %d', (id, width, expected) => {
    stored({ columns: [{ id, width }] });
    expect(column(id).width).toBe(expected);
  });

  it('keeps time and call visible and takes only the value true as a flag', () => {
    stored({ columns: [{ id: 'time', visible: false }, { id: 'call', visible: false }, { id: 'grid', visible: 'true', pinned: 1 }, { id: 'state', visible: true, pinned: true }] });
    expect(column('time').visible && column('call').visible).toBe(true);
    expect(column('grid')).toMatchObject({ visible: false, pinned: false });
    expect(column('state')).toMatchObject({ visible: true, pinned: true });
  });

  it('shows the listener column by default only in a listener log, and a stored choice wins', () => {
    expect(column('with', true).visible).toBe(true);
    expect(column('with', false).visible).toBe(false);
    stored({ columns: [{ id: 'with', visible: false }] });
    expect(column('with', true).visible).toBe(false);
    expect(ids(true)[0]).toBe('time');
  });

  it('stores the keys in their fixed order', () => {
    const layout = loadTableLayout(KEY, false);
    expect(storeTableLayout(KEY, layout)).toBe(true);
    const text = localStorage.getItem(KEY)!;
    expect(text.startsWith('{"columns":[{"id":"time","label":"Date · UTC","width":140,"visible":true,"pinned":false}')).toBe(true);
    expect(text.endsWith('],"density":"compact"}')).toBe(true);
  });

  it('holds typed widths', () => {
    expect(holdWidth('grid', 0)).toBe(64);
    expect(holdWidth('confirmations', Number.NaN)).toBe(110);
    expect(holdWidth('note', 5000)).toBe(800);
  });

  it('builds the preset layouts in default order', () => {
    expect(presetColumns('references', false).filter((c) => c.visible).map((c) => c.id)).toEqual(['time', 'call', 'band', 'grid', 'references']);
    expect(presetColumns('minimal', false).filter((c) => c.visible).map((c) => c.id)).toEqual(['time', 'call', 'band', 'mode']);
  });
});

describe('drawing a layout', () => {
  it('stretches note only when it is last, and offsets pinned columns', () => {
    const columns = defaultColumns(false).map((c) => (c.id === 'time' || c.id === 'call' ? { ...c, pinned: true } : c));
    const drawn = applyLayout({ columns, density: 'normal' });
    expect(drawn.className).toBe('configured-table density-normal');
    const note = drawn.columns[drawn.columns.length - 1];
    expect(note.style).toEqual({ minWidth: 110 });
    expect(drawn.columns[1].style).toMatchObject({ position: 'sticky', left: 140 });
    expect(drawn.columns[0].style).toMatchObject({ left: 0 });
    const moved = applyLayout({ columns: [...columns.filter((c) => c.id !== 'note'), ...columns.filter((c) => c.id === 'note')].reverse(), density: 'compact' });
    expect(moved.columns.find((c) => c.column.id === 'note')!.style).toEqual({ width: 200, minWidth: 200 });
    const visibleSum = columns.filter((c) => c.visible && c.id !== 'note').reduce((sum, c) => sum + c.width, 0);
    expect(drawn.minWidth).toBe(visibleSum + 110);
  });

  it('tells a group confirmed through a channel', () => {
    expect(groupHasChannel([{ channels: ['lotw'] }, {}], ['eqsl', 'lotw'])).toBe(true);
    expect(groupHasChannel([{}], ['card'])).toBe(false);
  });
});

describe('table rules', () => {
  it.each([
    [0, 0, 25, null],
    [50, 50, 25, 25],
    [25, 25, 25, 0],
    [75, 60, 25, 50],
    [25, 0, 25, 0],
    [50, 51, 25, null],
  ])('offset %d with total %d, limit %d falls back to %j', (offset, total, limit, expected) =>
    expect(correctedOffset(offset, total, limit)).toBe(expected));

  it('lists every page of a short log and a few dozen around the current one of a long one', () => {
    expect(pageChoices(1, 0)).toEqual([1]);
    expect(pageChoices(3, 100)).toEqual(Array.from({ length: 100 }, (_, i) => i + 1));
    // A million contacts at 25 a page.
    for (const current of [1, 2, 17, 20000, 39999, 40000]) {
      const pages = pageChoices(current, 40000);
      expect(pages.length).toBeLessThanOrEqual(100);
      expect(pages).toEqual([...new Set(pages)].sort((a, b) => a - b));
      expect(pages[0]).toBe(1);
      expect(pages.at(-1)).toBe(40000);
      for (const near of [current - 1, current, current + 1]) if (near >= 1 && near <= 40000) expect(pages).toContain(near);
    }
    // Any page is reached by choosing the listed page nearest to it a few times.
    let current = 1;
    for (let step = 0; step < 6 && current !== 27183; step++)
      current = pageChoices(current, 40000).reduce((best, page) => (Math.abs(page - 27183) < Math.abs(best - 27183) ? page : best));
    expect(current).toBe(27183);
  });

  it('writes the range', () => {
    expect(rangeText(0, 0, 0)).toBe('0–0 of 0');
    expect(rangeText(25, 25, 60)).toBe('26–50 of 60');
    expect(rangeText(0, 25, 100000)).toBe('1–25 of 100,000');
  });

  it('sorts like the headers', () => {
    expect(nextSort('time', true, 'time')).toEqual({ sort: 'time', descending: false });
    expect(nextSort('time', true, 'call')).toEqual({ sort: 'call', descending: false });
    expect(nextSort('call', false, 'time')).toEqual({ sort: 'time', descending: true });
  });

  it('names facets on the pill and toggles them ASCII-case-insensitively', () => {
    const facets = [{ name: '20m', count: 3 }, { name: '', count: 1 }, { name: 'id1', label: 'Zawody', count: 0 }];
    expect(facetPillText('Pasmo', facets, [])).toBe('Pasmo ▾');
    expect(facetPillText('Pasmo', facets, ['20M', '', 'id1'])).toBe('Pasmo: 20m, no profile, Zawody');
    expect(facetPillText('Pasmo', facets, ['a', 'b', 'c', 'd'])).toBe('Pasmo: 4');
    expect(toggleFacet(['20M', '40m'], '20m')).toEqual(['40m']);
    expect(toggleFacet(['ÄB'], 'äb')).toEqual(['ÄB', 'äb']);
  });

  it('counts a filter active without blank searches or the focus', () => {
    const none = { query: '   ', onlyNew: false, unconfirmed: false, confirmed: false, bands: [], modes: [], activities: [] };
    expect(filterActive(none)).toBe(false);
    expect(filterActive({ ...none, bands: ['20m'] })).toBe(true);
  });

  it('gives the export arguments', () => {
    const filter = { query: 'sp', only_new: false, unconfirmed: false, confirmed: true, bands: [], modes: [], activities: [] };
    const neutral = { query: '', only_new: false, unconfirmed: false };
    expect(exportArguments('selection', ['a', 'b'], false, filter, 9)).toEqual({ ids: ['a', 'b'], filter: neutral, count: 2 });
    expect(exportArguments('selection', [], true, filter, 9)).toEqual({ ids: [], filter, count: 9 });
    expect(exportArguments('results', ['a'], false, filter, 9)).toEqual({ ids: [], filter, count: 9 });
    expect(exportArguments('whole', ['a'], false, filter, 9)).toEqual({ ids: [], filter: neutral, count: null });
  });

  it('keeps the map highlight as channel ids only', () => {
    localStorage.setItem('vantrel.map.confirmed.v2', '["lotw","nope","qrz"]');
    expect(readMapHighlight()).toEqual(['lotw', 'qrz']);
    localStorage.setItem('vantrel.map.confirmed.v2', '{"a":1}');
    expect(readMapHighlight()).toEqual([]);
    writeMapHighlight(['card']);
    expect(localStorage.getItem('vantrel.map.confirmed.v2')).toBe('["card"]');
    writeMapHighlight([]);
    expect(localStorage.getItem('vantrel.map.confirmed.v2')).toBeNull();
  });
});
