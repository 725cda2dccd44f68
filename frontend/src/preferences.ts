// The backend's default preference records, for screens whose snapshot has no value yet.
import type { SyncPreferences } from './types/devices';
import type { RigPreferences, WsjtxPreferences } from './types/operating';

export const defaultSyncPreferences: SyncPreferences = {
  enabled: true,
  start_on_launch: false,
  lan: true,
  internet: false,
  retry_seconds: 300,
  version: 1,
};

export const defaultWsjtxPreferences: WsjtxPreferences = { enabled: false, port: 2237, multicast: '' };

export const defaultRigPreferences: RigPreferences = { enabled: false, host: '127.0.0.1', port: 4532 };
