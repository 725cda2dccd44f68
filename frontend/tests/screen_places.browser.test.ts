// Every screen and dialog besides the entry, in Debian's chromium against the real request runner,
// one page a language and size (its theme changing with the size, so both themes are seen in both
// languages), the screens visited in turn: on each, no text of a label, button, heading or mark is
// cut, no control lies past the edge of a box that does not scroll to it or below the view with
// nothing to scroll it into sight; and what arrives late (a program's notice, the add dialog's
// error, a confirmation tab, the years of a long log) moves no control the operator aims at.
// Screenshots go into the build folder's window-places/every.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { BrowserHarness, browserReady, rounded } from './browser_support';
import { ok } from './conflict_fixture';
import { qso } from './log_fixtures';
import { CONTACTS, places, SHOTS, SIZES, WORDS } from './places_fixture';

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
      const check = async (screen: string, scope = '.workspace') => {
        await page.screenshot({ path: join(EVERY_SHOTS, `${language}-${theme}-${sized}-${screen}.png`), animations: 'disabled' });
        const faults = (await screenFaults(page, scope)).map((f) => `${screen}: ${f}`);
        found.push(...faults);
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

      expect(found).toEqual([]);
      expect((await ok(runner, { command: 'snapshot' })) as { counts: { trash: number } }).toMatchObject({ counts: { trash: 1 } });
      expect(problems).toEqual([]);
    });
  }
});
