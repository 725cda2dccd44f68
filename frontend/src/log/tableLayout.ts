// What the contact table can show and how the operator shapes it: fifteen columns, a layout
// kept per logbook collection in browser storage, and the confirmation channels of the map.
import type { CSSProperties } from 'react';
import { translate } from '../language';

export type ColumnId =
  | 'time' | 'call' | 'with' | 'country' | 'band' | 'mode' | 'reports' | 'grid' | 'distance'
  | 'state' | 'county' | 'references' | 'news' | 'confirmations' | 'note';
export type Density = 'compact' | 'normal' | 'comfortable';

export interface TableColumn {
  id: ColumnId;
  label: string;
  width: number;
  visible: boolean;
  pinned: boolean;
}
export interface TableLayout {
  columns: TableColumn[];
  density: Density;
}

const COLUMN_TABLE: ReadonlyArray<{ id: ColumnId; label: string; width: number; visible: boolean | 'listener' }> = [
  { id: 'time', label: 'Data · UTC', width: 140, visible: true },
  // Room for the work profile's name under the call, and for most countries' names whole (the
  // longest read whole in their titles).
  { id: 'call', label: 'Znak', width: 130, visible: true },
  { id: 'with', label: 'QSO z', width: 105, visible: 'listener' },
  { id: 'country', label: 'Kraj', width: 204, visible: true },
  { id: 'band', label: 'Pasmo', width: 62, visible: true },
  { id: 'mode', label: 'Em.', width: 64, visible: true },
  { id: 'reports', label: 'RST', width: 72, visible: true },
  { id: 'grid', label: 'Lokator', width: 84, visible: false },
  { id: 'distance', label: 'km', width: 64, visible: false },
  { id: 'state', label: 'Stan', width: 80, visible: false },
  { id: 'county', label: 'Powiat', width: 110, visible: false },
  { id: 'references', label: 'Referencje', width: 140, visible: true },
  { id: 'news', label: 'Nowość', width: 84, visible: true },
  { id: 'confirmations', label: 'QSL', width: 110, visible: true },
  { id: 'note', label: 'Notatka', width: 200, visible: true },
];
const UNTRANSLATED = new Set(['RST', 'km', 'QSL']);

// A column's heading in the current language: looked up where it is shown, so that it follows a
// change of the language (a layout keeps the label it was made with).
export function columnLabel(id: ColumnId): string {
  const label = COLUMN_TABLE.find((c) => c.id === id)?.label ?? id;
  return UNTRANSLATED.has(label) ? label : translate(label);
}

export const TABLE_COLUMNS: ReadonlyArray<{ id: ColumnId; readonly label: string; width: number; visible: boolean | 'listener' }> =
  COLUMN_TABLE.map((c) => ({
    ...c,
    get label() {
      return columnLabel(c.id);
    },
  }));

export const DENSITIES: readonly Density[] = ['compact', 'normal', 'comfortable'];
export const MAX_WIDTH = 800;
export const minimumWidth = (id: ColumnId) => (id === 'confirmations' ? 110 : 64);
export const alwaysVisible = (id: ColumnId) => id === 'time' || id === 'call';

export function holdWidth(id: ColumnId, width: number): number {
  const w = typeof width === 'number' && Number.isFinite(width) && width !== 0 ? width : 64;
  return Math.round(Math.min(MAX_WIDTH, Math.max(minimumWidth(id), w)));
}

export function defaultColumns(listener: boolean): TableColumn[] {
  return TABLE_COLUMNS.map((c) => ({
    id: c.id,
    label: c.label,
    width: c.width,
    visible: c.visible === 'listener' ? listener : c.visible,
    pinned: false,
  }));
}

export function defaultTableLayout(listener: boolean): TableLayout {
  return { columns: defaultColumns(listener), density: 'compact' };
}

export const layoutKey = (preferenceKey: string) => `vantrel.table.v2:${preferenceKey || 'default'}`;

function readStored(key: string): unknown {
  try {
    const text = localStorage.getItem(key);
    return text === null ? null : JSON.parse(text);
  } catch {
    return null;
  }
}

// Never fails: what cannot be read gives the default, what is odd is repaired column by column.
export function loadTableLayout(key: string, listener: boolean): TableLayout {
  const stored = readStored(key) as { columns?: unknown; density?: unknown } | null;
  if (!stored || typeof stored !== 'object' || Array.isArray(stored) || !Array.isArray(stored.columns))
    return defaultTableLayout(listener);
  const defaults = defaultColumns(listener);
  const taken: TableColumn[] = [];
  for (const raw of stored.columns as unknown[]) {
    if (!raw || typeof raw !== 'object') continue;
    const column = raw as { id?: unknown; width?: unknown; visible?: unknown; pinned?: unknown };
    const base = defaults.find((d) => d.id === column.id);
    if (!base || taken.some((t) => t.id === base.id)) continue;
    const width = column.width;
    const usable = typeof width === 'number' && Number.isFinite(width) && !(base.id === 'news' && width === 96);
    taken.push({
      id: base.id,
      label: base.label,
      visible: alwaysVisible(base.id) || column.visible === true,
      pinned: column.pinned === true,
      width: usable ? Math.min(MAX_WIDTH, Math.max(minimumWidth(base.id), width as number)) : base.width,
    });
  }
  defaults.forEach((missing, index) => {
    if (taken.some((t) => t.id === missing.id)) return;
    let at = 0;
    for (let i = index - 1; i >= 0; i--) {
      const before = taken.findIndex((t) => t.id === defaults[i].id);
      if (before >= 0) {
        at = before + 1;
        break;
      }
    }
    taken.splice(at, 0, { ...missing });
  });
  const density = DENSITIES.includes(stored.density as Density) ? (stored.density as Density) : 'compact';
  return { columns: taken, density };
}

// Widths held, then written with the keys in their fixed order. True when the write succeeded.
export function normaliseLayout(layout: TableLayout): TableLayout {
  return { ...layout, columns: layout.columns.map((c) => ({ ...c, width: holdWidth(c.id, c.width) })) };
}

export function storeTableLayout(key: string, layout: TableLayout): boolean {
  const text = JSON.stringify({
    columns: layout.columns.map((c) => ({ id: c.id, label: c.label, width: c.width, visible: c.visible, pinned: c.pinned })),
    density: layout.density,
  });
  try {
    localStorage.setItem(key, text);
    return true;
  } catch {
    return false;
  }
}

export interface AppliedColumn {
  column: TableColumn;
  style: CSSProperties;
  minWidth: number;
}

// The drawn table: visible columns in order, their widths, pinned offsets and the table minimum.
export function applyLayout(layout: TableLayout): { columns: AppliedColumn[]; minWidth: number; className: string } {
  const visible = layout.columns.filter((c) => c.visible);
  let pinnedOffset = 0;
  let minWidth = 0;
  const columns = visible.map((column, index) => {
    const stretches = column.id === 'note' && index === visible.length - 1;
    const min = stretches ? Math.min(column.width, 110) : column.width;
    const style: CSSProperties = stretches ? { minWidth: min } : { width: column.width, minWidth: column.width };
    if (column.pinned) {
      Object.assign(style, { position: 'sticky', left: pinnedOffset, zIndex: 2 });
      pinnedOffset += column.width;
    }
    minWidth += min;
    return { column, style, minWidth: min };
  });
  return { columns, minWidth, className: `configured-table density-${layout.density}` };
}

export type PresetLayout = 'custom' | 'operator' | 'references' | 'minimal';

export function presetColumns(preset: PresetLayout, listener: boolean): TableColumn[] {
  const shown: Partial<Record<PresetLayout, ColumnId[]>> = {
    references: ['time', 'call', 'references', 'grid', 'band'],
    minimal: ['time', 'call', 'band', 'mode'],
  };
  const list = shown[preset];
  return defaultColumns(listener).map((c) => (list ? { ...c, visible: list.includes(c.id) } : c));
}
