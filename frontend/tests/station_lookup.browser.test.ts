// The station panel's lookup against the real runner and the HTTPS stand-in on loopback: the
// first call's answer comes late, after the operator has typed a second call over it. The panel
// and the entry form show the second call's name and locator from its own answer, and never, in
// any frame, the first one's.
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

// Every distinct state of the call field, the panel's identity and place and the entry's name
// and locator, one per animation frame in which it changed.
const WATCH = `
  window.__states = [];
  const text = (selector) => document.querySelector(selector)?.textContent ?? '';
  const value = (name) => document.querySelector('[data-watch="' + name + '"]')?.value ?? '';
  const look = () => {
    const call = document.querySelector('.entry-form .contact-fields input')?.value ?? '';
    const state = [call, text('.station-panel .station-identity'), text('.station-panel .station-where'), value('name'), value('grid')].join(' | ');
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

  // The first call's answer comes late in two ways: the service takes three seconds over it, so
  // that it arrives before the second call's answers (the runner answers in turn); or the page
  // gets it three seconds late, after them, as when the desktop runs requests side by side.
  const LATE_IN_PAGE = `
    const forward = window.__VANTREL__.invoke;
    window.__VANTREL__.invoke = (cmd, args) => {
      const answer = forward(cmd, args);
      const late = cmd === 'desktop_request' && args.request.command === 'lookup' && args.request.call === 'SP3AAA';
      return late ? answer.then((reply) => new Promise((done) => setTimeout(() => done(reply), 3000))) : answer;
    };
  `;
  for (const late of ['at the service', 'in the page'] as const)
    it(`shows the second call’s name and locator when the first call’s answer comes late ${late}`, async () => {
      const service = new LookupService();
      await service.start();
      try {
        // Made before the page's first load, so that the page loads once.
        const { page, problems } = await harness.open('en-GB', {
          env: service.env(),
          init: late === 'in the page' ? LATE_IN_PAGE : undefined,
          prepare: async (r) => {
            await ok(r, { command: 'init', name: 'PC', join_device: false, logbook: 'Test', listener: false });
            await ok(r, { command: 'save_preset', name: 'Home', operating: { station_callsign: 'SP1ABC', my_gridsquare: 'KO02mb', band: '20m', mode: 'SSB' } });
            await ok(r, { command: 'set_lookup', provider: 'qrz', username: 'sp1abc', password: 'secret' });
          },
        });
        await page.locator('.operating-screen').waitFor();
        await page.waitForFunction(() => !(document.querySelector('.entry-form .contact-fields input') as HTMLInputElement)?.disabled);
        const form = page.locator('.entry-form');
        await form.getByLabel('Name', { exact: true }).evaluate((e) => e.setAttribute('data-watch', 'name'));
        await form.getByLabel('Locator', { exact: true }).evaluate((e) => e.setAttribute('data-watch', 'grid'));
        await page.evaluate(WATCH);

        service.queue(
          xml(QRZ_KEY('k1')),
          { ...xml(QRZ_RECORD('SP3AAA', 'Anna', 'KO11ab')), delay: late === 'at the service' ? 3 : 0 },
          xml(QRZ_RECORD('SP4BBB', 'Bolek', 'JO94hm')),
        );
        const asked = (call: string) => readFileSync(join(service.dir, 'requests.jsonl'), 'utf8').includes(`callsign=${call}`);
        await call(page).pressSequentially('sp3aaa', { delay: 40 });
        await expect.poll(() => asked('SP3AAA'), { timeout: 15_000 }).toBe(true);
        await call(page).fill('');
        await call(page).pressSequentially('sp4bbb', { delay: 40 });

        // Once the second call was asked for and three seconds more have gone, the first call's
        // answer has come either way; a moment more lets it show itself if it were to.
        await expect.poll(() => asked('SP4BBB'), { timeout: 30_000 }).toBe(true);
        await page.waitForTimeout(late === 'in the page' ? 3800 : 800);
        const station = page.getByRole('region', { name: 'QSO context' });
        await expect.poll(() => station.locator('.station-identity').textContent(), { timeout: 15_000 }).toBe('Bolek SP4BBB');
        expect(await station.locator('.station-where').textContent()).toContain('JO94hm');
        // Still the second call's own answer, not the form's copy of it.
        expect(await station.locator('.station-identity strong').getAttribute('title')).toBe('qrz.com');
        expect(await form.getByLabel('Locator', { exact: true }).inputValue()).toBe('JO94hm');
        expect(await form.getByLabel('Name', { exact: true }).inputValue()).toBe('Bolek');
        const states = (await page.evaluate('window.__states')) as string[];
        // Once the second call is in the field, nothing of the first call's answer.
        expect(states.filter((s) => s.startsWith('SP4BBB |') && /KO11|Anna/i.test(s))).toEqual([]);
        expect(states[states.length - 1]).toMatch(/^SP4BBB \| Bolek SP4BBB \| .*JO94hm.* \| Bolek \| JO94hm$/);
        expect(problems).toEqual([]);
      } finally {
        service.stop();
      }
    });
});
