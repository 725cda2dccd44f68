// Award programs and reference catalogs as the backend answers them: installed programs, their
// reports and completion lists, catalog summaries and the reference marks of a typed contact.

// A rule package's document, read as the screens need it.
/* eslint-disable-next-line @typescript-eslint/no-explicit-any */
export type Rules = Record<string, any>;

export interface Evaluation {
  score?: number;
  achieved?: boolean;
  missing_score?: number;
  complete?: boolean;
  [key: string]: unknown;
}

export interface CompletionEntry {
  code: string;
  name?: string | null;
}

export interface Completion {
  catalog_name?: string;
  source?: string | null;
  total?: number;
  held?: CompletionEntry[];
  missing?: CompletionEntry[];
  unknown?: string[];
  held_total?: number;
  missing_total?: number;
  unknown_total?: number;
  retired?: CompletionEntry[];
  groups?: Array<{ group: string; held: number; total: number }>;
}

export interface CompletionPage {
  total: number;
  entries: CompletionEntry[];
}

export interface GridRow {
  value: string;
  confirmed?: string[];
  other?: string[];
  worked?: string[];
}

export interface Grid {
  label: string;
  bands: string[];
  rows: GridRow[];
  dxcc?: boolean;
  contacts?: Array<{ value: string; band: string; ids: string[] }>;
}

export interface BandResult {
  band: string;
  score: number;
  qso_count: number;
  confirmed_score?: number | null;
  worked_score?: number;
}

export interface Report {
  program: { rules: Rules; [key: string]: unknown };
  evaluation: Evaluation;
  target?: number | null;
  confirmed_score?: number | null;
  worked_score?: number | null;
  bands?: BandResult[];
  grid?: Grid | null;
  exclusions?: Record<string, number>;
  entities?: Array<{ dxcc?: string; call?: string; band?: string; mode?: string }>;
  completion?: Completion | null;
  calculated_at?: string;
  [key: string]: unknown;
}

export interface ProgramEntry {
  digest: string;
  station_callsign: string;
  rules: Rules;
  active: boolean;
  signed: { signer?: string; [key: string]: unknown } | null;
  last_result: Report | null;
  stale?: boolean;
}

export interface CatalogSummary {
  digest: string;
  id: string;
  version: number;
  program: string;
  name: string;
  entries: number;
  retired: number;
  source?: string;
  longest?: number;
  sample?: string;
}

export interface Mark {
  program: string;
  code: string;
  count: number;
  new: boolean;
  p2p: boolean;
  catalog: { listed: boolean; retired: boolean; source?: string } | null;
}

export interface Activation {
  program: string;
  code: string;
  count: number;
  target: number | null;
}

export interface MarksAnswer {
  marks: Mark[];
  programs: ProgramEntry[];
  new_ones?: string[];
  activation?: Activation[];
  in_activation?: number;
}

// A reference code the notes of a contact propose.
export interface NoteProposal {
  qso_id: string;
  call: string;
  start_utc: string;
  comment: string;
  code: string;
  explicit: boolean;
}

export interface NoteScan {
  program: string;
  proposals: NoteProposal[];
  ambiguous: NoteProposal[];
  used_catalog: boolean;
}
