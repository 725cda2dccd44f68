// The backend's summary of the active logbook, and the update check's view.
import type { DeviceEntry, Device, PairingStatus, SyncPreferences } from './devices';
import type { ImportNote } from './files';
import type { Json } from './json';
import type { Operating, Preset, RigPreferences, RigStatus, WsjtxPreferences, WsjtxStatus } from './operating';

export interface Snapshot {
  sync_preferences: SyncPreferences | null;
  wsjtx: { preferences: WsjtxPreferences; status: WsjtxStatus | null };
  rig: { preferences: RigPreferences; status: RigStatus | null };
  // Where this computer receives, and why it does not.
  lan_address?: string | null;
  internet_address?: string | null;
  network_error?: string | null;
  connection_diagnostic?: string | null;
  relay?: string | null;
  relay_locked?: boolean;
  discovery?: { last_seen?: number | null; announced?: string | null } | null;
  data_path: string;
  device: Device | null;
  collection: { collection: string; authority: string } | null;
  fingerprint: string | null;
  can_invite: boolean;
  counts: { active: number; conflicts: number; trash: number };
  devices: DeviceEntry[];
  operating: Operating;
  presets: Preset[];
  programs: Json[];
  active_activity: { id: string; name: string } | null;
  pairing: PairingStatus;
  logbook: string;
  listener: boolean;
  lookup: { provider: string; username: string } | null;
  lookups: Array<{ provider: string; username: string }>;
  // The backend's count of change notices read before the log: every change announced up to it
  // is in this snapshot; in a write's reply, the number of the write's own notice.
  notice?: number;
  // Present while an import an earlier run left unfinished is to be told.
  import_note?: ImportNote;
  [key: string]: unknown;
}

export interface UpdateView {
  enabled: boolean;
  current: string;
  latest: string | null;
  newer: boolean;
  url: string | null;
}
