import type { Json } from '../bridge';
import { StubPanel } from '../stub';
import type { Preset, QsoView } from '../types';

export type TablePage = 'active' | 'trash' | 'conflicts';
export interface TableFocus {
  ids: string[];
  label: string;
}
export interface ConfirmScope {
  selection: Json;
  count: number;
}

export interface ContactTableProps {
  page: TablePage;
  initialSearch: string;
  focus: TableFocus | null;
  preferenceKey: string;
  listener: boolean;
  myGrid: string;
  selected: string | null;
  disabled: boolean;
  version: number;
  presets: Preset[];
  onSelect: (id: string) => void;
  onRows: (rows: QsoView[], confirmations: Record<string, string[]>) => void;
  onConfirm: (rows: QsoView[], scope: ConfirmScope | null) => void;
  onConfirmations: () => void;
  onPackages: () => void;
  onCabrillo: () => void;
  onFocusClear: () => void;
}

export function ContactTable(props: ContactTableProps) {
  return <StubPanel name="ContactTable">{props.page}</StubPanel>;
}
