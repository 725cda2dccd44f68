// This computer, its peers, pairing, synchronisation and the recovery kit as the backend
// answers them.
import type { Json } from './json';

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

export interface PairingStatus {
  code: string | null;
  attempts_remaining: number;
  open_seconds: number | null;
  pending: null | { number: string; device: Device };
  asking: string | null;
  failed: string | null;
}

export interface SyncResult {
  device: string;
  ok: boolean;
  error: string | null;
}

// A computer that offers pairing on the local network.
export interface PairingOffer {
  name: string;
  address: string;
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

// A recovery kit saved where the operator chose: its header and its path.
export interface SavedKit {
  header: KitHeader;
  path: string;
}

// An invitation to join this logbook, as text to hand on, with the authority's fingerprint.
export interface Invitation {
  ticket: string;
  fingerprint: string;
  expires: number;
}
