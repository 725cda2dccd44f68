// What the confirmation dialog works out from its inputs and the backend's replies, kept apart
// from the screens so that it can be checked without a page.
import { currentContact, viewHeads } from '../kit/facts';
import { translate } from '../language';
import type { ConfirmScope, PreviewEntry, QslClaim, QslPreview } from '../types/confirmations';
import type { QsoView } from '../types/log';

export type Method = 'manual' | 'qrz' | 'eqsl' | 'lotw' | 'file';
// The methods whose panels come from the online services; a tab shows only once its panel exists.
export type ServiceMethod = 'qrz' | 'eqsl' | 'lotw';

export type Channel = 'card_received' | 'card_sent' | 'lotw' | 'eqsl';
export const CHANNELS: ReadonlyArray<{ channel: Channel; label: string }> = [
  { channel: 'card_received', label: 'Karta QSL otrzymana' },
  { channel: 'card_sent', label: 'Karta QSL wysłana' },
  { channel: 'lotw', label: 'LoTW — potwierdzone' },
  { channel: 'eqsl', label: 'eQSL — potwierdzone' },
];

export const isFilterScope = (scope: ConfirmScope | null): boolean =>
  !!scope && typeof scope.selection === 'object' && scope.selection !== null && !Array.isArray(scope.selection) && 'filter' in scope.selection;

// "{call} · {date} {time} UTC · {band} {mode}", or the id of a view without a live value.
export function rowText(view: QsoView): string {
  const contact = currentContact(view);
  if (!contact) return view.id;
  const start = String(contact.start_utc ?? '');
  return `${contact.call} · ${start.slice(0, 10)} ${start.slice(11, 19)} UTC · ${contact.band} ${contact.mode}`;
}

// The distinct calls of the rows, in row order.
export function rowCallsigns(rows: readonly QsoView[]): string[] {
  const calls: string[] = [];
  for (const row of rows) {
    const contact = currentContact(row);
    if (contact && !calls.includes(contact.call)) calls.push(contact.call);
  }
  return calls;
}

// The tabs in their fixed order: by hand only with a scope, the two-way services and the file
// never in a listener's log, a service only once its panel is hosted.
export function methodTabs(listener: boolean, scoped: boolean, hosted: ReadonlySet<ServiceMethod>): Method[] {
  const all: Array<[Method, boolean]> = [
    ['manual', scoped],
    ['qrz', !listener && hosted.has('qrz')],
    ['eqsl', hosted.has('eqsl')],
    ['lotw', !listener && hosted.has('lotw')],
    ['file', !listener],
  ];
  return all.filter(([, shown]) => shown).map(([method]) => method);
}

// By hand with a scope; else eQSL in a listener's log and QRZ in any other; a method without its
// tab falls to the file tab, then to the first tab there is.
export function initialMethod(listener: boolean, scoped: boolean, tabs: readonly Method[]): Method | null {
  const wanted: Method = scoped ? 'manual' : listener ? 'eqsl' : 'qrz';
  if (tabs.includes(wanted)) return wanted;
  if (tabs.includes('file')) return 'file';
  return tabs[0] ?? null;
}

// The chosen channels' labels in table order, each in „…”, joined by ", ".
export function marksText(chosen: readonly Channel[]): string {
  return CHANNELS.filter((c) => chosen.includes(c.channel))
    .map((c) => `„${translate(c.label)}”`)
    .join(', ');
}

// Today's local calendar date, "YYYY-MM-DD".
export function localDate(now: Date = new Date()): string {
  const pad = (n: number, width = 2) => String(n).padStart(width, '0');
  return `${pad(now.getFullYear(), 4)}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

export interface QslSelection {
  digest: string;
  qso: string;
  expected_heads: string[];
}

// "{issuer} ↔ {counterparty} · {start} UTC · {band} {mode}" of an entry's claim.
export function claimText(claim: QslClaim): string {
  const start = String(claim.start_utc ?? '').slice(0, 19).replace('T', ' ');
  return `${claim.issuer_callsign} ↔ ${claim.counterparty_callsign} · ${start} UTC · ${claim.band} ${claim.mode}`;
}

// An entry with one candidate starts chosen with it, unless another single-candidate entry names
// the same contact: then neither is chosen, and the operator decides.
export function preselect(entries: readonly PreviewEntry[]): Record<string, string> {
  const singles = new Map<string, number>();
  for (const entry of entries) {
    if (entry.candidates.length === 1) {
      const id = entry.candidates[0].id;
      singles.set(id, (singles.get(id) ?? 0) + 1);
    }
  }
  const choices: Record<string, string> = {};
  for (const entry of entries) {
    const only = entry.candidates.length === 1 ? entry.candidates[0].id : '';
    choices[entry.digest] = only && singles.get(only) === 1 ? only : '';
  }
  return choices;
}

// The entries whose choice names one of their own candidates, in preview order.
export function chosenEntries(entries: readonly PreviewEntry[], choices: Readonly<Record<string, string>>): QslSelection[] {
  const chosen: QslSelection[] = [];
  for (const entry of entries) {
    const candidate = entry.candidates.find((c) => c.id === choices[entry.digest]);
    if (candidate) chosen.push({ digest: entry.digest, qso: candidate.id, expected_heads: viewHeads(candidate) });
  }
  return chosen;
}

export const chosenTwice = (chosen: readonly QslSelection[]): boolean => new Set(chosen.map((c) => c.qso)).size !== chosen.length;

export interface ReplyGroup {
  call: string;
  ids: string[];
}

// The confirmed ids by the call of their contact among the preview's candidates (empty when not
// found), groups in order of first appearance.
export function replyGroups(ids: readonly string[], preview: QslPreview): ReplyGroup[] {
  const calls = new Map<string, string>();
  for (const entry of preview.entries)
    for (const candidate of entry.candidates) if (!calls.has(candidate.id)) calls.set(candidate.id, currentContact(candidate)?.call ?? '');
  const groups: ReplyGroup[] = [];
  for (const id of ids) {
    const call = calls.get(id) ?? '';
    let group = groups.find((g) => g.call === call);
    if (!group) groups.push((group = { call, ids: [] }));
    group.ids.push(id);
  }
  return groups;
}
