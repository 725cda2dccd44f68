// The program's smallest window, 840 × 640, in both languages and both themes, in Debian's
// chromium against the real request runner: no screen scrolls sideways, and the controls an
// operator needs on each screen (the sync status, the trash's restore, the last page, the save)
// are inside the window. A screenshot of each screen goes into the build folder.
import { mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import type { Locator, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { BrowserHarness, browserReady, settled } from './browser_support';
import { ok } from './conflict_fixture';
import { qso } from './log_fixtures';
import { SharedRunner } from './shared_runner';

const SHOTS = resolve(process.env.VANTREL_SCREENS_DIR || join(__dirname, '..', '..', 'build', 'screens'), 'small-window');
const SMALLEST = { width: 840, height: 640 };

const WORDS = {
  pl: { log: 'Dziennik', devices: 'Urządzenia', programs: 'Programy', operating: 'Praca', more: 'Więcej', trash: 'Kosz', settings: 'Ustawienia', resolve: 'Do rozstrzygnięcia', restore: 'Przywróć…', last: 'Ostatnia strona', save: 'Zapisz QSO' },
  en: { log: 'Log', devices: 'Devices', programs: 'Programs', operating: 'Operating', more: 'More', trash: 'Trash', settings: 'Settings', resolve: 'To resolve', restore: 'Restore…', last: 'Last page', save: 'Save QSO' },
};
type Words = (typeof WORDS)['pl'];

// What sticks out sideways: the page's own scroll, the workspace's, and the controls asked for
// that are not inside the window whole.
async function outside(page: Page, controls: Locator[]): Promise<string[]> {
  const found = (await page.evaluate(() => {
    const out: string[] = [];
    const root = document.scrollingElement!;
    if (root.scrollWidth > root.clientWidth) out.push(`the page scrolls sideways: ${root.scrollWidth} > ${root.clientWidth}`);
    const workspace = document.querySelector('.workspace');
    if (workspace && workspace.scrollWidth > workspace.clientWidth) out.push(`the workspace scrolls sideways: ${workspace.scrollWidth} > ${workspace.clientWidth}`);
    const bar = document.querySelector('.topbar');
    if (bar && bar.scrollWidth > bar.clientWidth) out.push(`the top bar is cut: ${bar.scrollWidth} > ${bar.clientWidth}`);
    return out;
  })) as string[];
  for (const control of controls) {
    const box = await control.first().boundingBox();
    const name = control.toString();
    if (!box) found.push(`not shown: ${name}`);
    else if (box.x < 0 || box.y < 0 || box.x + box.width > SMALLEST.width + 0.5 || box.y + box.height > SMALLEST.height + 0.5)
      found.push(`outside the window: ${name} at ${Math.round(box.x)},${Math.round(box.y)} ${Math.round(box.width)}×${Math.round(box.height)}`);
  }
  return found;
}

describe.skipIf(!browserReady)('the smallest window', { timeout: 300_000 }, () => {
  const harness = new BrowserHarness();
  // The walks only read: the four looks share one logbook, each in a fresh context.
  let shared: SharedRunner;
  beforeAll(async () => {
    mkdirSync(SHOTS, { recursive: true });
    await harness.start();
    shared = new SharedRunner();
    const runner = shared.runner;
    await ok(runner, { command: 'init', name: 'Komputer w pracowni', join_device: false, logbook: 'Zawody i DX-y SP1ABC', listener: false });
    await runner.invoke('desktop_request', { request: { fixture: 'preset', name: 'Działka' } });
    await runner.invoke('desktop_request', { request: { fixture: 'operating', my_gridsquare: 'JO82LK' } });
    // More rows than one page holds, so that the paging's buttons show.
    const answer = await runner.invoke('desktop_request', { request: { fixture: 'append', qsos: Array.from({ length: 260 }, (_, i) => qso(i)) } });
    if ('err' in answer) throw new Error(answer.err);
    const trashed = (await ok(runner, { command: 'rows', page: 'active', sort: 'call', limit: 1, query: 'DL1XY' })).rows as Array<{ id: string; variants: Array<{ head: string }> }>;
    await ok(runner, { command: 'delete', id: trashed[0].id, expected_heads: [trashed[0].variants[0].head] });
  });
  afterEach(() => harness.reset());
  afterAll(async () => {
    await shared?.close();
    await harness.stop();
  });

  const navigation = (page: Page) => page.getByRole('navigation').first();
  const nav = (page: Page, name: string) => navigation(page).getByRole('button', { name, exact: true }).click();
  const more = async (page: Page, w: Words, name: string) => {
    await page.getByRole('button', { name: w.more, exact: true }).click();
    await page.locator('#more-navigation button', { hasText: name }).click();
  };
  const settle = async (page: Page) => {
    await page.waitForFunction(() => !document.querySelector('.paging-range')?.textContent?.includes('…'));
    await settled(page);
  };

  it.each([
    ['light', 'pl'],
    ['light', 'en'],
    ['dark', 'pl'],
    ['dark', 'en'],
  ] as Array<['light' | 'dark', 'pl' | 'en']>)('fits at 840 × 640: %s theme, %s', async (theme, language) => {
    const w = WORDS[language];
    const { page, problems } = await harness.open(language === 'pl' ? 'pl-PL' : 'en-GB', {
      local: { 'vantrel.theme': theme, 'vantrel.language': language },
      context: { viewport: SMALLEST },
      runner: shared.runner,
      watch: shared.follow,
    });
    const findings: string[] = [];
    const check = async (screen: string, controls: Locator[]) => {
      await page.screenshot({ path: join(SHOTS, `${theme}-${language}-${screen}.png`), animations: 'disabled' });
      for (const problem of await outside(page, [page.locator('.sync-chip'), page.locator('.language-button'), page.getByRole('button', { name: w.more, exact: true }), ...controls]))
        findings.push(`${screen}: ${problem}`);
    };

    await page.locator('.operating-screen').waitFor();
    await page.locator('.entry-form input:not([disabled])').first().waitFor();
    await check('operating', [page.getByRole('button', { name: new RegExp(`^${w.save}`) })]);

    await page.locator('.sync-chip').click();
    await page.locator('.sync-panel').waitFor();
    await check('sync-menu', [page.locator('.sync-panel'), page.locator('.sync-links button').last()]);
    await page.keyboard.press('Escape');
    await page.locator('.sync-panel').waitFor({ state: 'detached' });

    await nav(page, w.log);
    await page.locator('[data-screen="ContactTable"]').waitFor();
    await settle(page);
    await check('log', [page.getByRole('button', { name: w.last, exact: true }), page.locator('.contact-table tbody .call-button').first()]);

    await more(page, w, w.trash);
    await page.locator('[data-screen="ContactTable"][data-page="trash"] tbody tr').first().waitFor();
    await settle(page);
    await check('trash', [page.getByRole('button', { name: w.restore, exact: true })]);

    await more(page, w, w.resolve);
    await page.locator('[data-screen="ContactTable"][data-page="conflicts"]').waitFor();
    await settle(page);
    await check('conflicts', []);

    await nav(page, w.devices);
    await page.locator('.devices-page, [data-screen="DevicesPage"]').first().waitFor();
    await check('devices', []);

    await nav(page, w.programs);
    await page.locator('.programs-head').waitFor();
    await settled(page);
    await check('programs', []);

    await more(page, w, w.settings);
    await page.locator('.settings-page').waitFor();
    await settled(page);
    await check('settings', []);

    expect(findings).toEqual([]);
    expect(problems).toEqual([]);
  });
});
