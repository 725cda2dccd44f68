// The request kinds as backend/requests/request_kinds.h lists them, in its order. Written by
// tools/request_kinds_ts.py: do not edit; change the table and run
// `python3 tools/request_kinds_ts.py` (the test request_kinds_table fails while the two differ).
//
// Per kind:
// - effect: 'Reads' (no change notice follows), 'Writes' (one always follows, after a failure
//   too) or 'WritesUnlessDryRun' (one follows unless the payload's `dry_run` is true);
// - reply: 'Snapshot' (the application snapshot, built after the kind's work) or 'Own';
// - gate: 'Exclusive' (runs through the frame's one-at-a-time gate) or 'Beside' (sent at once,
//   also while another operation runs);
// - fields, in declared order (the positions of the array form): 'required' in both forms,
//   'optional' (may be left out of either), or 'nullable' (may be left out of the object form;
//   holds its position in the array form, null for none).
export const REQUEST_KINDS = {
  snapshot: { effect: 'Reads', reply: 'Snapshot', gate: 'Exclusive', fields: [] },
  qrz_accounts: { effect: 'Writes', reply: 'Own', gate: 'Exclusive', fields: [] },
  set_qrz: { effect: 'Writes', reply: 'Snapshot', gate: 'Exclusive', fields: [['call', 'required'], ['key', 'required']] },
  clear_qrz: { effect: 'Writes', reply: 'Snapshot', gate: 'Exclusive', fields: [['call', 'required']] },
  eqsl_accounts: { effect: 'Reads', reply: 'Own', gate: 'Exclusive', fields: [] },
  set_eqsl: { effect: 'Writes', reply: 'Snapshot', gate: 'Exclusive', fields: [['user', 'required'], ['password', 'required'], ['nickname', 'optional']] },
  clear_eqsl: { effect: 'Writes', reply: 'Snapshot', gate: 'Exclusive', fields: [['user', 'required']] },
  eqsl_waiting: { effect: 'Reads', reply: 'Own', gate: 'Exclusive', fields: [] },
  eqsl_send: { effect: 'Writes', reply: 'Own', gate: 'Exclusive', fields: [['selection', 'optional']] },
  eqsl_receive: { effect: 'Writes', reply: 'Own', gate: 'Exclusive', fields: [] },
  lotw_accounts: { effect: 'Reads', reply: 'Own', gate: 'Exclusive', fields: [] },
  set_lotw: { effect: 'Writes', reply: 'Snapshot', gate: 'Exclusive', fields: [['user', 'required'], ['password', 'required']] },
  clear_lotw: { effect: 'Writes', reply: 'Snapshot', gate: 'Exclusive', fields: [['user', 'required']] },
  lotw_receive: { effect: 'Writes', reply: 'Own', gate: 'Exclusive', fields: [['everything', 'optional']] },
  lotw_sending: { effect: 'Reads', reply: 'Own', gate: 'Exclusive', fields: [] },
  set_tqsl: { effect: 'Writes', reply: 'Snapshot', gate: 'Exclusive', fields: [['path', 'required']] },
  lotw_send: { effect: 'Writes', reply: 'Own', gate: 'Exclusive', fields: [['locations', 'required']] },
  qrz_confirm: { effect: 'Writes', reply: 'Own', gate: 'Exclusive', fields: [['ids', 'required'], ['upload', 'required']] },
  qrz_compare: { effect: 'Writes', reply: 'Own', gate: 'Exclusive', fields: [] },
  qrz_send_missing: { effect: 'Writes', reply: 'Own', gate: 'Exclusive', fields: [['ids', 'required']] },
  qrz_import_missing: { effect: 'Writes', reply: 'Own', gate: 'Exclusive', fields: [['activity', 'optional'], ['close_kinds', 'optional']] },
  qrz_trash_spares: { effect: 'Writes', reply: 'Own', gate: 'Exclusive', fields: [['groups', 'required']] },
  export_qsl: { effect: 'Writes', reply: 'Own', gate: 'Exclusive', fields: [['ids', 'required'], ['path', 'required']] },
  qsl_file_name: { effect: 'Writes', reply: 'Own', gate: 'Exclusive', fields: [['ids', 'required']] },
  export_qsl_folder: { effect: 'Writes', reply: 'Own', gate: 'Exclusive', fields: [['ids', 'required'], ['directory', 'required']] },
  restore_contacts: { effect: 'Writes', reply: 'Own', gate: 'Exclusive', fields: [['ids', 'required']] },
  purge_contacts: { effect: 'Writes', reply: 'Own', gate: 'Exclusive', fields: [['ids', 'required']] },
  preview_qsl: { effect: 'Writes', reply: 'Own', gate: 'Exclusive', fields: [['text', 'required']] },
  accept_qsl: { effect: 'Writes', reply: 'Own', gate: 'Exclusive', fields: [['text', 'required'], ['selected', 'required'], ['recognize', 'required']] },
  set_sync_preferences: { effect: 'Writes', reply: 'Snapshot', gate: 'Exclusive', fields: [['preferences', 'required']] },
  wsjtx: { effect: 'Writes', reply: 'Snapshot', gate: 'Exclusive', fields: [['preferences', 'required']] },
  rig: { effect: 'Writes', reply: 'Snapshot', gate: 'Exclusive', fields: [['preferences', 'required']] },
  rig_identify: { effect: 'Reads', reply: 'Own', gate: 'Exclusive', fields: [['host', 'required'], ['port', 'required']] },
  check_update: { effect: 'Reads', reply: 'Own', gate: 'Exclusive', fields: [['now', 'optional']] },
  set_update_check: { effect: 'Writes', reply: 'Own', gate: 'Exclusive', fields: [['enabled', 'required']] },
  connect: { effect: 'Writes', reply: 'Snapshot', gate: 'Exclusive', fields: [] },
  network: { effect: 'Writes', reply: 'Snapshot', gate: 'Exclusive', fields: [['lan', 'required'], ['internet', 'required']] },
  init: { effect: 'Writes', reply: 'Snapshot', gate: 'Exclusive', fields: [['name', 'required'], ['join_device', 'required'], ['logbook', 'optional'], ['listener', 'optional']] },
  save: { effect: 'Writes', reply: 'Snapshot', gate: 'Exclusive', fields: [['id', 'nullable'], ['qso', 'required'], ['expected_heads', 'required'], ['restore', 'required']] },
  delete: { effect: 'Writes', reply: 'Snapshot', gate: 'Exclusive', fields: [['id', 'required'], ['expected_heads', 'required']] },
  purge: { effect: 'Writes', reply: 'Snapshot', gate: 'Exclusive', fields: [['id', 'required'], ['expected_heads', 'required']] },
  empty_trash: { effect: 'Writes', reply: 'Own', gate: 'Exclusive', fields: [] },
  history: { effect: 'Reads', reply: 'Own', gate: 'Exclusive', fields: [['id', 'required']] },
  listen: { effect: 'Writes', reply: 'Snapshot', gate: 'Exclusive', fields: [['port', 'required']] },
  listen_internet: { effect: 'Writes', reply: 'Snapshot', gate: 'Exclusive', fields: [] },
  invite: { effect: 'Writes', reply: 'Own', gate: 'Exclusive', fields: [['address', 'optional']] },
  discovery: { effect: 'Writes', reply: 'Snapshot', gate: 'Exclusive', fields: [['enabled', 'required']] },
  relay: { effect: 'Writes', reply: 'Snapshot', gate: 'Exclusive', fields: [['url', 'optional']] },
  revoke: { effect: 'Writes', reply: 'Snapshot', gate: 'Exclusive', fields: [['device', 'required'], ['name', 'required']] },
  hide_device: { effect: 'Writes', reply: 'Snapshot', gate: 'Exclusive', fields: [['device', 'required']] },
  unhide_device: { effect: 'Writes', reply: 'Snapshot', gate: 'Exclusive', fields: [['device', 'required']] },
  join: { effect: 'Writes', reply: 'Snapshot', gate: 'Exclusive', fields: [['ticket', 'required'], ['fingerprint', 'required']] },
  remember: { effect: 'Writes', reply: 'Snapshot', gate: 'Exclusive', fields: [['device', 'required'], ['address', 'required']] },
  sync: { effect: 'Writes', reply: 'Own', gate: 'Exclusive', fields: [] },
  peers: { effect: 'Reads', reply: 'Own', gate: 'Exclusive', fields: [] },
  vocabulary: { effect: 'Reads', reply: 'Own', gate: 'Exclusive', fields: [] },
  contact_history: { effect: 'Reads', reply: 'Own', gate: 'Exclusive', fields: [['call', 'required'], ['band', 'optional'], ['mode', 'optional'], ['contest', 'optional']] },
  log_stats: { effect: 'Reads', reply: 'Own', gate: 'Exclusive', fields: [] },
  reference_marks: { effect: 'Reads', reply: 'Own', gate: 'Exclusive', fields: [['references', 'required'], ['own', 'required'], ['draft', 'optional']] },
  open_pairing: { effect: 'Writes', reply: 'Snapshot', gate: 'Exclusive', fields: [] },
  find_pairing: { effect: 'Reads', reply: 'Own', gate: 'Beside', fields: [] },
  close_pairing: { effect: 'Writes', reply: 'Snapshot', gate: 'Exclusive', fields: [] },
  answer_pairing: { effect: 'Writes', reply: 'Snapshot', gate: 'Exclusive', fields: [['accept', 'required']] },
  request_pairing: { effect: 'Writes', reply: 'Snapshot', gate: 'Exclusive', fields: [['address', 'required'], ['code', 'required']] },
  rename_logbook: { effect: 'Writes', reply: 'Snapshot', gate: 'Exclusive', fields: [['name', 'required']] },
  lookup: { effect: 'Reads', reply: 'Own', gate: 'Exclusive', fields: [['call', 'required']] },
  set_lookup: { effect: 'Writes', reply: 'Snapshot', gate: 'Exclusive', fields: [['provider', 'required'], ['username', 'required'], ['password', 'required'], ['verify', 'optional']] },
  clear_lookup: { effect: 'Writes', reply: 'Snapshot', gate: 'Exclusive', fields: [['provider', 'optional']] },
  move_lookup: { effect: 'Writes', reply: 'Snapshot', gate: 'Exclusive', fields: [['provider', 'required'], ['earlier', 'required']] },
  link_peer: { effect: 'Writes', reply: 'Snapshot', gate: 'Exclusive', fields: [['identity', 'required'], ['label', 'required']] },
  issue_claim: { effect: 'Writes', reply: 'Snapshot', gate: 'Exclusive', fields: [['qso', 'required'], ['grid', 'optional']] },
  export_claim: { effect: 'Writes', reply: 'Own', gate: 'Exclusive', fields: [['claim', 'required']] },
  import_claim: { effect: 'Writes', reply: 'Snapshot', gate: 'Exclusive', fields: [['envelope', 'required']] },
  confirm_match: { effect: 'Writes', reply: 'Snapshot', gate: 'Exclusive', fields: [['claim', 'required'], ['peer_claim', 'required'], ['accepted', 'optional']] },
  save_preset: { effect: 'Writes', reply: 'Snapshot', gate: 'Exclusive', fields: [['name', 'required'], ['operating', 'required']] },
  activate_preset: { effect: 'Writes', reply: 'Snapshot', gate: 'Exclusive', fields: [['id', 'required']] },
  delete_preset: { effect: 'Writes', reply: 'Snapshot', gate: 'Exclusive', fields: [['id', 'required']] },
  update_preset: { effect: 'Writes', reply: 'Snapshot', gate: 'Exclusive', fields: [['id', 'required'], ['name', 'required'], ['operating', 'required']] },
  prepare_export: { effect: 'Writes', reply: 'Own', gate: 'Exclusive', fields: [['source', 'required'], ['recipe', 'required'], ['selection', 'required']] },
  programs: { effect: 'Reads', reply: 'Own', gate: 'Beside', fields: [] },
  sign_program: { effect: 'Writes', reply: 'Own', gate: 'Exclusive', fields: [['text', 'required']] },
  preview_program: { effect: 'Reads', reply: 'Own', gate: 'Beside', fields: [['text', 'required'], ['station_callsign', 'required']] },
  install_program: { effect: 'Writes', reply: 'Own', gate: 'Exclusive', fields: [['text', 'required'], ['station_callsign', 'required']] },
  evaluate_program: { effect: 'Reads', reply: 'Own', gate: 'Beside', fields: [['digest', 'required'], ['station_callsign', 'required']] },
  completion_entries: { effect: 'Reads', reply: 'Own', gate: 'Exclusive', fields: [['digest', 'required'], ['station_callsign', 'required'], ['missing', 'required'], ['query', 'optional'], ['offset', 'optional'], ['limit', 'required']] },
  remove_program: { effect: 'Writes', reply: 'Snapshot', gate: 'Exclusive', fields: [['digest', 'required'], ['station_callsign', 'required']] },
  set_program_active: { effect: 'Writes', reply: 'Own', gate: 'Exclusive', fields: [['digest', 'required'], ['station_callsign', 'required'], ['active', 'required']] },
  map_rows: { effect: 'Reads', reply: 'Own', gate: 'Exclusive', fields: [['query', 'required'], ['bands', 'optional'], ['area', 'optional'], ['squares_only', 'optional']] },
  catalogs: { effect: 'Writes', reply: 'Own', gate: 'Beside', fields: [] },
  install_catalog: { effect: 'Writes', reply: 'Own', gate: 'Exclusive', fields: [['text', 'required']] },
  remove_catalog: { effect: 'Writes', reply: 'Snapshot', gate: 'Exclusive', fields: [['program', 'required']] },
  scan_notes: { effect: 'Writes', reply: 'Own', gate: 'Exclusive', fields: [['program', 'required']] },
  apply_notes: { effect: 'Writes', reply: 'Own', gate: 'Exclusive', fields: [['program', 'required'], ['picks', 'required']] },
  publish_export: { effect: 'Writes', reply: 'Own', gate: 'Exclusive', fields: [['preview', 'required'], ['directory', 'required']] },
  set_operating: { effect: 'Writes', reply: 'Snapshot', gate: 'Exclusive', fields: [['operating', 'required']] },
  log_entry: { effect: 'Writes', reply: 'Snapshot', gate: 'Exclusive', fields: [['entry', 'required']] },
  import_adif: { effect: 'Writes', reply: 'Own', gate: 'Exclusive', fields: [['path', 'required'], ['station_callsign', 'optional'], ['dry_run', 'optional'], ['encoding', 'optional'], ['activity', 'optional']] },
  mark_confirmation: { effect: 'WritesUnlessDryRun', reply: 'Own', gate: 'Exclusive', fields: [['selection', 'required'], ['channels', 'required'], ['date', 'required'], ['dry_run', 'optional']] },
  assign_activity: { effect: 'WritesUnlessDryRun', reply: 'Own', gate: 'Exclusive', fields: [['selection', 'required'], ['activity', 'nullable'], ['dry_run', 'optional']] },
  trash_contacts: { effect: 'Writes', reply: 'Own', gate: 'Exclusive', fields: [['selection', 'required']] },
  callsign_survey: { effect: 'Reads', reply: 'Own', gate: 'Exclusive', fields: [] },
  fill_from_callsigns: { effect: 'Writes', reply: 'Own', gate: 'Exclusive', fields: [] },
  export_adif: { effect: 'Writes', reply: 'Own', gate: 'Exclusive', fields: [['path', 'required'], ['ids', 'optional'], ['filter', 'optional']] },
  contest_sessions: { effect: 'Reads', reply: 'Own', gate: 'Exclusive', fields: [] },
  cabrillo: { effect: 'Reads', reply: 'Own', gate: 'Exclusive', fields: [['contest', 'required'], ['start', 'required'], ['options', 'optional'], ['path', 'optional']] },
  adif_file_name: { effect: 'Writes', reply: 'Own', gate: 'Exclusive', fields: [['count', 'optional']] },
  rows: { effect: 'Reads', reply: 'Own', gate: 'Exclusive', fields: [['page', 'required'], ['query', 'optional'], ['sort', 'required'], ['descending', 'optional'], ['offset', 'optional'], ['limit', 'required'], ['only_new', 'optional'], ['unconfirmed', 'optional'], ['confirmed', 'optional'], ['bands', 'optional'], ['modes', 'optional'], ['activities', 'optional'], ['grid', 'optional'], ['ids', 'optional']] },
  statistics: { effect: 'Reads', reply: 'Own', gate: 'Exclusive', fields: [['filter', 'optional']] },
  export_recovery: { effect: 'Writes', reply: 'Own', gate: 'Exclusive', fields: [['path', 'required'], ['passphrase', 'required']] },
  inspect_recovery: { effect: 'Writes', reply: 'Own', gate: 'Exclusive', fields: [['path', 'required']] },
  restore_recovery: { effect: 'Writes', reply: 'Snapshot', gate: 'Exclusive', fields: [['path', 'required'], ['passphrase', 'required'], ['name', 'required']] },
  unsaved_contacts: { effect: 'Reads', reply: 'Own', gate: 'Beside', fields: [] },
  keep_unsaved_contacts: { effect: 'Writes', reply: 'Own', gate: 'Beside', fields: [['contacts', 'required']] },
  sync_address: { effect: 'Writes', reply: 'Snapshot', gate: 'Exclusive', fields: [['address', 'required']] },
} as const;

export type RequestKinds = typeof REQUEST_KINDS;
export type KindCommand = keyof RequestKinds;
export type KindEffect = RequestKinds[KindCommand]['effect'];
export type FieldPresence = 'required' | 'optional' | 'nullable';

type FieldsOf<C extends KindCommand> = RequestKinds[C]['fields'][number];
// Every field of the kind.
export type FieldName<C extends KindCommand> = FieldsOf<C>[0];
// The fields the object form must hold.
export type RequiredField<C extends KindCommand> = Extract<FieldsOf<C>, readonly [string, 'required']>[0];
// The fields the object form may leave out.
export type OmissibleField<C extends KindCommand> = Exclude<FieldName<C>, RequiredField<C>>;

// The commands whose column K holds V.
export type CommandsWhere<K extends 'effect' | 'reply' | 'gate', V extends string> = {
  [C in KindCommand]: RequestKinds[C][K] extends V ? C : never;
}[KindCommand];
export type SnapshotReplyCommand = CommandsWhere<'reply', 'Snapshot'>;
export type BesideCommand = CommandsWhere<'gate', 'Beside'>;

export const KIND_COMMANDS = Object.keys(REQUEST_KINDS) as KindCommand[];

export function kindOf(command: string): RequestKinds[KindCommand] | undefined {
  return Object.prototype.hasOwnProperty.call(REQUEST_KINDS, command) ? REQUEST_KINDS[command as KindCommand] : undefined;
}
