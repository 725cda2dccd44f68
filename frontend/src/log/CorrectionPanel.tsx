import type { Json } from '../bridge';
import { StubPanel } from '../stub';
import type { QsoView } from '../types';

export interface Equipment {
  rigs: string[];
  antennas: string[];
}

export interface CorrectionPanelProps {
  row: QsoView;
  qso: Json;
  beside: string[];
  equipment: Equipment;
  programs: Json[];
  devices: Record<string, string>;
  busy: boolean;
  back: { call: string; search?: string } | null;
  closeRequested: boolean;
  onSave: (qso: Json) => Promise<unknown>;
  onRemove: () => Promise<unknown>;
  onCancel: () => void;
  onKeepEditing: () => void;
  onConfirm: () => void;
}

// The side editor beside the table.
export function CorrectionPanel(_props: CorrectionPanelProps) {
  return <StubPanel name="CorrectionPanel" />;
}
