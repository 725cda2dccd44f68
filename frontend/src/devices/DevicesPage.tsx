import { StubPanel } from '../stub';
import type { Run, Snapshot } from '../types';

export interface DevicesPageProps {
  data: Snapshot;
  busy: boolean;
  run: Run;
  sync: () => void;
  onSettings: () => void;
}

export function DevicesPage(_props: DevicesPageProps) {
  return <StubPanel name="DevicesPage" />;
}
