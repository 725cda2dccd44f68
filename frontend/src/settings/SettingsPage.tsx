import { StubPanel } from '../stub';
import type { Run, Snapshot, UpdateView } from '../types';

export interface SettingsPageProps {
  data: Snapshot;
  disconnected: boolean;
  busy: boolean;
  syncing: boolean;
  run: Run;
  runLocal: Run;
  update: UpdateView | null;
  setUpdateCheck: (enabled: boolean) => void;
  checkNow: () => Promise<unknown>;
}

export function SettingsPage(_props: SettingsPageProps) {
  return <StubPanel name="SettingsPage" />;
}
