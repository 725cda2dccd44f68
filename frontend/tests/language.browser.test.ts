// A language change in Debian's chromium against the request runner: the page draws again in the
// other language at once, without a reload, keeping the typed entry, the section and the table's
// page; the backend is told, and the top bar says what the window is doing meanwhile.
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { DICTIONARY } from '../src/language';
import { BrowserHarness, browserReady, typeRun, untranslated } from './browser_support';
import { qso } from './log_fixtures';
import type { RequestProcess } from './request_process';

async function ok(runner: RequestProcess, request: Record<string, unknown>) {
  const answer = await runner.invoke('desktop_request', { request });
  if ('err' in answer) throw new Error(answer.err);
  return answer.ok;
}

const en = (polish: string) => DICTIONARY[polish] ?? polish;

// Everything the top bar's busy note says from now on, and a mark that a reload would drop.
const WATCH = `
  window.__kept = true;
  window.__busy = [];
  new MutationObserver(() => {
    const text = document.querySelector('.busy-note')?.textContent ?? '';
    if (window.__busy[window.__busy.length - 1] !== text) window.__busy.push(text);
  }).observe(document.body, { childList: true, subtree: true, characterData: true });
`;

async function choose(page: Page, from: 'pl' | 'en', name: RegExp) {
  await page.getByRole('button', { name: from === 'pl' ? 'Język interfejsu' : 'Interface language' }).click();
  await page.getByRole('menuitemradio', { name }).click();
}

// The call field is found by its place: its label also holds the worked-before mark.
const call = (page: Page) => page.locator('.entry-form .contact-fields input').first();

describe.skipIf(!browserReady)('a language change in the browser', { timeout: 120_000 }, () => {
  const harness = new BrowserHarness();
  beforeAll(() => harness.start());
  afterEach(() => harness.reset());
  afterAll(() => harness.stop());

  // The logbook is made before the page's first load, so that the page loads once.
  async function openLogbook(locale: string, contacts: number) {
    const session = await harness.open(locale, {
      prepare: async (runner) => {
        await ok(runner, { command: 'init', name: 'PC', join_device: false, logbook: 'Test', listener: false });
        await ok(runner, { command: 'set_operating', operating: { station_callsign: 'SP1ABC', band: '20m', mode: 'CW' } });
        await ok(runner, { fixture: 'append', qsos: Array.from({ length: contacts }, (_, i) => qso(i)) });
      },
    });
    await session.page.locator('.operating-screen').waitFor();
    await session.page.evaluate(WATCH);
    return session;
  }

  it('draws the operating screen again in English, the typed entry kept, and tells the backend', async () => {
    const { page, problems, calls } = await openLogbook('pl-PL', 3);
    await call(page).click();
    await typeRun(page, 'SP3AAA');
    await page.locator('.entry-form').getByLabel('Imię', { exact: true }).fill('Ala');
    const told = (await calls()).length;

    await choose(page, 'pl', /English/);
    await page.getByRole('region', { name: en('Dodawanie łączności') }).waitFor();
    expect(await page.evaluate('window.__kept')).toBe(true);
    expect(await page.evaluate(() => document.documentElement.lang)).toBe('en');
    expect(await call(page).inputValue()).toBe('SP3AAA');
    expect(await page.locator('.entry-form').getByLabel('Name', { exact: true }).inputValue()).toBe('Ala');
    expect(await page.getByRole('button', { name: 'Interface language' }).textContent()).toContain('EN');
    // The counted nouns and numbers of the recent contacts follow as well.
    await expect.poll(() => untranslated(page)).toEqual([]);
    await expect.poll(async () => (await calls()).slice(told).filter((c) => c.cmd === 'set_language').map((c) => c.args)).toEqual([{ english: true }]);
    await expect.poll(() => page.locator('.busy-note').textContent()).toBe('');
    // Busy only with the language, never "Saving…" with nothing to save. The start's own
    // synchronisation may still be starting: under load it comes after the screen shows.
    const starting = ['Uruchamianie synchronizacji…', en('Uruchamianie synchronizacji…')];
    for (const text of (await page.evaluate('window.__busy')) as string[])
      expect(['', 'Zmiana języka…', 'Changing the language…', ...starting]).toContain(text);
    expect(await page.evaluate(() => localStorage.getItem('vantrel.language'))).toBe('en');

    // And back: the page is still the same one, the entry still there.
    await choose(page, 'en', /Polski/);
    await page.getByRole('region', { name: 'Dodawanie łączności' }).waitFor();
    expect(await page.evaluate('window.__kept')).toBe(true);
    expect(await call(page).inputValue()).toBe('SP3AAA');
    await expect.poll(async () => (await calls()).slice(told).filter((c) => c.cmd === 'set_language').map((c) => c.args)).toEqual([
      { english: true },
      { english: false },
    ]);
    expect(problems).toEqual([]);
  });

  // Chosen with the pointer mid-entry: the next keys go on into the field the operator was in, and
  // a refused contact's reason, made before the change, is said in the new language too.
  it('keeps the focus in the field it was in, and turns the reasons kept beside the entry', async () => {
    const { page, problems } = await openLogbook('pl-PL', 1);
    const locator = page.locator('.entry-form').getByLabel('Lokator', { exact: true });
    await call(page).click();
    await typeRun(page, 'SP3AAA');
    await locator.click();
    await typeRun(page, 'jo9', 'Enter');
    const held = page.locator('.held-contacts li .error');
    await expect.poll(() => held.textContent(), { timeout: 15_000 }).toContain('Nieprawidłowy lokator.');

    await call(page).click();
    await typeRun(page, 'DL1');
    await choose(page, 'pl', /English/);
    await page.getByRole('region', { name: en('Dodawanie łączności') }).waitFor();
    expect(await call(page).evaluate((e) => e === document.activeElement)).toBe(true);
    await typeRun(page, 'ABC');
    expect(await call(page).inputValue()).toBe('DL1ABC');
    await expect.poll(() => held.textContent(), { timeout: 15_000 }).toContain('Invalid grid locator.');

    // From another field, and back to Polish.
    const name = page.locator('.entry-form').getByLabel('Name', { exact: true });
    await name.click();
    await typeRun(page, 'Al');
    await choose(page, 'en', /Polski/);
    await page.getByRole('region', { name: 'Dodawanie łączności' }).waitFor();
    await typeRun(page, 'a');
    expect(await page.locator('.entry-form').getByLabel('Imię', { exact: true }).inputValue()).toBe('Ala');
    await expect.poll(() => held.textContent(), { timeout: 15_000 }).toContain('Nieprawidłowy lokator.');
    expect(problems).toEqual([]);
  });

  it("keeps the log's section and the table's page, its texts in the new language", async () => {
    const { page, problems } = await openLogbook('en-GB', 130);
    await page.getByRole('button', { name: 'Log', exact: true }).click();
    const paging = page.getByRole('navigation', { name: en('Strony łączności') });
    await paging.waitFor();
    await paging.getByRole('button', { name: en('Następna') }).click();
    const pageField = paging.getByRole('combobox', { name: en('Strona łączności') });
    await expect.poll(() => pageField.inputValue()).toBe('2');
    const range = (await paging.locator('span').first().textContent()) ?? '';
    expect(range).toBe('26–50 of 130');

    await choose(page, 'en', /Polski/);
    const polish = page.getByRole('navigation', { name: 'Strony łączności' });
    await polish.getByRole('button', { name: 'Następna' }).waitFor();
    expect(await page.evaluate('window.__kept')).toBe(true);
    expect(await polish.getByRole('combobox', { name: 'Strona łączności' }).inputValue()).toBe('2');
    expect(await page.getByRole('heading', { level: 1, name: 'Dziennik' }).count()).toBe(1);
    // The table's headings too, although its layout was made in English.
    expect(await page.locator('.contact-table thead th', { hasText: /^Znak/ }).count()).toBe(1);
    expect(await page.locator('.contact-table thead th', { hasText: /^Call/ }).count()).toBe(0);
    expect(await polish.locator('span').first().textContent()).toBe(range.replace(' of ', ' z '));
    expect(problems).toEqual([]);
  });
});
