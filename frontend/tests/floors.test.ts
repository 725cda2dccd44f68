// The floor rule of eslint.config.js, run on planted imports: each way of leaning on a file above
// (or on a screen the importer does not use) is refused, and the imports the tree relies on pass.
import { resolve } from 'node:path';
import { ESLint } from 'eslint';
import { describe, expect, it } from 'vitest';

const frontend = resolve(__dirname, '..');
const eslint = new ESLint({ cwd: frontend });

// The floor rule's messages for `code` placed at src/<file>.
async function floorFaults(file: string, code: string): Promise<string[]> {
  const [result] = await eslint.lintText(code, { filePath: resolve(frontend, 'src', file) });
  return result.messages.filter((m) => m.ruleId === 'floors/no-upward-import').map((m) => m.message);
}

describe('the floor rule', () => {
  it.each([
    ['a static import', 'kit/planted.ts', "import { x } from '../log/rows';\nexport const y = x;"],
    ['a type-only import', 'kit/planted.ts', "import type { Row } from '../log/rows';\nexport type R = Row;"],
    ['a re-export', 'kit/planted.ts', "export { x } from '../log/rows';"],
    ['a lazy import', 'kit/planted.ts', "export const load = () => import('../frame/Frame');"],
    ['a type written as import()', 'kit/planted.ts', "export type R = import('../log/rows').Row;"],
    ['a folder through its index', 'kit/planted.ts', "import { x } from '../log';\nexport const y = x;"],
    ['the language above the wire types', 'types/planted.ts', "export type T = import('../language').Language;"],
    ["a screen's dictionary from the language", 'language.ts', "import { TEXTS } from './log/dictionary';\nexport const t = TEXTS;"],
    ["the kit's dictionary from the language", 'language.ts', "export { TEXTS } from './kit/dictionary';"],
    ['the shared dictionary from the language', 'language.ts', "export type T = typeof import('./shared.dictionary').TEXTS;"],
    ["the frame's dictionary from the language", 'language.ts', "export const load = () => import('./shell.dictionary');"],
    ["the frame's dictionary from a screen", 'log/planted.ts', "import { TEXTS } from '../shell.dictionary';\nexport const t = TEXTS;"],
    ["a screen's dictionary from the kit", 'kit/planted.ts', "import { TEXTS } from '../programs/dictionary';\nexport const t = TEXTS;"],
  ])('refuses %s from a lower floor', async (_, file, code) => {
    const faults = await floorFaults(file, code);
    expect(faults).toHaveLength(1);
    expect(faults[0]).toMatch(/a floor imports only from its own floor or below/);
  });

  it.each([
    ['an import', "import { x } from '../devices/pairing';\nexport const y = x;"],
    ['a type written as import()', "export type R = import('../devices/pairing').Row;"],
    ['a folder through its index', "import { x } from '../devices';\nexport const y = x;"],
  ])("refuses %s of a screen's files the screen does not use", async (_, code) => {
    const faults = await floorFaults('map/planted.ts', code);
    expect(faults).toHaveLength(1);
    expect(faults[0]).toMatch(/does not use the screen devices/);
  });

  it('passes imports from the own floor, from below and from a neighbouring screen', async () => {
    const code = [
      "import type { Snapshot } from '../types/snapshot';",
      "import { translate } from '../language';",
      "import { sendRequest } from '../bridge';",
      "import { shapeTyped } from '../shared';",
      "import type { Place } from '../map/places';",
      "export type R = import('../programs/marks').Mark;",
      'export const use = [translate, sendRequest, shapeTyped] as const;',
      'export type S = Snapshot | Place;',
    ].join('\n');
    expect(await floorFaults('log/planted.ts', code)).toEqual([]);
  });

  it('passes the frame gathering every dictionary for the language', async () => {
    const code = [
      "import { registerTexts } from '../language';",
      "import { TEXTS as LOG } from '../log/dictionary';",
      "import { TEXTS as KIT } from '../kit/dictionary';",
      "import { TEXTS as SHARED } from '../shared.dictionary';",
      "import { TEXTS as SHELL } from '../shell.dictionary';",
      'export const all = () => [LOG, KIT, SHARED, SHELL].forEach((t) => registerTexts(String(t), t));',
    ].join('\n');
    expect(await floorFaults('frame/planted.ts', code)).toEqual([]);
  });
});
