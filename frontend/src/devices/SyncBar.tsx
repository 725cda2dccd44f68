import { StubPanel } from '../stub';
import type { DeviceEntry, SyncPreferences } from '../types';

export interface SyncBarProps {
  peers: DeviceEntry[];
  preferences: SyncPreferences;
  syncing: boolean;
  disconnected: boolean;
  canSync: boolean;
  onSync: () => void;
  onRoutes: (lan: boolean, internet: boolean) => void;
  onAutomatic: (enabled: boolean) => void;
  onDevices: () => void;
  onSettings: () => void;
}

export function SyncBar(_props: SyncBarProps) {
  return <StubPanel name="SyncBar" />;
}
