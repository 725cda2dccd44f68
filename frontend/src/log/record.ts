// The pure rules behind the record view and the contact editor: history lines, the comparison
// of concurrent versions, the peer confirmation fact, the editor's time, report and extra-field
// rules, and the remembered disclosure states.
import { translate } from '../language';
import {
  completeContact,
  contactDifference,
  contactFacts,
  factKey,
  summariseChanges,
  type Contact,
  type Fact,
} from '../kit/facts';
import type { Proof, QsoView, SignedEvent } from '../types/log';


export interface HistoryEntry {
  event: SignedEvent;
  text: string;
  contact?: Contact;
  // Why the change did not take effect, for a change that does not count.
  passedOver?: string;
}

const passedOverText = (event: SignedEvent): string | undefined =>
  event.passed_over === 'removed_device'
    ? translate('Bez skutku: urządzenie usunięte z dziennika zrobiło tę zmianę po swoim usunięciu.')
    : event.passed_over === 'built_on_removed'
      ? translate('Bez skutku: zmianę zrobiono na zmianie urządzenia usuniętego z dziennika, która się nie liczy.')
      : undefined;

// Oldest first by timestamp text, then sequence; equal keys keep the reply's order. Returned
// newest first.
export function historyEntries(events: readonly SignedEvent[]): HistoryEntry[] {
  const ordered = events
    .map((event, index) => ({ event, index }))
    .sort((a, b) => {
      const ta = String(a.event.body.timestamp);
      const tb = String(b.event.body.timestamp);
      if (ta !== tb) return ta < tb ? -1 : 1;
      const sa = Number(a.event.body.sequence);
      const sb = Number(b.event.body.sequence);
      return sa !== sb ? sa - sb : a.index - b.index;
    });
  const entries: HistoryEntry[] = [];
  let previous: Contact | null = null;
  for (const { event } of ordered) {
    const payload = event.body.payload;
    const passedOver = passedOverText(event);
    if (payload.kind === 'delete' || payload.kind === 'purge') {
      const text = payload.kind === 'delete' ? translate('Przeniesiono do kosza') : translate('Usunięto na zawsze');
      entries.push(passedOver ? { event, text, passedOver } : { event, text });
      continue;
    }
    const contact = completeContact(payload.qso);
    let text: string;
    if (!previous) text = translate('Utworzono wpis');
    else if (payload.kind === 'restore') text = translate('Przywrócono z kosza');
    else {
      const changes = contactDifference(previous, contact);
      text = changes.length ? translate('Zmieniono: {0}', { 0: summariseChanges(changes) }) : translate('Zapisano bez zmian treści');
    }
    if (passedOver) {
      // The next change is described against what the contact still was.
      entries.push({ event, text, contact, passedOver });
      continue;
    }
    entries.push({ event, text, contact });
    previous = contact;
  }
  return entries.reverse();
}

// "2026-09-18T10:00:05Z" → "2026-09-18 10:00".
export const minuteText = (instant: string) => String(instant ?? '').slice(0, 16).replace('T', ' ');

export interface Version {
  head: string;
  author: string;
  contact?: Contact;
  facts: Map<string, Fact>;
}

export interface Comparison {
  versions: Version[];
  differing: string[];
}

export function compareVersions(view: QsoView): Comparison {
  const versions: Version[] = view.variants.map((variant) => {
    const contact = variant.change.kind === 'delete' ? undefined : completeContact(variant.change.qso);
    const facts = new Map<string, Fact>();
    if (contact) for (const fact of contactFacts(contact)) if (!facts.has(factKey(fact))) facts.set(factKey(fact), fact);
    return { head: variant.head, author: variant.author, contact, facts };
  });
  const candidates: string[] = [];
  for (const version of versions) for (const key of version.facts.keys()) if (!candidates.includes(key)) candidates.push(key);
  const differing = candidates.filter((key) => new Set(versions.map((v) => v.facts.get(key)?.value ?? '')).size > 1);
  return { versions, differing };
}


// The "Vantrel" fact of the confirmations section: null when there is nothing to say.
export function peerFact(proofs: readonly Proof[] | 'failed'): Fact | null {
  if (proofs === 'failed') return { section: 'confirmations', label: 'Vantrel', value: translate('Nie udało się odczytać') };
  if (proofs.length === 0) return null;
  const parts = proofs.map((p) => {
    const head = p.current ? `✓ Potwierdzone ${String(p.proof.body.recorded_at).slice(0, 10)}` : 'Nieaktualne';
    return p.reason ? `${head} — ${p.reason}` : head;
  });
  return { section: 'confirmations', label: 'Vantrel', value: parts.join('; ') };
}

// The time box: "YYYY-MM-DD HH:MM[:SS]" (or with "T") naming a real instant, as RFC 3339 UTC.
export function typedInstant(text: string): string | null {
  const match = /^(\d{4}-\d{2}-\d{2})[ T](\d{2}:\d{2})(:\d{2})?$/.exec(text.trim());
  if (!match) return null;
  const candidate = `${match[1]}T${match[2]}${match[3] ?? ':00'}Z`;
  const time = Date.parse(candidate);
  if (Number.isNaN(time)) return null;
  const back = new Date(time).toISOString();
  return back.slice(0, 19) === candidate.slice(0, 19) ? candidate : null;
}

export const timeText = (instant: string | undefined) => String(instant ?? '').slice(0, 19).replace('T', ' ');

const DEFAULT_REPORTS: Record<string, string> = {
  CW: '599',
  RTTY: '599',
  PSK: '599',
  PSK31: '599',
  SSB: '59',
  USB: '59',
  LSB: '59',
  FM: '59',
  AM: '59',
};

export const defaultReport = (mode: string) => DEFAULT_REPORTS[String(mode ?? '').toUpperCase()] ?? '';

// A mode change: each report that is empty or still the old mode's default becomes the new one's.
export function reportsForMode(contact: Contact, mode: string): Contact {
  const before = defaultReport(contact.mode);
  const after = defaultReport(mode);
  const carry = (report: string) => (report === '' || report === before ? after : report);
  return { ...contact, rst_sent: carry(contact.rst_sent), rst_rcvd: carry(contact.rst_rcvd), mode };
}

// Lays the update over the map; names of the update left blank are removed, nothing else is.
export function withFields(fields: Record<string, string>, update: Record<string, string | undefined>): Record<string, string> {
  const next: Record<string, string> = { ...fields };
  for (const [name, value] of Object.entries(update)) {
    if (value === undefined || value.trim() === '') delete next[name];
    else next[name] = value;
  }
  return sortedFields(next);
}

export function sortedFields(fields: Record<string, string>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const name of Object.keys(fields).sort()) out[name] = fields[name];
  return out;
}

export const EDITABLE_FIELDS: readonly string[] = [
  'NAME', 'QTH', 'COUNTRY', 'DXCC', 'CQZ', 'ITUZ', 'IOTA', 'STATE', 'CNTY', 'PROP_MODE', 'SAT_NAME', 'SAT_MODE',
  'TX_PWR', 'MY_RIG', 'MY_ANTENNA', 'MY_CITY', 'MY_NAME', 'MY_COUNTRY', 'MY_DXCC', 'NOTES', 'QSL_VIA', 'QSL_RCVD',
  'LOTW_QSL_RCVD', 'EQSL_QSL_RCVD', 'QSL_SENT',
];

export function keptFields(fields: Record<string, string>): Array<[string, string]> {
  return Object.entries(fields).filter(([name]) => !EDITABLE_FIELDS.includes(name) && name !== 'APP_VANTREL_ACTIVITY_ID');
}

export const PROPAGATION_MODES: ReadonlyArray<[string, string]> = [
  ['ES', 'Es — sporadyczna E'],
  ['TR', 'Tropo'],
  ['MS', 'Meteor scatter'],
  ['AUR', 'Zorza (Aurora)'],
  ['AUE', 'Aurora-E'],
  ['EME', 'EME — odbicie od Księżyca'],
  ['F2', 'F2'],
  ['TEP', 'TEP — transekwatorialna'],
  ['FAI', 'FAI'],
  ['AS', 'Rozproszenie na samolotach'],
  ['RS', 'Rozproszenie deszczowe'],
  ['BS', 'Rozproszenie wsteczne'],
  ['SAT', 'Satelita'],
  ['RPT', 'Przemiennik'],
  ['LOS', 'Bezpośrednio (LOS)'],
];

const SECTIONS_KEY = 'vantrel.sections.v1';

function readSections(): Record<string, unknown> {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(SECTIONS_KEY) ?? '{}');
    return typeof parsed === 'object' && parsed !== null && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

export const isSectionOpen = (name: string) => readSections()[name] === true;

export function rememberSection(name: string, open: boolean): void {
  try {
    localStorage.setItem(SECTIONS_KEY, JSON.stringify({ ...readSections(), [name]: open }));
  } catch {
    // Not kept; the disclosure still opens.
  }
}
