// The English table: its shape, the rules every value keeps, and that every literal text the
// screens pass to translate or plural is one of its keys, so no screen text stays Polish in
// English.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { DICTIONARY } from '../src/dictionary';
import { ENGLISH_TWINS } from './english_twins';

const entries = Object.entries(DICTIONARY);
const placeholders = (text: string) => text.match(/\{\w+\}/g) ?? [];

describe('the dictionary', () => {
  it('is one frozen map, every value non-empty', () => {
    expect(Object.isFrozen(DICTIONARY)).toBe(true);
    expect(entries.filter(([, value]) => value.trim() === '')).toEqual([]);
  });

  it('keeps the placeholders of every key, in order', () => {
    const broken = entries.filter(([key, value]) => placeholders(key).join() !== placeholders(value).join());
    expect(broken).toEqual([]);
    expect(DICTIONARY['Nowa wersja {0}']).toBe('New version {0}');
  });

  it('keeps the leading blank and the trailing "(" of fragments', () => {
    const fragments = entries.filter(([key]) => key.startsWith(' ') || key.endsWith('('));
    expect(fragments.length).toBe(9);
    for (const [key, value] of fragments) {
      expect(value.startsWith(' '), key).toBe(key.startsWith(' '));
      expect(value.endsWith('('), key).toBe(key.endsWith('('));
    }
    expect(DICTIONARY[' · pracowane: {0}']).toBe(' · worked: {0}');
    expect(DICTIONARY['Ukryte urządzenia (']).toBe('Hidden devices (');
  });

  it('gives plural keys a singular and a plural joined by one "|"', () => {
    const plurals = entries.filter(([key]) => key.includes('|'));
    expect(plurals).toHaveLength(12);
    for (const [key, value] of plurals) {
      expect(key.split('|'), key).toHaveLength(3);
      expect(value.split('|'), key).toHaveLength(2);
    }
    expect(entries.filter(([key, value]) => !key.includes('|') && value.includes('|'))).toEqual([]);
    expect(DICTIONARY['wpis|wpisy|wpisów']).toBe('entry|entries');
  });

  it('matches whole keys only, case and typography counting', () => {
    expect(DICTIONARY['Kosz']).toBe('Trash');
    expect(DICTIONARY['kosz']).toBeUndefined();
    expect(DICTIONARY['Znak operatora · puste znaczy „ten sam"']).toBe('Operator callsign · empty means “the same”');
    expect(DICTIONARY['Znak operatora · puste znaczy „ten sam”']).toBeUndefined();
  });
});

describe('the English twins', () => {
  it.each(Object.entries(ENGLISH_TWINS))('of %s are the values of their keys', (_, pairs) => {
    const wrong = pairs.filter(([polish, english]) => DICTIONARY[polish] !== english);
    expect(wrong.map(([polish, english]) => ({ polish, english, value: DICTIONARY[polish] }))).toEqual([]);
  });

  it('name each key once', () => {
    const keys = Object.values(ENGLISH_TWINS).flatMap((pairs) => pairs.map(([polish]) => polish));
    expect(keys.length).toBeGreaterThan(1280);
    expect(keys.length - new Set(keys).size).toBe(0);
  });

  // Texts that carry the QRZ service's web name, filled as the screens fill them.
  const fill = (text: string, name: string, first = '') => text.replace('{0}', first || name).replace('{1}', name);
  it.each([
    ['Potwierdzenia: {0}, eQSL, LoTW, plik QSL', '', 'Potwierdzenia: QRZ.com, eQSL, LoTW, plik QSL', 'Confirmations: QRZ.com, eQSL, LoTW, QSL file'],
    ['{0}\n\nKliknij, aby potwierdzić przez {1} lub plik QSL.', 'LoTW — potwierdzone', 'LoTW — potwierdzone\n\nKliknij, aby potwierdzić przez QRZ.com lub plik QSL.', 'LoTW — potwierdzone\n\nClick to confirm through QRZ.com or a QSL file.'],
    ['Dziennik {0} (potwierdzenia)', '', 'Dziennik QRZ.com (potwierdzenia)', 'QRZ.com logbook (confirmations)'],
    ['Połącz z {0}', '', 'Połącz z QRZ.com', 'Connect to QRZ.com'],
  ])('fill %j with the web name', (key, first, polish, english) => {
    expect(fill(key, 'QRZ.com', first)).toBe(polish);
    expect(fill(DICTIONARY[key] ?? '', 'QRZ.com', first)).toBe(english);
  });
});

// Every .ts/.tsx file of the interface.
function sources(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.tsx?$/.test(name) && name !== 'dictionary.ts' ? [path] : [];
  });
}

// A JavaScript string literal at the start of `text` (quotes, or a backtick without ${}).
const LITERAL = /^\s*(?:'((?:[^'\\\n]|\\.)*)'|"((?:[^"\\\n]|\\.)*)"|`((?:[^`\\$]|\\.)*)`)/;

function unescape(raw: string): string {
  return raw.replace(/\\(u\{[0-9a-fA-F]+\}|u[0-9a-fA-F]{4}|.)/g, (_, e: string) =>
    e[0] === 'u' ? String.fromCodePoint(parseInt(e.replace(/[u{}]/g, ''), 16)) : e === 'n' ? '\n' : e,
  );
}

function literalsAt(text: string, count: number): string[] | null {
  const out: string[] = [];
  let rest = text;
  for (let i = 0; i < count; i++) {
    const m = LITERAL.exec(rest);
    if (!m) return null;
    out.push(unescape(m[1] ?? m[2] ?? m[3] ?? ''));
    rest = rest.slice(m[0].length).replace(/^\s*,/, '');
  }
  return out;
}

// The keys a source text passes as literals to translate (one text) and plural (three forms).
function literalCalls(text: string): string[] {
  const keys: string[] = [];
  for (const m of text.matchAll(/\btranslate\(/g)) {
    const found = literalsAt(text.slice(m.index! + m[0].length), 1);
    if (found) keys.push(found[0]);
  }
  for (const m of text.matchAll(/\bplural\(\s*[^,()]+(?:\([^()]*\))?\s*,/g)) {
    const found = literalsAt(text.slice(m.index! + m[0].length), 3);
    if (found) keys.push(found.join('|'));
  }
  return keys;
}

describe('the screens', () => {
  const root = join(__dirname, '..', 'src');
  const calls = sources(root).flatMap((file) => literalCalls(readFileSync(file, 'utf8')).map((key) => ({ file, key })));

  it('keep the texts of their tables (sections, error wording) among the keys', () => {
    const tables = ['frame/sections.ts', 'bridge.ts'].flatMap((name) =>
      [...readFileSync(join(root, name), 'utf8').matchAll(/\b(?:text|name|description): '((?:[^'\\\n]|\\.)*)'/g)].map((m) =>
        unescape(m[1]),
      ),
    );
    expect(tables.length).toBeGreaterThan(25);
    expect(tables.filter((text) => !(text in DICTIONARY))).toEqual([]);
  });

  it('pass only keys of the dictionary to translate and plural', () => {
    expect(calls.length).toBeGreaterThan(100);
    const missing = calls.filter(({ key }) => !(key in DICTIONARY)).map(({ file, key }) => `${file}: ${key}`);
    expect(missing).toEqual([]);
  });

  it('find a literal the scan is meant to catch', () => {
    expect(literalsAt(` 'Nowa wersja {0}', { 0: latest })`, 1)).toEqual(['Nowa wersja {0}']);
    expect(literalsAt(`\n  "Kosz")`, 1)).toEqual(['Kosz']);
    expect(literalsAt(`'wpis', 'wpisy', 'wpisów')`, 3)).toEqual(['wpis', 'wpisy', 'wpisów']);
    expect(literalCalls(`x = plural(rows.length, 'wpis', 'wpisy', 'wpisów') + translate(name) + translate('Kosz');`)).toEqual([
      'Kosz',
      'wpis|wpisy|wpisów',
    ]);
    expect(literalsAt(`'To jest klucz Twojego logu. Wpisz klucz korespondenta, nie własny.')`, 1)).toHaveLength(1);
  });
});
