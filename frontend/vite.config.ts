import { availableParallelism } from 'node:os';
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';
import { baseMap } from './vite-basemap.ts';
import { countryData } from './vite-country.ts';

// The desktop build passes its own output folder, so that several build folders never write
// into one another's files; a plain `npm run build` writes dist/.
const outDir = process.env.VANTREL_DIST_DIR || 'dist';

export default defineConfig({
  plugins: [react(), countryData(), baseMap()],
  base: '/',
  build: {
    outDir,
    emptyOutDir: true,
    target: 'es2022',
    // Everything is served from the executable: no need for a separate, tiny file per asset.
    assetsInlineLimit: 4096,
    // The flag set (about 1.5 MB of SVG text) is one chunk of its own, loaded on first use;
    // The log map's chunk (renderer and base map) is about 3.3 MB, loaded on first use.
    chunkSizeWarningLimit: 4096,
    rolldownOptions: {
      output: {
        // The map's worker script keeps the plain script ending the shell knows.
        assetFileNames: (asset) =>
          (asset.names ?? []).some((n) => n.endsWith('.mjs')) ? 'assets/[name]-[hash].js' : 'assets/[name]-[hash][extname]',
      },
    },
  },
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  test: {
    include: ['tests/**/*.test.ts', 'tests/**/*.test.tsx'],
    setupFiles: ['tests/dictionaries_setup.ts'],
    environment: 'node',
    // Browser tests drive a real runner and chromium; a busy machine can take a while.
    testTimeout: 180000,
    hookTimeout: 180000,
    // One worker a processor, up to three (the build's test list counts the logic tests as three
    // processors); the browser tests run their files one at a time.
    maxWorkers: Math.max(1, Math.min(3, availableParallelism())),
    // A loaded machine renders late: polled checks get far more than the 1 s default.
    expect: { poll: { timeout: 30000, interval: 50 } },
  },
});
