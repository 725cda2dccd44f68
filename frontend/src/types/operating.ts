// The operating context and what the entry screen asks the backend: presets, the radio and
// WSJT-X links, contact history, callsign lookup and the band and mode lists.
import type { Json } from './json';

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

// The shared preference records of the radio links, as the backend stores them.
export interface WsjtxPreferences {
  enabled: boolean;
  port: number;
  multicast: string;
}

export interface RigPreferences {
  enabled: boolean;
  host: string;
  port: number;
  radios?: Json[];
}

export interface RigStatus {
  connected?: boolean;
  frequency_hz?: number | null;
  rig_mode?: string | null;
  error?: string | null;
  address?: string | null;
  polling?: boolean;
}

export interface WsjtxStatus {
  listening?: boolean;
  client?: string | null;
  version?: string | null;
  heard_at?: number | null;
  logged?: number;
  duplicates?: number;
  waiting?: number;
  last?: string | null;
  error?: string | null;
}

export interface HistoryContact {
  start_utc?: string;
  gridsquare?: string;
  call?: string;
  band?: string;
  mode?: string;
  submode?: string;
  rst_sent?: string;
  rst_rcvd?: string;
  comment?: string;
  fields?: Record<string, string>;
}

export interface HistorySlot {
  band: string;
  group: string;
  ids: string[];
  confirmed: number;
  country?: number;
  country_confirmed?: number;
}

export interface CountrySlot {
  band: string;
  group: string;
  count: number;
  confirmed: number;
}

export interface ContactHistory {
  count: number;
  last: HistoryContact | null;
  contacts: HistoryContact[];
  ids?: string[];
  channels?: string[][];
  group?: string;
  b4?: number;
  dxcc?: string | null;
  place?: { latitude: number; longitude: number } | null;
  slots: HistorySlot[];
  country?: CountrySlot[];
}

export interface LookupProfile {
  provider?: string;
  name?: string;
  qth?: string;
  gridsquare?: string;
  dxcc?: string;
  cq_zone?: string;
  itu_zone?: string;
  email?: string;
  state?: string;
  county?: string;
  iota?: string;
  observed_at?: string;
  incomplete?: boolean;
  [key: string]: unknown;
}

export interface LookupAnswer {
  profile: LookupProfile;
  cached: boolean;
}

export interface BandEntry {
  name: string;
  low_hz: number;
  high_hz: number;
}

// The backend's band and mode lists.
export interface Vocabulary {
  bands: BandEntry[];
  modes: string[];
}
