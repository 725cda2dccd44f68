// The station panel's path map against the real runner: after quick typing, one call over the
// other, the strip shows the last call's station and nothing of the ones before: the path to its
// square with both squares outlined (its locator from the log's history), or dashed to the middle
// of its country, drawn exactly as that station alone draws it.
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { BrowserHarness, browserReady } from './browser_support';
import { qso } from './log_fixtures';
import type { RequestProcess } from './request_process';

const run = process.env.VANTREL_MAP_BROWSER === '1' && browserReady;

async function ok(runner: RequestProcess, request: Record<string, unknown>) {
  const answer = await runner.invoke('desktop_request', { request });
  if ('err' in answer) throw new Error(answer.err);
  return answer.ok;
}

const call = (page: Page) => page.locator('.entry-form .contact-fields input').first();
const strip = (page: Page) => page.locator('.station-panel .path-map');
// What the strip says it shows, or null while it is hidden.
const shows = (page: Page) =>
  strip(page).evaluate((e: HTMLElement) => (e.hidden ? null : `${e.dataset.from}:${e.dataset.to}:${e.dataset.rough}`));

// Worked stations, each at a locator of its own in the log.
const WORKED: Array<[string, string]> = [
  ['OK1KEY', 'JO70'],
  ['EA3KEY', 'JN11'],
  ['VE3KEY', 'FN03'],
  ['ZS6KEY', 'KG33'],
];

describe.skipIf(!run)('the station panel’s path map', { timeout: 240_000 }, () => {
  const harness = new BrowserHarness();
  beforeAll(() => harness.start());
  afterAll(() => harness.stop());
  afterEach(() => harness.reset());

  it('shows the last call’s path and squares after quick typing', async () => {
    const { page, problems } = await harness.open('en-GB', {
      prepare: async (runner) => {
        await ok(runner, { command: 'init', name: 'PC', join_device: false, logbook: 'Test', listener: false });
        await ok(runner, { command: 'save_preset', name: 'Home', operating: { station_callsign: 'SP1ABC', my_gridsquare: 'JO82lk', band: '20m', mode: 'CW' } });
        await ok(runner, { fixture: 'append', qsos: WORKED.map(([c, grid], i) => qso(i, { call: c, gridsquare: grid })) });
      },
    });
    await page.locator('.operating-screen').waitFor();
    await page.waitForFunction(() => !(document.querySelector('.entry-form .contact-fields input') as HTMLInputElement)?.disabled);

    const settled = async (want: string) => {
      await expect.poll(() => shows(page), { timeout: 30_000 }).toBe(want);
      // And it stays so: no late drawing of an earlier station comes after it.
      await page.waitForTimeout(800);
      expect(await shows(page)).toBe(want);
      // The pixels of its canvases (the base map's and the path's above it), wherever the page has placed them.
      return strip(page).evaluate((e: HTMLElement) => [...e.querySelectorAll('canvas')].map((c) => c.toDataURL()).join('\n'));
    };
    const typeOver = async (text: string) => {
      await call(page).fill('');
      await call(page).pressSequentially(text, { delay: 15 });
    };

    // Each worked station typed alone: its own drawing.
    const alone = new Map<string, string>();
    for (const [c, grid] of WORKED) {
      await typeOver(c);
      alone.set(c, await settled(`JO82:${grid}:false`));
    }
    expect(new Set(alone.values()).size).toBe(WORKED.length);

    // Quick typing, one call over the other before any answer came: the last one's drawing.
    for (const order of [[0, 1, 2, 3], [3, 2, 0, 1], [1, 3, 0, 2]]) {
      for (const k of order) await typeOver(WORKED[k][0]);
      const [last, grid] = WORKED[order[order.length - 1]];
      expect(await settled(`JO82:${grid}:false`)).toBe(alone.get(last));
    }

    // A call the log never worked: dashed to the middle of its country, no square of its own;
    // then a worked one again, solid.
    await typeOver('EA8ABC');
    await expect.poll(() => shows(page), { timeout: 30_000 }).toMatch(/^JO82:~[-0-9.]+,[-0-9.]+:true$/);
    expect(await page.getByRole('img', { name: 'Path to the middle of the other station’s country', exact: true }).count()).toBe(1);
    await typeOver('VE3KEY');
    expect(await settled('JO82:FN03:false')).toBe(alone.get('VE3KEY'));
    expect(problems).toEqual([]);
  });
});
