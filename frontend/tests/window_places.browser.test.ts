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
// The contrast of the operating screen and the statistics is the readable screens' to measure,
// once for each theme; here only the trash's message is measured, once for each theme.
// Screenshots go into the build folder. VANTREL_PLACES_LOOK names one language and theme
// ("pl-dark"; without it all four run, as the build's test runs them, one browser for all).
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Locator } from 'playwright-core';
import { BrowserHarness, browserReady, contrastFailures, cutTexts, rounded, settled, typeRun } from './browser_support';
import { ok } from './conflict_fixture';
import { CONTACTS, places, SHOTS, SIZES, WORDS } from './places_fixture';

// The entry's fields and then its buttons, read in one look, as the frame has them at that
// moment: each one's place in whole pixels (null when it is not drawn) and whether it is in sight
// whole, inside the window with nothing over its middle.
function entryControls(form: Locator) {
  return form.evaluate((entry) =>
    [...entry.querySelectorAll('.contact-fields input, .contact-fields textarea'), ...entry.querySelectorAll('.entry-bottom button')].map((control) => {
      const box = control.getBoundingClientRect();
      const found = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      return {
        place: control.getClientRects().length ? [box.x, box.y, box.width, box.height].map((v) => Math.round(v)) : null,
        whole: box.width > 0 && box.top >= 0 && box.left >= 0 && box.bottom <= innerHeight && box.right <= innerWidth && !!found && (found === control || control.contains(found)),
      };
    }),
  );
}

const LOOKS = ['pl-light', 'pl-dark', 'en-light', 'en-dark'];
const LOOK = process.env.VANTREL_PLACES_LOOK ?? '';
if (LOOK && !LOOKS.includes(LOOK)) throw new Error(`no look of the window is called ${LOOK}`);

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
      if (LOOK && LOOK !== `${language}-${theme}`) continue;
      for (const [sized, size] of Object.entries(SIZES)) {
        it(`moves nothing and cuts nothing (${language}, ${theme}, ${size.width} × ${size.height})`, async () => {
          const w = WORDS[language];
          const shot = (name: string) => join(SHOTS, `${language}-${theme}-${sized}-${name}.png`);
          const measured = language === 'pl' && sized === 'small';
          const { page, runner, problems } = await harness.open(w.locale, {
            local: { 'vantrel.theme': theme, 'vantrel.language': language },
            context: { viewport: size },
            // The network's start waits while window.__hold is set, so that the top bar says so.
            init: `
              const forward = window.__VANTREL__.invoke;
              window.__hold = true;
              window.__held = [];
              window.__VANTREL__.invoke = (cmd, args) => {
                if (!window.__hold || cmd !== 'desktop_request' || args.request.command !== 'network') return forward(cmd, args);
                return new Promise((go) => window.__held.push(go)).then(() => forward(cmd, args));
              };
            `,
            prepare: async (r) => {
              await ok(r, { command: 'init', name: 'Komputer w pracowni', join_device: false, logbook: 'Zawody i DX-y SP1ABC', listener: false });
              await ok(r, { command: 'save_preset', name: 'Działka', operating: { station_callsign: 'SP1ABC', band: '20m', mode: 'CW', my_gridsquare: 'JO82LK' } });
              const answer = await r.invoke('desktop_request', { request: { fixture: 'append', qsos: CONTACTS } });
              if ('err' in answer) throw new Error(answer.err);
            },
          });

          // The entry as first drawn (the frame is still busy starting the network): every
          // control in sight, and in the same place once it takes keys and seconds later.
          const form = page.locator('.entry-form');
          await form.locator('.entry-bottom button[type=submit]').waitFor();
          const first = await entryControls(form);
          expect(first.filter((c) => !c.whole).map((c) => `control ${first.indexOf(c)}: ${JSON.stringify(c.place)}`)).toEqual([]);
          const controls = async () => (await entryControls(form)).map((c) => c.place);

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
          // The logbook's name, whole in the button's title, is cut with an ellipsis only where
          // the bar has no room left beside it.
          const logbook = await page.locator('.logbook-button').evaluate((button) => {
            const bar = button.closest('.topbar')!;
            const name = button.querySelector('.logbook-name')!;
            const more = bar.querySelector('.more')!.getBoundingClientRect();
            const right = bar.querySelector('.topbar-right')!.getBoundingClientRect();
            return {
              title: button.getAttribute('title'),
              cut: name.scrollWidth > name.clientWidth,
              ending: getComputedStyle(name).textOverflow,
              spare: right.left - more.right - parseFloat(getComputedStyle(bar).columnGap),
            };
          });
          expect(logbook.title).toBe('Zawody i DX-y SP1ABC');
          if (logbook.cut) expect([logbook.ending, Math.abs(Math.round(logbook.spare))]).toEqual(['ellipsis', 0]);
          await form.locator('fieldset:not([disabled]) .contact-fields input').first().waitFor();
          expect(await controls()).toEqual(first.map((c) => c.place));
          await settled(page);
          expect(await controls()).toEqual(first.map((c) => c.place));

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
          // The map drawn (or its note that it cannot be), its places read.
          await page.locator('.maplibregl-canvas, .map-unavailable').first().waitFor();
          await page.locator('[data-screen="LogMap"] [aria-busy="false"]').waitFor();
          // The count, every text it shows while the statistics come: the page itself notes each
          // change from the press on, until they are drawn or their read's error is, and for no
          // longer than a poll would wait.
          const came = '.contact-table .stats-view .group-table, .contact-table > .message.error';
          await page.evaluate((came) => {
            const noted = window as unknown as { __badges: Set<string> };
            noted.__badges = new Set();
            const note = () => noted.__badges.add(document.querySelector('.table-tabs button')?.textContent ?? '');
            note();
            const watch = new MutationObserver(() => {
              note();
              if (document.querySelector(came)) watch.disconnect();
            });
            watch.observe(document.body, { subtree: true, childList: true, characterData: true });
          }, came);
          await page.locator('.table-tabs').getByRole('button', { name: w.stats, exact: true }).click();
          await page.locator(came).first().waitFor({ timeout: 30_000 }).catch(() => {});
          const badges = (await page.evaluate(() => [...(window as unknown as { __badges: Set<string> }).__badges])) as string[];
          expect(await page.locator('.contact-table > .message.error').allTextContents()).toEqual([]);
          expect(await page.locator('.contact-table .stats-view .group-table').count(), 'the statistics within 30 s').toBeGreaterThan(0);
          expect(badges.filter((b) => !/(…|100)$/.test(b))).toEqual([]);

          // The statistics: every band, group and year label whole; the band table its room.
          expect(await cutTexts(page, '.stats-view .group-table th, .stats-view .group-table td, .stats-view .bar-label, .stats-view .year-column > span')).toEqual([]);
          expect((await page.locator('.stats-view .group-table').boundingBox())!.width).toBeGreaterThan(250);
          const years = await page.locator('.stats-view .year-column > span').evaluateAll((all) => all.map((e) => e.getBoundingClientRect()).map((r) => [r.left, r.right]));
          // The 42 years of the fixture and this one, of the contact logged above.
          expect(years).toHaveLength(43);
          expect(years.filter(([left], i) => i > 0 && left < years[i - 1][1] - 0.5)).toEqual([]);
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
          // The message's colours are the theme's: they are measured once for each theme.
          if (measured) expect(await contrastFailures(page, '.page-heading')).toEqual([]);
          await page.screenshot({ path: shot('trashed'), animations: 'disabled' });
          expect((await ok(runner, { command: 'snapshot' })) as { counts: { active: number } }).toMatchObject({ counts: { active: 99 } });
          expect(problems).toEqual([]);
        });
      }
    }
  }
});
