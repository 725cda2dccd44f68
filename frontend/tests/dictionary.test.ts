// The English table: its shape, the rules every value keeps, that each text stands once and in the
// dictionary of the screens that show it, and that every literal text the screens pass to
// translate or plural is a key of it, so no screen text stays Polish in English.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative, sep } from 'node:path';
import { describe, expect, it } from 'vitest';
import { DICTIONARIES, registerDictionaries } from '../src/frame/dictionaries';
import { DICTIONARY, registeredDictionaries } from '../src/language';

registerDictionaries();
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
    for (const [key, value] of fragments) {
      expect(value.startsWith(' '), key).toBe(key.startsWith(' '));
      expect(value.endsWith('('), key).toBe(key.endsWith('('));
    }
    expect(fragments.map(([key]) => key)).toEqual(expect.arrayContaining([' · pracowane: {0}', 'Ukryte urządzenia (', 'Pola bez edycji (']));
    expect(DICTIONARY[' · pracowane: {0}']).toBe(' · worked: {0}');
    expect(DICTIONARY['Ukryte urządzenia (']).toBe('Hidden devices (');
  });

  it('gives plural keys a singular and a plural joined by one "|"', () => {
    const plurals = entries.filter(([key]) => key.includes('|'));
    expect(plurals.map(([key]) => key)).toEqual(expect.arrayContaining(['wpis|wpisy|wpisów', 'karta|karty|kart']));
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

  // Texts that carry the QRZ service's web name, filled as the screens fill them.
  const fill = (text: string, name: string, first = '') => text.replace('{0}', first || name).replace('{1}', name);
  it.each([
    ['Potwierdzenia: {0}, eQSL, LoTW, plik QSL', '', 'Potwierdzenia: QRZ.com, eQSL, LoTW, plik QSL', 'Confirmations: QRZ.com, eQSL, LoTW, QSL file'],
    ['{0}\n\nKliknij, aby potwierdzić przez {1} lub plik QSL.', 'LoTW — potwierdzone', 'LoTW — potwierdzone\n\nKliknij, aby potwierdzić przez QRZ.com lub plik QSL.', 'LoTW — potwierdzone\n\nClick to confirm through QRZ.com or a QSL file.'],
    ['Dziennik {0} (potwierdzenia)', '', 'Dziennik QRZ.com (potwierdzenia)', 'QRZ.com logbook (confirmations)'],
    ['Połącz z {0}', '', 'Połącz z QRZ.com', 'Connect to QRZ.com'],
  ])('fills %j with the web name', (key, first, polish, english) => {
    expect(fill(key, 'QRZ.com', first)).toBe(polish);
    expect(fill(DICTIONARY[key] ?? '', 'QRZ.com', first)).toBe(english);
  });
});

const root = join(__dirname, '..', 'src');

// Every .ts/.tsx file of the interface, the dictionaries apart.
function walk(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    return statSync(path).isDirectory() ? walk(path) : /\.tsx?$/.test(name) ? [path] : [];
  });
}
const isDictionary = (path: string) => /(^|\.)dictionary\.ts$/.test(path.split(sep).pop() ?? '');
const files = walk(root);
const sources = files.filter((path) => !isDictionary(path));

// The dictionary files, each named after the texts it holds: a screen folder's own, the frame's
// (shell.dictionary.ts) and the one of texts two or more screens show (shared.dictionary.ts).
const parts = Object.entries(
  import.meta.glob<{ TEXTS: Readonly<Record<string, string>> }>(['../src/**/dictionary.ts', '../src/**/*.dictionary.ts'], { eager: true }),
).map(([path, module]) => {
  const inside = path.replace('../src/', '');
  const home = inside.includes('/') ? inside.split('/')[0] : inside.replace('.dictionary.ts', '');
  return { file: inside, home, texts: module.TEXTS };
});
const folders = new Set(parts.map(({ home }) => home));

// The screens a source file belongs to: its folder under src/, the frame for the files at the top
// and in folders without a dictionary of their own.
function homeOf(path: string): string {
  const inside = relative(root, path).split(sep);
  return inside.length > 1 && folders.has(inside[0]) ? inside[0] : 'shell';
}

// How a text can stand in the source as a literal.
function spellings(text: string): string[] {
  const base = text.replace(/\\/g, '\\\\');
  return [
    `'${base.replace(/'/g, "\\'").replace(/\n/g, '\\n')}'`,
    `"${base.replace(/"/g, '\\"').replace(/\n/g, '\\n')}"`,
    `\`${base.replace(/`/g, '\\`').replace(/\n/g, '\\n')}\``,
    `\`${base.replace(/`/g, '\\`')}\``,
  ];
}

// The homes whose sources write a text (a counted noun: all three forms) as a literal.
const texts = sources.map((path) => ({ home: homeOf(path), text: readFileSync(path, 'utf8') }));
function writtenIn(key: string): string[] {
  const forms = key.split('|').map(spellings);
  return [...new Set(texts.filter(({ text }) => forms.every((ways) => ways.some((way) => text.includes(way)))).map(({ home }) => home))].sort();
}

describe('the dictionary files', () => {
  it('are a shell, a shared and a screen folder dictionary, merged into the one the screens read', () => {
    expect(folders).toContain('shell');
    expect(folders).toContain('shared');
    expect(folders).toContain('log');
    const merged = Object.assign({}, ...parts.map(({ texts }) => texts));
    expect(merged).toEqual({ ...DICTIONARY });
    for (const { file, texts } of parts) expect(Object.isFrozen(texts), file).toBe(true);
  });

  it('are each registered by the frame under the name of their home', () => {
    expect(Object.keys(DICTIONARIES).sort()).toEqual([...folders].sort());
    expect(registeredDictionaries().sort()).toEqual([...folders].sort());
    for (const { file, home, texts } of parts) expect(DICTIONARIES[home], file).toBe(texts);
  });

  it('hold each text once', () => {
    const seen = new Map<string, string[]>();
    for (const { file, texts } of parts) for (const key of Object.keys(texts)) seen.set(key, [...(seen.get(key) ?? []), file]);
    expect([...seen].filter(([, where]) => where.length > 1)).toEqual([]);
  });

  it('keep a text where the screens that show it are', () => {
    const misplaced = parts.flatMap(({ file, home, texts }) =>
      Object.keys(texts).flatMap((key) => {
        const homes = writtenIn(key);
        const right = home === 'shared' ? homes.length > 1 : homes.length === 1 && homes[0] === home;
        return right ? [] : [{ file, key, shownBy: homes }];
      }),
    );
    expect(misplaced).toEqual([]);
  });

  it('find where a text is written, however it is quoted', () => {
    expect(spellings("it's\nok")).toContain("'it\\'s\\nok'");
    expect(spellings('say "hi"')).toContain('"say \\"hi\\""');
    expect(writtenIn('Kosz')).toContain('shell');
    expect(writtenIn('wpis|wpisy|wpisów').length).toBeGreaterThan(0);
    expect(writtenIn('Nie ma takiego tekstu w żadnym ekranie')).toEqual([]);
  });
});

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
  const calls = sources.flatMap((file) => literalCalls(readFileSync(file, 'utf8')).map((key) => ({ file, key })));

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

  it('find each of their literal texts in their own or the shared dictionary', () => {
    const own = new Map(parts.map(({ home, texts }) => [home, texts]));
    const shared = own.get('shared') ?? {};
    const astray = calls
      .filter(({ file, key }) => !(key in (own.get(homeOf(file)) ?? {})) && !(key in shared))
      .map(({ file, key }) => `${relative(root, file)}: ${key}`);
    expect(astray).toEqual([]);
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
