// What the confirmation dialog hands the panel of an online service on its tab.
import type { Run } from '../api';
import type { ConfirmScope } from '../types/confirmations';
import type { QsoView } from '../types/log';

export interface MethodPanelProps {
  rows: QsoView[];
  scope: ConfirmScope | null;
  // The gate that does not raise the frame's error line.
  run: Run;
  // The dialog is running one of its own actions.
  busy: boolean;
  // Runs an action as the dialog's own: one at a time, its failure in the dialog's error line.
  guard: (action: () => Promise<void>) => Promise<void>;
  // Closes the dialog and shows the settings page.
  onSettings: () => void;
  // The connected QRZ logbooks' callsigns, as the dialog loaded them when it opened.
  qrzLogbooks: string[];
}
