// A contact as the operator reads it: ordered, labelled facts in six sections, the difference of
// two versions and its one-line summary, and the small helpers over contact views.
import { translate } from '../language';
import { locatorCase } from './locator';
import type { QsoView } from '../types/log';
import type { Snapshot } from '../types/snapshot';

export interface Reference {
  program: string;
  code: string;
  side: 'local' | 'remote' | string;
}

export interface Contact {
  station_callsign: string;
  call: string;
  operator: string;
  start_utc?: string;
  end_utc: string | null;
  band: string;
  mode: string;
  submode: string;
  frequency_hz: number | null;
  rst_sent: string;
  rst_rcvd: string;
  gridsquare: string;
  my_gridsquare: string;
  references: Reference[];
  comment: string;
  fields?: Record<string, string>;
}

export const BLANK_CONTACT: Readonly<Contact> = Object.freeze({
  station_callsign: '',
  call: '',
  operator: '',
  end_utc: null,
  band: '',
  mode: '',
  submode: '',
  frequency_hz: null,
  rst_sent: '',
  rst_rcvd: '',
  gridsquare: '',
  my_gridsquare: '',
  references: [],
  comment: '',
});

export type Section = 'remote' | 'contact' | 'note' | 'confirmations' | 'station' | 'other';

export interface Fact {
  section: Section;
  label: string;
  value: string;
  headline?: boolean;
  redundant?: boolean;
}

export const SECTION_TITLES: Record<Section, string> = {
  remote: 'Korespondent',
  contact: 'Łączność',
  note: 'Notatka',
  confirmations: 'Potwierdzenia',
  station: 'Moja stacja',
  other: 'Pozostałe pola z pliku',
};

export const FIELD_LABELS: ReadonlyArray<{ field: string; section: Section; label: string }> = [
  { field: 'NAME', section: 'remote', label: 'Imię' },
  { field: 'QTH', section: 'remote', label: 'QTH' },
  { field: 'COUNTRY', section: 'remote', label: 'Kraj' },
  { field: 'DXCC', section: 'remote', label: 'DXCC' },
  { field: 'CONT', section: 'remote', label: 'Kontynent' },
  { field: 'CQZ', section: 'remote', label: 'Strefa CQ' },
  { field: 'ITUZ', section: 'remote', label: 'Strefa ITU' },
  { field: 'IOTA', section: 'remote', label: 'IOTA' },
  { field: 'STATE', section: 'remote', label: 'Stan / prowincja' },
  { field: 'CNTY', section: 'remote', label: 'Powiat / hrabstwo' },
  { field: 'RIG', section: 'remote', label: 'Jego sprzęt' },
  { field: 'EMAIL', section: 'remote', label: 'E-mail' },
  { field: 'APP_VANTREL_ACTIVITY_NAME', section: 'contact', label: 'Aktywność' },
  { field: 'CONTEST_ID', section: 'contact', label: 'Zawody' },
  { field: 'STX', section: 'contact', label: 'Numer wysłany' },
  { field: 'SRX', section: 'contact', label: 'Numer odebrany' },
  { field: 'STX_STRING', section: 'contact', label: 'Wymiana wysłana' },
  { field: 'SRX_STRING', section: 'contact', label: 'Wymiana odebrana' },
  { field: 'SAT_NAME', section: 'contact', label: 'Satelita' },
  { field: 'PROP_MODE', section: 'contact', label: 'Propagacja' },
  { field: 'SAT_MODE', section: 'contact', label: 'Tryb satelity' },
  { field: 'TX_PWR', section: 'station', label: 'Moc [W]' },
  { field: 'MY_NAME', section: 'station', label: 'Moje imię' },
  { field: 'MY_CITY', section: 'station', label: 'Moja miejscowość' },
  { field: 'MY_COUNTRY', section: 'station', label: 'Mój kraj' },
  { field: 'MY_DXCC', section: 'station', label: 'Mój DXCC' },
  { field: 'MY_RIG', section: 'station', label: 'Mój sprzęt' },
  { field: 'MY_ANTENNA', section: 'station', label: 'Moja antena' },
  { field: 'MY_IOTA', section: 'station', label: 'Moje IOTA' },
  { field: 'NOTES', section: 'note', label: 'Notatka z pliku' },
  { field: 'QSL_VIA', section: 'confirmations', label: 'QSL via' },
];

export const CONFIRMATION_FIELDS: ReadonlyArray<{ field: string; label: string }> = [
  { field: 'QSL_RCVD', label: 'Karta QSL' },
  { field: 'LOTW_QSL_RCVD', label: 'LoTW' },
  { field: 'EQSL_QSL_RCVD', label: 'eQSL' },
  { field: 'QSL_SENT', label: 'Moja karta QSL' },
];

export const RECEIVED_TEXTS: Record<string, string> = {
  Y: 'potwierdzona',
  V: 'potwierdzona (zweryfikowana)',
  N: 'niepotwierdzona',
  R: 'niepotwierdzona — zażądano',
  I: 'niepotwierdzona — nieważna',
};

export const SENT_TEXTS: Record<string, string> = {
  N: 'Nie wysłana',
  Q: 'Do wysłania',
  Y: 'Wysłana',
  R: 'Do wysłania (prosi korespondent)',
  I: 'Nie wysyłam',
};

export const HIDDEN_FIELDS: readonly string[] = ['APP_VANTREL_ACTIVITY_ID'];

type Loose = Record<string, unknown>;
const isObject = (value: unknown): value is Loose => typeof value === 'object' && value !== null && !Array.isArray(value);

export function completeContact(contact: unknown): Contact {
  return { ...BLANK_CONTACT, references: [], ...(isObject(contact) ? contact : {}) } as Contact;
}

export function contactFields(contact: Contact | null | undefined): Record<string, string> {
  const fields = contact?.fields;
  return isObject(fields) ? (fields as Record<string, string>) : {};
}

export function viewHeads(view: QsoView): string[] {
  return (view?.variants ?? []).map((variant) => variant.head);
}

export function currentContact(view: QsoView | null | undefined): Contact | null {
  const variant = (view?.variants ?? []).find((v) => v?.change?.kind !== 'delete');
  return variant ? completeContact(variant.change.qso) : null;
}

export function thisDeviceRevoked(snapshot: Snapshot | null | undefined): boolean {
  if (!snapshot || !snapshot.device) return false;
  const own = snapshot.device.id;
  return (snapshot.devices ?? []).some((entry) => entry.device?.id === own && entry.revoked === true);
}

export function fieldLabel(name: string): string {
  const row = FIELD_LABELS.find((r) => r.field === name);
  return row ? translate(row.label) : name;
}

export function confirmationText(name: string, value: string): string {
  const key = String(value ?? '').trim().toUpperCase();
  const table = name === 'QSL_SENT' ? SENT_TEXTS : RECEIVED_TEXTS;
  return key in table ? translate(table[key]) : value;
}

// The backend's own test of a confirmation value.
export function isConfirmed(value: string | null | undefined): boolean {
  const key = String(value ?? '').trim().toUpperCase();
  return key === 'Y' || key === 'V';
}

export function formatUtcSeconds(instant: string | null | undefined): string {
  const text = String(instant ?? '');
  return `${text.slice(0, 10)} ${text.slice(11, 19)}`;
}

// To the hertz, so that any change of the stored frequency is a visible difference.
export function formatFrequencyFact(hz: number): string {
  const text = (hz / 1_000_000).toFixed(6).replace(/0+$/, '').replace(/\.$/, '');
  return `${text} MHz`;
}

const present = (value: unknown): value is string => typeof value === 'string' && value.trim() !== '';

function referenceFacts(contact: Contact, side: 'local' | 'remote'): Array<{ program: string; codes: string }> {
  const order: string[] = [];
  const codes = new Map<string, string[]>();
  for (const reference of Array.isArray(contact.references) ? contact.references : []) {
    if (!reference || reference.side !== side) continue;
    if (!codes.has(reference.program)) {
      codes.set(reference.program, []);
      order.push(reference.program);
    }
    codes.get(reference.program)!.push(reference.code);
  }
  return order.map((program) => ({ program, codes: codes.get(program)!.join(', ') }));
}

export function contactFacts(contact: Contact): Fact[] {
  const facts: Fact[] = [];
  const fields = contactFields(contact);
  const add = (section: Section, label: string, value: unknown, extra: Partial<Fact> = {}) => {
    if (present(value)) facts.push({ section, label: translate(label), value, ...extra });
  };
  const labelled = (section: Section, skip: string[] = []) => {
    for (const row of FIELD_LABELS)
      if (row.section === section && !skip.includes(row.field)) add(section, row.label, fields[row.field]);
  };

  add('remote', 'Znak', contact.call, { headline: true });
  add('remote', 'Imię', fields.NAME);
  add('remote', 'QTH', fields.QTH);
  add('remote', 'Lokator', present(contact.gridsquare) ? locatorCase(contact.gridsquare) : '');
  labelled('remote', ['NAME', 'QTH']);
  for (const { program, codes } of referenceFacts(contact, 'remote'))
    if (present(codes)) facts.push({ section: 'remote', label: program, value: codes });

  add('contact', 'Pasmo', contact.band, { headline: true });
  add('contact', 'Emisja', contact.mode);
  add('contact', 'Data i czas UTC', present(contact.start_utc) ? formatUtcSeconds(contact.start_utc) : '');
  if (present(contact.end_utc) && contact.end_utc !== contact.start_utc)
    add('contact', 'Koniec UTC', formatUtcSeconds(contact.end_utc));
  if (typeof contact.frequency_hz === 'number' && contact.frequency_hz !== 0)
    add('contact', 'Częstotliwość', formatFrequencyFact(contact.frequency_hz));
  add('contact', 'Podemisja', contact.submode);
  add('contact', 'Raport wysłany', contact.rst_sent);
  add('contact', 'Raport odebrany', contact.rst_rcvd);
  labelled('contact');

  add('note', 'Notatka', contact.comment);
  labelled('note');

  for (const row of CONFIRMATION_FIELDS) {
    const value = fields[row.field];
    if (typeof value === 'string' && value !== '') add('confirmations', row.label, confirmationText(row.field, value));
  }
  labelled('confirmations');

  add('station', 'Mój znak', contact.station_callsign);
  add('station', 'Operator', contact.operator, contact.operator === contact.station_callsign ? { redundant: true } : {});
  add('station', 'Mój lokator', present(contact.my_gridsquare) ? locatorCase(contact.my_gridsquare) : '');
  labelled('station');
  for (const { program, codes } of referenceFacts(contact, 'local'))
    if (present(codes)) facts.push({ section: 'station', label: `Moje ${program}`, value: codes });

  const known = new Set([...FIELD_LABELS.map((r) => r.field), ...CONFIRMATION_FIELDS.map((r) => r.field), ...HIDDEN_FIELDS]);
  for (const [name, value] of Object.entries(fields))
    if (!known.has(name) && present(value)) facts.push({ section: 'other', label: name, value });
  return facts;
}

export function factKey(fact: Fact): string {
  return `${fact.section}:${fact.label}`;
}

export function contactDifference(older: Contact, newer: Contact): Fact[] {
  const before = contactFacts(older);
  const after = contactFacts(newer);
  const values = new Map<string, string>();
  for (const fact of before) values.set(factKey(fact), fact.value);
  const newerKeys = new Set(after.map(factKey));
  return [
    ...after.filter((fact) => values.get(factKey(fact)) !== fact.value),
    ...before.filter((fact) => !newerKeys.has(factKey(fact))),
  ];
}

export function summariseChanges(facts: Fact[], limit = 3): string {
  const labels: string[] = [];
  for (const fact of facts) if (!labels.includes(fact.label)) labels.push(fact.label);
  if (labels.length <= limit) return labels.join(', ');
  return translate('{0} i jeszcze {1}', { 0: labels.slice(0, limit).join(', '), 1: String(labels.length - limit) });
}
