// The interface's lint rules: the recommended sets of ESLint, typescript-eslint and React hooks,
// less the rules this code deliberately does otherwise (each said why below). No formatting rules.
import path from 'node:path';
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import { defineConfig } from 'eslint/config';
import globals from 'globals';
import tseslint from 'typescript-eslint';

// The interface in floors: a file imports only from its own floor or the floors below it.
//   0 types/                     the backend's replies and payloads; import nothing but each other
//   1 language.ts                the language and the lookup; each dictionary lives on the floor
//                                of the screens that show it (log/dictionary.ts on the screens',
//                                kit/dictionary.ts on the kit's, shared.dictionary.ts beside
//                                shared.tsx, shell.dictionary.ts on the frame's), and the frame
//                                registers them all (frame/dictionaries.ts)
//   2 api.ts, bridge.ts          the command map and the one road to the shell (requestTable.ts,
//                                the command map checked against the generated table of kinds)
//   3 kit/, country/, shared.tsx, icons.tsx, dismiss.ts, patterns.ts, preferences.ts, chunks.ts,
//     version.ts                 what several screens share
//   4 the screens: log/, operating/, programs/, confirmations/, import-export/, devices/,
//     settings/, map/, logbooks/, welcome/
//   5 frame/, shell.dictionary.ts the application frame that hosts the screens, and its texts
//   6 AppShell.tsx, boot.tsx, main.tsx
// A screen imports another screen's folder only where SCREEN_NEIGHBOURS allows it, so that no two
// screens lean on each other: the operating screen embeds the log's fields, the maps and the
// programs' marks; the log embeds the map, the programs' inputs, the import dialogs and the QRZ
// names; the settings page gathers the panels of the devices, the radio links and the services;
// the welcome screens use the recovery form of the devices.
const SOURCES = path.join(import.meta.dirname, 'src');
const SCREENS = ['log', 'operating', 'programs', 'confirmations', 'import-export', 'devices', 'settings', 'map', 'logbooks', 'welcome'];
const SCREEN_NEIGHBOURS = {
  log: ['confirmations', 'import-export', 'map', 'programs'],
  operating: ['log', 'map', 'programs'],
  settings: ['confirmations', 'devices', 'operating'],
  welcome: ['devices'],
};
const KIT = ['shared.tsx', 'shared.dictionary.ts', 'icons.tsx', 'dismiss.ts', 'patterns.ts', 'preferences.ts', 'chunks.ts', 'version.ts'];

// The floor of a file under src/ (a path with forward slashes), or null for one that has none.
function floorOf(file) {
  const [folder, ...rest] = file.split('/');
  if (folder === 'types') return 0;
  if (file === 'language.ts') return 1;
  if (['api.ts', 'bridge.ts', 'requestTable.ts'].includes(file)) return 2;
  if (folder === 'kit' || folder === 'country' || KIT.includes(file)) return 3;
  if (SCREENS.includes(folder) && rest.length) return 4;
  if (folder === 'frame' || file === 'shell.dictionary.ts') return 5;
  if (['AppShell.tsx', 'boot.tsx', 'main.tsx'].includes(file)) return 6;
  return null;
}

const floors = {
  rules: {
    'no-upward-import': {
      meta: {
        type: 'problem',
        messages: {
          upward: '{{file}} (floor {{from}}) imports {{target}} (floor {{to}}): a floor imports only from its own floor or below.',
          neighbour: "{{file}} imports {{target}}: the screen {{screen}} does not use the screen {{other}}'s files.",
          unplaced: '{{file}} has no floor: place it in the floors at the top of eslint.config.js.',
        },
        schema: [],
      },
      create(context) {
        const file = path.relative(SOURCES, context.filename).split(path.sep).join('/');
        if (file.startsWith('..') || file.endsWith('.d.ts')) return {};
        const from = floorOf(file);
        const check = (node) => {
          const spec = node.source && node.source.type === 'Literal' ? node.source.value : null;
          if (typeof spec !== 'string' || !spec.startsWith('.') || /\.(css|json)$/.test(spec)) return;
          const target = path.posix.normalize(path.posix.join(path.posix.dirname(file), spec)).replace(/\.tsx?$/, '');
          // A folder's import reaches its index file, which lives on the folder's floor.
          const to = floorOf(`${target}.ts`) ?? floorOf(`${target}.tsx`) ?? floorOf(`${target}/index.ts`);
          if (to === null) return;
          if (to > from) {
            context.report({ node: node.source, messageId: 'upward', data: { file, from, target, to } });
            return;
          }
          const [screen] = file.split('/');
          const [other] = target.split('/');
          if (from === 4 && to === 4 && screen !== other && !(SCREEN_NEIGHBOURS[screen] ?? []).includes(other)) {
            context.report({ node: node.source, messageId: 'neighbour', data: { file, target, screen, other } });
          }
        };
        return {
          Program(node) {
            if (from === null) context.report({ node, messageId: 'unplaced', data: { file } });
          },
          ImportDeclaration: check,
          ExportNamedDeclaration: check,
          ExportAllDeclaration: check,
          ImportExpression: check,
          // A type written as import('../log/x').Row leans on that file as much as an import does.
          TSImportType: check,
        };
      },
    },
  },
};

export default defineConfig([
  // A build made without VANTREL_DIST_DIR lands in dist.
  { ignores: ['dist/'] },
  {
    files: ['src/**/*.{ts,tsx}', 'tests/**/*.{ts,tsx}', 'vite.config.ts', 'vite-*.ts'],
    extends: [js.configs.recommended, tseslint.configs.recommended, reactHooks.configs.flat.recommended],
    languageOptions: {
      // The page runs in the web view; the tests and the build's own plugins run in Node.
      globals: { ...globals.browser, ...globals.node },
    },
    linterOptions: {
      reportUnusedDisableDirectives: 'error',
    },
    rules: {
      // These judge whether the React Compiler may compile a component, and the interface is not
      // built with it. The code keeps the latest callback or value in a ref written during render,
      // hands refs on through props and hooks, and clears a view's state in the effect that starts
      // loading it when its key changes: each a deliberate pattern here, not a fault.
      'react-hooks/refs': 'off',
      'react-hooks/immutability': 'off',
      'react-hooks/set-state-in-effect': 'off',
      'react-hooks/incompatible-library': 'off',
    },
  },
  {
    files: ['src/**/*.{ts,tsx}'],
    plugins: { floors },
    rules: { 'floors/no-upward-import': 'error' },
  },
]);
