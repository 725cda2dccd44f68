// Every command the page may send, with the keys its payload takes and the reply it gets, in
// one place, so that a misspelt command or key fails the type check instead of being refused
// by the backend at run time. Keys marked `?` may be left out; the backend supplies the default.
// Each reply is typed as the backend writes it (the wire types are in types/); a screen that
// checks a reply field by field before it uses it keeps doing so.
import type { BesideCommand, CommandsWhere } from './types/requestKinds';
import type {
  AcceptedQsl,
  EqslAccount,
  EqslReceiveReport,
  EqslSendReport,
  EqslWaiting,
  LotwAccount,
  LotwReceiveReport,
  LotwSending,
  LotwSendRow,
  ManualCount,
  QrzComparison,
  QrzResultRow,
  QslFolder,
  QslPreview,
} from './types/confirmations';
import type { Invitation, KitHeader, PairingOffer, SavedKit, SyncPreferences, SyncResult } from './types/devices';
import type { CabrilloOptions, CabrilloPreview, ContestSession, ExportManifest, ImportSummary } from './types/files';
import type {
  BulkCount,
  CallsignSurvey,
  LogCounts,
  LogFilter,
  LogStatistics,
  MapRowsReply,
  Proof,
  RowsReply,
  RowsSort,
  SignedEvent,
  TablePage,
} from './types/log';
import type { LogbookInfo, LogbookRemoval } from './types/logbooks';
import type { ContactHistory, LookupAnswer, Operating, Vocabulary, WsjtxPreferences } from './types/operating';
import type { CatalogSummary, CompletionPage, MarksAnswer, NoteScan, ProgramEntry, Report } from './types/programs';
import type { Snapshot, UpdateView } from './types/snapshot';

type Ids = readonly string[];
// {"ids": [...]} or {"filter": {...}}: the contacts a bulk action reaches.
type Selection = unknown;
type Nothing = Record<never, never>;

export interface CommandMap {
  snapshot: { payload: Nothing; reply: Snapshot };
  // Accounts of the confirmation services.
  qrz_accounts: { payload: Nothing; reply: string[] };
  set_qrz: { payload: { call: string; key: string }; reply: Snapshot };
  clear_qrz: { payload: { call: string }; reply: Snapshot };
  eqsl_accounts: { payload: Nothing; reply: EqslAccount[] };
  set_eqsl: { payload: { user: string; password: string; nickname?: string }; reply: Snapshot };
  clear_eqsl: { payload: { user: string }; reply: Snapshot };
  eqsl_waiting: { payload: Nothing; reply: EqslWaiting };
  eqsl_send: { payload: { selection?: Selection }; reply: EqslSendReport };
  eqsl_receive: { payload: Nothing; reply: EqslReceiveReport };
  lotw_accounts: { payload: Nothing; reply: LotwAccount[] };
  set_lotw: { payload: { user: string; password: string }; reply: Snapshot };
  clear_lotw: { payload: { user: string }; reply: Snapshot };
  lotw_receive: { payload: { everything?: boolean }; reply: LotwReceiveReport };
  lotw_sending: { payload: Nothing; reply: LotwSending };
  set_tqsl: { payload: { path: string }; reply: Snapshot };
  lotw_send: { payload: { locations: Readonly<Record<string, string>> }; reply: LotwSendRow[] };
  qrz_confirm: { payload: { ids: Ids; upload: boolean }; reply: QrzResultRow[] };
  qrz_compare: { payload: Nothing; reply: QrzComparison };
  qrz_send_missing: { payload: { ids: Ids }; reply: QrzResultRow[] };
  qrz_import_missing: { payload: { activity?: string | null; close_kinds?: readonly string[] }; reply: { added: number } };
  qrz_trash_spares: { payload: { groups: readonly Ids[] }; reply: { trashed: number } };
  // Confirmation files.
  export_qsl: { payload: { ids: Ids; path: string }; reply: string };
  qsl_file_name: { payload: { ids: Ids }; reply: string };
  export_qsl_folder: { payload: { ids: Ids; directory: string }; reply: QslFolder };
  preview_qsl: { payload: { text: string }; reply: QslPreview };
  accept_qsl: { payload: { text: string; selected: readonly unknown[]; recognize: boolean }; reply: AcceptedQsl };
  // Devices, network and the radio links.
  set_sync_preferences: { payload: { preferences: SyncPreferences }; reply: Snapshot };
  wsjtx: { payload: { preferences: WsjtxPreferences }; reply: Snapshot };
  rig: { payload: { preferences: unknown }; reply: Snapshot };
  rig_identify: { payload: { host: string; port: number }; reply: { model?: string } | null };
  check_update: { payload: { now?: boolean }; reply: UpdateView };
  set_update_check: { payload: { enabled: boolean }; reply: UpdateView };
  connect: { payload: Nothing; reply: Snapshot };
  network: { payload: { lan: boolean; internet: boolean }; reply: Snapshot };
  init: { payload: { name: string; join_device: boolean; logbook?: string | null; listener?: boolean }; reply: Snapshot };
  listen: { payload: { port: number }; reply: Snapshot };
  listen_internet: { payload: Nothing; reply: Snapshot };
  invite: { payload: { address?: string | null }; reply: Invitation };
  discovery: { payload: { enabled: boolean }; reply: Snapshot };
  relay: { payload: { url?: string | null }; reply: Snapshot };
  revoke: { payload: { device: string; name: string }; reply: Snapshot };
  hide_device: { payload: { device: string }; reply: Snapshot };
  unhide_device: { payload: { device: string }; reply: Snapshot };
  join: { payload: { ticket: string; fingerprint: string }; reply: Snapshot };
  remember: { payload: { device: string; address: string }; reply: Snapshot };
  sync_address: { payload: { address: string }; reply: Snapshot };
  sync: { payload: Nothing; reply: SyncResult[] };
  peers: { payload: Nothing; reply: { proofs?: Proof[] } | null };
  open_pairing: { payload: Nothing; reply: Snapshot };
  find_pairing: { payload: Nothing; reply: PairingOffer[] | null };
  close_pairing: { payload: Nothing; reply: Snapshot };
  answer_pairing: { payload: { accept: boolean }; reply: Snapshot };
  request_pairing: { payload: { address: string; code: string }; reply: Snapshot };
  rename_logbook: { payload: { name: string }; reply: Snapshot };
  // One contact.
  save: { payload: { id?: string | null; qso: unknown; expected_heads: Ids; restore: boolean }; reply: Snapshot };
  delete: { payload: { id: string; expected_heads: Ids }; reply: Snapshot };
  purge: { payload: { id: string; expected_heads: Ids }; reply: Snapshot };
  history: { payload: { id: string }; reply: SignedEvent[] };
  // The log as a whole.
  empty_trash: { payload: Nothing; reply: BulkCount | null };
  restore_contacts: { payload: { ids: Ids }; reply: BulkCount | null };
  purge_contacts: { payload: { ids: Ids }; reply: BulkCount | null };
  trash_contacts: { payload: { selection: Selection }; reply: BulkCount | null };
  assign_activity: { payload: { selection: Selection; activity?: string | null; dry_run?: boolean }; reply: BulkCount | null };
  mark_confirmation: {
    payload: { selection: Selection; channels: readonly string[]; date: string; dry_run?: boolean };
    reply: Partial<ManualCount> | null;
  };
  rows: {
    payload: {
      page: TablePage;
      query?: string;
      sort: RowsSort;
      descending?: boolean;
      offset?: number;
      limit: number;
      only_new?: boolean;
      unconfirmed?: boolean;
      confirmed?: boolean;
      bands?: readonly string[];
      modes?: readonly string[];
      activities?: readonly string[];
      grid?: string | null;
      ids?: Ids;
    };
    reply: RowsReply;
  };
  map_rows: { payload: { query: string; bands?: readonly string[]; area?: readonly string[]; squares_only?: boolean }; reply: MapRowsReply | null };
  statistics: { payload: { filter?: LogFilter }; reply: LogStatistics };
  log_stats: { payload: Nothing; reply: LogCounts };
  vocabulary: { payload: Nothing; reply: Vocabulary | null };
  contact_history: { payload: { call: string; band?: string; mode?: string; contest?: string }; reply: ContactHistory };
  lookup: { payload: { call: string }; reply: LookupAnswer };
  callsign_survey: { payload: Nothing; reply: CallsignSurvey };
  fill_from_callsigns: { payload: Nothing; reply: { corrected: number } | null };
  reference_marks: { payload: { references: readonly unknown[]; own: readonly unknown[]; draft?: unknown }; reply: MarksAnswer | null };
  // Lookup services.
  set_lookup: { payload: { provider: string; username: string; password: string; verify?: boolean }; reply: Snapshot };
  clear_lookup: { payload: { provider?: string }; reply: Snapshot };
  move_lookup: { payload: { provider: string; earlier: boolean }; reply: Snapshot };
  // Claims between peers.
  link_peer: { payload: { identity: string; label: string }; reply: Snapshot };
  issue_claim: { payload: { qso: string; grid?: string | null }; reply: Snapshot };
  export_claim: { payload: { claim: unknown }; reply: string };
  import_claim: { payload: { envelope: unknown }; reply: Snapshot };
  confirm_match: { payload: { claim: unknown; peer_claim: unknown; accepted?: readonly string[] }; reply: Snapshot };
  // Operating.
  save_preset: { payload: { name: string; operating: Operating }; reply: Snapshot };
  activate_preset: { payload: { id: string }; reply: Snapshot };
  delete_preset: { payload: { id: string }; reply: Snapshot };
  update_preset: { payload: { id: string; name: string; operating: Operating }; reply: Snapshot };
  set_operating: { payload: { operating: Operating }; reply: Snapshot };
  log_entry: { payload: { entry: unknown }; reply: Snapshot };
  // The contacts waiting beside the entry, kept with the logbook: each {entry, error}.
  unsaved_contacts: { payload: Nothing; reply: Array<{ entry: unknown; error: string }> };
  keep_unsaved_contacts: { payload: { contacts: Array<{ entry: unknown; error: string }> }; reply: null };
  // Award programs and catalogs.
  programs: { payload: Nothing; reply: ProgramEntry[] };
  sign_program: { payload: { text: string }; reply: { text: string } };
  preview_program: { payload: { text: string; station_callsign: string }; reply: Report };
  install_program: { payload: { text: string; station_callsign: string }; reply: ProgramEntry };
  evaluate_program: { payload: { digest: string; station_callsign: string }; reply: Report };
  completion_entries: {
    payload: { digest: string; station_callsign: string; missing: boolean; query?: string; offset?: number; limit: number };
    reply: CompletionPage;
  };
  remove_program: { payload: { digest: string; station_callsign: string }; reply: Snapshot };
  set_program_active: { payload: { digest: string; station_callsign: string; active: boolean }; reply: Partial<ProgramEntry> };
  catalogs: { payload: Nothing; reply: CatalogSummary[] };
  install_catalog: { payload: { text: string }; reply: { name?: string; entries?: number } | null };
  remove_catalog: { payload: { program: string }; reply: Snapshot };
  scan_notes: { payload: { program: string }; reply: NoteScan };
  apply_notes: { payload: { program: string; picks: unknown }; reply: { written: number } };
  // Files in and out.
  import_adif: {
    payload: { path: string; station_callsign?: string; dry_run?: boolean; encoding?: string | null; activity?: string | null };
    reply: ImportSummary;
  };
  export_adif: { payload: { path: string; ids?: Ids | null; filter?: unknown }; reply: ImportSummary };
  adif_file_name: { payload: { count?: number | null }; reply: string };
  contest_sessions: { payload: Nothing; reply: ContestSession[] };
  cabrillo: { payload: { contest: string; start: string; options?: CabrilloOptions; path?: string | null }; reply: CabrilloPreview };
  prepare_export: { payload: { source: unknown; recipe: unknown; selection: Selection }; reply: ExportManifest };
  publish_export: { payload: { preview: string; directory: string }; reply: ExportManifest };
  export_recovery: { payload: { path: string; passphrase: string }; reply: KitHeader };
  inspect_recovery: { payload: { path: string }; reply: KitHeader };
  restore_recovery: { payload: { path: string; passphrase: string; name: string }; reply: Snapshot };
}

export type Command = keyof CommandMap;
// The request object of one command: its name under "command" beside its payload.
export type RequestOf<C extends Command> = { command: C } & CommandMap[C]['payload'];
export type ReplyOf<C extends Command> = CommandMap[C]['reply'];
// Any request the backend takes.
export type AnyRequest = { [C in Command]: RequestOf<C> }[Command];

// The shell's own commands, sent with `invoke`.
export interface ShellMap {
  desktop_request: { args: { request: AnyRequest | { command: string } }; reply: unknown };
  logbooks: { args: Nothing; reply: LogbookInfo[] | null };
  logbook_removal: { args: { id: string }; reply: LogbookRemoval };
  delete_logbook: { args: { id: string; name: string }; reply: null };
  switch_logbook: { args: { id: string }; reply: null };
  add_logbook: { args: Nothing; reply: string };
  open_site: { args: Nothing; reply: null };
  open_download_page: { args: Nothing; reply: null };
  open_mail: { args: Nothing; reply: null };
  open_invite_mail: { args: { invitation: string; logbook: string }; reply: null };
  pick_tqsl: { args: Nothing; reply: string | null };
  pick_recovery: { args: Nothing; reply: string | null };
  pick_adif: { args: Nothing; reply: string | null };
  // A file the page takes in, chosen in the native dialog and read by the shell within its
  // kind's bound: its name and text, or null when cancelled.
  open_file: { args: { kind: 'qsl' | 'program' | 'catalog' }; reply: { name: string; text: string } | null };
  // The save commands ask for a place, then answer the work's reply (null when cancelled).
  save_program: { args: { text: string }; reply: string | null };
  save_qsl: { args: { ids: Ids }; reply: string | null };
  save_qsl_folder: { args: { ids: Ids }; reply: QslFolder | null };
  save_package: { args: { preview: string }; reply: { directory: string } | null };
  save_recovery: { args: { passphrase: string }; reply: SavedKit | null };
  save_adif: { args: { ids: Ids; filter: unknown; count: number | null }; reply: ImportSummary | null };
  save_cabrillo: { args: { contest: string; start: string; options: unknown }; reply: CabrilloPreview | null };
  set_language: { args: { english: boolean }; reply: null };
  // The native window's theme; null follows the system.
  set_theme: { args: { theme: string | null }; reply: null };
}

export type ShellCommand = keyof ShellMap;
export type ShellArgs<C extends ShellCommand> = ShellMap[C]['args'];
export type ShellReply<C extends ShellCommand> = ShellMap[C]['reply'];

// The two roads of a request, by the gate column of the table of kinds: the frame's gate takes
// the Exclusive kinds, and the Beside ones are sent at once, also while an operation runs.
export type ExclusiveCommand = Exclude<Command, BesideCommand>;
// The Exclusive kinds the gate lets by at once (see readPastGate): reads; the dry runs of the
// kinds that take one; and two that change nothing the page shows, although the backend
// announces a change after them, the QRZ logbook list and the preview of a QSL file, which the
// dialogs read as they open.
export type GateLookCommand = 'qrz_accounts' | 'preview_qsl';
type DryRunCommand = { [C in ExclusiveCommand]: 'dry_run' extends keyof CommandMap[C]['payload'] ? C : never }[ExclusiveCommand];
type ReadCommand = Extract<ExclusiveCommand, CommandsWhere<'effect', 'Reads'>>;
export type GateReadCommand = ReadCommand | GateLookCommand | DryRunCommand;
export type GateReadOf<C extends GateReadCommand> = RequestOf<C> & (C extends ReadCommand | GateLookCommand ? unknown : { dry_run: true });

// Any request of the gate's road.
export type AnyExclusiveRequest = { [C in ExclusiveCommand]: RequestOf<C> }[ExclusiveCommand];

// The frame's exclusive gate as the screens receive it; the reply follows from the command.
export type Run = <C extends ExclusiveCommand>(request: RequestOf<C>, report?: boolean) => Promise<ReplyOf<C>>;
// A runner whose failures are the caller's to show: the frame's silent or quiet one.
export type Runner = <C extends ExclusiveCommand>(request: RequestOf<C>) => Promise<ReplyOf<C>>;
// The road of the Beside kinds.
export type BesideRunner = <C extends BesideCommand>(request: RequestOf<C>) => Promise<ReplyOf<C>>;
