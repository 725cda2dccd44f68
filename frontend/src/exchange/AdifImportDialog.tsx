import { StubPanel } from '../stub';
import type { Preset } from '../types';

export interface AdifImportDialogProps {
  path: string;
  station?: string;
  presets?: Preset[];
  onDone: (added: number) => void;
  onClose: () => void;
}

// The ADIF import dialog: the file chosen in the log table, analysed and imported on command.
export function AdifImportDialog({ path }: AdifImportDialogProps) {
  return (
    <StubPanel name="AdifImportDialog">
      <span className="stub-path">{path}</span>
    </StubPanel>
  );
}
