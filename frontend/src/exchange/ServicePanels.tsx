import { StubPanel } from '../stub';
import type { Run } from '../types';

export interface ServicePanelProps {
  busy: boolean;
  // The gate that does not raise the frame's error line.
  run: Run;
  // The operating context's station callsign.
  station: string;
}

export function QrzLogbookPanel(_props: ServicePanelProps) {
  return <StubPanel name="QrzLogbookPanel" />;
}

export { EqslAccountsPanel } from '../confirmations/EqslAccountsPanel';

export { LotwAccountsPanel } from '../confirmations/LotwAccountsPanel';
