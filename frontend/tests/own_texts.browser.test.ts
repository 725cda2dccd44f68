// The program's own words where the engine or a table would speak another language, in Debian's
// chromium against the real request runner: the call field refuses in the interface's language
// (not in the browser's "Match the requested format"), and a country is named in the interface's
// language on the entry's station panel, in the record editor and in the DXCC list alike.
import { mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { DICTIONARY } from '../src/language';
import { BrowserHarness, browserReady, typeRun } from './browser_support';
import { qso } from './log_fixtures';
import type { RequestProcess } from './request_process';

async function ok(runner: RequestProcess, request: Record<string, unknown>) {
  const answer = await runner.invoke('desktop_request', { request });
  if ('err' in answer) throw new Error(answer.err);
  return answer.ok;
}

const CALL_REFUSAL = 'Znak wywoławczy może mieć tylko wielkie litery, cyfry i / (od 1 do 32 znaków).';
const CALL_MISSING = 'Wpisz znak korespondenta.';
const LANGUAGES = [
  { language: 'pl', locale: 'pl-PL', say: (t: string) => t, norway: 'Norwegia', log: 'Dziennik', statistics: 'Statystyki' },
  { language: 'en', locale: 'en-GB', say: (t: string) => DICTIONARY[t] ?? t, norway: 'Norway', log: 'Log', statistics: 'Statistics' },
];

const SHOTS = resolve(process.env.VANTREL_SCREENS_DIR || join(__dirname, '..', '..', 'build', 'screens'), 'own-texts');
const THEMED = LANGUAGES.flatMap((l) => ['light', 'dark'].map((theme) => ({ ...l, theme })));

const call = (page: Page) => page.locator('.entry-form .contact-fields input').first();
const validation = (page: Page) => call(page).evaluate((input: HTMLInputElement) => input.validationMessage);

describe.skipIf(!browserReady)('the program speaks its own language', { timeout: 150_000 }, () => {
  const harness = new BrowserHarness();
  beforeAll(() => {
    mkdirSync(SHOTS, { recursive: true });
    return harness.start();
  });
  // The cases of one page keep it from one case to the next.
  let keep = false;
  afterEach(() => (keep ? undefined : harness.reset()));
  afterAll(() => harness.stop());

  // `stationLater`: the station is set only once the page shows the entry, turned off for want of it.
  async function openLogbook(locale: string, theme = 'light', stationLater = false) {
    const station = { command: 'set_operating', operating: { station_callsign: 'SP1ABC', band: '20m', mode: 'CW' } };
    const session = await harness.open(locale, {
      local: { 'vantrel.theme': theme },
      prepare: async (runner) => {
        await ok(runner, { command: 'init', name: 'PC', join_device: false, logbook: 'Test', listener: false });
        if (!stationLater) await ok(runner, station);
        await ok(runner, {
          fixture: 'append',
          qsos: [qso(1, { call: 'LA1ABC', fields: { DXCC: '266', COUNTRY: 'NORWAY', CQZ: '14', ITUZ: '18', CONT: 'EU' } })],
        });
      },
    });
    await session.page.locator('.operating-screen').waitFor();
    if (stationLater) {
      await session.page.locator('.operating-screen fieldset:disabled').first().waitFor();
      await ok(session.runner, station);
      await session.page.locator('.operating-screen fieldset:disabled').first().waitFor({ state: 'detached' });
    }
    return session;
  }

  async function refusesInItsLanguage(page: Page, problems: string[], say: (t: string) => string) {
    await call(page).click();
    expect(await validation(page)).toBe(say(CALL_MISSING));
    await typeRun(page, 'SP5-X');
    expect(await validation(page)).toBe(say(CALL_REFUSAL));
    // Mended, the field has nothing to say.
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Backspace');
    await typeRun(page, 'X');
    expect(await call(page).inputValue()).toBe('SP5X');
    expect(await validation(page)).toBe('');
    expect(problems).toEqual([]);
  }

  async function namesTheCountry(page: Page, problems: string[], { language, theme, locale, norway, log, statistics }: (typeof THEMED)[number]) {
    const shot = (what: string) => page.screenshot({ path: join(SHOTS, `${language}-${theme}-${what}.png`) });
    // The station panel of a station worked before names its country from the history.
    await call(page).click();
    await typeRun(page, 'LA1ABC');
    await page.locator('.station-panel', { hasText: norway }).waitFor();
    expect(await page.locator('.station-panel').textContent()).not.toContain('NORWAY');
    await shot('station-panel');

    // The record editor's country field.
    await page.getByRole('navigation').getByRole('button', { name: log, exact: true }).click();
    await page.locator('[data-screen="ContactTable"]').waitFor();
    await page.locator('.contact-table tbody tr.clickable', { hasText: 'LA1ABC' }).locator('td.cell-time').click();
    const panel = page.locator('aside.correction-panel');
    await panel.locator('label.edit-call input').first().waitFor();
    const country = panel.locator('.country-pair input').first();
    expect(await country.inputValue()).toBe(norway);
    await shot('record-editor');
    await panel.getByRole('button', { name: locale === 'pl-PL' ? 'Anuluj' : 'Cancel' }).click();

    // The DXCC list of the statistics.
    await page.locator('.table-tabs').getByRole('button', { name: statistics }).click();
    const row = page.locator('.dxcc-table tbody tr', { has: page.locator('td', { hasText: /^266$/ }) });
    await row.waitFor();
    expect(await row.locator('td').nth(1).textContent()).toBe(norway);
    await row.scrollIntoViewIfNeeded();
    await shot('dxcc-list');
    expect(problems).toEqual([]);
  }

  // In the light theme, with the station set, one page of each language is walked by both cases
  // in turn: the call field's refusal, then, the field emptied, the country on every screen.
  for (const look of THEMED.filter((l) => l.theme === 'light')) {
    describe(`one page (${look.language})`, () => {
      let shared: ReturnType<typeof openLogbook> | undefined;
      const session = () => (shared ??= openLogbook(look.locale, look.theme));
      beforeAll(() => {
        keep = true;
      });
      afterAll(() => {
        keep = false;
        return harness.reset();
      });

      it(`the call field refuses in the interface language (${look.language}, station set later: false)`, async () => {
        const { page, problems } = await session();
        await refusesInItsLanguage(page, problems, look.say);
        await call(page).fill('');
        expect(await validation(page)).toBe(look.say(CALL_MISSING));
      });

      it(`names a country one way on every screen (${look.language}, ${look.theme})`, async () => {
        const { page, problems } = await session();
        await namesTheCountry(page, problems, look);
      });
    });
  }

  it.each(LANGUAGES)('the call field refuses in the interface language ($language, station set later: true)', async ({ locale, say }) => {
    const { page, problems } = await openLogbook(locale, 'light', true);
    await refusesInItsLanguage(page, problems, say);
  });

  it.each(THEMED.filter((l) => l.theme !== 'light'))('names a country one way on every screen ($language, $theme)', async (look) => {
    const { page, problems } = await openLogbook(look.locale, look.theme);
    await namesTheCountry(page, problems, look);
  });
});
