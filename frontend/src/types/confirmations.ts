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
