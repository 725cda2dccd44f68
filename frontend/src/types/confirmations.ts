// Confirmations as the backend answers them: confirmation files and their claims, manual marks,
// and the accounts and replies of the online services.
import type { Json } from './json';
import type { QsoView } from './log';

// The contacts a confirmation covers: a contact selection and how many it reaches.
export interface ConfirmScope {
  selection: Json;
  count: number;
}

export interface ManualCount {
  changed: number;
  unchanged: number;
}

export interface QslClaim {
  issuer_callsign: string;
  counterparty_callsign: string;
  start_utc: string;
  band: string;
  mode: string;
  [key: string]: Json;
}

export interface PreviewEntry {
  digest: string;
  claim: QslClaim;
  candidates: QsoView[];
}

export interface QslPreview {
  identity: string;
  known: boolean;
  callsigns: string[];
  entries: PreviewEntry[];
}

// The online services: accounts, what waits to be sent, and the reports of a send or receive.
export interface EqslAccount {
  user: string;
  nickname: string;
}

export interface EqslWaiting {
  other_station: number;
  waiting: number;
}

export interface EqslSendReport {
  added: number;
  duplicates: number;
  other_station: number;
  rejected: Array<{ id: string; call: string; reason: string }>;
}

export interface EqslReceiveReport {
  cards: number;
  confirmed: number;
  already: number;
  unpaired: Array<{ station: string; call: string; start_utc: string; band: string; mode: string }>;
  loose: Array<{ card_call: string; logged_call: string; start_utc: string; band: string; mode: string }>;
}

export interface LotwAccount {
  user: string;
  since: string;
}

export interface LotwSending {
  // The TQSL program found, and the path the operator chose (empty for none).
  tqsl: string | null;
  chosen: string;
  locations: Array<{ name: string; call: string }>;
  calls: Array<{ call: string; waiting: number; location: string | null }>;
}

export interface LotwSendRow {
  call: string;
  location: string;
  sent: number;
  skipped: boolean;
  error: string | null;
}

export interface LotwReceiveReport {
  confirmations: number;
  confirmed: number;
  already: number;
  unreadable: string[];
  unpaired: Array<{ station: string; call: string; start_utc: string; band: string; mode: string }>;
  loose: Array<{ lotw_call: string; logged_call: string; start_utc: string; band: string; mode: string }>;
}

export interface QrzRecord {
  station: string;
  call: string;
  start_utc: string;
  band: string;
  mode: string;
}

export interface QrzPair {
  id: string;
  call: string;
  band: string;
  here_utc: string;
  here_mode: string;
  there_call: string;
  there_utc: string;
  there_mode: string;
  there_band: string;
  minutes: number;
  differs: string[];
  kind?: string;
}

export interface DuplicateGroup {
  call: string;
  band: string;
  start_utc: string;
  mode: string;
  here: number;
  there: number;
  ids: string[];
}

export interface QrzComparison {
  books: string[];
  remote: number;
  matched: number;
  confirmed: number;
  newly_confirmed: number;
  expected: number;
  unreadable: number;
  near_only: number;
  ambiguous: number;
  close_count: number;
  other_station: number;
  same_day_count: number;
  not_in_log_count: number;
  not_in_qrz: string[];
  not_in_log: QrzRecord[];
  near: QrzPair[];
  close: QrzPair[];
  same_day: QrzPair[];
  missing_closest: QrzPair[];
  unreadable_list: Array<{ call: string; reason: string }>;
  ambiguous_list: DuplicateGroup[];
}

export interface QrzResultRow {
  id: string;
  call: string;
  status: string;
  error: string | null;
}

// The contact ids a confirmation file's reply confirmed.
export type AcceptedQsl = string[];

// The files a confirmation folder was written as.
export interface QslFolder {
  files: string[];
}
