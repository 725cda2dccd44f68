import type { Json } from '../bridge';
import { StubPanel } from '../stub';
import type { QsoView } from '../types';

export interface RecordEditor {
  id: string;
  qso: Json;
  expectedHeads: string[];
  restore: boolean;
  row: QsoView;
  title: string;
}

export interface RecordViewProps {
  row: QsoView;
  busy: boolean;
  programs: Json[];
  editor: RecordEditor | null;
  closeRequested: boolean;
  edit: (qso: Json) => void;
  save: (qso: Json) => Promise<unknown>;
  cancelEdit: () => void;
  requestDiscard: () => void;
  onKeepEditing: () => void;
  close: () => void;
  remove: () => Promise<unknown>;
  erase: () => Promise<unknown>;
}

export function RecordView(_props: RecordViewProps) {
  return <StubPanel name="RecordView" />;
}
