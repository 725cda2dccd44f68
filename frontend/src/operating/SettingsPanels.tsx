import { StubPanel } from '../stub';
import type { Run, Snapshot } from '../types';

export interface LookupAccountsPanelProps {
  lookups: Snapshot['lookups'];
  busy: boolean;
  run: Run;
}

export function LookupAccountsPanel(_props: LookupAccountsPanelProps) {
  return <StubPanel name="LookupAccountsPanel" />;
}

export interface ServiceSettingsProps {
  data: Snapshot;
  busy: boolean;
  run: Run;
}

export function RigSettingsPanel(_props: ServiceSettingsProps) {
  return <StubPanel name="RigSettingsPanel" />;
}

export function WsjtxSettingsPanel(_props: ServiceSettingsProps) {
  return <StubPanel name="WsjtxSettingsPanel" />;
}
