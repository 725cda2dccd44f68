// The pure steps of the Programs screens: program keys and lists, credit numbers, band order,
// grid states, period texts, template detection, reference marks and counted-field checks.
import { currentLanguage, translate } from '../language';
import { programPattern, type ProgramPattern } from '../patterns';
import type { Grid, GridRow, Mark, ProgramEntry, Report, Rules } from '../types/programs';

export interface Reference {
  program: string;
  code: string;
  side: 'local' | 'remote';
}

export const programKey = (entry: { digest: string; station_callsign: string }) =>
  `${entry.digest}:${entry.station_callsign}`;

export function asEntries(reply: unknown): ProgramEntry[] {
  return Array.isArray(reply) ? (reply.filter((e) => e && typeof e === 'object' && e.rules) as ProgramEntry[]) : [];
}

// The reference program the catalogue features serve, or "" for none.
export function catalogueCode(rules: Rules): string {
  const reference = typeof rules?.reference_program === 'string' ? rules.reference_program : '';
  if (reference) return reference;
  return rules?.scoring?.unique_by?.[0] === 'dxcc' ? 'DXCC' : '';
}

export type Filter = 'all' | 'active' | 'attention';

export function listedEntries(entries: ProgramEntry[], search: string, filter: Filter): ProgramEntry[] {
  const locale = currentLanguage() === 'en' ? 'en-GB' : 'pl-PL';
  const needle = search.toLocaleLowerCase(locale);
  return entries.filter((e) => {
    const hay = `${e.rules?.name ?? ''} ${e.rules?.reference_program ?? ''}`.toLocaleLowerCase(locale);
    if (!hay.includes(needle)) return false;
    if (filter === 'active') return e.active;
    if (filter === 'attention') return !!e.stale || !e.last_result || !e.last_result.evaluation?.complete;
    return true;
  });
}

export type Tone = 'warning' | 'done' | '';

export function rowState(entry: ProgramEntry, evaluating: boolean): { label: string; tone: Tone } {
  if (!entry.signed) return { label: 'Brak podpisu', tone: 'warning' };
  if (evaluating) return { label: 'Przeliczanie…', tone: '' };
  const result = entry.last_result;
  if (!result) return { label: 'Nie obliczono', tone: 'warning' };
  if (!result.evaluation?.complete) return { label: 'Wynik niepełny', tone: 'warning' };
  const minimum = entry.rules?.requirements?.minimum_score ?? 0;
  if (result.evaluation.achieved && entry.rules?.role !== 'activator' && minimum > 0)
    return { label: '✓ Próg osiągnięty', tone: 'done' };
  return { label: '', tone: '' };
}

// The next program to evaluate: the selected one when it needs it, else the first that does.
// `again` holds keys to evaluate whatever the list says (a catalogue was installed for them).
export function nextEvaluation(
  entries: ProgramEntry[],
  selected: string,
  done: ReadonlySet<string>,
  again: ReadonlySet<string> = new Set(),
): ProgramEntry | null {
  const candidates = entries.filter(
    (e) => e.signed && (!e.last_result || e.stale || again.has(programKey(e))) && !done.has(programKey(e)),
  );
  return candidates.find((e) => programKey(e) === selected) ?? candidates[0] ?? null;
}

// The list after the add dialog installed `installed`: the previous version (same rules id and
// station callsign) leaves, the new entry is appended keeping its result.
export function mergeInstalled(entries: ProgramEntry[], installed: ProgramEntry): ProgramEntry[] {
  const previous = entries.find(
    (e) => e.rules?.id === installed.rules?.id && e.station_callsign === installed.station_callsign,
  );
  const rest = entries.filter((e) => e !== previous);
  const entry: ProgramEntry = { ...installed, last_result: installed.last_result ?? null, stale: installed.stale ?? false };
  if (previous?.last_result) {
    entry.last_result = previous.last_result;
    entry.stale = !!previous.stale || previous.digest !== installed.digest;
  }
  return [...rest, entry];
}

export function unitOf(rules: Rules): string {
  const unit = rules?.presentation?.unit;
  return typeof unit === 'string' && unit ? unit : translate('punktów');
}

export interface Credit {
  credited: number;
  confirmed: number;
  worked: number;
  other: number;
  waiting: number;
  channels: string[];
}

export function creditNumbers(rules: Rules, result: Report | null | undefined): Credit {
  const credited = result?.evaluation?.score ?? 0;
  const confirmed = Math.max(credited, result?.confirmed_score ?? credited);
  const worked = Math.max(confirmed, result?.worked_score ?? confirmed);
  const channels: string[] = Array.isArray(rules?.filter?.credit) ? rules.filter.credit.map(channelName) : [];
  return { credited, confirmed, worked, other: confirmed - credited, waiting: worked - confirmed, channels };
}

// A channel as the rules hold it: a name, or a one-key object.
function channelName(channel: unknown): string {
  if (typeof channel === 'string') return channel;
  if (channel && typeof channel === 'object') return Object.keys(channel)[0] ?? '';
  return String(channel);
}

const CHANNELS: Record<string, string> = {
  card: 'karta QSL',
  lotw: 'LoTW',
  eqsl: 'eQSL',
  qrz: 'QRZ',
  qsl_file: 'plik QSL',
};

export const channelLabel = (name: string) => (name in CHANNELS ? translate(CHANNELS[name]) : name);
export const channelLabels = (names: string[]) => names.map(channelLabel).join(', ');

const EXCLUSIONS: Record<string, string> = {
  'no recorded confirmation': 'Brak zapisanego potwierdzenia',
  'missing or invalid DXCC': 'Brak lub nieprawidłowy kod DXCC',
  'duplicate scoring key': 'Powtórzony podmiot / klucz punktacji',
  'outside time/band/mode filter': 'Poza zakresem programu',
  'unresolved conflict': 'Nierozstrzygnięty konflikt',
  'missing reference for scoring': 'Brak referencji wymaganej przez program',
  deleted: 'Usunięte QSO',
};

export const exclusionLabel = (reason: string) => (reason in EXCLUSIONS ? translate(EXCLUSIONS[reason]) : reason);

// Long wavelengths first; names that are no wavelength last; ties by the locale's comparison.
function bandKey(band: string): number {
  const m = /^(\d+(?:\.\d+)?)(m|cm|mm)$/.exec(band.trim().toLowerCase());
  if (!m) return Infinity;
  const metres = Number(m[1]) * (m[2] === 'm' ? 1 : m[2] === 'cm' ? 0.01 : 0.001);
  return metres > 0 ? 1 / metres : Infinity;
}

export function compareBandsByWavelength(a: string, b: string): number {
  const ka = bandKey(a);
  const kb = bandKey(b);
  if (ka !== kb) return ka < kb ? -1 : 1;
  return a.localeCompare(b, currentLanguage() === 'en' ? 'en-GB' : 'pl-PL');
}

export type CellState = 'confirmed' | 'other' | 'worked' | '';

export function cellState(row: GridRow, band: string): CellState {
  if (row.confirmed?.includes(band)) return 'confirmed';
  if (row.other?.includes(band)) return 'other';
  if (row.worked?.includes(band)) return 'worked';
  return '';
}

export function cellLabel(state: CellState, withChannels: boolean): string {
  if (state === 'confirmed') return translate(withChannels ? 'zaliczalne' : 'potwierdzone');
  if (state === 'other') return translate('potwierdzone innym kanałem');
  if (state === 'worked') return translate('pracowane, czeka na potwierdzenie');
  return '—';
}

export function gridCounts(rows: GridRow[]) {
  let a = 0;
  let b = 0;
  let c = 0;
  for (const row of rows) {
    if (row.confirmed?.length) a++;
    else if (row.other?.length) b++;
    else if (row.worked?.length) c++;
  }
  return { a, b, c, d: rows.length - a - b - c };
}

// The entity grid's label is written into the stored result in the language the program was
// evaluated in; it is shown in the language of the interface. A counted field's label is the
// program author's own text and is shown as written.
const ENTITY_LABELS = ['Podmiot', 'Entity'];
export const gridLabel = (grid: Pick<Grid, 'label' | 'dxcc'>) =>
  grid.dxcc && ENTITY_LABELS.includes(grid.label) ? translate('Podmiot') : grid.label;

// "20m" shows as "20", "70cm" as "70c".
export const gridBandHead = (band: string) => (band.endsWith('m') ? band.slice(0, -1) : band);

function bound(text: string | null | undefined): { day: string; time: string } | null {
  if (!text) return null;
  const time = text.slice(11, 16);
  return { day: text.slice(0, 10), time: time === '00:00' ? '' : time };
}

export function periodText(filter: Rules | undefined): string {
  const start = bound(filter?.start_utc);
  const end = bound(filter?.end_utc);
  const written = (b: { day: string; time: string }) => (b.time ? `${b.day} ${b.time}` : b.day);
  const suffix = (start?.time || end?.time) ? ' UTC' : '';
  if (start && end) {
    if (start.day === end.day && start.time && end.time) return `${start.day} ${start.time} – ${end.time} UTC`;
    return `${written(start)} – ${written(end)}${suffix}`;
  }
  if (start) return translate('od {0}{1}', { 0: written(start), 1: suffix });
  if (end) return translate('do {0}{1}', { 0: written(end), 1: suffix });
  return translate('Bez ograniczeń');
}

// "2026-09-17T21:01:33Z" → "2026-09-17 21:01 UTC".
export const calculatedText = (at: string) => `${at.slice(0, 16).replace('T', ' ')} UTC`;

// A key at the start of the text or of a line, or after "{" or ",", optionally quoted.
function keyValue(text: string, key: string): string | null {
  const re = new RegExp(`(?:^|[\\n{,])[ \\t]*"?${key}"?[ \\t]*:[ \\t]*['"]?([^\\n]*)`, 'g');
  const m = re.exec(text);
  return m ? m[1] : null;
}

// An unsigned template, told from YAML or JSON text without parsing it.
export function isUnsignedTemplate(text: string): boolean {
  const format = keyValue(text, 'format');
  return format !== null && format.startsWith('corbisk/') && keyValue(text, 'signature') === null;
}

export const roleLabel = (role: unknown) =>
  translate(role === 'hunter' ? 'Łowca' : role === 'activator' ? 'Aktywator' : 'Uczestnik');

// ---- Reference marks --------------------------------------------------------------------------


export type MarkKind = 'unlisted' | 'retired' | 'new' | 'repeat';

export function markKind(mark: Mark): MarkKind {
  if (mark.catalog && !mark.catalog.listed) return 'unlisted';
  if (mark.catalog && mark.catalog.retired) return 'retired';
  if (mark.new) return 'new';
  return 'repeat';
}

export function markBadge(mark: Mark): string {
  const kind = markKind(mark);
  if (kind === 'unlisted') return translate('spoza katalogu');
  if (kind === 'retired') return translate('wycofana');
  if (kind === 'new') return '★ NEW';
  return `#${mark.count + 1}`;
}

export function markTooltip(mark: Mark): string {
  const source = mark.catalog?.source ?? '';
  switch (markKind(mark)) {
    case 'unlisted':
      return translate('{0}: nie ma w katalogu ({1}). Sprawdź kod — albo katalog nie zna jeszcze tej referencji.', {
        0: mark.code,
        1: source,
      });
    case 'retired':
      return translate('{0}: wycofana według katalogu ({1}).', { 0: mark.code, 1: source });
    case 'new':
      return translate('{0}: pierwsza łączność z tą referencją', { 0: mark.code });
    default:
      return translate('{0}: {1}. łączność z tą referencją', { 0: mark.code, 1: mark.count + 1 });
  }
}

export function newInLogLabel(name: string): string {
  if (name === 'GRID_BAND') return translate('GRID/PASMO');
  if (name === 'STREFA') return translate('STREFA');
  if (name === 'STAN') return translate('STAN');
  return name;
}

export const displayName = (rules: Rules) => (rules?.reference_program ? String(rules.reference_program) : String(rules?.name ?? ''));

const sameIgnoringCase = (a: string, b: string) => a.toUpperCase() === b.toUpperCase();

// The program's reference pattern when it compiles and accepts its own example.
export function referencePattern(code: string, entries: ProgramEntry[]): { pattern: ProgramPattern; example: string } | null {
  const entry = entries.find(
    (e) => typeof e.rules?.reference_program === 'string' && sameIgnoringCase(e.rules.reference_program, code) && e.rules.reference_format,
  );
  const format = entry?.rules.reference_format;
  if (!format || typeof format.pattern !== 'string') return null;
  const pattern = programPattern(format.pattern);
  const example = String(format.example ?? '');
  if (!pattern.valid || !pattern.test(example)) return null;
  return { pattern, example };
}

export function passesPattern(code: string, program: string, entries: ProgramEntry[]): boolean {
  const p = referencePattern(program, entries);
  return !p || p.pattern.test(code.trim().toUpperCase());
}

// ---- Reference codes --------------------------------------------------------------------------

export const splitCodes = (text: string) =>
  text
    .split(',')
    .map((c) => c.trim())
    .filter((c) => c !== '');

// The text of each program on one side: its codes in list order joined by ", ".
export function textsOf(references: Reference[], side: Reference['side']): Record<string, string> {
  const codes: Record<string, string[]> = {};
  for (const r of references) if (r.side === side) (codes[r.program] ??= []).push(r.code);
  return Object.fromEntries(Object.entries(codes).map(([p, c]) => [p, c.join(', ')]));
}

// The references after `program`'s text became `text`: others kept in order, then one reference
// per distinct code of the text.
export function withProgramText(references: Reference[], side: Reference['side'], program: string, text: string): Reference[] {
  const kept = references.filter((r) => r.program !== program || r.side !== side);
  const distinct = [...new Set(splitCodes(text))];
  return [...kept, ...distinct.map((code) => ({ program, code, side }))];
}

export function applicablePrograms(entries: ProgramEntry[], station: string): ProgramEntry[] {
  return entries.filter(
    (e) =>
      e.active &&
      e.signed &&
      typeof e.rules?.reference_program === 'string' &&
      e.rules.reference_program !== '' &&
      (e.station_callsign === '' || e.station_callsign === station),
  );
}

// ---- Counted fields ---------------------------------------------------------------------------

export interface CountedField {
  adif: string;
  label: string;
  values?: { range?: [number, number] | null; list?: string[]; pattern?: string | null } | null;
  example?: string | null;
}
export interface CountedGroup extends CountedField {
  accepts: CountedField[];
}

export function countedFields(entries: ProgramEntry[], station: string): CountedGroup[] {
  const groups: CountedGroup[] = [];
  for (const e of entries) {
    const field = e.rules?.field as CountedField | undefined;
    if (!field || !e.active || !e.signed || (e.station_callsign !== '' && e.station_callsign !== station)) continue;
    const group = groups.find((g) => g.adif === field.adif);
    if (group) group.accepts.push(field);
    else groups.push({ ...field, accepts: [field] });
  }
  return groups;
}

export function valuePasses(value: string, field: CountedField): boolean {
  const values = field.values ?? {};
  if (values.range) {
    if (!/^[0-9]+$/.test(value)) return false;
    const n = Number(value);
    return n >= values.range[0] && n <= values.range[1];
  }
  if (values.list && values.list.length > 0) return values.list.includes(value);
  if (typeof values.pattern === 'string') {
    const p = programPattern(values.pattern);
    return !p.valid || p.test(value);
  }
  return true;
}

export function groupPasses(value: string, group: CountedGroup): boolean {
  const v = value.trim().toUpperCase();
  return v === '' || group.accepts.some((f) => valuePasses(v, f));
}
