import { TEXTS as CONFIRMATIONS } from './confirmations/dictionary';
import { TEXTS as COUNTRY } from './country/dictionary';
import { TEXTS as DEVICES } from './devices/dictionary';
import { TEXTS as IMPORT_EXPORT } from './import-export/dictionary';
import { TEXTS as KIT } from './kit/dictionary';
import { TEXTS as LOG } from './log/dictionary';
import { TEXTS as MAP } from './map/dictionary';
import { TEXTS as OPERATING } from './operating/dictionary';
import { TEXTS as PROGRAMS } from './programs/dictionary';
import { TEXTS as SETTINGS } from './settings/dictionary';
import { TEXTS as SHARED } from './shared.dictionary';
import { TEXTS as SHELL } from './shell.dictionary';

// Polish text as written in the screens → its English form, each screen folder's texts in its own
// dictionary.ts (kit/dictionary.ts for the helpers the screens share), the frame's in
// shell.dictionary.ts and those of two or more screens in shared.dictionary.ts; a text stands in one of them only. Counted nouns are keyed by their three
// Polish forms joined with "|" and hold the English singular and plural the same way. Keys count
// character for character: quotation marks, "…", middle dots, dashes and blanks.
export const DICTIONARY: Readonly<Record<string, string>> = Object.freeze(
  Object.assign({}, SHELL, SHARED, CONFIRMATIONS, COUNTRY, DEVICES, IMPORT_EXPORT, KIT, LOG, MAP, OPERATING, PROGRAMS, SETTINGS),
);

export type LanguageCode = 'pl' | 'en';

const LANGUAGE_KEY = 'vantrel.language';
const REOPEN_KEY = 'vantrel.language.reopen';

function storedChoice(): LanguageCode | 'auto' {
  try {
    const value = globalThis.localStorage?.getItem(LANGUAGE_KEY);
    return value === 'pl' || value === 'en' ? value : 'auto';
  } catch {
    return 'auto';
  }
}

// Every browser language other than Polish gives English.
export function resolveLanguage(): LanguageCode {
  const choice = storedChoice();
  if (choice !== 'auto') return choice;
  const tag = (globalThis.navigator?.language || 'pl').toLowerCase();
  return tag.startsWith('pl') ? 'pl' : 'en';
}

// Fixed for the life of the page: a new choice takes effect through a reload.
const language: LanguageCode = resolveLanguage();

export function currentLanguage(): LanguageCode {
  return language;
}

export function localeTag(): 'pl-PL' | 'en-GB' {
  return language === 'en' ? 'en-GB' : 'pl-PL';
}

export type Params = Record<string, string | number | boolean | null | undefined>;

export function translate(text: string, params?: Params): string {
  let result = language === 'en' ? (DICTIONARY[text] ?? text) : text;
  if (params) {
    result = result.replace(/\{(\w+)\}/g, (whole, name: string) =>
      Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : whole,
    );
  }
  return result;
}

export function formatNumber(value: number): string {
  return new Intl.NumberFormat(localeTag()).format(value);
}

export function plural(count: number, one: string, few: string, many: string): string {
  const formatted = formatNumber(count);
  let word: string;
  if (language === 'en') {
    const forms = (DICTIONARY[`${one}|${few}|${many}`] ?? `${one}|${many}`).split('|');
    word = count === 1 ? forms[0] : (forms[1] ?? forms[0]);
  } else {
    const tens = count % 100;
    const last = count % 10;
    if (count === 1) word = one;
    else if (last >= 2 && last <= 4 && (tens < 12 || tens > 14)) word = few;
    else word = many;
  }
  return `${formatted} ${word}`;
}

// A number of contacts: "1 QSO", "2 QSO" in Polish; "1 QSO", "2 QSOs" in English.
export const qsoCount = (count: number) => plural(count, 'QSO', 'QSO', 'QSO');

export function chooseLanguage(code: LanguageCode | 'auto', section = ''): void {
  try {
    if (code === 'auto') localStorage.removeItem(LANGUAGE_KEY);
    else localStorage.setItem(LANGUAGE_KEY, code);
  } catch {
    // A choice that cannot be kept leaves the language automatic.
  }
  if (section) {
    try {
      sessionStorage.setItem(REOPEN_KEY, section);
    } catch {
      // The section is then simply not reopened.
    }
  }
  try {
    location.reload();
  } catch {
    // Nothing to reload outside a page.
  }
}

// A page reloaded by an older build may still have stored the Polish section ids.
const RENAMED_SECTIONS: Record<string, string> = { praca: 'operating', dziennik: 'log' };

let reopenTaken = false;
let reopenSection: string | null = null;

export function takeReopenSection(): string | null {
  if (!reopenTaken) {
    reopenTaken = true;
    try {
      const stored = sessionStorage.getItem(REOPEN_KEY);
      reopenSection = stored !== null && Object.hasOwn(RENAMED_SECTIONS, stored) ? RENAMED_SECTIONS[stored] : stored;
      sessionStorage.removeItem(REOPEN_KEY);
    } catch {
      reopenSection = null;
    }
  }
  return reopenSection;
}
