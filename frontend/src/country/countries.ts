// The two country tables: the DXCC entity list with its official names, and for each entity
// code a flag code and a readable English name.
import entities from 'virtual:dxcc-entities';
import { currentLanguage } from '../language';
import countries from './dxcc-countries.json';

export interface DxccEntity {
  code: string;
  name: string;
  deleted: boolean;
}

// [flag code or null, display name]
export type CountryRow = readonly [string | null, string];

export const DXCC_ENTITIES: readonly DxccEntity[] = entities;

const rowsByText = new Map<string, CountryRow>(
  Object.entries(countries as unknown as Record<string, [string | null, string]>).map(([code, row]) => [code, row]),
);

export const DXCC_COUNTRIES: ReadonlyMap<number, CountryRow> = new Map(
  [...rowsByText].map(([code, row]) => [Number(code), row]),
);

// The row of an entity code written as decimal text: trimmed, then looked up as written, so
// " 269 " finds Poland while "0269" and "0" find nothing.
export function dxccCountry(code: string | null | undefined): CountryRow | undefined {
  const text = (code ?? '').trim();
  if (!text) return undefined;
  return rowsByText.get(text);
}

// The name a country row is shown by. In Polish an entity that is the whole country of its flag
// (Poland, Germany: its English name is the country's, or it is alone under that flag) takes the
// country's Polish name; the others (Alaska, Sardinia, Market Reef) keep their English names,
// which have no Polish forms here.
const shownNames = new Map<string, string>();
// How many entities each flag stands for: an entity alone under its flag is that country.
const flagRows = new Map<string, number>();
for (const [flag] of rowsByText.values()) if (flag) flagRows.set(flag, (flagRows.get(flag) ?? 0) + 1);
export function shownCountryName(row: CountryRow): string {
  const [flag, name] = row;
  if (currentLanguage() !== 'pl' || !flag || !/^[A-Z]{2}$/.test(flag)) return name;
  const key = `${flag} ${name}`;
  let shown = shownNames.get(key);
  if (shown === undefined) {
    shown = name;
    try {
      const english = new Intl.DisplayNames(['en'], { type: 'region' }).of(flag) ?? '';
      const whole = flagRows.get(flag) === 1 || english === name || (english !== '' && name.startsWith(`${english} `));
      if (whole) shown = new Intl.DisplayNames(['pl'], { type: 'region' }).of(flag) ?? name;
    } catch {
      // A platform without region names shows the English one.
    }
    shownNames.set(key, shown);
  }
  return shown;
}

export type FlagSet = Record<string, string>;

let flagSet: FlagSet | null = null;
let flagLoad: Promise<FlagSet> | null = null;

// Loads the flag images once; every later call gets the same promise (a failed load too).
export function loadFlagSet(): Promise<FlagSet> {
  if (!flagLoad) {
    flagLoad = import('virtual:flag-set').then((module) => {
      flagSet = module.default;
      return flagSet;
    });
  }
  return flagLoad;
}

// The flag set when it has already arrived.
export function loadedFlagSet(): FlagSet | null {
  return flagSet;
}

// The key of a flag code in the set: "GB-ENG" is kept as "GB_ENG".
export function flagKey(code: string): string {
  return code.replace('-', '_');
}

const flagUris = new WeakMap<FlagSet, Map<string, string>>();

// The image address of a flag code's picture, encoded once per flag: a table of many rows
// renders the same few flags again and again.
export function flagImageUri(set: FlagSet, code: string): string | undefined {
  const key = flagKey(code);
  let uris = flagUris.get(set);
  if (!uris) {
    uris = new Map();
    flagUris.set(set, uris);
  }
  let uri = uris.get(key);
  if (uri === undefined) {
    const svg = set[key];
    if (!svg) return undefined;
    uri = `data:image/svg+xml;utf8,${encodeURIComponent(svg)}`;
    uris.set(key, uri);
  }
  return uri;
}

const entityNames = new Map<string, string>(entities.map((e: DxccEntity) => [e.code, e.name]));

// The name an entity is shown by on every screen: its country row's name in the interface's
// language (as the log's table shows it), else its official name.
export function entityShownName(entity: DxccEntity): string {
  const row = dxccCountry(entity.code);
  return row ? shownCountryName(row) : entity.name;
}

// A contact's country as shown: the name of its DXCC entity in the interface's language when
// the country is that entity's (or not given); a country of its own kept as it is.
const currentCodes = new Map<string, string>(
  entities.filter((e: DxccEntity) => !e.deleted).map((e: DxccEntity) => [e.name.toUpperCase(), e.code]),
);
export function countryShown(country: string | null | undefined, dxcc: string | null | undefined): string {
  const text = (country ?? '').trim();
  // Without a code, a country that is an entity's official name is that entity.
  const code = (dxcc ?? '').trim() || currentCodes.get(text.toUpperCase()) || '';
  const row = dxccCountry(code);
  if (!row) return text;
  const official = entityNames.get(String(Number(code))) ?? '';
  const typed = text.toUpperCase();
  if (text === '' || typed === official.toUpperCase() || typed === row[1].toUpperCase()) return shownCountryName(row);
  return text;
}
