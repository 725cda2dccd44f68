// The station panel's lookup against the real runner and the HTTPS stand-in on loopback: the
// first call's answer comes slowly, after the operator has typed a second call over it. The panel
// and the entry form show the second call's name and locator, and never, in any frame, the
// first one's.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { BrowserHarness, browserReady } from './browser_support';
import { LookupService, QRZ_KEY, QRZ_RECORD, xml } from './lookup_stand_in';
import type { RequestProcess } from './request_process';

const run = process.env.VANTREL_OPERATING_BROWSER === '1' && browserReady;

async function ok(runner: RequestProcess, request: Record<string, unknown>) {
  const answer = await runner.invoke('desktop_request', { request });
  if ('err' in answer) throw new Error(answer.err);
  return answer.ok;
}

const call = (page: Page) => page.locator('.entry-form .contact-fields input').first();

// Every distinct state of the panel's identity and place and of the entry's name and locator,
// one per animation frame in which it changed.
const WATCH = `
  window.__states = [];
  const text = (selector) => document.querySelector(selector)?.textContent ?? '';
  const value = (name) => document.querySelector('[data-watch="' + name + '"]')?.value ?? '';
  const look = () => {
    const state = [text('.station-panel .station-identity'), text('.station-panel .station-where'), value('name'), value('grid')].join(' | ');
    if (window.__states[window.__states.length - 1] !== state) window.__states.push(state);
    requestAnimationFrame(look);
  };
  look();
`;

describe.skipIf(!run)('the station panel’s lookup', { timeout: 240_000 }, () => {
  const harness = new BrowserHarness();
  beforeAll(() => harness.start());
  afterAll(() => harness.stop());
  afterEach(() => harness.reset());

  it('shows the second call’s locator when the first call’s answer comes after it was typed', async () => {
    const service = new LookupService();
    await service.start();
    try {
      const { page, runner, problems } = await harness.open('en-GB', { env: service.env() });
      await ok(runner, { command: 'init', name: 'PC', join_device: false, logbook: 'Test', listener: false });
      await ok(runner, { command: 'save_preset', name: 'Home', operating: { station_callsign: 'SP1ABC', my_gridsquare: 'KO02mb', band: '20m', mode: 'SSB' } });
      await ok(runner, { command: 'set_lookup', provider: 'qrz', username: 'sp1abc', password: 'secret' });
      await page.reload();
      await page.locator('.operating-screen').waitFor();
      await page.waitForFunction(() => !(document.querySelector('.entry-form .contact-fields input') as HTMLInputElement)?.disabled);
      const form = page.locator('.entry-form');
      await form.getByLabel('Name', { exact: true }).evaluate((e) => e.setAttribute('data-watch', 'name'));
      await form.getByLabel('Locator', { exact: true }).evaluate((e) => e.setAttribute('data-watch', 'grid'));
      await page.evaluate(WATCH);

      // The first call's record takes three seconds; the second call's comes at once.
      service.queue(
        xml(QRZ_KEY('k1')),
        { ...xml(QRZ_RECORD('SP3AAA', 'Anna', 'KO11ab')), delay: 3 },
        xml(QRZ_RECORD('SP4BBB', 'Bolek', 'JO94hm')),
      );
      const asked = (call: string) => readFileSync(join(service.dir, 'requests.jsonl'), 'utf8').includes(`callsign=${call}`);
      await call(page).pressSequentially('sp3aaa', { delay: 40 });
      await expect.poll(() => asked('SP3AAA'), { timeout: 15_000 }).toBe(true);
      await call(page).fill('');
      await call(page).pressSequentially('sp4bbb', { delay: 40 });

      // The runner answers in turn: once the second call was asked for, the first call's answer
      // has come; a moment more lets it show itself if it were to.
      await expect.poll(() => asked('SP4BBB'), { timeout: 30_000 }).toBe(true);
      await page.waitForTimeout(800);
      const station = page.getByRole('region', { name: 'QSO context' });
      await expect.poll(() => station.locator('.station-identity').textContent()).toBe('Bolek SP4BBB');
      expect(await station.locator('.station-where').textContent()).toContain('JO94hm');
      expect(await form.getByLabel('Locator', { exact: true }).inputValue()).toBe('JO94hm');
      expect(await form.getByLabel('Name', { exact: true }).inputValue()).toBe('Bolek');
      const states = (await page.evaluate('window.__states')) as string[];
      console.log(JSON.stringify(states, null, 1), readFileSync(join(service.dir, 'requests.jsonl'), 'utf8'));
      expect(states.filter((s) => /KO11|Anna/i.test(s))).toEqual([]);
      expect(states[states.length - 1]).toMatch(/Bolek.*JO94hm.* \| Bolek \| JO94hm$/);
      expect(problems).toEqual([]);
    } finally {
      service.stop();
    }
  });
});
