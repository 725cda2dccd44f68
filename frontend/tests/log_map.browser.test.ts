// The map tab in Debian's chromium against the real backend: drawn with SwiftShader's WebGL, and
// once with WebGL off (the hint and the list of places). Nothing may leave the page's origin and
// the page's policy may refuse nothing.
import type { Locator, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { BrowserHarness, browserReady } from './browser_support';
import { qso } from './log_fixtures';
import { colourCounts } from './png';
import type { RequestProcess } from './request_process';

// Run on their own (VANTREL_MAP_BROWSER=1, as the build's test list does): the renderer is slow.
const run = process.env.VANTREL_MAP_BROWSER === '1' && browserReady;

async function ok(runner: RequestProcess, request: Record<string, unknown>) {
  const answer = await runner.invoke('desktop_request', { request });
  if ('err' in answer) throw new Error(answer.err);
  return answer.ok as Record<string, unknown>;
}

// A logbook with one contact per given locator, the page on the Log section, and a record of
// every address the page asks for.
async function openLog(harness: BrowserHarness, locale: string, grids: string[], myGrid = 'JO91cd') {
  const session = await harness.open(locale);
  const { page, runner } = session;
  const asked: string[] = [];
  page.on('request', (r) => asked.push(r.url()));
  await page.addInitScript(() => {
    (window as unknown as { __violations: string[] }).__violations = [];
    document.addEventListener('securitypolicyviolation', (e) =>
      (window as unknown as { __violations: string[] }).__violations.push(`${e.violatedDirective} ${e.blockedURI}`),
    );
  });
  await ok(runner, { command: 'init', name: 'PC', join_device: false, logbook: 'Test', listener: false });
  for (const [i, grid] of grids.entries())
    await ok(runner, { command: 'save', id: null, qso: qso(i, { gridsquare: grid }), expected_heads: [], restore: false });
  const answer = await runner.invoke('desktop_request', { request: { fixture: 'operating', my_gridsquare: myGrid } });
  if ('err' in answer) throw new Error(answer.err);
  await page.reload();
  const english = locale.startsWith('en');
  await page.getByRole('navigation').getByRole('button', { name: english ? 'Log' : 'Dziennik', exact: true }).click();
  await page.locator('[data-screen="ContactTable"]').waitFor();
  await page.waitForFunction(() => !document.querySelector('.paging-range')?.textContent?.includes('…'));
  return { ...session, asked };
}

async function openMap(page: Page, name = 'Mapa') {
  await page.locator('.table-tabs').getByRole('button', { name, exact: true }).click();
  await page.locator('.log-map').waitFor();
}

// The centre of the drawn canvas, in page coordinates.
async function canvasCentre(page: Page) {
  const box = (await page.locator('.map-canvas canvas').boundingBox())!;
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

// The renderer's worker cuts the base map into tiles first: on a busy machine the places come
// some seconds after the canvas. Moves the pointer about a point until `shown` appears.
async function hoverUntil(page: Page, at: { x: number; y: number }, shown: Locator) {
  await page.locator('.map-canvas[aria-busy="false"]').waitFor();
  for (let k = 0; k < 60 && !(await shown.isVisible()); k++) {
    await page.mouse.move(at.x + (k % 2), at.y);
    await page.waitForTimeout(500);
  }
  await shown.waitFor();
}

// The light and the dark palette's water and land.
const PAINT = ['#e4eff0', '#f3f4e9', '#0f2329', '#1b2a2b'];

// Waits for the view to stand still after a control's 300 ms flight (slower on a busy machine).
async function settle(page: Page) {
  await page.waitForTimeout(100);
  await page.locator('.map-canvas:not([data-moving])').waitFor({ timeout: 30_000 });
  await page.waitForTimeout(200);
}

async function noForeignTraffic(page: Page, harness: BrowserHarness, asked: string[]) {
  expect(asked.filter((url) => !url.startsWith(harness.origin) && !url.startsWith('data:') && !url.startsWith('blob:'))).toEqual([]);
  expect(await page.evaluate('window.__violations')).toEqual([]);
}

describe.skipIf(!run)('the log map with WebGL', { timeout: 150_000 }, () => {
  const harness = new BrowserHarness();
  beforeAll(() => harness.start({ webgl: true }));
  afterAll(() => harness.stop());
  afterEach(() => harness.reset());

  it('loads only with its tab, lists a square’s contacts and keeps the place on Escape in the search', async () => {
    const { page, requests, asked, problems } = await openLog(harness, 'pl-PL', ['JO91ab', 'JO91cd', 'JS91']);
    expect(asked.filter((url) => /LogMap|maplibre-gl-worker/.test(url))).toEqual([]);
    expect(await requests('map_rows')).toEqual([]);

    await openMap(page);
    await page.locator('.map-canvas canvas').waitFor();
    expect(asked.some((url) => /\/assets\/LogMap-.*\.js$/.test(url))).toBe(true);
    expect(asked.some((url) => /\/assets\/maplibre-gl-worker-.*\.js$/.test(url))).toBe(true);
    await page.locator('.map-legend', { hasText: '2 z pozycją · 1 bez poprawnego lokatora' }).waitFor();
    expect(await page.locator('.map-about').getAttribute('title')).toBe(
      'Kwadrat to pole lokatora 2° × 1° (w Polsce ok. 137 × 111 km), nie pozycja stacji. ' +
        'Lokator z QRZ lub HamQTH to zwykle adres domowy, nie miejsce pracy /P. Bursztynowy punkt: bieżąca stacja JO91cd. Podkład: Natural Earth.',
    );

    // The world in the light palette's water and land, once the base map's tiles are drawn.
    const canvas = page.locator('.map-canvas canvas');
    await page.locator('.map-canvas[aria-busy="false"]').waitFor();
    let light = colourCounts(await canvas.screenshot(), PAINT);
    for (let k = 0; k < 40 && light['#f3f4e9'] < 1000; k++) {
      await page.waitForTimeout(250);
      light = colourCounts(await canvas.screenshot(), PAINT);
    }
    expect(light['#e4eff0']).toBeGreaterThan(1000);
    expect(light['#f3f4e9']).toBeGreaterThan(1000);
    expect(light['#0f2329'] + light['#1b2a2b']).toBe(0);

    // Fitted to the one square, the canvas centre lies on it; from zoom 4 the hover cell names it.
    await page.getByRole('button', { name: 'Dopasuj do QSO' }).click();
    await settle(page);
    const centre = await canvasCentre(page);
    await page.mouse.move(centre.x, centre.y);
    await page.mouse.move(centre.x + 1, centre.y + 1);
    await page.locator('.map-cell:not([hidden])', { hasText: 'JO91' }).waitFor();
    await hoverUntil(page, centre, page.locator('.maplibregl-popup', { hasText: 'JO91: 2 QSO · DL0XY, DL1XY' }));
    await page.mouse.click(centre.x, centre.y);
    const list = page.getByRole('region', { name: 'Łączności z JO91' });
    await list.waitFor();
    await page.waitForFunction(() => document.querySelectorAll('.place-list tbody tr').length === 2);
    expect((await requests('rows')).some((r) => r.grid === 'JO91')).toBe(true);
    expect(await page.locator('.log-map').getAttribute('class')).toBe('log-map with-place');

    // Escape typed in the search keeps the place; elsewhere it clears it.
    await page.getByRole('searchbox', { name: 'Szukaj w logu' }).press('Escape');
    await page.waitForTimeout(200);
    expect(await list.count()).toBe(1);
    await page.locator('.map-legend').click();
    await page.keyboard.press('Escape');
    await list.waitFor({ state: 'detached' });

    // A dark system preference repaints in place: the same cell under the same pointer.
    await settle(page);
    await hoverUntil(page, centre, page.locator('.map-cell:not([hidden])', { hasText: 'JO91' }));
    const label = await page.locator('.map-cell').boundingBox();
    await page.emulateMedia({ colorScheme: 'dark' });
    let dark = colourCounts(await canvas.screenshot(), PAINT);
    for (let k = 0; k < 40 && dark['#1b2a2b'] < 1000; k++) {
      await page.waitForTimeout(250);
      dark = colourCounts(await canvas.screenshot(), PAINT);
    }
    expect(dark['#1b2a2b']).toBeGreaterThan(1000);
    expect(dark['#f3f4e9']).toBe(0);
    await page.mouse.move(centre.x, centre.y);
    await page.mouse.move(centre.x + 1, centre.y);
    expect(await page.locator('.map-cell').textContent()).toBe('JO91');
    expect(await page.locator('.map-cell').boundingBox()).toEqual(label);

    // The world control shows the whole world again: no cell below zoom 4.
    await page.getByRole('button', { name: 'Świat' }).click();
    await settle(page);
    await page.mouse.move(centre.x + 3, centre.y + 3);
    await page.locator('.map-cell[hidden]').waitFor({ state: 'attached' });
    let world = colourCounts(await canvas.screenshot(), PAINT);
    for (let k = 0; k < 40 && world['#0f2329'] < 1000; k++) {
      await page.waitForTimeout(250);
      world = colourCounts(await canvas.screenshot(), PAINT);
    }
    expect(world['#0f2329']).toBeGreaterThan(1000);
    expect(world['#e4eff0']).toBe(0);
    await noForeignTraffic(page, harness, asked);
    expect(problems).toEqual([]);
  });

  it('fits squares at 170° E and 170° W into one narrow view across the antimeridian', async () => {
    const { page, asked, problems } = await openLog(harness, 'en-GB', ['RO50', 'AO50'], '');
    await openMap(page, 'Map');
    await page.locator('.map-legend', { hasText: '2 with a position · 0 without a valid locator' }).waitFor();
    expect(await page.locator('.map-about').getAttribute('title')).not.toContain('Amber dot');
    await page.getByRole('button', { name: 'Fit to QSOs' }).click();
    await settle(page);
    // The view's middle is the antimeridian (181°), zoomed in far enough for the cell label.
    const centre = await canvasCentre(page);
    await page.mouse.move(centre.x, centre.y);
    await page.mouse.move(centre.x + 1, centre.y);
    const cell = page.locator('.map-cell:not([hidden])');
    await cell.waitFor();
    expect(['AO00', 'RO90']).toContain(await cell.textContent());
    // The cell label sits at the cell's south-east corner, next to the pointer on this copy.
    const label = (await cell.boundingBox())!;
    expect(Math.abs(label.x + label.width - centre.x)).toBeLessThan(200);
    await noForeignTraffic(page, harness, asked);
    expect(problems).toEqual([]);
  });
});

describe.skipIf(!run)('the log map without WebGL', { timeout: 150_000 }, () => {
  const harness = new BrowserHarness();
  beforeAll(() => harness.start({ args: ['--disable-webgl'] }));
  afterAll(() => harness.stop());
  afterEach(() => harness.reset());

  it('shows the hint and a working list of places', async () => {
    const { page, asked, problems } = await openLog(harness, 'pl-PL', ['JO91ab', 'KO02', 'KO02mm']);
    await openMap(page);
    await page.locator('.map-unavailable', { hasText: 'To okno nie udostępnia grafiki WebGL' }).waitFor();
    const places = page.getByRole('list', { name: 'Miejsca na mapie' });
    expect(await places.getAttribute('class')).toBe('map-places');
    await places.getByRole('button', { name: 'KO02: 2 QSO, stacje: 2' }).click();
    await page.getByRole('region', { name: 'Łączności z KO02' }).waitFor();
    await page.waitForFunction(() => document.querySelectorAll('.place-list tbody tr').length === 2);
    expect(await page.locator('.map-controls').count()).toBe(0);
    await noForeignTraffic(page, harness, asked);
    expect(problems).toEqual([]);
  });
});
