import { StubPanel } from '../stub';
import type { Run, Snapshot } from '../types';

export interface NetworkSettingsPanelProps {
  data: Snapshot;
  busy: boolean;
  run: Run;
}

export function NetworkSettingsPanel(_props: NetworkSettingsPanelProps) {
  return <StubPanel name="NetworkSettingsPanel" />;
}
