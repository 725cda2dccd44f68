// The boot sequence in a real browser engine against the real backend: the language reaches
// the backend before anything else, and answers and notifications make the round trip.
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { BrowserHarness, browserReady } from './browser_support';

describe.skipIf(!browserReady)('boot in the browser', () => {
  const harness = new BrowserHarness();
  beforeAll(() => harness.start());
  afterAll(() => harness.stop());
  afterEach(() => harness.reset());

  it.each([
    ['pl-PL', false, 'Witaj w Vantrelu'],
    ['en-GB', true, 'Welcome to vantrel'],
  ])('with the browser language %s it sends set_language first', async (locale, english, heading) => {
    const { page, problems, calls, runner, sentBefore } = await harness.open(locale);
    await page.getByRole('heading', { name: heading }).waitFor();
    const made = await calls();
    expect(made[0]).toMatchObject({ cmd: 'set_language', args: { english } });
    expect(runner.sent[sentBefore]).toEqual({ shell: 'set_language', args: { english } });
    expect(await page.evaluate('document.documentElement.lang')).toBe(english ? 'en' : 'pl');
    expect(await page.title()).toBe('vantrel — Twój log, Twoje urządzenia');
    expect(problems).toEqual([]);
  });

  // A reload (every language change) shows the page before its script has drawn anything: the
  // page itself draws the frame's empty top bar, so the window never flashes a bare page, and the
  // frame's own bar then takes its place at the same height and colour.
  it.each([
    ['light', 'rgb(242, 245, 245)'],
    ['dark', 'rgb(13, 21, 23)'],
  ] as const)('before the script runs, the %s page shows the top bar', async (colorScheme, pageColour) => {
    const CHROME = 'rgb(23, 48, 57)';
    const bar = async (page: Page, selector: string) =>
      page.locator(selector).evaluate((e) => {
        const box = e.getBoundingClientRect();
        return { top: box.top, left: box.left, width: box.width, height: box.height, colour: getComputedStyle(e).backgroundColor };
      });
    const pageColourOf = (page: Page) => page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor);

    const still = (await harness.open('pl-PL', { context: { colorScheme, javaScriptEnabled: false } })).page;
    const width = still.viewportSize()!.width;
    expect(await bar(still, '.boot-frame')).toEqual({ top: 0, left: 0, width, height: 48, colour: CHROME });
    expect(await pageColourOf(still)).toBe(pageColour);

    const { page, problems } = await harness.open('pl-PL', { context: { colorScheme } });
    await page.getByRole('heading', { name: 'Witaj w Vantrelu' }).waitFor();
    expect(await page.locator('.boot-frame').isVisible()).toBe(false);
    expect(await bar(page, '.topbar')).toEqual({ top: 0, left: 0, width, height: 48, colour: CHROME });
    expect(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe(pageColour);
    expect(problems).toEqual([]);
  });

  it('answers from the real backend and passes its notifications to the page', async () => {
    const { page, problems, calls } = await harness.open('en-GB');
    await page.getByRole('heading', { name: 'Welcome to vantrel' }).waitFor();
    const list = await page.evaluate(() => window.__VANTREL__!.invoke('logbooks', {}));
    expect(list).toEqual([{ id: 'main', name: null, active: true, unreadable: false }]);

    const snapshot = (await page.evaluate(async () => {
      const w = window as unknown as { __heard: unknown[] };
      w.__heard = [];
      await window.__VANTREL__!.listen('vantrel-changed', (event) => w.__heard.push(event));
      const request = { command: 'init', name: 'PC', join_device: false, logbook: 'Klub', listener: true };
      return window.__VANTREL__!.invoke('desktop_request', { request });
    })) as { logbook?: unknown };
    expect(snapshot.logbook).toBe('Klub');
    // Late notifications would come from the backend's own worker: give them a moment.
    await new Promise((done) => setTimeout(done, 500));
    // The init, and the network start-up the frame then sends, each notify once.
    const heard = (await page.evaluate('window.__heard')) as unknown[];
    expect(heard.length).toBeGreaterThanOrEqual(1);
    for (const event of heard) expect(event).toEqual({ event: 'vantrel-changed', payload: { notice: expect.any(Number) } });
    // The frame heard it too and now shows the new logbook.
    await page.getByRole('button', { name: 'Log: Klub' }).waitFor();
    expect((await calls())[0].cmd).toBe('set_language');
    expect(problems).toEqual([]);
  });
});
