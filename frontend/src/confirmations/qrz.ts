// The QRZ logbook comparison as the panel reads and adjusts it, kept apart from the screen so
// that it can be checked without a page.
import { translate } from '../language';
import { countOf, listOf } from './replies';
import type { DuplicateGroup, QrzComparison, QrzPair, QrzResultRow } from '../types/confirmations';

// The names the backend's messages use too.
export const QRZ_WEB_NAME = 'QRZ.com';
export const QRZ_LOGBOOK_HOST = 'logbook.qrz.com';






const list = listOf;
const count = countOf;

// The reply of a comparison with absent lists taken as empty and absent counts as 0.
export function readComparison(reply: unknown): QrzComparison {
  const r = (reply ?? {}) as Record<string, unknown>;
  return {
    books: list<unknown>(r.books).map(String),
    remote: count(r.remote),
    matched: count(r.matched),
    confirmed: count(r.confirmed),
    newly_confirmed: count(r.newly_confirmed),
    expected: count(r.expected),
    unreadable: count(r.unreadable),
    near_only: count(r.near_only),
    ambiguous: count(r.ambiguous),
    close_count: count(r.close_count),
    other_station: count(r.other_station),
    same_day_count: count(r.same_day_count),
    not_in_log_count: count(r.not_in_log_count),
    not_in_qrz: list<unknown>(r.not_in_qrz).map(String),
    not_in_log: list(r.not_in_log),
    near: list(r.near),
    close: list(r.close),
    same_day: list(r.same_day),
    missing_closest: list(r.missing_closest),
    unreadable_list: list(r.unreadable_list),
    ambiguous_list: list(r.ambiguous_list),
  };
}

export const readResultRows = (reply: unknown): QrzResultRow[] =>
  list<Record<string, unknown>>(reply).map((row) => ({
    id: String(row?.id ?? ''),
    call: String(row?.call ?? ''),
    status: String(row?.status ?? ''),
    error: typeof row?.error === 'string' ? row.error : null,
  }));

// The warning shows only when QRZ says it holds more than it returned, the unreadable included.
export const countsLag = (report: QrzComparison): boolean => report.expected > report.remote + report.unreadable;

// Groups in which QRZ holds one entry and this log at least two: the later copies are spares.
export const spareGroups = (report: QrzComparison): DuplicateGroup[] =>
  report.ambiguous_list.filter((g) => g.there === 1 && g.here >= 2);

export const spareCount = (report: QrzComparison): number => spareGroups(report).reduce((sum, g) => sum + g.here - 1, 0);

export const CLOSE_KINDS: ReadonlyArray<{ kind: string; label: string }> = [
  { kind: 'near', label: 'o minutę lub dwie albo inny zapis emisji' },
  { kind: 'bare', label: 'ten sam znak z /P lub bez, do 15 minut' },
  { kind: 'same_day', label: 'ta sama stacja tego dnia, o innej godzinie' },
];

// After a send: what QRZ took leaves the contacts it lacks; the failed ones stay.
export function afterSend(report: QrzComparison, rows: readonly QrzResultRow[]): QrzComparison {
  const taken = new Set(rows.filter((row) => row.status !== 'error').map((row) => row.id));
  return { ...report, not_in_qrz: report.not_in_qrz.filter((id) => !taken.has(id)) };
}

// After a plain add every QRZ-only record was consumed; after a close-kind add that kind's rows.
export function afterImport(report: QrzComparison, kind?: string): QrzComparison {
  if (kind === undefined) return { ...report, not_in_log: [], not_in_log_count: 0 };
  const taken = report.close.filter((pair) => pair.kind === kind).length;
  return {
    ...report,
    close: report.close.filter((pair) => pair.kind !== kind),
    close_count: Math.max(0, report.close_count - taken),
  };
}

export function afterTrash(report: QrzComparison): QrzComparison {
  const spares = new Set(spareGroups(report));
  return { ...report, ambiguous_list: report.ambiguous_list.filter((g) => !spares.has(g)) };
}

export const signedMinutes = (minutes: number): string => (minutes > 0 ? `+${minutes}` : String(minutes));

const DIFFERENCE_WORDS: Record<string, string> = { call: 'znak', time: 'czas', mode: 'emisja', band: 'pasmo', other: 'inne' };

// "znak + czas: 3 · emisja: 1 — czas w QRZ względem vantrela: -2 min × 1, +1 min × 2": the kinds
// of difference by count (ties in order of first appearance), then the time shifts ascending.
export function differenceSummary(pairs: readonly QrzPair[]): string {
  const keys = new Map<string, number>();
  for (const pair of pairs) {
    const key = pair.differs?.length ? pair.differs.join('+') : 'other';
    keys.set(key, (keys.get(key) ?? 0) + 1);
  }
  // Map keeps insertion order and the sort is stable, so ties stay in order of first appearance.
  const parts = [...keys.entries()]
    .sort((a, b) => b[1] - a[1])
    .map(([key, n]) => `${key.split('+').map((word) => translate(DIFFERENCE_WORDS[word] ?? word)).join(' + ')}: ${n}`);
  let text = parts.join(' · ');
  const shifted = pairs.filter((pair) => pair.differs?.includes('time'));
  if (shifted.length > 0) {
    const minutes = new Map<number, number>();
    for (const pair of shifted) minutes.set(pair.minutes, (minutes.get(pair.minutes) ?? 0) + 1);
    const shifts = [...minutes.entries()].sort((a, b) => a[0] - b[0]).map(([m, n]) => `${signedMinutes(m)} min × ${n}`);
    text += ` — ${translate('czas w QRZ względem vantrela')}: ${shifts.join(', ')}`;
  }
  return text;
}
