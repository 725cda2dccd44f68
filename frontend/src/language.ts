import { useSyncExternalStore } from 'react';

// Polish text as written in the screens → its English form. Each screen folder's texts stand in
// its own dictionary.ts (kit/dictionary.ts for the helpers the screens share), the frame's in
// shell.dictionary.ts and those of two or more screens in shared.dictionary.ts; a text stands in
// one of them only. They live on the floors of the screens that show them and come in through
// registerTexts, which the frame calls for all of them before the first paint, lazily loaded
// screens included. Counted nouns are keyed by their three Polish forms joined with "|" and hold
// the English singular and plural the same way. Keys count character for character: quotation
// marks, "…", middle dots, dashes and blanks.
const registered = new Map<string, Readonly<Record<string, string>>>();
export let DICTIONARY: Readonly<Record<string, string>> = Object.freeze({});

// Adds (or replaces) the dictionary named `name`: a screen folder, "shared" or "shell".
export function registerTexts(name: string, texts: Readonly<Record<string, string>>): void {
  registerAllTexts({ [name]: texts });
}

// Adds (or replaces) several dictionaries and merges once: merging again after each of a dozen
// dictionaries of thousands of texts cost a page load tens of milliseconds.
export function registerAllTexts(dictionaries: Readonly<Record<string, Readonly<Record<string, string>>>>): void {
  for (const [name, texts] of Object.entries(dictionaries)) registered.set(name, texts);
  DICTIONARY = Object.freeze(Object.assign({}, ...registered.values()));
}

// The names of the dictionaries registered so far, in the order they came.
export const registeredDictionaries = (): string[] => [...registered.keys()];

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

let language: LanguageCode = resolveLanguage();
const listeners = new Set<() => void>();

export function currentLanguage(): LanguageCode {
  return language;
}

// Called after the language has changed, before the screens draw again.
export function onLanguageChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// The language, for a component that must draw again when it changes although its props do not
// (a memoised one): the frame's own re-render reaches the others.
export function useLanguage(): LanguageCode {
  return useSyncExternalStore(onLanguageChange, currentLanguage, currentLanguage);
}

// An English lookup before the dictionaries are in would show Polish for good in that place.
function lookUp(key: string): string | undefined {
  if (registered.size === 0 && import.meta.env?.DEV) throw new Error(`"${key}" was looked up before the dictionaries were registered`);
  return DICTIONARY[key];
}

export function localeTag(): 'pl-PL' | 'en-GB' {
  return language === 'en' ? 'en-GB' : 'pl-PL';
}

export type Params = Record<string, string | number | boolean | null | undefined>;

export function translate(text: string, params?: Params): string {
  let result = language === 'en' ? (lookUp(text) ?? text) : text;
  if (params) {
    result = result.replace(/\{(\w+)\}/g, (whole, name: string) =>
      Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : whole,
    );
  }
  return result;
}

// One formatter per locale: making one is far dearer than using it, and a language change
// formats every number on the screen again at once.
const numberFormats = new Map<string, Intl.NumberFormat>();

export function formatNumber(value: number): string {
  const tag = localeTag();
  let format = numberFormats.get(tag);
  if (!format) numberFormats.set(tag, (format = new Intl.NumberFormat(tag)));
  return format.format(value);
}

export function plural(count: number, one: string, few: string, many: string): string {
  const formatted = formatNumber(count);
  let word: string;
  if (language === 'en') {
    const forms = (lookUp(`${one}|${few}|${many}`) ?? `${one}|${many}`).split('|');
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

// Keeps the choice and changes the page's language at once: the screens draw again in it, keeping
// what they hold. Returns the language now shown.
export function chooseLanguage(code: LanguageCode | 'auto'): LanguageCode {
  try {
    if (code === 'auto') localStorage.removeItem(LANGUAGE_KEY);
    else localStorage.setItem(LANGUAGE_KEY, code);
  } catch {
    // A choice that cannot be kept holds for this page only.
  }
  const next = code === 'auto' ? resolveLanguage() : code;
  if (next === language) return language;
  language = next;
  if (globalThis.document) document.documentElement.lang = next;
  for (const listener of [...listeners]) listener();
  return language;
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
