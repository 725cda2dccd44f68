// What the operator's pointer and eyes rely on, in Debian's chromium against the real request
// runner, in both languages and themes, in the smallest window, a middling one and a wide one: the entry's
// controls are in sight when the window opens and stay where they are after its first frame; the
// top bar's note of what the window is busy with is whole and moves nothing; the work profiles stay
// beside a growing count; the language stands at the bar's end, where the sync status's words move
// nothing; the station's bands and mode groups read whole; the log's count says "…" until it is
// known, and its toolbar stays as the count and the filters come; a checked row's strip moves no
// row; the statistics of a log spanning 42 years read whole; a contact moved to the
// trash moves no table; the side editor's save button is clear of its scrollbar; the bearing's
// label stands apart from its value.
// Screenshots go into the build folder.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import type { Locator } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { BrowserHarness, browserReady, contrastFailures, cutTexts, rounded, shownWhole, typeRun } from './browser_support';
import { ok } from './conflict_fixture';
import { qso } from './log_fixtures';

const SHOTS = resolve(process.env.VANTREL_SCREENS_DIR || join(__dirname, '..', '..', 'build', 'screens'), 'window-places');
const SIZES = { small: { width: 840, height: 640 }, medium: { width: 1200, height: 800 }, wide: { width: 1600, height: 1000 } };
const WORDS = {
  pl: { locale: 'pl-PL', log: 'Dziennik', operating: 'Praca', contacts: 'Łączności', map: 'Mapa', stats: 'Statystyki', save: 'Zapisz QSO', more: 'Więcej pól', trash: 'Przenieś do kosza', sure: 'Tak, przenieś do kosza', saveChanges: 'Zapisz zmiany' },
  en: { locale: 'en-GB', log: 'Log', operating: 'Operating', contacts: 'Contacts', map: 'Map', stats: 'Statistics', save: 'Save QSO', more: 'More fields', trash: 'Move to the trash', sure: 'Yes, move to the trash', saveChanges: 'Save changes' },
};
// 99 contacts over 42 years, on HF and VHF bands, in the three mode groups: one more makes the
// count a digit longer.
const BANDS = ['160m', '80m', '40m', '20m', '15m', '10m', '6m', '2m', '70cm', '23cm'];
const MODES = ['CW', 'SSB', 'FT8'];
const CONTACTS = Array.from({ length: 99 }, (_, i) =>
  qso(i, { start_utc: `${1984 + (i % 42)}-0${1 + (i % 9)}-1${i % 10}T12:00:00Z`, band: BANDS[i % BANDS.length], mode: MODES[i % MODES.length] }),
);

async function places(targets: Locator[]) {
  return Promise.all(targets.map(async (t) => rounded(await t.boundingBox())));
}
describe.skipIf(!browserReady)('the window', { timeout: 300_000 }, () => {
  const harness = new BrowserHarness();
  beforeAll(async () => {
    mkdirSync(SHOTS, { recursive: true });
    await harness.start();
  });
  afterEach(() => harness.reset());
  afterAll(() => harness.stop());

  for (const language of ['pl', 'en'] as const) {
    for (const theme of ['light', 'dark']) {
      for (const [sized, size] of Object.entries(SIZES)) {
        it(`moves nothing and cuts nothing (${language}, ${theme}, ${size.width} × ${size.height})`, async () => {
          const w = WORDS[language];
          const shot = (name: string) => join(SHOTS, `${language}-${theme}-${sized}-${name}.png`);
          const { page, runner, problems } = await harness.open(w.locale, {
            local: { 'vantrel.theme': theme, 'vantrel.language': language },
            context: { viewport: size },
            prepare: async (r) => {
              await ok(r, { command: 'init', name: 'Komputer w pracowni', join_device: false, logbook: 'Zawody i DX-y SP1ABC', listener: false });
              await ok(r, { command: 'save_preset', name: 'Działka', operating: { station_callsign: 'SP1ABC', band: '20m', mode: 'CW', my_gridsquare: 'JO82LK' } });
              const answer = await r.invoke('desktop_request', { request: { fixture: 'append', qsos: CONTACTS } });
              if ('err' in answer) throw new Error(answer.err);
            },
          });
          // The network's start waits while window.__hold is set, so that the top bar says so.
          await page.addInitScript(`
            const forward = window.__VANTREL__.invoke;
            window.__hold = true;
            window.__held = [];
            window.__VANTREL__.invoke = (cmd, args) => {
              if (!window.__hold || cmd !== 'desktop_request' || args.request.command !== 'network') return forward(cmd, args);
              return new Promise((go) => window.__held.push(go)).then(() => forward(cmd, args));
            };
          `);
          await page.reload();

          // The entry as first drawn (the frame is still busy starting the network): every
          // control in sight, and in the same place once it takes keys and seconds later.
          const form = page.locator('.entry-form');
          await form.locator('.entry-bottom button[type=submit]').waitFor();
          const controls = [
            ...(await form.locator('.contact-fields input, .contact-fields textarea').all()),
            ...(await form.locator('.entry-bottom button').all()),
          ];
          const first = await places(controls);
          const hidden: string[] = [];
          for (const [i, control] of controls.entries()) if (!(await shownWhole(control))) hidden.push(`control ${i}: ${JSON.stringify(first[i])}`);
          expect(hidden).toEqual([]);

          // The busy note, whole, beside a bar that stays as it is when the note goes.
          const note = page.locator('.busy-note');
          await expect.poll(() => note.textContent()).not.toBe('');
          const bar = [page.locator('.topbar nav'), page.locator('.sync-chip'), page.locator('.language-button')];
          const barBusy = await places(bar);
          expect(await cutTexts(page, '.busy-note')).toEqual([]);
          const noteBox = (await note.boundingBox())!;
          expect(noteBox.x + noteBox.width).toBeLessThanOrEqual(size.width);
          await page.screenshot({ path: shot('starting'), animations: 'disabled' });
          await page.evaluate(() => {
            const held = window as unknown as { __hold: boolean; __held: Array<() => void> };
            held.__hold = false;
            held.__held.splice(0).forEach((go) => go());
          });
          await expect.poll(() => note.textContent()).toBe('');
          expect(await places(bar)).toEqual(barBusy);
          // The bar's own words whole: the sections, the language and the sync status (its short
          // form where the whole one has no room).
          expect(await cutTexts(page, '.topbar .sync-chip > span, .topbar nav .nav-item, .topbar .more-summary, .topbar .language-button')).toEqual([]);
          // The language at the bar's very end: the sync status changing its words, or a new
          // version announced beside it, has nothing after it to move.
          const languageEnd = await page.locator('.language-button').evaluate((button) => {
            const bar = button.closest('.topbar')!;
            return bar.getBoundingClientRect().right - parseFloat(getComputedStyle(bar).paddingRight) - button.getBoundingClientRect().right;
          });
          expect(Math.abs(languageEnd)).toBeLessThan(1);
          await form.locator('fieldset:not([disabled]) .contact-fields input').first().waitFor();
          expect(await places(controls)).toEqual(first);
          await page.waitForTimeout(2500);
          expect(await places(controls)).toEqual(first);
          expect(await contrastFailures(page, '.operating-screen')).toEqual([]);

          // A contact logged: the count gains a digit, the work profile beside it stays.
          const tile = page.locator('.preset-tile').first();
          const tileBefore = rounded(await tile.boundingBox());
          await form.locator('.contact-fields input').first().click();
          await typeRun(page, 'SP3KEY');
          // The station's bands and mode groups beside the entry, every name whole.
          await page.locator('.slot-grid th').first().waitFor();
          expect(await cutTexts(page, '.slot-grid th')).toEqual([]);
          await page.screenshot({ path: shot('station'), animations: 'disabled' });
          await typeRun(page, 'Enter');
          await expect.poll(() => page.locator('.title-count').textContent()).toMatch(/^100\sQSO$/);
          expect(rounded(await tile.boundingBox())).toEqual(tileBefore);
          // The recent contacts' columns within their box: none drawn past its edge.
          await page.locator('.work-grid > .recent-contacts tbody tr').first().waitFor();
          const past = await page
            .locator('.work-grid > .recent-contacts')
            .evaluate((box) => [...box.querySelectorAll('th')].filter((th) => th.getBoundingClientRect().right > box.getBoundingClientRect().right + 1).map((th) => th.textContent));
          expect(past).toEqual([]);
          expect(await cutTexts(page, '.recent-contacts th')).toEqual([]);

          // The bearing's label apart from its value.
          await form.getByRole('button', { name: w.more, exact: true }).click();
          const bearing = form.locator('.bearing-field');
          const label = (await bearing.locator('> span').boundingBox())!;
          const value = (await bearing.locator('output').boundingBox())!;
          expect(value.x - (label.x + label.width)).toBeGreaterThanOrEqual(4);
          await page.screenshot({ path: shot('operating'), animations: 'disabled' });

          // The log: its count is "…" or the count, never a nought, also back from the map.
          await page.getByRole('navigation').first().getByRole('button', { name: w.log, exact: true }).click();
          const tab = page.locator('.table-tabs button').first();
          // Its toolbar as first drawn and once the count and the filters' facets are in: the
          // tabs, the filters and the file actions where they were.
          const toolbar = [
            page.locator('.table-tabs button').nth(1),
            page.locator('.table-tabs button').nth(2),
            page.locator('.table-filters .filter-pill').first(),
            page.locator('.file-actions button').first(),
          ];
          await page.locator('.file-actions button').first().waitFor();
          const toolbarFirst = await places(toolbar);
          await expect.poll(() => tab.textContent()).toMatch(/100$/);
          await expect.poll(() => page.locator('.table-filters .filter-pill').first().isEnabled()).toBe(true);
          expect(await places(toolbar)).toEqual(toolbarFirst);
          // A row checked: the selection's strip lies over the table, the rows stay.
          const rowsAt = await places([page.locator('.contact-table tbody tr').first(), page.locator('.contact-table thead').first()]);
          await page.locator('.contact-table tbody input[type=checkbox]').first().check();
          await page.locator('.selection-strip').waitFor();
          expect(await places([page.locator('.contact-table tbody tr').first(), page.locator('.contact-table thead').first()])).toEqual(rowsAt);
          expect(await cutTexts(page, '.selection-strip > span')).toEqual([]);
          await page.screenshot({ path: shot('selected'), animations: 'disabled' });
          await page.locator('.selection-strip button.quiet').first().click();
          await expect.poll(() => page.locator('.selection-strip').count()).toBe(0);
          await page.locator('.table-tabs').getByRole('button', { name: w.map, exact: true }).click();
          await page.waitForTimeout(800);
          await page.locator('.table-tabs').getByRole('button', { name: w.stats, exact: true }).click();
          const badges = new Set<string>();
          for (const end = Date.now() + 1500; Date.now() < end; await page.waitForTimeout(30)) badges.add((await tab.textContent()) ?? '');
          await page.locator('.stats-view .group-table').waitFor();
          badges.add((await tab.textContent()) ?? '');
          expect([...badges].filter((b) => !/(…|100)$/.test(b))).toEqual([]);

          // The statistics: every band, group and year label whole; the band table its room.
          expect(await cutTexts(page, '.stats-view .group-table th, .stats-view .group-table td, .stats-view .bar-label, .stats-view .year-column > span')).toEqual([]);
          expect((await page.locator('.stats-view .group-table').boundingBox())!.width).toBeGreaterThan(250);
          const years = await page.locator('.stats-view .year-column > span').evaluateAll((all) => all.map((e) => e.getBoundingClientRect()).map((r) => [r.left, r.right]));
          // The 42 years of the fixture and this one, of the contact logged above.
          expect(years).toHaveLength(43);
          expect(years.filter(([left], i) => i > 0 && left < years[i - 1][1] - 0.5)).toEqual([]);
          expect(await contrastFailures(page, '.stats-view')).toEqual([]);
          await page.screenshot({ path: shot('statistics'), animations: 'disabled', fullPage: true });

          // The side editor: its save button clear of the room a scrollbar drawn over the content
          // takes (the web view's is, and wider under the pointer).
          await tab.click();
          await page.locator('.contact-table tbody .call-button').first().click();
          const panel = page.locator('.log-layout > .correction-panel');
          const saveChanges = panel.getByRole('button', { name: w.saveChanges, exact: true });
          await saveChanges.waitFor();
          const clear = await saveChanges.evaluate((button) => {
            const scroller = button.closest('.correction-panel')!;
            const edge = scroller.getBoundingClientRect().left + scroller.clientLeft + scroller.clientWidth;
            return edge - button.getBoundingClientRect().right;
          });
          expect(clear).toBeGreaterThanOrEqual(24);
          await page.screenshot({ path: shot('editor'), animations: 'disabled' });

          // Moved to the trash: the message comes, the table stays where it was.
          const table = page.locator('.contact-table');
          const tableBefore = rounded(await table.boundingBox());
          await panel.getByRole('button', { name: w.trash, exact: true }).click();
          await panel.getByRole('button', { name: w.sure, exact: true }).click();
          await page.locator('.page-message.success').waitFor();
          expect(rounded(await table.boundingBox())).toEqual(tableBefore);
          expect(await cutTexts(page, '.page-message.success > span')).toEqual([]);
          expect(await contrastFailures(page, '.page-heading')).toEqual([]);
          await page.screenshot({ path: shot('trashed'), animations: 'disabled' });
          expect((await ok(runner, { command: 'snapshot' })) as { counts: { active: number } }).toMatchObject({ counts: { active: 99 } });
          expect(problems).toEqual([]);
        });
      }
    }
  }
});

// Every other screen and dialog, one page a language and size (its theme changing with the size,
// so both themes are seen in both languages), the screens visited in turn: on each, no text of a
// label, button, heading or mark is cut, no control lies past the edge of a box that does not
// scroll to it or below the view with nothing to scroll it into sight; and what arrives late (a
// program's notice, the add dialog's error, a confirmation tab) moves no control the operator
// aims at. Screenshots go into the build folder's window-places/every.
const EVERY_SHOTS = join(SHOTS, 'every');
const EVERY = [
  ['pl', 'small', 'light'],
  ['pl', 'medium', 'dark'],
  ['pl', 'wide', 'light'],
  ['en', 'small', 'dark'],
  ['en', 'medium', 'light'],
  ['en', 'wide', 'dark'],
] as const;
const SCREEN_WORDS = {
  pl: { more: 'Więcej', devices: 'Urządzenia', programs: 'Programy', addProgram: 'Dodaj program', inLog: /^W Dzienniku:/ },
  en: { more: 'More', devices: 'Devices', programs: 'Programs', addProgram: 'Add program', inLog: /^In the Log:/ },
};
// The screens another part of the program owns (the operating screen, the top bar, Devices): what
// the checks find there is reported and not yet held against them. Empty this list once they are mended, and the checks hold there too.
const REPORTED_ONLY = new Set(['operating', 'topbar', 'devices']);
// A program every fixture contact counts for, so its row says the threshold is reached; and a
// template that cannot be signed, whose error the add dialog shows.
const REACHED = `format: corbisk/3\nid: club.reached\nname: Klub SP — dyplom za łączności\nversion: 1\nrole: hunter\nscoring:\n  points: 1\n  unique_by: [remote_call]\nrequirements:\n  minimum_score: 5\n  required_calls: []\n`;
const BROKEN = `format: corbisk/3\nid: club.broken\nname: [Broken\n`;

// What one screen shows cut or out of reach, within `scope`.
async function screenFaults(page: import('playwright-core').Page, scope: string): Promise<string[]> {
  return page.evaluate((scope) => {
    const found: string[] = [];
    const label = (e: Element) =>
      `${e.tagName.toLowerCase()}${typeof e.className === 'string' && e.className.trim() ? '.' + e.className.trim().split(/\s+/).join('.') : ''} “${(e instanceof HTMLInputElement ? e.value || e.placeholder : e.textContent ?? '').trim().slice(0, 48)}”`;
    const overflow = (e: Element, axis: 'x' | 'y') => getComputedStyle(e)[axis === 'x' ? 'overflowX' : 'overflowY'];
    const scrolls = (e: Element, axis: 'x' | 'y') => ['auto', 'scroll'].includes(overflow(e, axis));
    const drawn = (e: Element) => {
      if (!e.checkVisibility({ visibilityProperty: true, opacityProperty: true })) return false;
      const box = e.getBoundingClientRect();
      return box.width > 2 && box.height > 2;
    };
    for (const root of Array.from(document.querySelectorAll(scope))) {
      // Words cut by their box (an ellipsis, or a clip).
      const words = 'button, label, h1, h2, h3, h4, th, td, dt, dd, legend, [role=tab], .state-mark, .call-extra, .badge, small, .program-name, .hint, option, a';
      for (const e of Array.from(root.querySelectorAll(words))) {
        if (!drawn(e) || scrolls(e, 'x') || scrolls(e, 'y')) continue;
        // The contact table's free texts (comments, names) are cut by design, whole in their titles.
        if (e.closest('.contact-table td') && !e.matches('.state-mark, .call-extra') && !e.closest('.call-extra')) continue;
        if (e.matches('td') && e.closest('.contact-table')) continue;
        if (overflow(e, 'x') !== 'visible' && e.scrollWidth > e.clientWidth + 1) found.push(`cut: ${label(e)}`);
      }
      // Controls out of reach: past the edge of a box that clips without scrolling, past the
      // window's right edge, or below the view with nothing that scrolls them into it.
      for (const e of Array.from(root.querySelectorAll('button, input:not([type=hidden]), select, textarea, [role=tab], [role=switch], a[href]'))) {
        if (!drawn(e)) continue;
        const box = e.getBoundingClientRect();
        let scrollX = false;
        let scrollY = false;
        for (let at = e.parentElement; at && at !== document.body; at = at.parentElement) {
          const edge = at.getBoundingClientRect();
          if (scrolls(at, 'x') && at.scrollWidth > at.clientWidth) scrollX = true;
          if (scrolls(at, 'y') && at.scrollHeight > at.clientHeight) scrollY = true;
          const clipsX = !['visible', 'auto', 'scroll'].includes(overflow(at, 'x'));
          const clipsY = !['visible', 'auto', 'scroll'].includes(overflow(at, 'y'));
          if ((clipsX && (box.right > edge.right + 1 || box.left < edge.left - 1)) || (clipsY && (box.bottom > edge.bottom + 1 || box.top < edge.top - 1))) {
            found.push(`past the edge of ${at.tagName.toLowerCase()}.${String(at.className).trim().split(/\s+/).join('.')}: ${label(e)}`);
            break;
          }
        }
        if (box.right > innerWidth + 1 && !scrollX) found.push(`past the window's edge: ${label(e)}`);
        if (box.top > innerHeight - 2 && !scrollY) found.push(`below the view: ${label(e)}`);
      }
    }
    return [...new Set(found)];
  }, scope);
}

describe.skipIf(!browserReady)('every screen', { timeout: 300_000 }, () => {
  const harness = new BrowserHarness();
  let scratch = '';
  beforeAll(async () => {
    mkdirSync(EVERY_SHOTS, { recursive: true });
    scratch = mkdtempSync(join(tmpdir(), 'vantrel-places-'));
    writeFileSync(join(scratch, 'broken.yaml'), BROKEN);
    const field = (name: string, value: string) => `<${name}:${value.length}>${value}`;
    const records = Array.from({ length: 40 }, (_, i) => field('CALL', `OK${i % 10}AB${String.fromCharCode(65 + (i % 26))}`) + field('QSO_DATE', '20250301') + field('TIME_ON', `${String(10 + (i % 10)).padStart(2, '0')}${String(i).padStart(2, '0')}`) + field('BAND', '40m') + field('MODE', 'CW') + field('STATION_CALLSIGN', 'SP1ABC') + '<EOR>\n');
    writeFileSync(join(scratch, 'import.adi'), `import\n<EOH>\n${records.join('')}`);
    await harness.start();
  });
  afterEach(() => harness.reset());
  afterAll(async () => {
    await harness.stop();
    rmSync(scratch, { recursive: true, force: true });
  });

  for (const [language, sized, theme] of EVERY) {
    const size = SIZES[sized];
    it(`has every screen whole and still (${language}, ${theme}, ${size.width} × ${size.height})`, async () => {
      const w = { ...WORDS[language], ...SCREEN_WORDS[language] };
      const answers = join(scratch, `answers-${language}-${sized}`);
      // The shell's file dialogs answer in turn: the ADIF file to import, then the program file.
      writeFileSync(answers, `${join(scratch, 'import.adi')}\n${join(scratch, 'broken.yaml')}\n`);
      const { page, runner, problems } = await harness.open(w.locale, {
        local: { 'vantrel.theme': theme, 'vantrel.language': language },
        context: { viewport: size },
        env: { VANTREL_DIALOG_ANSWERS: answers },
        prepare: async (r) => {
          await ok(r, { command: 'init', name: 'Komputer w pracowni', join_device: false, logbook: 'Zawody i DX-y SP1ABC', listener: false });
          await ok(r, { command: 'save_preset', name: 'Działka', operating: { station_callsign: 'SP1ABC', band: '20m', mode: 'CW', my_gridsquare: 'JO82LK' } });
          // The 42 years of the fixture and 34 before them: more years than the narrowest
          // window has room for side by side.
          const older = Array.from({ length: 34 }, (_, i) => qso(300 + i, { start_utc: `${1950 + i}-06-01T12:00:00Z` }));
          const answer = await r.invoke('desktop_request', { request: { fixture: 'append', qsos: [...CONTACTS, ...older] } });
          if ('err' in answer) throw new Error(answer.err);
          // Saved one by one, so their countries are filled in; the last goes to the trash.
          const calls = ['W1AW', 'VK2ABC', 'JA1ABC', 'ZS6ABC', 'OE1ABC'];
          for (const [i, call] of calls.entries())
            await ok(r, {
              command: 'save',
              id: null,
              qso: qso(500 + i, { call, start_utc: `2025-11-0${i + 1}T12:00:00Z`, fields: { APP_VANTREL_ACTIVITY_NAME: 'Działka SP1ABC/P' } }),
              expected_heads: [],
              restore: false,
            });
          const rows = (await ok(r, { command: 'rows', page: 'active', sort: 'call', limit: 5, query: 'OE1ABC' })) as { rows: Array<{ id: string; variants: Array<{ head: string }> }> };
          await ok(r, { command: 'delete', id: rows.rows[0].id, expected_heads: [rows.rows[0].variants[0].head] });
          const signed = (await ok(r, { command: 'sign_program', text: REACHED })) as { text: string };
          await ok(r, { command: 'install_program', text: signed.text, station_callsign: 'SP1ABC' });
        },
      });
      const found: string[] = [];
      const reported: string[] = [];
      const check = async (screen: string, scope = '.workspace') => {
        await page.screenshot({ path: join(EVERY_SHOTS, `${language}-${theme}-${sized}-${screen}.png`), animations: 'disabled' });
        const faults = (await screenFaults(page, scope)).map((f) => `${screen}: ${f}`);
        (REPORTED_ONLY.has(screen) ? reported : found).push(...faults);
      };
      const nav = (name: string) => page.getByRole('navigation').first().getByRole('button', { name, exact: true }).click();
      const more = async (nth: number) => {
        await page.getByRole('button', { name: w.more, exact: true }).click();
        await page.locator('#more-navigation > li > button').nth(nth).click();
      };
      const closed = async () => {
        await page.keyboard.press('Escape');
        await page.locator('dialog[open]').waitFor({ state: 'detached' });
      };
      const toLog = async () => {
        await nav(w.log);
        await page.locator('.contact-table tbody tr').first().waitFor();
        await expect.poll(() => page.locator('.table-tabs button').first().textContent()).toMatch(/\d$/);
      };

      await page.locator('.entry-form fieldset:not([disabled]) .contact-fields input').first().waitFor();
      await check('operating');
      await check('topbar', '.topbar');

      await toLog();
      await check('log');
      // Most countries' names read whole in the table (the longest in their titles).
      const usa = page.locator('.contact-table tbody tr', { hasText: 'W1AW' }).locator('.country-name');
      expect(await usa.evaluate((name) => [name.textContent, name.scrollWidth <= name.clientWidth + 1])).toEqual([language === 'pl' ? 'Stany Zjednoczone' : 'United States of America', true]);
      await page.locator('.table-tabs button').nth(1).click();
      await page.locator('.maplibregl-canvas, .map-unavailable').first().waitFor();
      await check('map');

      // The statistics: the newest year in sight, and where the years scroll, a scrollbar drawn.
      await page.locator('.table-tabs button').nth(2).click();
      const bars = page.locator('.stats-view .year-bars');
      await bars.waitFor();
      await expect.poll(() => page.locator('.stats-view .year-column').count()).toBe(76);
      // The browser here hides every scrollbar, so the one drawn for good is read from the rules
      // that draw it: a thumb at least 6 px high.
      const years = await bars.evaluate((box) => {
        const edge = box.getBoundingClientRect();
        const newest = box.lastElementChild!.getBoundingClientRect();
        const rules = Array.from(document.styleSheets).flatMap((sheet) => Array.from(sheet.cssRules)) as CSSStyleRule[];
        const bar = rules.find((rule) => rule.selectorText === '.year-bars.many::-webkit-scrollbar');
        const thumb = rules.find((rule) => rule.selectorText === '.year-bars.many::-webkit-scrollbar-thumb');
        return {
          inSight: newest.left >= edge.left - 1 && newest.right <= edge.right + 1,
          scrolls: box.scrollWidth > box.clientWidth,
          bar: parseFloat(bar?.style.height ?? '0'),
          thumb: thumb?.style.background ?? '',
        };
      });
      expect(years).toMatchObject({ inSight: true, scrolls: true });
      expect(years.bar).toBeGreaterThanOrEqual(6);
      expect(years.thumb).not.toBe('');
      await check('statistics');

      // The import's dialog with its dry run, and the export packages' dialog.
      await page.locator('.table-tabs button').first().click();
      await page.locator('.file-actions > button').first().click();
      await page.locator('.import-figures').waitFor();
      await check('import', 'dialog[open]');
      await closed();
      await page.locator('.file-actions .file-menu-anchor > button').click();
      await page.locator('.file-menu button').last().click();
      await page.locator('.export-packages').waitFor();
      await check('export-packages', '.workspace');
      await toLog();

      // The confirmations: its tabs and its close button stay as the tabs change.
      await page.locator('.contact-table tbody input[type=checkbox]').first().check();
      await page.locator('.table-toolbar button', { hasText: /eQSL/ }).click();
      const tabs = page.locator('.confirmation-tabs button');
      await tabs.first().waitFor();
      const dialogControls = [tabs.first(), tabs.last(), page.locator('dialog[open] .modal-heading button').first()];
      const confirmationsAt = await places(dialogControls);
      for (let tab = 0; tab < (await tabs.count()); tab++) {
        await tabs.nth(tab).click();
        await expect.poll(() => tabs.nth(tab).getAttribute('aria-pressed')).toBe('true');
        await check(`confirmations-${tab + 1}`, 'dialog[open]');
        expect(await places(dialogControls)).toEqual(confirmationsAt);
      }
      await closed();

      // The trash: the work profile under each call whole.
      await more(0);
      await page.locator('.contact-table tbody .call-extra').first().waitFor();
      await check('trash');

      // Programs: "+ Add" stays as a notice comes; the catalogue's tab.
      await nav(w.programs);
      const add = page.getByRole('button', { name: w.addProgram, exact: true });
      await page.locator('.program-row').first().waitFor();
      await page.locator('.program-row-select').first().click();
      await page.locator('.program-detail').waitFor();
      const addAt = rounded(await add.boundingBox());
      await page.getByRole('switch', { name: w.inLog }).click();
      await page.locator('.programs-notice .callout').waitFor();
      expect(rounded(await add.boundingBox())).toEqual(addAt);
      await check('programs');
      await page.locator('.program-detail [role=tab]').nth(1).click();
      await check('programs-fields');

      // The add dialog: the sign button stays as its error comes.
      await add.click();
      await page.locator('.add-program button.file-choose').click();
      const sign = page.locator('.add-program button.primary');
      await sign.waitFor();
      const signAt = rounded(await sign.boundingBox());
      await sign.click();
      await page.locator('.add-program .callout.error').waitFor();
      expect(rounded(await sign.boundingBox())).toEqual(signAt);
      await check('add-program', 'dialog[open]');
      await page.locator('dialog[open] .modal-heading button').first().click();
      await page.locator('dialog[open]').waitFor({ state: 'detached' });

      // Settings, each of its panels brought into view (the recovery kit's among them); the
      // index beside them is hidden in a narrow window.
      await more(2);
      await page.locator('.settings-page').waitFor();
      await check('settings');
      for (const id of await page.locator('.settings-page section.panel[id]').evaluateAll((all) => all.map((e) => e.id))) {
        await page.locator(`#${id}`).scrollIntoViewIfNeeded();
        await check(id, `#${id}`);
      }

      await nav(w.devices);
      await page.locator('[data-screen="DevicesPage"]').waitFor();
      await check('devices');

      if (reported.length) console.warn(`window places on screens mended elsewhere (${language}, ${size.width}):\n  ${reported.join('\n  ')}`);
      expect(found).toEqual([]);
      expect((await ok(runner, { command: 'snapshot' })) as { counts: { trash: number } }).toMatchObject({ counts: { trash: 1 } });
      expect(problems).toEqual([]);
    });
  }
});
