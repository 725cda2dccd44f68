import type { CabrilloOptions, ContestSession, ImportSummary, SkippedEntry, SkippedReason } from '../types/files';
import { formatNumber } from '../language';
// What the import and Cabrillo dialogs compute from the backend's replies: the import
// summary's figures, the progress bar, the remembered Cabrillo options and the preview.

export interface Progress {
  stage: string;
  done: number;
  total: number;
}

export const ENCODINGS: { value: string; label: string }[] = [
  { value: 'windows-1250', label: 'Windows-1250 — Europa Środkowa, polski' },
  { value: 'iso-8859-2', label: 'ISO-8859-2 — Latin-2' },
  { value: 'windows-1252', label: 'Windows-1252 — Europa Zachodnia' },
  { value: 'windows-1257', label: 'Windows-1257 — kraje bałtyckie' },
  { value: 'windows-1251', label: 'Windows-1251 — cyrylica' },
];

type Stages = Record<string, { from: number; span: number; label: string; counted: boolean }>;

// A batch of changes to the log as shares of its bar: signing, checking, saving.
export const STAGES: Stages = {
  sign: { from: 0, span: 0.55, label: 'Podpisywanie łączności', counted: true },
  verify: { from: 0.55, span: 0.05, label: 'Sprawdzanie dziennika', counted: true },
  save: { from: 0.6, span: 0.4, label: 'Zapisywanie', counted: true },
};

// An import signs and saves its contacts batch by batch; the commit of its one transaction and
// the log index taking the contacts in come after the last contact and take seconds at a few
// hundred thousand, so its bar keeps room for them and is full only when the import is. Those
// two say what they do without a count.
export const IMPORT_STAGES: Stages = {
  sign: { from: 0, span: 0.62, label: 'Podpisywanie łączności', counted: true },
  verify: { from: 0.62, span: 0.01, label: 'Sprawdzanie dziennika', counted: true },
  save: { from: 0.63, span: 0.01, label: 'Zapisywanie', counted: true },
  commit: { from: 0.64, span: 0.1, label: 'Zapisywanie dziennika na dysku…', counted: false },
  follow: { from: 0.74, span: 0.26, label: 'Porządkowanie dziennika po imporcie…', counted: false },
};

// The count beside the stage's name, where the stage has one.
export function stageCount(progress: Progress | null, stages: Stages = STAGES): string {
  if (!progress || progress.total <= 0 || stages[progress.stage]?.counted === false) return '';
  return ` ${formatNumber(progress.done)} / ${formatNumber(progress.total)}`;
}

export interface Figures {
  unowned: number;
  unreadable: number;
  toCheck: number;
  tooBig: boolean;
  listed: SkippedEntry[];
  // The unreadable records counted by reason (the missing owner is asked for apart).
  reasons: SkippedReason[];
  // Unreadable records past those listed.
  unlisted: number;
}

export function figures(summary: ImportSummary | null): Figures {
  if (!summary) return { unowned: 0, unreadable: 0, toCheck: 0, tooBig: false, listed: [], reasons: [], unlisted: 0 };
  const unowned = summary.unowned;
  // The backend lists the first skipped records and counts them all.
  const total = summary.skipped_count ?? summary.skipped.length;
  const unreadable = total - unowned;
  const listed = unowned === 0 ? summary.skipped.filter((s) => s.reason !== '') : [];
  const reasons = (summary.reasons ?? []).filter((r) => r.kind !== 'owner');
  return {
    unowned,
    unreadable,
    toCheck: unreadable + unowned,
    tooBig: typeof summary.room === 'number' && summary.added > summary.room,
    listed,
    reasons,
    unlisted: unowned === 0 ? Math.max(0, unreadable - listed.length) : 0,
  };
}

export function bar(progress: Progress | null, stages: Stages = STAGES): number {
  if (!progress) return 0;
  const stage = stages[progress.stage];
  if (!stage) return 0;
  if (progress.total === 0) return stage.from + stage.span;
  return stage.from + stage.span * (progress.done / progress.total);
}

// The last component of a path ("/" or "\" separated); the whole path when that is empty.
export function fileName(path: string): string {
  const last = path.split(/[\\/]/).pop() ?? '';
  return last === '' ? path : last;
}

// One sample line: call, NAME, QTH and comment where set, joined by " · ".
export function sampleLine(sample: Record<string, unknown>): string {
  const fields = (sample.fields ?? {}) as Record<string, unknown>;
  const parts = [sample.call, fields.NAME, fields.QTH, sample.comment];
  return parts.filter((p): p is string => typeof p === 'string' && p !== '').join(' · ');
}


// The serial alone: most contests exchange a serial (and the report), and a locator the contest
// does not ask for makes the sent exchange wider than the template's column, which programs that
// read the file by position do not expect. The parts of the exchange always stand a blank apart.
export const CABRILLO_DEFAULTS: CabrilloOptions = { category: '', number: true, locator: false, pad: 0, spaced: true };

// A contest whose received exchanges hold locators exchanges them: the locator is sent too.
export function cabrilloDefaults(session: Pick<ContestSession, 'exchange_locator'> | null): CabrilloOptions {
  return { ...CABRILLO_DEFAULTS, locator: !!session?.exchange_locator };
}

export const optionsKey = (contest: string) => `vantrel.cabrillo:${contest}`;

// The remembered options of a contest laid over the dialog's defaults; the defaults when the
// entry is missing, unreadable or not an object.
export function loadOptions(
  storage: Pick<Storage, 'getItem'> | null,
  contest: string,
  defaults: CabrilloOptions = CABRILLO_DEFAULTS,
): CabrilloOptions {
  try {
    const stored = JSON.parse(storage?.getItem(optionsKey(contest)) ?? 'null');
    if (stored === null || typeof stored !== 'object' || Array.isArray(stored)) return { ...defaults };
    return { ...defaults, ...stored };
  } catch {
    return { ...defaults };
  }
}

export function storeOptions(storage: Pick<Storage, 'setItem'> | null, contest: string, options: CabrilloOptions) {
  try {
    storage?.setItem(optionsKey(contest), JSON.stringify(options));
  } catch {
    // Browser storage may be full or refused; the options then last for this dialog only.
  }
}

// The header, the first QSO line, "…" for the lines left out, and the last line.
export function shortenPreview(text: string): string {
  const lines = text.split('\r\n').filter((line) => line !== '');
  const first = lines.findIndex((line) => line.startsWith('QSO:'));
  if (first < 0) return lines.join('\n');
  const hidden = lines.length - first - 2;
  const shown = lines.slice(0, first + 1);
  if (hidden > 0) shown.push('…');
  if (lines.length - 1 > first) shown.push(lines[lines.length - 1]);
  return shown.join('\n');
}
