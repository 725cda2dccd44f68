// The backend's replies as the frame and its screens read them.
import type { AnyRequest, Command, ReplyOf, RequestOf } from './api';
import type { Json } from './bridge';
import type { RigStatus, WsjtxStatus } from './operating/logic';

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
  sync_preferences: SyncPreferences | null;
  wsjtx: { preferences: { enabled: boolean; port: number; multicast: string }; status: WsjtxStatus | null };
  rig: {
    preferences: { enabled: boolean; host: string; port: number; radios?: Json[] };
    status: RigStatus | null;
  };
  // Where this computer receives, and why it does not.
  lan_address?: string | null;
  internet_address?: string | null;
  network_error?: string | null;
  connection_diagnostic?: string | null;
  relay?: string | null;
  relay_locked?: boolean;
  discovery?: { last_seen?: number | null } | null;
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

// One request of the desktop API: a JSON object tagged by "command" (api.ts lists them).
export type Request = AnyRequest;
// The frame's exclusive gate as the screens receive it; the reply follows from the command.
export type Run = <C extends Command>(request: RequestOf<C>, report?: boolean) => Promise<ReplyOf<C>>;
// A runner whose failures are the caller's to show: the frame's silent or quiet one.
export type Runner = <C extends Command>(request: RequestOf<C>) => Promise<ReplyOf<C>>;
// A contact view as the log screens receive it.
export interface QsoView {
  id: string;
  deleted: boolean;
  conflict: boolean;
  variants: Array<{ head: string; author: string; change: { kind: string; qso?: Json } }>;
}
