// The pure rules of the operating screen, its station panel, the work-profile tiles and the
// radio settings panels: everything here can be checked without a page.
import { DXCC_ENTITIES } from '../country/countries';
import { localeTag, translate } from '../language';
import { formatMegahertz, parseMegahertz } from '../kit/locator';
import { defaultReport } from '../log/record';
import { sameName } from '../log/tableLogic';
import type { BandEntry, ContactHistory, HistoryContact, LookupAnswer, Operating, RigStatus, WsjtxStatus } from '../types/operating';

// ---- Entry form ---------------------------------------------------------------------------

export interface Reference {
  program: string;
  code: string;
  side: 'local' | 'remote';
}

export interface EntryForm {
  call: string;
  rst_sent: string;
  rst_rcvd: string;
  their_reference: string;
  exchange_received: string;
  mode: null;
  comment: string;
  gridsquare: string;
  name: string;
  qth: string;
  start_utc: string | null;
  remote_references?: Reference[];
  fields?: Record<string, string>;
}

export function newEntryForm(mode: string): EntryForm {
  const report = defaultReport(mode);
  return {
    call: '',
    rst_sent: report,
    rst_rcvd: report,
    their_reference: '',
    exchange_received: '',
    mode: null,
    comment: '',
    gridsquare: '',
    name: '',
    qth: '',
    start_utc: null,
  };
}

const CARRIED = ['PROP_MODE', 'SAT_NAME', 'SAT_MODE'];

// A fresh form after a logged contact keeps the propagation the operator is still working.
export function carryPropagationFields(fresh: EntryForm, old: EntryForm): EntryForm {
  const kept: Record<string, string> = {};
  for (const name of CARRIED) {
    const value = old.fields?.[name];
    if (value) kept[name] = value;
  }
  return Object.keys(kept).length ? { ...fresh, fields: kept } : fresh;
}

// An emptied map or reference list counts as never used.
export function entryDirty(entry: EntryForm, mode: string): boolean {
  const { fields, remote_references, ...rest } = entry;
  const used: EntryForm = { ...rest } as EntryForm;
  if (fields && Object.keys(fields).length) used.fields = fields;
  if (remote_references && remote_references.length) used.remote_references = remote_references;
  return JSON.stringify(used) !== JSON.stringify(newEntryForm(mode));
}

// Reports still at the old mode's default (or empty) follow the new mode; typed ones stay.
export function followMode(entry: EntryForm, before: string, after: string): EntryForm {
  const old = defaultReport(before);
  const next = defaultReport(after);
  const carry = (report: string) => (report === '' || report === old ? next : report);
  const rst_sent = carry(entry.rst_sent);
  const rst_rcvd = carry(entry.rst_rcvd);
  return rst_sent === entry.rst_sent && rst_rcvd === entry.rst_rcvd ? entry : { ...entry, rst_sent, rst_rcvd };
}

// ---- Radio bar ----------------------------------------------------------------------------

export interface RadioBarState {
  band: string;
  mode: string;
  frequency: string;
  power: string;
  rig: string;
  antenna: string;
}

// Split at "," and ";", trimmed of Unicode white space, without empty items or repeats ignoring
// the case of ASCII letters only, as the backend splits the same text.
export function splitChoices(text: string | null | undefined): string[] {
  const out: string[] = [];
  for (const part of String(text ?? '').split(/[,;]/)) {
    const item = part.replace(/^\p{White_Space}+|\p{White_Space}+$/gu, '');
    if (item && !out.some((o) => sameName(o, item))) out.push(item);
  }
  return out;
}

const text = (value: unknown) => (typeof value === 'string' ? value : '');

export function rigChoices(operating: Operating): string[] {
  const stored = Array.isArray(operating.rig_choices) ? operating.rig_choices.filter((c) => typeof c === 'string') : [];
  return stored.length ? stored : splitChoices(text(operating.my_rig));
}

export function antennaChoices(operating: Operating): string[] {
  const stored = Array.isArray(operating.antenna_choices) ? operating.antenna_choices.filter((c) => typeof c === 'string') : [];
  return stored.length ? stored : splitChoices(text(operating.my_antenna));
}

export function radioBarFrom(operating: Operating): RadioBarState {
  const hz = operating.frequency_hz;
  return {
    band: text(operating.band),
    mode: text(operating.mode),
    frequency: typeof hz === 'number' ? formatMegahertz(hz) : '',
    power: text(operating.tx_pwr),
    rig: splitChoices(text(operating.my_rig))[0] ?? '',
    antenna: splitChoices(text(operating.my_antenna))[0] ?? '',
  };
}

export const radioFingerprint = (operating: Operating) =>
  JSON.stringify([operating.band, operating.mode, operating.frequency_hz ?? null, operating.tx_pwr, operating.my_rig, operating.my_antenna]);

export function radioBarDirty(bar: RadioBarState, operating: Operating): boolean {
  if (bar.band.trim() !== text(operating.band)) return true;
  if (bar.mode.trim().toUpperCase() !== text(operating.mode)) return true;
  const typed = bar.frequency.trim();
  const hz = typed === '' ? null : parseMegahertz(typed);
  if (typed !== '' && hz === null) return true;
  if (hz !== (typeof operating.frequency_hz === 'number' ? operating.frequency_hz : null)) return true;
  if (bar.power.trim() !== text(operating.tx_pwr)) return true;
  return bar.rig !== text(operating.my_rig) || bar.antenna !== text(operating.my_antenna);
}

// Contexts this screen stored and the bar each was sent from, oldest first. When one of them
// comes back with the snapshot, a bar that changed since it was sent is newer than it and stays;
// the earlier ones can no longer come back.
export interface Echo {
  print: string;
  bar: string;
}
export const ECHOES_KEPT = 8;

export function takeEcho(echoes: readonly Echo[], print: string): { echo: Echo | null; rest: Echo[] } {
  const at = echoes.findIndex((e) => e.print === print);
  return at < 0 ? { echo: null, rest: [...echoes] } : { echo: echoes[at], rest: echoes.slice(at + 1) };
}

export const FREQUENCY_MESSAGE = 'Wpisz częstotliwość w MHz, np. 14.250.';

// The context set_operating stores for the bar; null when the frequency does not read.
export function radioBarContext(bar: RadioBarState, operating: Operating): Operating | null {
  const typed = bar.frequency.trim();
  const hz = typed === '' ? null : parseMegahertz(typed);
  if (typed !== '' && hz === null) return null;
  return {
    ...operating,
    band: bar.band.trim(),
    mode: bar.mode.trim().toUpperCase(),
    frequency_hz: hz,
    tx_pwr: bar.power.trim(),
    my_rig: bar.rig,
    my_antenna: bar.antenna,
    rig_choices: rigChoices(operating),
    antenna_choices: antennaChoices(operating),
  };
}

export function outsideBands(frequency: string, bands: readonly BandEntry[]): boolean {
  const hz = parseMegahertz(frequency);
  return bands.length > 0 && hz !== null && !bands.some((b) => b.low_hz <= hz && hz <= b.high_hz);
}

// ---- Clock --------------------------------------------------------------------------------

export const nowUtcText = (now = new Date()) => `${now.toISOString().slice(0, 19)}Z`;

// The wall-clock time of an input event in milliseconds: when the key was struck, not when the
// page came to handle it. An event without a usable stamp counts as now.
export function eventTime(event: Event, now = Date.now()): number {
  const at = performance.timeOrigin + event.timeStamp;
  return event.timeStamp > 0 && at <= now + 1000 ? at : now;
}

export function readClockInput(date: string, time: string): string | null {
  if (!/^\d{4}-\d{2}-\d{2}$/.test(date)) return null;
  const match = /^(\d{2}:\d{2})(:\d{2})?$/.exec(time);
  if (!match) return null;
  const candidate = `${date}T${match[1]}${match[2] ?? ':00'}Z`;
  const at = Date.parse(candidate);
  if (Number.isNaN(at)) return null;
  return new Date(at).toISOString().slice(0, 19) === candidate.slice(0, 19) ? candidate : null;
}

// ---- Station context ----------------------------------------------------------------------

export const CONTEXT_FIELDS: ReadonlyArray<{ key: string; label: string; short?: string }> = [
  { key: 'NAME', label: 'Imię' },
  { key: 'QTH', label: 'QTH' },
  { key: 'GRIDSQUARE', label: 'Lokator' },
  { key: 'COUNTRY', label: 'Kraj' },
  { key: 'DXCC', label: 'DXCC' },
  { key: 'CQZ', label: 'Strefa CQ', short: 'CQ' },
  { key: 'ITUZ', label: 'Strefa ITU', short: 'ITU' },
  { key: 'EMAIL', label: 'E-mail' },
  { key: 'STATE', label: 'Stan / prowincja' },
  { key: 'CNTY', label: 'Powiat / hrabstwo' },
  { key: 'IOTA', label: 'IOTA' },
];

// Names a compound call takes only from its prefix.
export const LOCATION_FIELDS = ['QTH', 'GRIDSQUARE', 'COUNTRY', 'DXCC', 'CQZ', 'ITUZ', 'STATE', 'CNTY', 'IOTA'];
export const HISTORY_SOURCE = 'Historia';
export const PREFIX_SOURCE = 'Prefiks';

export interface Gathered {
  value: string;
  sources: string[];
}
export type GatheredValues = Record<string, Gathered[]>;


export const EMPTY_HISTORY: ContactHistory = { count: 0, last: null, contacts: [], slots: [] };

export function historyData(reply: unknown): ContactHistory {
  const value = reply as ContactHistory | null;
  return value && typeof value.count === 'number' ? value : EMPTY_HISTORY;
}

const sameValue = (a: string, b: string) => a.trim().toLocaleUpperCase() === b.trim().toLocaleUpperCase();
const KEYS = new Set(CONTEXT_FIELDS.map((f) => f.key));

export function entityName(code: string): string {
  const trimmed = code.trim();
  if (trimmed === '' || trimmed === '0') return '';
  return DXCC_ENTITIES.find((e) => e.code === trimmed)?.name ?? '';
}

export function gatherValues(history: ContactHistory | null, online: LookupAnswer | null): GatheredValues {
  const out: GatheredValues = {};
  const add = (key: string, value: unknown, source: string) => {
    if (!KEYS.has(key) || typeof value !== 'string' || value.trim() === '') return;
    const list = (out[key] ??= []);
    const same = list.find((g) => sameValue(g.value, value));
    if (same) {
      if (!same.sources.includes(source)) same.sources.push(source);
    } else list.push({ value, sources: [source] });
  };
  const last = history?.last;
  if (last) {
    for (const [key, value] of Object.entries(last.fields ?? {})) if (key !== 'COUNTRY') add(key, value, HISTORY_SOURCE);
    add('GRIDSQUARE', last.gridsquare, HISTORY_SOURCE);
  }
  const profile = online?.profile;
  if (profile) {
    const source = String(profile.provider ?? '');
    const pairs: Array<[string, unknown]> = [
      ['NAME', profile.name], ['QTH', profile.qth], ['GRIDSQUARE', profile.gridsquare], ['DXCC', profile.dxcc],
      ['CQZ', profile.cq_zone], ['ITUZ', profile.itu_zone], ['EMAIL', profile.email], ['STATE', profile.state],
      ['CNTY', profile.county], ['IOTA', profile.iota],
    ];
    for (const [key, value] of pairs) add(key, value, source);
  }
  if (history?.dxcc) add('DXCC', history.dxcc, PREFIX_SOURCE);
  delete out.COUNTRY;
  for (const dxcc of out.DXCC ?? []) {
    const name = entityName(dxcc.value);
    if (!name) continue;
    for (const source of dxcc.sources) add('COUNTRY', name, source);
  }
  return out;
}

export function entryValue(entry: EntryForm, key: string): string {
  if (key === 'NAME') return entry.name;
  if (key === 'QTH') return entry.qth;
  if (key === 'GRIDSQUARE') return entry.gridsquare;
  return entry.fields?.[key] ?? '';
}

export function withEntryValue(entry: EntryForm, key: string, value: string): EntryForm {
  if (key === 'NAME') return { ...entry, name: value };
  if (key === 'QTH') return { ...entry, qth: value };
  if (key === 'GRIDSQUARE') return { ...entry, gridsquare: value };
  const fields = { ...(entry.fields ?? {}) };
  if (value.trim() === '') delete fields[key];
  else fields[key] = value;
  return { ...entry, fields };
}

// The value a compound call may take: for a location field only one the prefix gave.
export function suggestedValue(values: GatheredValues, call: string, key: string): Gathered | undefined {
  const list = values[key] ?? [];
  if (call.includes('/') && LOCATION_FIELDS.includes(key)) return list.find((g) => g.sources.includes(PREFIX_SOURCE));
  return list[0];
}

export function effectiveValue(values: GatheredValues, call: string, entry: EntryForm, key: string): string {
  const own = entryValue(entry, key);
  if (own !== '') return own;
  return suggestedValue(values, call, key)?.value ?? '';
}

export function sourceText(values: GatheredValues, key: string, value: string): string {
  const same = (values[key] ?? []).find((g) => sameValue(g.value, value));
  return same ? same.sources.map((s) => translate(s)).join(' + ') : translate('wpis operatora');
}

export interface DuplicateNote {
  text: string;
  title: string;
  b4: boolean;
}

export function duplicateNote(history: ContactHistory | null | undefined, band: string): DuplicateNote | null {
  if (!history || !history.count) return null;
  const b4 = history.b4 ?? 0;
  if (b4)
    return {
      text: `B4 ×${b4}`,
      title: translate('Ta stacja jest już w logu na {0} w tej grupie emisji: {1}×', { 0: band, 1: b4 }),
      b4: true,
    };
  return {
    text: `×${history.count}`,
    title: translate('Znana stacja, ale na {0} w tej grupie emisji jeszcze nie. Wszystkich łączności: {1}', {
      0: band || '—',
      1: history.count,
    }),
    b4: false,
  };
}

export function relativeAge(date: string, now: Date): string {
  const at = Date.parse(String(date).slice(0, 10) + 'T00:00:00Z');
  if (Number.isNaN(at)) return '';
  const today = Date.UTC(now.getUTCFullYear(), now.getUTCMonth(), now.getUTCDate());
  const days = Math.max(0, Math.floor((today - at) / 86_400_000));
  if (days >= 365) return translate('ponad rok temu');
  const format = new Intl.RelativeTimeFormat(localeTag(), { numeric: 'auto' });
  if (days < 14) return format.format(-days, 'day');
  if (days < 61) return format.format(-Math.floor(days / 7), 'week');
  return format.format(-Math.floor(days / 30.44), 'month');
}

export function contactRates(starts: readonly string[], fetched: number, now: Date): { rate10: number; rate60: string } {
  const at = now.getTime();
  const within = (minutes: number) =>
    starts.filter((s) => {
      const t = Date.parse(s);
      return !Number.isNaN(t) && t <= at && at - t <= minutes * 60_000;
    }).length;
  const hour = within(60);
  return { rate10: within(10) * 6, rate60: fetched >= 60 && hour === fetched ? '60+' : String(hour) };
}

const fold = (value: string) =>
  value.normalize('NFD').replace(/\p{M}/gu, '').replace(/ł/g, 'l').replace(/Ł/g, 'L').trim().toUpperCase();

export function formatLocator(text: string): string {
  return text
    .split('')
    .map((c, i) => (i < 2 ? c.toUpperCase() : i === 4 || i === 5 || i === 8 || i === 9 ? c.toLowerCase() : c))
    .join('');
}

export function elsewhereNote(contact: HistoryContact, qth: string, grid: string): string {
  const pastQth = contact.fields?.QTH ?? '';
  const pastGrid = contact.gridsquare ?? '';
  const qthDiffers = pastQth.trim() !== '' && fold(pastQth) !== fold(qth);
  const gridDiffers = pastGrid.trim() !== '' && pastGrid.slice(0, 4).toUpperCase() !== grid.slice(0, 4).toUpperCase();
  if (!qthDiffers && !gridDiffers) return '';
  return [pastQth.trim(), pastGrid ? formatLocator(pastGrid) : ''].filter(Boolean).join(' · ');
}

// ---- Work profile tiles -------------------------------------------------------------------

export const ORDER_KEY = 'vantrel.presetOrder';

export function readPresetOrder(stored: string | null): string[] {
  try {
    const value: unknown = JSON.parse(stored ?? '');
    return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
  } catch {
    return [];
  }
}

export function orderPresets<T extends { id: string }>(presets: readonly T[], order: readonly string[]): T[] {
  const place = (id: string) => {
    const at = order.indexOf(id);
    return at < 0 ? order.length : at;
  };
  return presets
    .map((p, i) => ({ p, i }))
    .sort((a, b) => place(a.p.id) - place(b.p.id) || a.i - b.i)
    .map(({ p }) => p);
}

export function moveTile(shown: readonly string[], id: string, target: number): string[] {
  const rest = shown.filter((s) => s !== id);
  const at = Math.max(0, Math.min(target, rest.length));
  rest.splice(at, 0, id);
  return rest;
}

export const TILE_MARKS: ReadonlyArray<{ mark: string; label: string; tone: string }> = [
  { mark: 'station', label: 'Stacja', tone: 'teal' },
  { mark: 'home', label: 'Dom', tone: 'teal' },
  { mark: 'club', label: 'Klub', tone: 'teal' },
  { mark: 'park', label: 'Park', tone: 'green' },
  { mark: 'summit', label: 'Szczyt', tone: 'green' },
  { mark: 'island', label: 'Wyspa', tone: 'blue' },
  { mark: 'portable', label: 'Przenośna', tone: 'amber' },
  { mark: 'contest', label: 'Zawody', tone: 'blue' },
];

export function tileMark(operating: Operating): string {
  const own = text(operating.icon);
  if (TILE_MARKS.some((m) => m.mark === own)) return own;
  if (text(operating.contest_id)) return 'contest';
  if (Array.isArray(operating.references) && operating.references.length) return 'summit';
  return 'station';
}

// ---- Radio settings -----------------------------------------------------------------------

export interface RadioEntry {
  name: string;
  host: string;
  port: number;
}

export const validPort = (value: string, low: number) => /^\d+$/.test(value) && Number(value) >= low && Number(value) <= 65535;

export function radioNames(operating: Operating, presets: ReadonlyArray<{ operating: Operating }>, radios: readonly RadioEntry[]): string[] {
  const out: string[] = [];
  const add = (name: string) => {
    if (name && !out.some((o) => o.toLowerCase() === name.toLowerCase())) out.push(name);
  };
  for (const context of [operating, ...presets.map((p) => p.operating)]) {
    const texts = [...(Array.isArray(context?.rig_choices) ? context.rig_choices : []), text(context?.my_rig)];
    for (const t of texts) for (const name of splitChoices(String(t))) add(name);
  }
  for (const radio of radios) add(String(radio?.name ?? '').trim());
  return out;
}

export interface RigRow {
  name: string;
  host: string;
  port: string;
}

export function storedRow(name: string, radios: readonly RadioEntry[]): RigRow {
  const found = radios.find((r) => String(r.name).trim().toLowerCase() === name.trim().toLowerCase());
  return found ? { name, host: found.host, port: String(found.port) } : { name, host: '', port: '' };
}

export interface RigForm {
  valid: boolean;
  alert: string;
  toStore: RadioEntry[];
  effective: Array<{ host: string; port: number }>;
}

export function rigForm(host: string, port: string, rows: readonly RigRow[]): RigForm {
  const mainHost = host.trim();
  const mainPort = Number(port);
  const own = (r: RigRow) => r.host.trim() !== '' || r.port.trim() !== '';
  const rowValid = (r: RigRow) => !own(r) || r.port === '' || validPort(r.port, 1);
  const effective = rows.map((r) => ({ host: r.host.trim() || mainHost, port: r.port.trim() ? Number(r.port) : mainPort }));
  const toStore = rows
    .map((r, i) => ({ r, e: effective[i] }))
    .filter(({ r }) => own(r))
    .map(({ r, e }) => ({ name: r.name, host: e.host, port: e.port }));
  const valid = validPort(port, 1) && mainHost !== '' && rows.every(rowValid);
  const alert = valid ? '' : mainHost === '' ? 'Podaj adres rigctld.' : 'Port: liczba od 1 do 65535.';
  return { valid, alert, toStore, effective };
}

export const sixDecimals = (hz: number) => `${(hz / 1_000_000).toFixed(6)} MHz`;


export function rigPanelStatus(status: RigStatus, myRig: string, radiosStored: boolean): { text: string; warning: boolean } {
  if (status.error) return { text: status.error, warning: true };
  if (status.connected) {
    const frequency =
      typeof status.frequency_hz === 'number'
        ? sixDecimals(status.frequency_hz) + (status.rig_mode ? ` · ${status.rig_mode}` : '')
        : '';
    const parts = [radiosStored ? myRig.trim() : '', frequency].filter(Boolean);
    return { text: translate('Połączono z rigctld · {0}', { 0: parts.join(' · ') }), warning: false };
  }
  return { text: translate('Łączenie z rigctld…'), warning: false };
}


export function wsjtxStatusText(status: WsjtxStatus): { text: string; warning: boolean } {
  // The last datagram's time stays in view beside what the listener has to say; the contacts
  // not stored yet are counted apart from it.
  const parts: string[] = [];
  if (status.error) parts.push(status.error);
  if (typeof status.heard_at === 'number' && status.heard_at > 0) {
    const who = [status.client, status.version].filter((t) => t).join(' ');
    const time = new Date(status.heard_at * 1000).toLocaleTimeString(localeTag());
    parts.push(translate('Połączono: {0} · ostatni sygnał {1}', { 0: who, 1: time }));
  } else if (!status.error && status.listening !== false) parts.push(translate('Nasłuch włączony. Czekam na sygnał z programu cyfrowego.'));
  if ((status.waiting ?? 0) > 0) parts.push(translate('czeka na zapis: {0}', { 0: status.waiting }));
  if ((status.logged ?? 0) > 0) parts.push(translate('Odebrano: {0}, ostatnia {1}', { 0: status.logged, 1: status.last ?? '' }));
  if ((status.duplicates ?? 0) > 0) parts.push(translate('pominięte duplikaty: {0}', { 0: status.duplicates }));
  return { text: parts.join(' · '), warning: !!status.error };
}

// The operating screen's WSJT-X line: only what the operator must know, contacts waiting to be
// stored and why, or what went wrong; none while all is well.
export function wsjtxNote(error: string | null | undefined, waiting: number | undefined): string | null {
  const parts: string[] = [];
  if (error) parts.push(error);
  if ((waiting ?? 0) > 0) parts.push(translate('czeka na zapis: {0}', { 0: waiting }));
  return parts.length ? 'WSJT-X: ' + parts.join(' · ') : null;
}
