// The interface's lint rules: the recommended sets of ESLint, typescript-eslint and React hooks,
// less the rules this code deliberately does otherwise (each said why below). No formatting rules.
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import { defineConfig } from 'eslint/config';
import globals from 'globals';
import tseslint from 'typescript-eslint';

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
]);
