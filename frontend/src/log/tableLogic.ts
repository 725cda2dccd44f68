// The contact table's rules that need no screen: the filter and request it sends, the offset it
// falls back to, the paging line, the export arguments and the map highlight in storage.
import type { RequestOf } from '../api';
import { formatNumber, translate } from '../language';
import { CONFIRMATION_CHANNELS } from '../kit/channels';
import type { Facet, LogFilter, RowsSort, TablePage } from '../types/log';

export const PAGE_SIZES = [25, 50, 100, 250, 500, 1000] as const;



export interface FilterState {
  query: string;
  onlyNew: boolean;
  unconfirmed: boolean;
  confirmed: boolean;
  bands: string[];
  modes: string[];
  activities: string[];
}

export function currentFilter(state: FilterState, focus: { ids: string[] } | null): LogFilter {
  const filter: LogFilter = {
    query: state.query,
    only_new: state.onlyNew,
    unconfirmed: state.unconfirmed,
    confirmed: state.confirmed,
    bands: state.bands,
    modes: state.modes,
    activities: state.activities,
  };
  if (focus) filter.ids = focus.ids;
  return filter;
}

export function rowsRequest(
  page: TablePage,
  filter: LogFilter,
  sort: RowsSort,
  descending: boolean,
  offset: number,
  limit: number,
): RequestOf<'rows'> {
  return {
    command: 'rows',
    page,
    query: filter.query,
    sort,
    descending,
    offset,
    limit,
    only_new: filter.only_new,
    unconfirmed: filter.unconfirmed,
    confirmed: filter.confirmed,
    bands: filter.bands,
    modes: filter.modes,
    activities: filter.activities,
    ids: filter.ids ?? [],
  };
}

// The start of the last page when the offset lies at or beyond the total; null when it is fine.
export function correctedOffset(offset: number, total: number, limit: number): number | null {
  if (offset > 0 && offset >= total) return Math.max(0, Math.ceil(total / limit) - 1) * limit;
  return null;
}

export const lastPageOffset = (total: number, limit: number) => Math.max(0, Math.ceil(total / limit) - 1) * limit;

// The pages the page list offers, in order. A short log lists every page; a long one (a million
// contacts are 40 000 pages of 25) lists the first and the last, the neighbours of the current
// page, and round page numbers around it at every power of ten, so that the list stays a few
// dozen entries long and any page is a few choices away.
export function pageChoices(current: number, pages: number): number[] {
  const all = Math.max(1, pages);
  if (all <= 100) return Array.from({ length: all }, (_, i) => i + 1);
  const at = Math.min(Math.max(1, current), all);
  const chosen = new Set<number>([1, all]);
  for (let page = at - 5; page <= at + 5; page++) chosen.add(page);
  for (let step = 10; step < all; step *= 10) {
    const near = Math.round(at / step) * step;
    for (let k = -9; k <= 9; k++) chosen.add(near + k * step);
  }
  return [...chosen].filter((page) => page >= 1 && page <= all).sort((a, b) => a - b);
}

export function rangeText(offset: number, shown: number, total: number): string {
  return translate('{0}–{1} z {2}', {
    0: total === 0 ? 0 : offset + 1,
    1: offset + shown,
    2: formatNumber(total),
  });
}

export function filterActive(state: FilterState): boolean {
  return (
    state.query.trim() !== '' ||
    state.onlyNew ||
    state.unconfirmed ||
    state.confirmed ||
    state.bands.length > 0 ||
    state.modes.length > 0 ||
    state.activities.length > 0
  );
}

// A click on a sortable header.
export function nextSort(current: RowsSort, descending: boolean, clicked: RowsSort): { sort: RowsSort; descending: boolean } {
  if (clicked === current) return { sort: current, descending: !descending };
  return { sort: clicked, descending: clicked === 'time' };
}

const NEUTRAL_FILTER = { query: '', only_new: false, unconfirmed: false };

export type ExportKind = 'selection' | 'results' | 'whole';

export function exportArguments(
  kind: ExportKind,
  selectedIds: string[],
  allInFilter: boolean,
  filter: LogFilter,
  total: number,
): { ids: string[]; filter: object; count: number | null } {
  if (kind === 'selection' && !allInFilter) return { ids: selectedIds, filter: { ...NEUTRAL_FILTER }, count: selectedIds.length };
  if (kind === 'whole') return { ids: [], filter: { ...NEUTRAL_FILTER }, count: null };
  return { ids: [], filter, count: total };
}

// ASCII-only case folding, as the backend's filters compare.
export function asciiLower(text: string): string {
  return text.replace(/[A-Z]/g, (c) => c.toLowerCase());
}
export const sameName = (a: string, b: string) => asciiLower(a) === asciiLower(b);

export function facetText(facet: Facet | undefined, name: string): string {
  if (facet) return facet.label || facet.name || translate('bez profilu');
  return name || translate('bez profilu');
}

export function facetPillText(label: string, facets: Facet[], chosen: string[]): string {
  if (chosen.length === 0) return `${label} ▾`;
  if (chosen.length > 3) return `${label}: ${formatNumber(chosen.length)}`;
  const texts = chosen.map((name) => facetText(facets.find((f) => sameName(f.name, name)), name));
  return `${label}: ${texts.join(', ')}`;
}

export function toggleFacet(chosen: string[], name: string): string[] {
  return chosen.some((c) => sameName(c, name)) ? chosen.filter((c) => !sameName(c, name)) : [...chosen, name];
}

const NEWS_LABELS: Record<string, string> = { GRID_BAND: 'GRID/PASMO', STREFA: 'STREFA', STAN: 'STAN' };
export function newsKindLabel(kind: string): string {
  return kind in NEWS_LABELS ? translate(NEWS_LABELS[kind]) : kind;
}

const HIGHLIGHT_KEY = 'vantrel.map.confirmed.v2';

export function readMapHighlight(): string[] {
  try {
    const value = JSON.parse(localStorage.getItem(HIGHLIGHT_KEY) ?? '[]');
    if (!Array.isArray(value)) return [];
    return value.filter((id) => CONFIRMATION_CHANNELS.some((c) => c.id === id));
  } catch {
    return [];
  }
}

export function writeMapHighlight(ids: string[]): void {
  try {
    if (ids.length > 0) localStorage.setItem(HIGHLIGHT_KEY, JSON.stringify(ids));
    else localStorage.removeItem(HIGHLIGHT_KEY);
  } catch {
    // A highlight that cannot be kept is simply not remembered.
  }
}
