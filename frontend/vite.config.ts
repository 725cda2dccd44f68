import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';
import { countryData } from './vite-country.ts';

// The desktop build passes its own output folder, so that several build folders never write
// into one another's files; a plain `npm run build` writes dist/.
const outDir = process.env.VANTREL_DIST_DIR || 'dist';

export default defineConfig({
  plugins: [react(), countryData()],
  base: '/',
  build: {
    outDir,
    emptyOutDir: true,
    target: 'es2022',
    // Everything is served from the executable: no need for a separate, tiny file per asset.
    assetsInlineLimit: 4096,
    // The flag set (about 1.5 MB of SVG text) is one chunk of its own, loaded on first use.
    chunkSizeWarningLimit: 2048,
  },
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  test: {
    include: ['tests/**/*.test.ts', 'tests/**/*.test.tsx'],
    environment: 'node',
    // Browser tests drive a real runner and chromium; a busy machine can take a while.
    testTimeout: 90000,
    hookTimeout: 90000,
  },
});
