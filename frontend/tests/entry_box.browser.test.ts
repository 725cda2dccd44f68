// The entry form is laid out as a box of its own size, its height set from what it holds: in
// every state it holds all of it, and the row beside it stays as tall as the taller of the two.
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { BrowserHarness, browserReady } from './browser_support';
import type { RequestProcess } from './request_process';

async function ok(runner: RequestProcess, request: Record<string, unknown>) {
  const answer = await runner.invoke('desktop_request', { request });
  if ('err' in answer) throw new Error(answer.err);
  return answer.ok;
}

// How far the form's content reaches past its box (0 when it holds it all), and the form's and
// the station panel's bottoms.
async function fit(page: Page) {
  return page.evaluate(() => {
    const form = document.querySelector('.entry-form') as HTMLElement;
    const panel = document.querySelector('.station-panel') as HTMLElement;
    const box = form.getBoundingClientRect();
    const last = form.lastElementChild!.getBoundingClientRect();
    const padding = parseFloat(getComputedStyle(form).paddingBottom);
    return {
      past: Math.max(0, Math.round(last.bottom + padding - box.bottom)),
      formBottom: Math.round(box.bottom),
      panelBottom: Math.round(panel.getBoundingClientRect().bottom),
    };
  });
}

describe.skipIf(!browserReady)('the entry form as a box of its own size', { timeout: 120_000 }, () => {
  const harness = new BrowserHarness();
  beforeAll(() => harness.start());
  afterAll(() => harness.stop());
  afterEach(() => harness.reset());

  it.each([
    ['with the fields it starts with', true, false],
    ['with more fields shown', true, true],
    ['without the own call, the hint below it', false, false],
  ])('holds all it shows %s, beside a station panel of the same height', async (_, callsign, more) => {
    const { page } = await harness.open('en-GB', {
      context: { viewport: { width: 1200, height: 1000 } },
      prepare: async (runner) => {
        await ok(runner, { command: 'init', name: 'PC', join_device: false, logbook: 'T', listener: false });
        if (callsign) await ok(runner, { command: 'set_operating', operating: { station_callsign: 'SP1ABC', band: '20m', mode: 'CW' } });
      },
    });
    await page.locator('.operating-screen').waitFor();
    if (more) await page.getByRole('button', { name: 'More fields' }).click();
    if (more) await page.locator('.entry-details').waitFor();
    if (!callsign) await page.locator('.entry-form .needed-hint').waitFor();
    await expect.poll(() => fit(page)).toEqual(expect.objectContaining({ past: 0 }));
    const { formBottom, panelBottom } = await fit(page);
    expect(Math.abs(formBottom - panelBottom)).toBeLessThanOrEqual(1);
  });
});
