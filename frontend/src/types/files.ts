// Files in and out as the backend answers them: the ADIF import summary, Cabrillo sessions and
// previews, and the export package's manifest.

export interface SkippedEntry {
  record: number;
  call: string | null;
  reason: string;
}

export interface ImportSummary {
  path: string;
  unowned: number;
  added: number;
  duplicates: number;
  skipped: SkippedEntry[];
  dry_run: boolean;
  needs_encoding?: boolean;
  samples?: Record<string, unknown>[];
  room: number;
  shortened?: number; // contacts with a value cut to 4096 bytes, when there are any
  // When records were skipped: how many in all (`skipped` holds the first of them) and how many
  // for each kind of reason, in the order first met.
  skipped_count?: number;
  reasons?: SkippedReason[];
}

// An import an earlier run of the program left unfinished: nothing of it was added, or (the
// program closed after its commit) all of it was.
export interface ImportNote {
  id: string;
  path: string;
  contacts: number;
  completed: boolean;
  text: string;
}

export interface SkippedReason {
  kind: string;
  reason: string;
  count: number;
}

export interface ContestSession {
  contest: string;
  start: string;
  end: string;
  count: number;
  station: string;
  // Some received exchange of the session holds a locator.
  exchange_locator?: boolean;
}

// The options a Cabrillo file is written with.
export interface CabrilloOptions {
  category: string;
  number: boolean;
  locator: boolean;
  pad: number;
  spaced: boolean;
}

export interface CabrilloPreview {
  text: string;
  count: number;
  unanswered: number;
  file_name: string;
  path: string | null;
}

export interface ExportManifest {
  id: string;
  ready: boolean;
  excluded: number;
  created_at: string;
  rule_digest: string;
  sources: unknown[];
  files: { name: string; group: string[]; records: number }[];
  issues: { id: string; call: string; reason: string }[];
}
