// The flag images in the built page: never in the main script, never fetched by the boot, and
// loadable as their own asset under the page's content security policy.
import { readFileSync, readdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { BrowserHarness, browserReady } from './browser_support';
import { flagCodes } from '../vite-country';

const dist = resolve(process.env.VANTREL_DIST_DIR || join(__dirname, '..', 'dist'));

function mainScript(): string {
  const html = readFileSync(join(dist, 'index.html'), 'utf8');
  return /<script[^>]+src="([^"]+)"/.exec(html)![1];
}

const FLAG_KEY = /["']?GB_ENG["']?:\s*["'`]<svg/;

// The asset that holds the flag set.
function flagAsset(): string {
  const assets = readdirSync(join(dist, 'assets')).filter((f) => f.endsWith('.js'));
  const found = assets.filter((f) => FLAG_KEY.test(readFileSync(join(dist, 'assets', f), 'utf8')));
  expect(found).toHaveLength(1);
  return found[0];
}

describe.skipIf(!browserReady)('flags in the built page', { timeout: 90_000 }, () => {
  const harness = new BrowserHarness();
  beforeAll(() => harness.start());
  afterAll(() => harness.stop());
  afterEach(() => harness.reset());

  it('keeps every flag out of the main script and out of the boot', async () => {
    const main = readFileSync(join(dist, mainScript().replace(/^\//, '')), 'utf8');
    expect(main).not.toMatch(FLAG_KEY);
    expect(main).not.toContain('id="flag-icons-');

    const { page, problems } = await harness.open('pl-PL');
    const fetched: string[] = [];
    page.on('request', (r) => fetched.push(new URL(r.url()).pathname));
    await page.reload();
    await page.getByRole('heading', { name: 'Witaj w Vantrelu' }).waitFor();
    expect(fetched.length).toBeGreaterThan(1);
    expect(fetched).not.toContain(`/assets/${flagAsset()}`);
    expect(problems).toEqual([]);
  });

  it('loads the flag set as its own asset under the content security policy', async () => {
    const { page, problems } = await harness.open('pl-PL');
    await page.getByRole('heading', { name: 'Witaj w Vantrelu' }).waitFor();
    // Written as text, so that the test runner's own transform leaves the import alone.
    const path = JSON.stringify(`/assets/${flagAsset()}`);
    const keys = (await page.evaluate(`import(${path}).then((m) => Object.keys(m.default))`)) as string[];
    expect(new Set(keys)).toEqual(new Set(flagCodes().map((c) => c.replace('-', '_'))));
    expect(keys).toHaveLength(248);
    expect(problems).toEqual([]);
  });
});
