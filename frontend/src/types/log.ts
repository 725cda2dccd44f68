// The log as the backend answers it: contact views, their history, table pages with facets,
// the map's stations, bulk counts and the statistics.
import type { Json } from './json';

// A contact view as the log screens receive it.
export interface QsoView {
  id: string;
  deleted: boolean;
  conflict: boolean;
  variants: Array<{ head: string; author: string; change: { kind: string; qso?: Json } }>;
  // Present on a removed computer only: this computer's own change, made after its removal, is
  // shown here and shared with no other device.
  unshared?: boolean;
}

export interface SignedEvent {
  body: {
    event_id: string;
    device_id: string;
    sequence: number;
    timestamp: string;
    event_type?: string;
    payload: { kind: string; qso?: unknown };
  };
  // Present only on a change that does not count here: made by a removed device after what its
  // removal keeps, or built on such a change.
  passed_over?: 'removed_device' | 'built_on_removed';
  [key: string]: unknown;
}

// A peer's signed match of one contact, as `peers` lists them.
export interface Proof {
  current: boolean;
  reason?: string | null;
  proof: { body: { qso_id: string; recorded_at: string } };
}

export type TablePage = 'active' | 'trash' | 'conflicts';
export type RowsSort = 'time' | 'call' | 'band' | 'mode';

export interface Facet {
  name: string;
  count: number;
  label?: string;
}

export interface LogFilter {
  query: string;
  only_new: boolean;
  unconfirmed: boolean;
  confirmed: boolean;
  bands: string[];
  modes: string[];
  activities: string[];
  ids?: string[];
}

export interface RowsReply {
  total: number;
  rows: QsoView[];
  news?: Record<string, string[]>;
  confirmations?: Record<string, string[]>;
  remembered?: Record<string, Json>;
  bands?: Facet[];
  modes?: Facet[];
  activities?: Facet[];
}

// The log map's stations as lists side by side, station i the i-th of each: its call, locator,
// number of contacts and confirmation channels (a bit each in the order card, lotw, eqsl, qrz,
// qsl_file). The contacts themselves are read with `rows` for the place that is opened.
export interface MapRowsReply {
  total: number;
  unlocated: number;
  calls: string[];
  grids: string[];
  counts: number[];
  channels: number[];
  // Every square worked: lists side by side, as the stations'.
  squares?: { grids: string[]; counts: number[]; stations: number[]; channels: number[] };
  omitted?: number;
  bands?: Array<{ band: string; count: number }>;
}

// How many contacts a bulk action changed; the key names the action.
export interface BulkCount {
  changed?: number;
  unchanged?: number;
  restored?: number;
  erased?: number;
}

interface BandRow {
  band: string;
  cw: number;
  phone: number;
  data: number;
  total: number;
  today?: number;
}

export interface LogStatistics {
  qsos: number;
  calls: number;
  squares: number;
  years_on_air: number;
  years: Array<{ year: number; count: number }>;
  bands: BandRow[];
  today?: number;
  modes?: Array<{ mode: string; total: number }>;
  dxcc: Record<string, Record<string, string>>;
  vhf: Array<{ band: string; squares: number; odx: { km: number; call: string; gridsquare: string; start_utc: string } | null }>;
  confirmations?: { confirmed: number; card: number; lotw: number; eqsl: number; qrz: number; file: number; cards_sent: number; cards_awaited: number };
}

export interface CallsignSurvey {
  version: string;
  without_entity: number;
  entities: number;
  unplaced: number;
  completed: number;
  fields: Record<string, number>;
}

// The log's counts by band and mode, in all and today.
export interface LogCounts {
  total: number;
  today: number;
  bands: Array<{ band: string; total: number; today: number }>;
  modes: Array<{ mode: string; total: number; today: number }>;
}
