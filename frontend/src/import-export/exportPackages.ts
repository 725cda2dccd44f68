import type { Json } from '../types/json';
// What the export packages page computes without the backend: the built-in and example recipe
// texts, the program recipes of the snapshot, the date fields and the request it sends.

export const BUILT_IN_RECIPES = [
  '# Built-in neutral ADIF recipes. No program eligibility or upload is implied.',
  'format: corbisk/2',
  'id: vantrel.adif',
  'name: Eksport ADIF',
  'version: 1',
  'role: participant',
  'exports:',
  '  - id: by-station',
  '    name: Według znaku nadawanego',
  '    format: adif',
  '    group_by: [station_call]',
  '    required_fields: [CALL, STATION_CALLSIGN, BAND, MODE, QSO_DATE, TIME_ON]',
  '  - id: by-activity',
  '    name: Według aktywności i daty UTC',
  '    format: adif',
  '    group_by: [station_call, activity, utc_date]',
  '    required_fields: [CALL, STATION_CALLSIGN, BAND, MODE, QSO_DATE, TIME_ON]',
  '',
].join('\n');

export const EXAMPLE_RECIPE = [
  '# Export-shape example, NOT official POTA rules or an eligibility check.',
  'format: corbisk/2',
  'id: example.reference-export',
  'name: Referencje POTA — szablon podziału ADIF',
  'version: 2',
  'role: activator',
  'reference_program: POTA',
  '# Kod parku: prefiks od 1 do 4 znaków i numer cztero- lub pięciocyfrowy,',
  '# np. US-1234. Szablon poglądowy, nie lista parków organizatora.',
  'reference_format:',
  '  example: US-1234',
  "  pattern: '^[A-Z0-9]{1,4}-[0-9]{4,5}$'",
  'exports:',
  '  - id: by-reference',
  '    name: Według znaku, referencji i daty UTC',
  '    format: adif',
  '    group_by: [station_call, local_reference, utc_date]',
  '    required_fields: [CALL, STATION_CALLSIGN, OPERATOR, BAND, MODE, MY_GRIDSQUARE, RST_SENT, RST_RCVD]',
  '',
].join('\n');

export interface SignedEnvelope {
  body: unknown;
  signer: string;
  signature: string;
}

export interface ProgramRecipe {
  key: string;
  label: string;
  id: string;
  requiredFields: string[];
  envelope: SignedEnvelope;
}

function record(value: unknown): Record<string, unknown> | null {
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

// One entry per recipe of every program whose signed envelope the snapshot holds, in order.
export function programRecipes(programs: Json[]): ProgramRecipe[] {
  const out: ProgramRecipe[] = [];
  for (const item of programs) {
    const program = record(item);
    const signed = record(program?.signed);
    if (!program || !signed) continue;
    const rules = record(program.rules);
    const exports = Array.isArray(rules?.exports) ? rules!.exports : [];
    for (const entry of exports) {
      const recipe = record(entry);
      if (!recipe) continue;
      const id = text(recipe.id);
      out.push({
        key: `program:${text(program.digest)}:${text(program.station_callsign)}:${id}`,
        label: `${text(rules?.name)} · ${text(recipe.name)}`,
        id,
        requiredFields: Array.isArray(recipe.required_fields) ? recipe.required_fields.map(text) : [],
        envelope: { body: signed.body, signer: text(signed.signer), signature: text(signed.signature) },
      });
    }
  }
  return out;
}

const DATE = /^(\d{4})-(\d{2})-(\d{2})(?:[ T](\d{2}):(\d{2}))?$/;

// A typed bound: null for an empty field, the instant's ISO text, or undefined when invalid.
// An impossible date (2026-02-30) is invalid, never rolled over.
export function readBound(typed: string): string | null | undefined {
  const trimmed = typed.trim();
  if (trimmed === '') return null;
  const m = DATE.exec(trimmed);
  if (!m) return undefined;
  const [year, month, day, hour, minute] = [m[1], m[2], m[3], m[4] ?? '00', m[5] ?? '00'].map(Number);
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59) return undefined;
  const at = new Date(Date.UTC(year, month - 1, day, hour, minute, 0, 0));
  if (Number.isNaN(at.getTime())) return undefined;
  if (at.getUTCFullYear() !== year || at.getUTCMonth() !== month - 1 || at.getUTCDate() !== day) return undefined;
  return at.toISOString();
}

// The issue's line: its call or id, then its reason in the operator's words (untranslated here).
export function issueParts(issue: { id: string; call: string; reason: string }): {
  who: string;
  reason: string;
  fill: string | null;
} {
  const who = issue.call || issue.id;
  if (issue.reason === 'unresolved conflict') return { who, reason: 'Wybierz wersję konfliktowego QSO.', fill: null };
  if (issue.reason.startsWith('missing:')) return { who, reason: 'Uzupełnij {0}', fill: issue.reason.slice(8) };
  return { who, reason: issue.reason, fill: null };
}
