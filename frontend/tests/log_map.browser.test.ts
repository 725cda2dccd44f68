// The map tab in Debian's chromium against the real backend: drawn with SwiftShader's WebGL, and
// once with WebGL off (the hint and the list of places). Nothing may leave the page's origin and
// the page's policy may refuse nothing.
import type { Locator, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { BrowserHarness, browserReady, shownWhole } from './browser_support';
import { qso } from './log_fixtures';
import { colourCounts, filledColourCount, nearColourCount } from './png';
import type { RequestProcess } from './request_process';

// Run on their own (VANTREL_MAP_BROWSER=1, as the build's test list does): the renderer is slow.
const run = process.env.VANTREL_MAP_BROWSER === '1' && browserReady;

async function ok(runner: RequestProcess, request: Record<string, unknown>) {
  const answer = await runner.invoke('desktop_request', { request });
  if ('err' in answer) throw new Error(answer.err);
  return answer.ok as Record<string, unknown>;
}

// A logbook with one contact per given locator, the page on the Log section, and a record of
// every address the page asks for. The logbook is made before the page first loads; `init`
// (a script, or a function run as one) goes into the page before its own scripts from that
// first load on, so that a test that wraps the bridge needs no second load.
const VIOLATIONS = `
  window.__violations = [];
  document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));
`;
async function openLog(harness: BrowserHarness, locale: string, grids: string[], myGrid = 'JO91cd', init?: string | (() => void)) {
  const asked: string[] = [];
  const session = await harness.open(locale, {
    init: VIOLATIONS + (typeof init === 'function' ? `(${init.toString()})();` : (init ?? '')),
    watch: (page) => void page.on('request', (r) => asked.push(r.url())),
    prepare: async (runner) => {
      await ok(runner, { command: 'init', name: 'PC', join_device: false, logbook: 'Test', listener: false });
      for (const [i, grid] of grids.entries())
        await ok(runner, { command: 'save', id: null, qso: qso(i, { gridsquare: grid }), expected_heads: [], restore: false });
      const answer = await runner.invoke('desktop_request', { request: { fixture: 'operating', my_gridsquare: myGrid } });
      if ('err' in answer) throw new Error(answer.err);
    },
  });
  const { page } = session;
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
  const box = (await page.locator('.map-canvas canvas.maplibregl-canvas').boundingBox())!;
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

// The renderer's worker cuts the base map into tiles first: on a busy machine the places come
// some seconds after the canvas. Moves the pointer about a point until `shown` appears, looking
// again every 200 ms.
async function hoverUntil(page: Page, at: { x: number; y: number }, shown: Locator) {
  await page.locator('.map-canvas[aria-busy="false"]').waitFor();
  for (let k = 0; k < 150 && !(await shown.isVisible()); k++) {
    await page.mouse.move(at.x + (k % 2), at.y);
    await page.waitForTimeout(200);
  }
  await shown.waitFor();
}

// The light and the dark palette's water and land.
const PAINT = ['#e4eff0', '#f3f4e9', '#0f2329', '#1b2a2b'];

// Waits for the view to stand still after a control's 300 ms flight (slower on a busy machine),
// and for the renderer: a control pressed before it is made moves the view once it is.
async function settle(page: Page) {
  await page.waitForTimeout(100);
  await page.locator('.map-canvas[aria-busy="false"]:not([data-moving])').waitFor({ timeout: 120_000 });
  await page.waitForTimeout(200);
}

// The squares' plain fill at its opacity over the land and over the water, in each palette.
const SQUARE_FILLS = { light: ['#83aa97', '#7da89a'], dark: ['#317464', '#2c7163'] } as const;
type ThemeName = keyof typeof SQUARE_FILLS;

// Milliseconds from `started` until the canvas shows at least `least` pixels of the palette's
// squares, as the screen shows them (not what the page says it drew); -1 when they never come.
// `filled` counts only the inside of filled shapes in the squares' exact tone (their fill has no
// antialiasing): the edge lines' antialiased pixels come within 6 of the light palette's fill.
async function squaresSeen(page: Page, theme: ThemeName, least: number, started = Date.now(), limit = 120_000, filled = false) {
  const canvas = page.locator('.map-canvas canvas.maplibregl-canvas');
  const count = (shot: Buffer) => (filled ? filledColourCount(shot, [...SQUARE_FILLS[theme]], 3) : nearColourCount(shot, [...SQUARE_FILLS[theme]], 10));
  // Until the canvas says it has drawn its squares, a screenshot can only show none; each one
  // costs the page a frame read back, which on a small busy machine held the squares back
  // further. The page's own word is waited for as long as the test may run.
  await page.waitForFunction(() => Number(document.querySelector<HTMLElement>('.map-canvas')?.dataset.firstPlaces ?? 0) > 0, undefined, {
    polling: 250,
    timeout: 0,
  });
  const drawn = Date.now();
  for (;;) {
    // A page too busy to give a frame in a few seconds has not shown them yet.
    const shot = (await canvas.isVisible()) ? await canvas.screenshot({ timeout: 5000 }).catch(() => null) : null;
    if (shot && count(shot) >= least) return Date.now() - started;
    if (Date.now() - drawn > limit) return -1;
    await page.waitForTimeout(100);
  }
}

// The theme chosen as the settings choose it: the root's attributes and the page's event.
async function chooseTheme(page: Page, theme: ThemeName) {
  await page.evaluate((t) => {
    localStorage.setItem('vantrel.theme', t);
    document.documentElement.setAttribute('data-theme', t);
    document.documentElement.setAttribute('data-palette', t);
    window.dispatchEvent(new Event('vantrel-theme'));
  }, theme);
}

async function noForeignTraffic(page: Page, harness: BrowserHarness, asked: string[]) {
  expect(asked.filter((url) => !url.startsWith(harness.origin) && !url.startsWith('data:') && !url.startsWith('blob:'))).toEqual([]);
  expect(await page.evaluate('window.__violations')).toEqual([]);
}

interface AXNode {
  nodeId: string;
  ignored?: boolean;
  role?: { value: string };
  name?: { value: string };
  childIds?: string[];
  properties?: { name: string; value: { value: unknown } }[];
}
// The items of the list named `name` in the browser's accessibility tree, through the boxes
// that have no role of their own.
async function placesInTree(page: Page, name: string) {
  const cdp = await page.context().newCDPSession(page);
  const { nodes } = (await cdp.send('Accessibility.getFullAXTree')) as { nodes: AXNode[] };
  await cdp.detach();
  const byId = new Map(nodes.map((node) => [node.nodeId, node]));
  const shown = (node: AXNode): AXNode[] =>
    (node.childIds ?? []).flatMap((id) => {
      const child = byId.get(id);
      if (!child) return [];
      return child.ignored || child.role?.value === 'generic' || child.role?.value === 'none' ? shown(child) : [child];
    });
  const list = nodes.find((node) => node.role?.value === 'list' && node.name?.value === name);
  if (!list) return null;
  return shown(list).map((item) => {
    const button = shown(item).find((node) => node.role?.value === 'button');
    return {
      role: item.role?.value,
      button: button?.name?.value,
      pressed: button?.properties?.find((property) => property.name === 'pressed')?.value.value,
    };
  });
}

// SwiftShader's WebGL for the map's canvas, and the page put together in software: composited
// through SwiftShader as well, every frame of the page (a hover, a popup, a list) cost a busy
// machine far more, and the program's own window composites in software where it has no GPU.
const WEBGL = { webgl: true, args: ['--disable-gpu-compositing'] };
// One browser for the parts of the file that draw the map, started by the first of them that
// runs: each test has contexts and runners of its own, closed after it.
const webgl = new BrowserHarness();
let webglStarted: Promise<void> | undefined;
const startWebgl = () => (webglStarted ??= webgl.start(WEBGL));
afterAll(async () => {
  if (webglStarted) await webgl.stop();
});

describe.skipIf(!run)('the log map with WebGL', { timeout: 150_000 }, () => {
  const harness = webgl;
  beforeAll(startWebgl);
  afterEach(() => harness.reset());

  it('loads only with its tab, lists a square’s contacts and keeps the place on Escape in the search', async () => {
    const { page, requests, asked, problems } = await openLog(harness, 'pl-PL', ['JO91ab', 'JO91cd', 'JS91']);
    expect(asked.filter((url) => /renderer|maplibre-gl-worker/.test(url))).toEqual([]);
    expect(await requests('map_rows')).toEqual([]);
    // When the first squares' own layer first showed, in the page's time.
    await page.evaluate(() => {
      const w = window as unknown as { __firstShown?: number };
      new MutationObserver(() => {
        const layer = document.querySelector('.map-canvas canvas.map-first');
        if (w.__firstShown === undefined && layer && !(layer as HTMLCanvasElement).hidden) w.__firstShown = performance.now();
      }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['hidden'] });
    });

    const fineBefore = asked.filter((url) => /\/assets\/_virtual_base-map-.*\.js$/.test(url)).length;
    await openMap(page);
    await page.locator('.map-canvas canvas.maplibregl-canvas').waitFor();
    expect(asked.some((url) => /\/assets\/maplibre-gl-worker-.*\.js$/.test(url))).toBe(true);
    // The first squares are drawn before the renderer's chunk is even asked for: its script
    // parsed and run on the page's thread held them back on a busy machine.
    const order = await page.evaluate(() => ({
      shown: (window as unknown as { __firstShown?: number }).__firstShown ?? null,
      asked: performance.getEntriesByType('resource').find((entry) => /\/assets\/renderer-.*\.js$/.test(entry.name))?.startTime ?? null,
    }));
    expect(order.shown).not.toBeNull();
    expect(order.asked).not.toBeNull();
    expect(order.asked!).toBeGreaterThan(order.shown!);
    await page.locator('.map-legend', { hasText: '2 z pozycją · 1 bez poprawnego lokatora' }).waitFor();
    expect(await page.locator('.map-about').getAttribute('title')).toBe(
      'Kwadrat to pole lokatora 2° × 1° (w Polsce ok. 137 × 111 km), nie pozycja stacji. ' +
        'Lokator z QRZ lub HamQTH to zwykle adres domowy, nie miejsce pracy /P. Bursztynowy punkt: bieżąca stacja JO91cd. Podkład: Natural Earth.',
    );

    // The world in the light palette's water and land, once the base map's tiles are drawn.
    const canvas = page.locator('.map-canvas canvas.maplibregl-canvas');
    await page.locator('.map-canvas[aria-busy="false"]').waitFor();
    // The hidden list of places as the browser's own accessibility tree has it: each place an
    // item of the list itself (the box each part of the list comes in adds no level), with
    // its button and its pressed state.
    expect(await placesInTree(page, 'Miejsca na mapie')).toEqual([
      { role: 'listitem', button: 'JO91: 2 QSO, stacje: 2', pressed: 'false' },
    ]);
    let light = colourCounts(await canvas.screenshot(), PAINT);
    for (let k = 0; k < 40 && light['#f3f4e9'] < 1000; k++) {
      await page.waitForTimeout(250);
      light = colourCounts(await canvas.screenshot(), PAINT);
    }
    expect(light['#e4eff0']).toBeGreaterThan(1000);
    expect(light['#f3f4e9']).toBeGreaterThan(1000);
    expect(light['#0f2329'] + light['#1b2a2b']).toBe(0);
    // The station's own dot in amber, drawn once its places are.
    await expect.poll(async () => colourCounts(await canvas.screenshot(), ['#be7b25'])['#be7b25'], { timeout: 30_000 }).toBeGreaterThan(20);

    // Past zoom 3 the finer base map comes in place of the coarse one of the map's own chunk, and
    // the land is drawn from it; at the world's view the map asks for none (the operating
    // screen's path map may have loaded it ahead, before the map was opened).
    const fine = (url: string) => /\/assets\/_virtual_base-map-.*\.js$/.test(url);
    expect(asked.filter(fine).length).toBe(fineBefore);
    // Fitted to the one square, the canvas centre lies on it; from zoom 4 the hover cell names it.
    await page.getByRole('button', { name: 'Dopasuj do QSO' }).click();
    await settle(page);
    await expect.poll(() => asked.filter(fine).length, { timeout: 30_000 }).toBe(1);
    await expect.poll(async () => colourCounts(await canvas.screenshot(), PAINT)['#f3f4e9'], { timeout: 30_000 }).toBeGreaterThan(1000);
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
    // The place's popup in the dark palette: its light ink on a dark surface, not the renderer's white.
    const popup = page.locator('.maplibregl-popup-content', { hasText: 'JO91: 2 QSO · DL0XY, DL1XY' });
    await hoverUntil(page, centre, popup);
    const popupContrast = await popup.evaluate((e) => {
      const rgb = (text: string) => (text.match(/[\d.]+/g) ?? []).slice(0, 3).map(Number);
      const lum = (text: string) => {
        const [r, g, b] = rgb(text).map((v) => (v / 255 <= 0.03928 ? v / 255 / 12.92 : ((v / 255 + 0.055) / 1.055) ** 2.4));
        return 0.2126 * r + 0.7152 * g + 0.0722 * b;
      };
      const style = getComputedStyle(e);
      const [hi, lo] = [lum(style.color), lum(style.backgroundColor)].sort((p, q) => q - p);
      return (hi + 0.05) / (lo + 0.05);
    });
    expect(popupContrast).toBeGreaterThan(4.5);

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

  it('shows its squares without a zoom on the first visit, after a theme change and back on its tab', async () => {
    // Six neighbouring squares over central Europe, drawn at the world view.
    const { page, runner, requests, problems } = await openLog(harness, 'en-GB', ['JO80', 'JO81', 'JO82', 'JO90aa', 'JO91', 'JO92'], '');
    // Every width the renderer gives its canvas.
    await page.evaluate(() => {
      const widths: number[] = [];
      (window as unknown as { __mapWidths: number[] }).__mapWidths = widths;
      const plain = Object.getOwnPropertyDescriptor(HTMLCanvasElement.prototype, 'width')!;
      Object.defineProperty(HTMLCanvasElement.prototype, 'width', {
        ...plain,
        set(this: HTMLCanvasElement, value: number) {
          if (this.classList.contains('maplibregl-canvas')) widths.push(value);
          plain.set!.call(this, value);
        },
      });
    });
    await openMap(page, 'Map');
    const seen = (theme: ThemeName) => squaresSeen(page, theme, 20, Date.now(), 120_000, true);
    expect(await seen('light')).toBeGreaterThanOrEqual(0);
    await chooseTheme(page, 'dark');
    expect(await seen('dark')).toBeGreaterThanOrEqual(0);
    expect(nearColourCount(await page.locator('.map-canvas canvas.maplibregl-canvas').screenshot(), [...SQUARE_FILLS.light], 10)).toBe(0);
    await page.locator('.table-tabs').getByRole('button', { name: 'Contacts' }).click();
    await page.locator('.log-map').waitFor({ state: 'hidden' });
    await chooseTheme(page, 'light');
    await openMap(page, 'Map');
    expect(await seen('light')).toBeGreaterThanOrEqual(0);
    // The list of places, given up while the tab was away, holds every place again.
    await page.locator('.map-canvas[aria-busy="false"]').waitFor();
    const places = page.getByRole('list', { name: 'Places on the map' }).getByRole('button');
    expect(await places.count()).toBe(6);
    // Away from its tab and back, the map kept its size and the drawing it had: made smaller
    // for the hidden tab, it was drawn anew back on it, its tiles cut again.
    const widths = await page.evaluate(() => [(window as unknown as { __mapWidths: number[] }).__mapWidths, document.querySelector<HTMLCanvasElement>('canvas.maplibregl-canvas')!.width]);
    expect(new Set(widths[0] as number[])).toEqual(new Set([widths[1]]));
    // Nothing changed in the log while away: the map was asked for its places once.
    expect(await requests('map_rows')).toHaveLength(1);
    // A contact saved while the tab is away (elsewhere: only its change notice tells the page)
    // is on the map back on the tab, and the map is asked again for it alone.
    await page.locator('.table-tabs').getByRole('button', { name: 'Contacts' }).click();
    await page.locator('.log-map').waitFor({ state: 'hidden' });
    await ok(runner, { command: 'save', id: null, qso: qso(6, { gridsquare: 'KO02' }), expected_heads: [], restore: false });
    await page.locator('.paging-range', { hasText: '7' }).waitFor();
    await openMap(page, 'Map');
    await page.locator('.map-canvas[data-places="7"]').waitFor();
    expect(await places.count()).toBe(7);
    expect(await requests('map_rows')).toHaveLength(2);
    // A window made narrower while the tab is away: back on it, the map takes the new size.
    await page.locator('.table-tabs').getByRole('button', { name: 'Contacts' }).click();
    await page.locator('.log-map').waitFor({ state: 'hidden' });
    const viewport = page.viewportSize()!;
    await page.setViewportSize({ width: viewport.width - 160, height: viewport.height });
    await openMap(page, 'Map');
    await page.waitForFunction(() => {
      const canvas = document.querySelector<HTMLCanvasElement>('canvas.maplibregl-canvas')!;
      return canvas.width === Math.floor(document.querySelector('.map-canvas')!.clientWidth) * devicePixelRatio;
    });
    expect(await seen('light')).toBeGreaterThanOrEqual(0);
    // A square under the pointer names itself and its contacts; a click chooses it.
    await page.getByRole('button', { name: 'Fit to QSOs' }).click();
    await settle(page);
    const centre = await canvasCentre(page);
    await hoverUntil(page, centre, page.locator('.maplibregl-popup', { hasText: /^JO\d\d: 1 QSO · / }));
    await page.mouse.click(centre.x, centre.y);
    await page.getByRole('region', { name: /^Contacts in JO\d\d$/ }).waitFor();
    expect(problems).toEqual([]);
  });

  // Past 5 000 stations the world's squares come without them: each square is told by its counts
  // until a view zoomed into reads its area, whose stations the labels then name.
  it('tells a crowded world’s squares by their counts, and names the calls once zoomed in', async () => {
    const squares = ['JO91', 'JO92', 'KO01', 'KO02'];
    const stations = 5100;
    const { page, requests, problems } = await harness.open('en-GB', {
      prepare: async (runner) => {
        await ok(runner, { command: 'init', name: 'PC', join_device: false, logbook: 'Test', listener: false });
        const qsos = Array.from({ length: stations }, (_, i) => qso(i, { call: `AA${i}EU`, gridsquare: `${squares[i % 4]}ab` }));
        const answer = await runner.invoke('desktop_request', { request: { fixture: 'append', qsos } });
        if ('err' in answer) throw new Error(answer.err);
      },
    });
    await page.getByRole('navigation').getByRole('button', { name: 'Log', exact: true }).click();
    await page.locator('tbody .call-button').first().waitFor({ timeout: 120_000 });
    await openMap(page, 'Map');
    await page.locator('.map-canvas[data-places="4"][aria-busy="false"]').waitFor({ timeout: 120_000 });
    const [world] = await requests('map_rows');
    expect(world.squares_only).toBe(true);
    expect(world.area).toBeUndefined();
    // The list and the legend count every station and contact, though the reply named none.
    const places = page.getByRole('list', { name: 'Places on the map' }).getByRole('button');
    expect(await places.allTextContents()).toEqual(squares.map((square) => `${square}: ${(stations / 4).toLocaleString('en-GB')} QSOs, stations: ${stations / 4}`));
    await page.locator('.map-legend', { hasText: `${stations.toLocaleString('en-GB')} with a position · 0 without a valid locator` }).waitFor();
    // Zoomed into the squares, the area's read brings their stations, and a square's label names them.
    await page.getByRole('button', { name: 'Fit to QSOs' }).click();
    await settle(page);
    await expect.poll(async () => (await requests('map_rows')).some((r) => Array.isArray(r.area) && r.area.length === 2), { timeout: 60_000 }).toBe(true);
    const centre = await canvasCentre(page);
    await hoverUntil(page, { x: centre.x - 40, y: centre.y - 40 }, page.locator('.maplibregl-popup', { hasText: /^[JK]O\d\d: 1[  ,]?275 QSOs · AA\d+EU, AA\d+EU/ }));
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

// Holds the map_rows replies on their way to the page until the test lets them through
// (window.__letMapThrough()), so that they come after the renderer is made.
const HOLD_MAP_REPLIES = `
  (() => {
    const shell = window.__VANTREL__;
    const invoke = shell.invoke.bind(shell);
    let open = null;
    const gate = new Promise((done) => (open = done));
    window.__letMapThrough = () => open();
    window.__mapHeld = 0;
    shell.invoke = (cmd, args) => {
      const answer = invoke(cmd, args);
      if (cmd !== 'desktop_request' || args?.request?.command !== 'map_rows') return answer;
      window.__mapHeld += 1;
      return answer.then((value) => gate.then(() => value), (error) => gate.then(() => Promise.reject(error)));
    };
  })();
`;
const RENDERER_CHUNK = /\/assets\/renderer-[^/]*\.js$/;

describe.skipIf(!run)('the log map when its reply or its renderer comes late', { timeout: 150_000 }, () => {
  const harness = webgl;
  beforeAll(startWebgl);
  afterEach(() => harness.reset());

  // The squares come whichever of the reply and the renderer's making is first: a reply held
  // past the renderer's wait for it is drawn on the made renderer, and a renderer held past the
  // reply finds its first squares already drawn on their own layer.
  it.each([
    ['the reply after the renderer is made', 'reply'],
    ['the renderer after the first squares', 'renderer'],
  ] as const)('draws its squares with %s', async (_, late) => {
    const grids = ['JO80', 'JO91', 'KO02', 'FN31', 'PM95'];
    const { page, problems } = await openLog(harness, 'en-GB', grids, '', late === 'reply' ? HOLD_MAP_REPLIES : undefined);
    let letRenderer: () => void = () => {};
    const rendererHeld = new Promise<void>((done) => (letRenderer = done));
    if (late === 'renderer') {
      await page.route(RENDERER_CHUNK, async (route) => {
        await rendererHeld;
        await route.continue();
      });
    }
    await openMap(page, 'Map');
    const firstLayer = page.locator('.map-canvas canvas.map-first');
    if (late === 'reply') {
      // Made without places once it has waited for them, while the reply is still held.
      await page.locator('.map-canvas canvas.maplibregl-canvas').waitFor();
      expect(await page.evaluate(() => (window as unknown as { __mapHeld: number }).__mapHeld)).toBe(1);
      expect(await page.locator('.map-canvas').getAttribute('data-first-places')).toBeNull();
      await page.evaluate(() => (window as unknown as { __letMapThrough: () => void }).__letMapThrough());
    } else {
      // The squares on their own layer while the renderer's chunk is still on its way.
      await firstLayer.waitFor();
      expect(await page.locator('.map-canvas canvas.maplibregl-canvas').count()).toBe(0);
      expect(nearColourCount(await firstLayer.screenshot(), [...SQUARE_FILLS.light], 10)).toBeGreaterThan(20);
      letRenderer();
    }
    expect(await squaresSeen(page, 'light', 20, Date.now(), 120_000, true)).toBeGreaterThanOrEqual(0);
    await page.locator(`.map-canvas[data-places="${grids.length}"][aria-busy="false"]`).waitFor();
    expect(await page.getByRole('list', { name: 'Places on the map' }).getByRole('button').count()).toBe(grids.length);
    expect(problems).toEqual([]);
  });

  // The map's read goes out with the click on its tab, not after the page has switched tabs nor
  // behind the table's read still out: on a busy machine those held it back by up to 1.4 s. The
  // load that follows takes that read rather than asking again.
  it('asks for its places at the click on its tab, while the table’s read is still out', async () => {
    const grids = ['JO80', 'JO91', 'KO02'];
    const { page, problems } = await openLog(harness, 'en-GB', grids, '', () => {
      const held = window as unknown as { __VANTREL__: { invoke: (cmd: string, args: unknown) => Promise<unknown> } } & Record<string, unknown>;
      const shell = held.__VANTREL__;
      const invoke = shell.invoke.bind(shell);
      let open: () => void = () => {};
      const gate = new Promise<void>((done) => (open = done));
      held.__letRowsThrough = () => open();
      held.__holdRows = false;
      held.__rowsHeld = [];
      held.__mapAsked = 0;
      shell.invoke = (cmd, args) => {
        const answer = invoke(cmd, args);
        const command = cmd === 'desktop_request' ? (args as { request?: { command?: string } })?.request?.command : undefined;
        if (command === 'map_rows') held.__mapAsked = (held.__mapAsked as number) + 1;
        if (command !== 'rows' || !held.__holdRows) return answer;
        (held.__rowsHeld as unknown[]).push((args as { request: { query?: string } }).request.query);
        return answer.then((value) => gate.then(() => value));
      };
      // After the page's own handlers of the click (the window hears it last).
      window.addEventListener('click', () => (held.__mapAskedInClick ??= held.__mapAsked));
    });
    // The table's next reads held: a new search, then the map's tab while its rows are out. The
    // search's own read is waited for: another read of the table (a late refresh) held before
    // it left the map's click to ask for the question before the search.
    await page.evaluate(() => ((window as unknown as Record<string, unknown>).__holdRows = true));
    await page.getByRole('searchbox', { name: 'Search the log' }).fill('DL1');
    await page.waitForFunction(() => ((window as unknown as Record<string, unknown[]>).__rowsHeld ?? []).includes('DL1'));
    await page.evaluate(() => ((window as unknown as Record<string, unknown>).__mapAskedInClick = undefined));
    await page.locator('.table-tabs').getByRole('button', { name: 'Map', exact: true }).click();
    const read = (name: string) => page.evaluate((n) => (window as unknown as Record<string, unknown>)[n], name);
    expect(await read('__mapAskedInClick')).toBe(1);
    expect(await read('__mapAsked')).toBe(1);
    await page.evaluate(() => (window as unknown as { __letRowsThrough: () => void }).__letRowsThrough());
    await page.locator('.map-canvas[data-places="1"][aria-busy="false"]').waitFor();
    expect(await page.getByRole('list', { name: 'Places on the map' }).getByRole('button').allTextContents()).toEqual(['JO91: 1 QSO, stations: 1']);
    expect(await read('__mapAsked')).toBe(1);
    expect(problems).toEqual([]);
  });

  // A renderer's chunk that does not load is said as such, not as a window without WebGL; the
  // places are listed meanwhile, and a second try draws the map.
  it('says when the renderer did not load, lists the places and tries again', async () => {
    const { page, problems } = await openLog(harness, 'pl-PL', ['JO91ab', 'KO02', 'KO02mm']);
    await page.route(RENDERER_CHUNK, (route) => route.abort());
    await openMap(page);
    const hint = page.locator('.map-unavailable');
    await hint.waitFor();
    expect(await hint.textContent()).toContain('Nie udało się wczytać rysowania mapy');
    expect(await hint.textContent()).not.toContain('WebGL');
    // The first squares drawn before the renderer was asked for give way to the hint.
    expect(await page.locator('.map-canvas canvas.map-first').isVisible()).toBe(false);
    expect(await hint.getByRole('button', { name: 'Spróbuj ponownie' }).isVisible()).toBe(true);
    const places = page.getByRole('list', { name: 'Miejsca na mapie' });
    expect(await places.getByRole('button').allTextContents()).toEqual(['JO91: 1 QSO, stacje: 1', 'KO02: 2 QSO, stacje: 2']);
    await page.unroute(RENDERER_CHUNK);
    await hint.getByRole('button', { name: 'Spróbuj ponownie' }).click();
    await page.locator('.map-canvas canvas.maplibregl-canvas').waitFor();
    expect(await hint.count()).toBe(0);
    await page.locator('.map-canvas[data-places="2"][aria-busy="false"]').waitFor();
    expect(problems.filter((p) => !/renderer/.test(p))).toEqual([]);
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
    await expect
      .poll(() => placesInTree(page, 'Miejsca na mapie'))
      .toEqual([
        { role: 'listitem', button: 'JO91: 1 QSO, stacje: 1', pressed: 'false' },
        { role: 'listitem', button: 'KO02: 2 QSO, stacje: 2', pressed: 'true' },
      ]);
    expect(await page.locator('.map-controls').count()).toBe(0);
    await noForeignTraffic(page, harness, asked);
    expect(problems).toEqual([]);
  });

  it('counts one contact and several in their own forms, and keeps the places in view beside a chosen one', async () => {
    const { page, problems } = await openLog(harness, 'en-GB', ['JO70aa', 'KO02', 'KO02mm']);
    await openMap(page, 'Map');
    await page.locator('.map-tools', { hasText: '3 QSOs in the filter' }).waitFor();
    // The list is whole once the map has found it cannot draw.
    await page.locator('.map-unavailable').waitFor();
    const places = page.getByRole('list', { name: 'Places on the map' });
    expect(await places.getByRole('button').allTextContents()).toEqual(['JO70: 1 QSO, stations: 1', 'KO02: 2 QSOs, stations: 2']);
    await places.getByRole('button', { name: 'JO70: 1 QSO, stations: 1' }).click();
    const header = page.getByRole('region', { name: 'Contacts in JO70' }).locator('header');
    await header.waitFor();
    expect(await header.textContent()).toBe('JO70 1 QSO×');
    // The count and the close button stand apart, and the list of places stays whole above.
    const gap = await header.evaluate((h) => {
      const count = document.createRange();
      count.selectNodeContents(h);
      count.setEndBefore(h.querySelector('button')!);
      return h.querySelector('button')!.getBoundingClientRect().left - count.getBoundingClientRect().right;
    });
    expect(gap).toBeGreaterThanOrEqual(4);
    for (const button of await places.getByRole('button').all()) expect(await shownWhole(button)).toBe(true);
    expect(problems).toEqual([]);
  });
});

// The map tab over a large log, run on its own (VANTREL_MAP_WALK=1; VANTREL_MAP_WALK_CONTACTS
// sets the size, 20 000 by default; CI runs 10 000, bench/map_walk_bench.sh 100 000 and prints
// the timings): from the click on the tab, the loading state shows at once, the squares come
// without any move of the view, and the map is kept, drawn, between visits to its tab.
// Screenshots of both themes go to VANTREL_MAP_WALK_SHOTS when it is set.
const WALK = Number(process.env.VANTREL_MAP_WALK_CONTACTS || 20000);

// The page's sampling profile, from its start to its top: the functions with the most self time.
async function profileStart(page: Page) {
  const session = await page.context().newCDPSession(page);
  await session.send('Profiler.enable');
  await session.send('Profiler.setSamplingInterval', { interval: 1000 });
  await session.send('Profiler.start');
  return session;
}
async function profileTop(session: Awaited<ReturnType<typeof profileStart>>) {
  const { profile } = (await session.send('Profiler.stop')) as {
    profile: { nodes: { id: number; callFrame: { functionName: string; url: string; lineNumber: number } }[]; samples: number[]; timeDeltas: number[] };
  };
  await session.detach();
  const self = new Map<number, number>();
  profile.samples.forEach((id, k) => self.set(id, (self.get(id) ?? 0) + (profile.timeDeltas[k] ?? 0)));
  const byName = new Map<string, number>();
  for (const node of profile.nodes) {
    const name = `${node.callFrame.functionName || '(anonymous)'} ${node.callFrame.url.split('/').pop()}:${node.callFrame.lineNumber}`;
    byName.set(name, (byName.get(name) ?? 0) + (self.get(node.id) ?? 0) / 1000);
  }
  return [...byName].sort((a, b) => b[1] - a[1]).slice(0, 25).map(([n, ms]) => `${ms.toFixed(0)} ms ${n}`).join('\n');
}
const FIELDS = 'ABCDEFGHIJKLMNOPQR';
describe.skipIf(!browserReady || !process.env.VANTREL_MAP_WALK)(`the log map over ${WALK} contacts`, { timeout: 1_800_000 }, () => {
  const harness = new BrowserHarness();
  beforeAll(() => harness.start(WEBGL));
  afterAll(async () => {
    await harness.reset();
    await harness.stop();
  });

  // The log is filled once: the second page reads the first one's runner (the walk changes
  // nothing, so no change notice is missed).
  let filled: RequestProcess | undefined;
  for (const [locale, theme] of [
    ['pl-PL', 'light'],
    ['en-GB', 'dark'],
  ] as const) {
    it(`shows that it loads and draws the first squares soon (${locale}, ${theme})`, async () => {
      // The time the page's thread spends compiling and linking the renderer's programs (SwiftShader
      // compiles on the thread that asks for a program's status), and how many.
      const countShaders = () => {
        const held = { programs: 0, ms: 0, names: [] as string[] };
        (window as unknown as { __shaders: typeof held }).__shaders = held;
        for (const context of [WebGLRenderingContext, WebGL2RenderingContext]) {
          const proto = context.prototype as WebGL2RenderingContext;
          const timed = (name: keyof WebGL2RenderingContext) => {
            const plain = proto[name] as (...args: unknown[]) => unknown;
            (proto as unknown as Record<string, unknown>)[name] = function (this: WebGLRenderingContext, ...args: unknown[]) {
              const started = performance.now();
              try {
                return plain.apply(this, args);
              } finally {
                held.ms += performance.now() - started;
                if (name === 'linkProgram') {
                  held.programs++;
                  // Which program, told by its shaders' attributes and last uniforms (the fill's
                  // a_pos with u_color, the line's a_pos_normal, …).
                  const shaders = (this as WebGL2RenderingContext).getAttachedShaders(args[0] as WebGLProgram) ?? [];
                  const source = shaders.map((shader) => (this as WebGL2RenderingContext).getShaderSource(shader) ?? '').join('\n');
                  const attributes = [...new Set(source.match(/\bin \w+ (?:\w+ )?a_\w+/g) ?? [])].map((m) => m.split(' ').pop());
                  const uniforms = [...new Set(source.match(/uniform \w+ \w+ u_\w+/g) ?? [])].map((m) => m.split(' ').pop()).slice(-3);
                  held.names.push(`${attributes.join('+')}(${uniforms.join(',')})`);
                }
              }
            };
          };
          // Reading a program's status, its attributes or its uniform blocks waits for its link.
          for (const name of ['compileShader', 'linkProgram', 'getProgramParameter', 'getShaderParameter', 'getUniformBlockIndex', 'uniformBlockBinding', 'getAttribLocation', 'getActiveAttrib', 'getUniformLocation'] as const)
            if (name in proto) timed(name);
        }
      };
      // The log is filled before the page first loads, with the counting above in it from then on.
      const fill = async (runner: RequestProcess) => {
        await ok(runner, { command: 'init', name: 'PC', join_device: false, logbook: 'Duży', listener: false });
        for (let at = 0; at < WALK; at += 5000) {
          const batch = Array.from({ length: Math.min(5000, WALK - at) }, (_, k) => {
            const i = at + k;
            // Up to 32 400 squares, most of them worked more than once over a large log.
            const square = (i * 7919) % 32400;
            const grid = `${FIELDS[square % 18]}${FIELDS[Math.floor(square / 18) % 18]}${Math.floor(square / 324) % 10}${Math.floor(square / 3240) % 10}`;
            return qso(i, { gridsquare: grid, fields: i % 3 ? {} : { LOTW_QSL_RCVD: 'Y' } });
          });
          const answer = await runner.invoke('desktop_request', { request: { fixture: 'append', qsos: batch } });
          if ('err' in answer) throw new Error(answer.err);
        }
      };
      const { page, runner } = await harness.open(locale, {
        local: { 'vantrel.theme': theme },
        runner: filled,
        init: `(${countShaders.toString()})();`,
        prepare: filled ? undefined : fill,
      });
      filled ??= runner;
      const english = locale.startsWith('en');
      await page.getByRole('navigation').getByRole('button', { name: english ? 'Log' : 'Dziennik', exact: true }).click();
      await page.locator('tbody .call-button').first().waitFor({ timeout: 120_000 });
      const tab = page.locator('.table-tabs').getByRole('button', { name: english ? 'Map' : 'Mapa', exact: true });
      const contactsTab = page.locator('.table-tabs').getByRole('button', { name: english ? 'Contacts' : 'Łączności' });
      const other: ThemeName = theme === 'light' ? 'dark' : 'light';
      // Squares as the screen shows them, without a move of the view: on the first visit to the
      // tab (the renderer's chunk, the base map and the reply all on their way), after a theme
      // change, and back on the tab.
      // The world's view draws the coarse base map alone: the finer one waits for a zoom.
      const fineAsked: string[] = [];
      page.on('request', (r) => /\/assets\/_virtual_base-map-.*\.js$/.test(r.url()) && fineAsked.push(r.url()));
      const firstProfile = process.env.VANTREL_MAP_WALK_PROFILE ? await profileStart(page) : null;
      const firstClick = Date.now();
      await tab.click();
      const firstSeen = await squaresSeen(page, theme, 2000, firstClick);
      if (firstProfile) console.log(`the first visit, up to its squares:\n${await profileTop(firstProfile)}`);
      const shaders = (await page.evaluate(() => (window as unknown as { __shaders: { programs: number; ms: number; names: string[] } }).__shaders)) ?? { programs: 0, ms: 0, names: [] };
      const themed = Date.now();
      await chooseTheme(page, other);
      const themeSeen = await squaresSeen(page, other, 2000, themed);
      await chooseTheme(page, theme);
      await squaresSeen(page, theme, 2000);
      await contactsTab.click();
      await page.locator('.log-map').waitFor({ state: 'hidden' });
      const returned = Date.now();
      await tab.click();
      const backSeen = await squaresSeen(page, theme, 2000, returned);
      console.log(
        `log map over ${WALK} contacts (${locale}, ${theme}), squares on the screen: first visit ${firstSeen} ms, ` +
          `after a theme change ${themeSeen} ms, back on the tab ${backSeen} ms (wanted within 3 s); ` +
          `by the first squares ${shaders.programs} programs compiled in ${shaders.ms.toFixed(0)} ms of the page's thread (${shaders.names.join(' ')})`,
      );
      expect([firstSeen, themeSeen, backSeen].every((ms) => ms >= 0)).toBe(true);
      expect(fineAsked).toEqual([]);
      await contactsTab.click();
      await page.locator('.log-map').waitFor({ state: 'hidden' });
      // The map once more over a search that finds nothing, so that the timing below is the
      // contacts' own.
      const search = page.getByLabel(english ? 'Search the log' : 'Szukaj w logu');
      await search.fill('zzzz', { timeout: 120_000 });
      await page.locator('.empty-state').waitFor({ timeout: 120_000 });
      await tab.click();
      await page.locator('.map-canvas[data-places="0"]').waitFor({ timeout: 120_000 });
      await contactsTab.click();
      await page.locator('.log-map').waitFor({ state: 'hidden' });
      await search.fill('', { timeout: 120_000 });
      await page.locator('tbody .call-button').first().waitFor({ timeout: 120_000 });

      // VANTREL_MAP_WALK_PROFILE=1 prints where the page's own time goes (the functions with
      // the most self time while the tab loads).
      const profiling = process.env.VANTREL_MAP_WALK_PROFILE ? await profileStart(page) : null;
      const timings = (await page.evaluate(async (label) => {
        const tabButton = Array.from(document.querySelectorAll<HTMLButtonElement>('.table-tabs button')).find((b) => b.textContent === label)!;
        const calls = (window as unknown as { __calls: { cmd: string; args: { request?: { command?: string } }; at: number }[] }).__calls;
        // The page's long tasks (50 ms or more), for what building the list of places costs.
        const long: PerformanceEntry[] = [];
        const observer = new PerformanceObserver((list) => long.push(...list.getEntries()));
        observer.observe({ type: 'longtask' });
        const started = performance.now();
        tabButton.click();
        const out: Record<string, number> = {};
        // The longest the page's thread held a frame back from the first squares on, while the
        // hidden list of places is built in steps: what typing and a return to the tab wait behind.
        out.stall = 0;
        let frame = 0;
        for (;;) {
          const now = performance.now() - started;
          if (out.first !== undefined) out.stall = Math.max(out.stall, now - frame);
          frame = now;
          if (out.loading === undefined && document.querySelector('.map-loading-contacts')) out.loading = now;
          if (out.legend === undefined && /\d/.test(document.querySelector('.map-legend span')?.textContent ?? '')) out.legend = now;
          // Squares drawn: the canvas's count of them above nought (it draws none while loading).
          const canvas = document.querySelector<HTMLElement>('.map-canvas');
          if (out.first === undefined && Number(canvas?.dataset.firstPlaces ?? 0) > 0) out.first = now;
          // All places: on the canvas and in the list (the canvas's region no longer busy).
          const all = Number(canvas?.dataset.places ?? 0);
          if (all > 0 && canvas?.getAttribute('aria-busy') !== 'true') {
            out.drawn = now;
            out.listed = now;
            break;
          }
          if (now > 300_000) throw new Error('the places never came whole');
          await new Promise((done) => requestAnimationFrame(done));
        }
        out.items = document.querySelectorAll('.log-map [role="list"][aria-label] [role="listitem"] button').length;
        await new Promise((done) => setTimeout(done, 200));
        observer.disconnect();
        const tasks = long.filter((task) => task.startTime >= started).map((task) => task.duration);
        out.longTasks = tasks.length;
        out.longSum = tasks.reduce((sum, ms) => sum + ms, 0);
        // The three longest, longest first.
        tasks.sort((a, b) => b - a);
        [out.longest, out.second, out.third] = [tasks[0] ?? 0, tasks[1] ?? 0, tasks[2] ?? 0];
        const request = calls.filter((c) => c.at >= started && c.args?.request?.command === 'map_rows').at(0);
        out.requested = request ? request.at - started : -1;
        return out;
      }, english ? 'Map' : 'Mapa')) as Record<string, number>;
      if (profiling) console.log(await profileTop(profiling));
      // The request alone, through the same bridge: what of the time is the reply's road (the
      // squares view's, as the page asks it).
      const alone = (await page.evaluate(async () => {
        const bridge = (window as unknown as { __VANTREL__: { invoke(c: string, a: unknown): Promise<unknown> } }).__VANTREL__;
        const started = performance.now();
        const reply = await bridge.invoke('desktop_request', { request: { command: 'map_rows', query: '', bands: [], squares_only: true } });
        const answered = performance.now() - started;
        const text = JSON.stringify(reply);
        const parsing = performance.now();
        JSON.parse(text);
        return { answered, bytes: text.length, parse: performance.now() - parsing };
      })) as { answered: number; bytes: number; parse: number };
      const runnerStarted = Date.now();
      await ok(runner, { command: 'map_rows', query: '', bands: [], squares_only: true });
      const runnerOnly = Date.now() - runnerStarted;
      const places = Number(await page.locator('.map-canvas').getAttribute('data-places'));
      expect(places).toBeGreaterThan(0);
      expect(timings.loading).toBeLessThan(timings.drawn);
      // Drawn: the loading state has gone with it.
      await page.locator('.map-loading-contacts').waitFor({ state: 'detached' });
      const shots = process.env.VANTREL_MAP_WALK_SHOTS;
      if (shots) await page.screenshot({ path: `${shots}/map-walk-${locale}-${theme}.png` });
      console.log(
        `log map over ${WALK} contacts (${locale}, ${theme}): loading state ${timings.loading?.toFixed(0)} ms, ` +
          `counts ${timings.legend?.toFixed(0)} ms, first squares drawn ${timings.first?.toFixed(0)} ms (wanted about 1 s), all ${places} places ${timings.drawn.toFixed(0)} ms after the click; ` +
          `the list of its ${timings.items} places whole ${timings.listed.toFixed(0)} ms after the click, the longest frame held back on the way ${timings.stall.toFixed(0)} ms, ` +
          `${timings.longTasks} long tasks from the click (${timings.longSum.toFixed(0)} ms in all, the longest ${[timings.longest, timings.second, timings.third].map((ms) => ms.toFixed(0)).join(', ')} ms); ` +
          `map_rows alone ${alone.answered.toFixed(0)} ms through the test bridge (${(alone.bytes / 1e6).toFixed(1)} MB, its JSON.parse ${alone.parse.toFixed(0)} ms), ` +
          `${runnerOnly} ms from the test's side of the runner`,
      );
      // Kept between visits: back on the tab, the same canvas shows the same places at once.
      await page.locator('.map-canvas canvas.maplibregl-canvas').evaluate((c) => ((c as HTMLCanvasElement & { kept?: boolean }).kept = true));
      await page.locator('.table-tabs').getByRole('button', { name: english ? 'Contacts' : 'Łączności' }).click();
      await page.locator('.log-map').waitFor({ state: 'hidden' });
      await tab.click();
      const back = await page.evaluate(() => ({
        kept: (document.querySelector('.map-canvas canvas.maplibregl-canvas') as HTMLCanvasElement & { kept?: boolean })?.kept === true,
        places: Number(document.querySelector<HTMLElement>('.map-canvas')?.dataset.places ?? 0),
        loading: !!document.querySelector('.map-loading-contacts'),
      }));
      expect(back).toEqual({ kept: true, places, loading: false });

      // Another search: the map says it is loading until its answer comes, counts and all. What
      // the page shows is read in the change that first shows the loading state: a small answer
      // can come and end it before the next frame, which a busy machine holds back.
      await page.evaluate(() => {
        const w = window as unknown as { __mapLoading?: { tools: string; legend: string; badge: string }; __mapLoadingWatch?: MutationObserver };
        w.__mapLoading = undefined;
        w.__mapLoadingWatch = new MutationObserver(() => {
          if (w.__mapLoading || !document.querySelector('.map-loading-contacts')) return;
          w.__mapLoading = {
            tools: document.querySelector('.map-tools')?.textContent ?? '',
            legend: document.querySelector('.map-legend span')?.textContent ?? '',
            badge: document.querySelector('.table-tabs .count-badge')?.textContent ?? '',
          };
          w.__mapLoadingWatch?.disconnect();
        });
        w.__mapLoadingWatch.observe(document.body, { childList: true, subtree: true, characterData: true });
      });
      await search.fill('xy', { timeout: 120_000 });
      const waiting = await page.waitForFunction(() => (window as unknown as { __mapLoading?: unknown }).__mapLoading, undefined, { timeout: 120_000 });
      const waitingLine = english ? 'Loading the contacts onto the map…' : 'Wczytywanie łączności na mapę…';
      const seen = (await waiting.jsonValue()) as { tools: string; legend: string; badge: string };
      expect(seen.tools).toContain(waitingLine);
      expect(seen.legend).toBe(waitingLine);
      expect(seen.badge).toBe('…');
      if (shots) await page.screenshot({ path: `${shots}/map-loading-${locale}-${theme}.png` });
      await page.locator('.map-loading-contacts').waitFor({ state: 'detached', timeout: 120_000 });
      // The next page alone on the machine: this one's renderer would draw on beside it.
      await page.context().close();
    });
  }
});

// Every continent's squares on the map however many stations the log has: a log of CONTINENTS
// contacts (VANTREL_MAP_CONTINENTS_CONTACTS; 6 000 in the map run, bench/map_walk_bench.sh runs
// 110 000, past the 100 000 stations a reply once stopped at) whose European stations come first
// in callsign order, the others' calls all after them. The places the page lists (the list kept
// for assistive technology) and the canvas's count hold every square of every continent; in
// layer "stations" the dots of every continent are drawn, and the legend says what a crowded
// view leaves out, in words.
const CONTINENTS = Number(process.env.VANTREL_MAP_CONTINENTS_CONTACTS || 6000);
// Fields of each continent, by their letters (longitude, latitude).
const CONTINENT_FIELDS: Record<string, string[]> = {
  Europe: ['JO', 'JN', 'IO', 'KO', 'KN'],
  'North America': ['FN', 'EN', 'EM', 'DM', 'CN'],
  'South America': ['GG', 'GF', 'FF', 'FG'],
  Africa: ['KG', 'JJ', 'KH', 'JK'],
  Asia: ['PM', 'OL', 'NL', 'PN'],
  Oceania: ['QF', 'RF', 'QG', 'PF'],
};
const continentOf = (key: string) => Object.entries(CONTINENT_FIELDS).find(([, fields]) => fields.includes(key.slice(0, 2)))?.[0] ?? '';
describe.skipIf(!run && !(browserReady && process.env.VANTREL_MAP_CONTINENTS_CONTACTS))(
  `the log map over ${CONTINENTS} stations of every continent`,
  { timeout: 1_800_000 },
  () => {
    const harness = webgl;
    beforeAll(startWebgl);
    afterEach(() => harness.reset());

    // English in the dark theme as well when screenshots are kept.
    const variants = process.env.VANTREL_MAP_WALK_SHOTS
      ? ([['pl-PL', 'light'], ['en-GB', 'dark']] as const)
      : ([['pl-PL', 'light']] as const);
    for (const [locale, theme] of variants)
    it(`draws every continent’s squares, and the dots of every continent (${locale}, ${theme})`, async () => {
      const english = locale.startsWith('en');
      const others = Object.keys(CONTINENT_FIELDS).filter((c) => c !== 'Europe');
      // Square k of a continent: its fields in turn, all hundred squares of each.
      const squareOf = (continent: string, k: number) => {
        const fields = CONTINENT_FIELDS[continent];
        const s = k % (fields.length * 100);
        return `${fields[s % fields.length]}${Math.floor(s / fields.length) % 10}${Math.floor(s / fields.length / 10) % 10}`;
      };
      const expected: Record<string, Set<string>> = {};
      const batches: Array<Array<Record<string, unknown>>> = [];
      for (let at = 0; at < CONTINENTS; at += 5000) {
        const batch = Array.from({ length: Math.min(5000, CONTINENTS - at) }, (_, j) => {
          const i = at + j;
          // One contact in twenty elsewhere, with a call after every European one.
          const continent = i % 20 === 0 ? others[(i / 20) % others.length] : 'Europe';
          const square = squareOf(continent, Math.floor(i / 7));
          (expected[continent] ??= new Set()).add(square);
          const call = continent === 'Europe' ? `AA${i}EU` : `ZZ${i}X`;
          return qso(i, { call, gridsquare: `${square}${'abcdefgh'[i % 8]}${'mnop'[i % 4]}` });
        });
        batches.push(batch);
      }
      const { page, runner } = await harness.open(locale, {
        local: { 'vantrel.theme': theme },
        prepare: async (runner) => {
          await ok(runner, { command: 'init', name: 'PC', join_device: false, logbook: 'Test', listener: false });
          for (const batch of batches) {
            const answer = await runner.invoke('desktop_request', { request: { fixture: 'append', qsos: batch } });
            if ('err' in answer) throw new Error(answer.err);
          }
        },
      });
      await page.getByRole('navigation').getByRole('button', { name: english ? 'Log' : 'Dziennik', exact: true }).click();
      await page.locator('tbody .call-button').first().waitFor({ timeout: 300_000 });
      await openMap(page, english ? 'Map' : 'Mapa');
      const placesList = `[role="list"][aria-label="${english ? 'Places on the map' : 'Miejsca na mapie'}"] [role="listitem"] button`;

      // Every square of every continent among the places, and drawn.
      const squares = Object.values(expected).reduce((n, s) => n + s.size, 0);
      await page.locator(`.map-canvas[data-places="${squares}"]`).waitFor({ timeout: 300_000 });
      const places = await page.locator(placesList).allTextContents();
      const byContinent: Record<string, number> = {};
      for (const text of places) {
        const continent = continentOf(text.split(':')[0]);
        byContinent[continent] = (byContinent[continent] ?? 0) + 1;
      }
      console.log(`squares per continent over ${CONTINENTS} stations: ${JSON.stringify(byContinent)}`);
      expect(byContinent).toEqual(Object.fromEntries(Object.entries(expected).map(([c, s]) => [c, s.size])));
      const reply = await ok(runner, { command: 'map_rows', query: '' });
      expect((reply.squares as { grids: string[] }).grids.length).toBe(squares);
      if (process.env.VANTREL_MAP_WALK_SHOTS) await page.screenshot({ path: `${process.env.VANTREL_MAP_WALK_SHOTS}/map-continents-grids-${locale}-${theme}.png` });

      // The dots: every continent has its own, whatever the list left out.
      await page.getByRole('group', { name: english ? 'On the map' : 'Na mapie' }).getByRole('button', { name: english ? 'Stations' : 'Stacje' }).click();
      await page.locator('.map-canvas[aria-busy="false"]').waitFor({ timeout: 300_000 });
      const dots = await page.locator(placesList).allTextContents();
      const dotContinents = new Set(dots.map((text) => continentOf(text.split(':')[0])));
      expect([...dotContinents].sort()).toEqual(Object.keys(CONTINENT_FIELDS).sort());
      const omitted = Number(reply.omitted);
      if (omitted > 0) await page.locator('.map-omitted', { hasText: english ? 'Zoom in to see the rest.' : 'Przybliż, aby zobaczyć resztę.' }).waitFor();
      else expect(await page.locator('.map-omitted').count()).toBe(0);
      if (process.env.VANTREL_MAP_WALK_SHOTS) await page.screenshot({ path: `${process.env.VANTREL_MAP_WALK_SHOTS}/map-continents-stations-${locale}-${theme}.png` });
    });
  },
);
