// The interface's country data as two modules of the build:
// - "virtual:dxcc-entities": the DXCC entity list that the backend's build writes from the
//   installed trustedqsl package (one list, spelt by one rule for both sides);
// - "virtual:flag-set": one SVG text per flag code of the country table, from the flag-icons
//   package, reached only through a dynamic import so that it is an asset of its own.
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Plugin } from 'vite';

const here = dirname(fileURLToPath(import.meta.url));
const ENTITIES = 'virtual:dxcc-entities';
const FLAGS = 'virtual:flag-set';

function entitiesFile(): string {
  const given = process.env.VANTREL_DXCC_ENTITIES;
  const file = given ? resolve(given) : join(here, '..', 'build', 'backend', 'cty', 'dxcc-entities.json');
  if (!existsSync(file)) {
    throw new Error(
      `the DXCC entity list ${file} does not exist: build the backend first (ninja vantrel_country_data), ` +
        'or name the file in VANTREL_DXCC_ENTITIES',
    );
  }
  return file;
}

// Comments, the XML declaration and white space between tags carry nothing of the drawing.
function compactSvg(svg: string): string {
  return svg
    .replace(/<\?xml[^>]*\?>/g, '')
    .replace(/<!--[\s\S]*?-->/g, '')
    .replace(/>\s+</g, '><')
    .trim();
}

export function flagCodes(): string[] {
  const table = JSON.parse(readFileSync(join(here, 'src', 'country', 'dxcc-countries.json'), 'utf8')) as Record<
    string,
    [string | null, string]
  >;
  return [...new Set(Object.values(table).flatMap(([flag]) => (flag ? [flag] : [])))].sort();
}

export function countryData(): Plugin {
  let building = false;
  return {
    name: 'vantrel-country-data',
    configResolved(config) {
      building = config.command === 'build';
    },
    buildStart() {
      // The flag set is always its own asset, whether or not a screen of this build draws a
      // flag yet; its exports stay as they are for the dynamic import.
      if (building) this.emitFile({ type: 'chunk', id: FLAGS, name: 'flags', preserveSignature: 'strict' });
    },
    resolveId(id) {
      if (id === ENTITIES || id === FLAGS) return '\0' + id;
      return null;
    },
    load(id) {
      if (id === '\0' + ENTITIES) {
        const file = entitiesFile();
        this.addWatchFile(file);
        return `export default ${readFileSync(file, 'utf8')};`;
      }
      if (id === '\0' + FLAGS) {
        const folder = join(here, 'node_modules', 'flag-icons', 'flags', '4x3');
        const set: Record<string, string> = {};
        for (const code of flagCodes()) {
          const file = join(folder, `${code.toLowerCase()}.svg`);
          if (!existsSync(file)) throw new Error(`flag-icons has no flag ${code} (${file})`);
          set[code.replace('-', '_')] = compactSvg(readFileSync(file, 'utf8'));
        }
        return `export default ${JSON.stringify(set)};`;
      }
      return null;
    },
  };
}
