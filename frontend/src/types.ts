// The backend's replies as the frame and its screens read them.
import type { Json } from './bridge';

export interface Device {
  id: string;
  name: string;
  signing_key: string;
  transport_key: string;
}

export interface DeviceSync {
  ok: boolean;
  checked_at: number;
  error: string | null;
  confirmed_at: number | null;
  pending: number;
}

export interface DeviceEntry {
  device: Device;
  address: string | null;
  internet_route: boolean;
  revoked: boolean;
  hidden: boolean;
  sync: DeviceSync | null;
}

export interface SyncPreferences {
  enabled: boolean;
  start_on_launch: boolean;
  lan: boolean;
  internet: boolean;
  retry_seconds: number;
  version: number;
}

export interface Operating {
  station_callsign?: string;
  my_gridsquare?: string;
  my_rig?: string;
  my_antenna?: string;
  rig_choices?: string[];
  antenna_choices?: string[];
  [key: string]: Json | undefined;
}

export interface Preset {
  id: string;
  name: string;
  operating: Operating;
}

export interface PairingStatus {
  code: string | null;
  attempts_remaining: number;
  open_seconds: number | null;
  pending: null | { number: string; device: Device };
  asking: string | null;
  failed: string | null;
}

export interface Snapshot {
  sync_preferences: SyncPreferences;
  wsjtx: { preferences: { enabled: boolean; port: number; multicast: string }; status: { listening: boolean } };
  rig: {
    preferences: { enabled: boolean; host: string; port: number; radios?: Json[] };
    status: { polling: boolean };
  };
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
  [key: string]: unknown;
}

export interface UpdateView {
  enabled: boolean;
  current: string;
  latest: string | null;
  newer: boolean;
  url: string | null;
}

export interface SyncResult {
  device: string;
  ok: boolean;
  error: string | null;
}

export interface KitHeader {
  format: string;
  collection: string;
  authority: string;
  fingerprint: string;
  created_at: string;
  kdf: Json;
  nonce: string;
}

// One request of the desktop API: a JSON object tagged by "command".
export type Request = { command: string; [key: string]: unknown };
// The frame's exclusive gate as the screens receive it.
export type Run = (request: Request, report?: boolean) => Promise<unknown>;
// A contact view as the log screens receive it.
export interface QsoView {
  id: string;
  deleted: boolean;
  conflict: boolean;
  variants: Array<{ head: string; author: string; change: { kind: string; qso?: Json } }>;
}
