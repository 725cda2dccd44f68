// The path map on a test-only page of its own build, in chromium: the accessible name says
// whether the path is rough, and a long path grows the strip. It draws on 2D canvases, so the
// browser runs without SwiftShader's WebGL, whose compositing of every frame costs a busy
// machine far more.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { build } from 'vite';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { BrowserHarness, browserReady } from './browser_support';

const run = process.env.VANTREL_MAP_BROWSER === '1' && browserReady;

describe.skipIf(!run)('the path map', { timeout: 150_000 }, () => {
  const harness = new BrowserHarness();
  let out = '';
  beforeAll(async () => {
    out = mkdtempSync(join(tmpdir(), 'vantrel-path-map-'));
    await build({
      configFile: join(__dirname, '..', 'vite.config.ts'),
      root: join(__dirname, '..'),
      logLevel: 'error',
      build: { outDir: out, emptyOutDir: true, rolldownOptions: { input: join(__dirname, 'path_map', 'index.html') } },
    });
    await harness.start({ root: out });
  }, 300_000);
  afterAll(async () => {
    await harness.stop();
    rmSync(out, { recursive: true, force: true });
  });
  afterEach(() => harness.reset());

  async function show(query: string) {
    const session = await harness.open('pl-PL', { path: `/tests/path_map/index.html?${query}` });
    const strip = session.page.locator('.path-map');
    await strip.waitFor({ state: 'attached' });
    return { ...session, strip };
  }
  const height = (strip: import('playwright-core').Locator) => strip.evaluate((e) => e.getBoundingClientRect().height);

  it.each([
    ['my=JO91&grid=KO02', 'Ścieżka do korespondenta'],
    ['my=JO91&grid=&lat=52&lon=19', 'Ścieżka do środka kraju korespondenta'],
    ['my=JO91&grid=KO02&lat=-41&lon=174', 'Ścieżka do korespondenta'],
  ])('names the path for %s', async (query, name) => {
    const { page, strip, problems } = await show(query);
    await page.getByRole('img', { name, exact: true }).waitFor();
    await page.locator('.path-map canvas.path-line').waitFor();
    // 150 px inside a 1 px border.
    expect(await height(strip)).toBeCloseTo(152, 0);
    expect(problems).toEqual([]);
  });

  it.each(['my=JO&grid=KO02', 'my=JO91&grid='])('stays hidden without both ends (%s)', async (query) => {
    const { page, strip, problems } = await show(query);
    // The map is made even while hidden: its canvas says the module has loaded.
    await page.locator('.path-map canvas.path-line').waitFor({ state: 'attached' });
    expect(await strip.isHidden()).toBe(true);
    expect(await height(strip)).toBe(0);
    expect(problems).toEqual([]);
  });

  it('grows the strip for Europe to New Zealand, never above 260 px', async () => {
    const { page, strip, problems } = await show('my=JO91&grid=RE78');
    await page.locator('.path-map canvas.path-line').waitFor();
    await page.waitForFunction(() => (document.querySelector('.path-map') as HTMLElement).getBoundingClientRect().height > 152);
    const grown = await height(strip);
    expect(grown).toBeGreaterThan(150);
    expect(grown).toBeLessThanOrEqual(260);
    expect(problems).toEqual([]);
  });
});
