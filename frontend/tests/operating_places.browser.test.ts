// The operating screen under the operator's hand, in Debian's chromium against the real request
// runner, in both languages, in the smallest window, a middling one and a wide one: what arrives
// late (a language chosen, a time set by hand, a contact the log refused, a WSJT-X port another
// program holds) moves none of the entry's controls and hides none of them; a banner stays with
// the screen it was raised on; an import cut short is told where the program opens; letters with
// diacritics are drawn whole. Screenshots go into the build folder.
import { createSocket } from 'node:dgram';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import type { Locator, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { BrowserHarness, browserReady, cutTexts, rounded, settled, shownWhole } from './browser_support';
import { ok } from './conflict_fixture';
import { qso } from './log_fixtures';
import type { RequestProcess } from './request_process';

const SHOTS = resolve(process.env.VANTREL_SCREENS_DIR || join(__dirname, '..', '..', 'build', 'screens'), 'operating-places');
const SIZES = [
  { width: 840, height: 640 },
  { width: 1200, height: 800 },
  { width: 1600, height: 1000 },
];
const WORDS = {
  pl: { locale: 'pl-PL', save: 'Zapisz QSO', locator: 'Lokator', done: 'Gotowe', log: 'Dziennik', programs: 'Programy', more: 'Więcej', settings: 'Ustawienia', user: 'Nazwa użytkownika', password: 'Hasło', restore: 'Przywróć łączność z SP3AAA' },
  en: { locale: 'en-GB', save: 'Save QSO', locator: 'Locator', done: 'Done', log: 'Log', programs: 'Programs', more: 'More', settings: 'Settings', user: 'User name', password: 'Password', restore: 'Restore the contact with SP3AAA' },
};
type Language = keyof typeof WORDS;

async function places(targets: Locator[]) {
  return Promise.all(targets.map(async (t) => rounded(await t.boundingBox())));
}

// A logbook with a work profile whose name has Polish capitals with diacritics, and contacts made
// under it, one on 80 m with a frequency of many digits.
async function prepare(r: RequestProcess) {
  await ok(r, { command: 'init', name: 'Komputer w pracowni', join_device: false, logbook: 'Zawody i DX-y SP1ABC', listener: false });
  await ok(r, { command: 'save_preset', name: 'Żuławy Śląsk', operating: { station_callsign: 'SP1ABC', band: '20m', mode: 'CW', my_gridsquare: 'JO82LK' } });
  const contacts = Array.from({ length: 6 }, (_, i) =>
    qso(i, { fields: { APP_VANTREL_ACTIVITY_NAME: 'Żuławy Śląsk Ćwiczenia' }, ...(i === 0 ? { band: '80m', frequency_hz: 3575955 } : {}) }),
  );
  const answer = await r.invoke('desktop_request', { request: { fixture: 'append', qsos: contacts } });
  if ('err' in answer) throw new Error(answer.err);
}

// Texts whose glyphs a box clips above or below: a line box lower than the font's own (a tight
// line height under a hidden overflow) cuts the dot of "Ż" and the accents of "Ś" and "Ć".
async function clippedLetters(page: Page, scope: string): Promise<string[]> {
  return page.locator(scope).evaluate((root) => {
    const out: string[] = [];
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent ?? '';
      if (!/[ĄĆĘŁŃÓŚŹŻ]/.test(text) || !node.parentElement?.getClientRects().length) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      const glyphs = range.getBoundingClientRect();
      if (glyphs.width === 0) continue;
      for (let box: HTMLElement | null = node.parentElement; box && box !== document.body; box = box.parentElement) {
        const style = getComputedStyle(box);
        if (style.overflowY === 'visible' && style.overflowX === 'visible') continue;
        if (style.overflowY === 'visible') continue;
        const edge = box.getBoundingClientRect();
        // Only what is beside the box's edge, not what it scrolls away on purpose.
        if (glyphs.bottom <= edge.top || glyphs.top >= edge.bottom) break;
        if (glyphs.top < edge.top - 0.5 || glyphs.bottom > edge.bottom + 0.5) out.push(`${text.trim()} (${Math.round(glyphs.height)} px in ${Math.round(edge.height)} px)`);
        break;
      }
    }
    return out;
  });
}

describe.skipIf(!browserReady)('the operating screen holds still', { timeout: 300_000 }, () => {
  const harness = new BrowserHarness();
  beforeAll(async () => {
    mkdirSync(SHOTS, { recursive: true });
    await harness.start();
  });
  afterAll(() => harness.stop());

  const open = async (language: Language, size: { width: number; height: number }, extra: { theme?: string; env?: Record<string, string>; prepare?: (r: RequestProcess) => Promise<void> } = {}) => {
    const opened = await harness.open(WORDS[language].locale, {
      local: { 'vantrel.theme': extra.theme ?? 'light', 'vantrel.language': language },
      context: { viewport: size },
      env: extra.env,
      prepare: extra.prepare ?? prepare,
    });
    await opened.page.locator('.entry-form fieldset:not([disabled]) .contact-fields input').first().waitFor();
    return opened;
  };
  const save = (page: Page) => page.locator('.entry-form .entry-bottom button[type=submit]');
  const entryControls = async (page: Page) => [
    ...(await page.locator('.entry-form .contact-fields input').all()),
    ...(await page.locator('.entry-form .entry-bottom button').all()),
  ];

  // A long message in the heading's row (here the note of an import of a deeply placed file) wraps
  // within its own box there: closed, it leaves the entry where it was.
  describe('a long message', () => {
    afterEach(() => harness.reset());
    for (const [language, theme] of [['pl', 'dark'], ['en', 'light']] as const)
      it(`a long message beside the work profiles moves nothing (${language}, 840 × 640)`, async () => {
        const path = `/home/op/${'zawody-i-wyprawy/'.repeat(12)}dziennik-stacji-SP1ABC.adi`;
        const { page, problems } = await open(language, SIZES[0], {
          theme,
          prepare: async (r) => {
            await prepare(r);
            const folder = ((await ok(r, { command: 'snapshot' })) as { data_path?: string }).data_path ?? '';
            const mark = { contacts: 20, id: '6f1c1d1e-0000-4000-8000-00000000cccc', path, run: '6f1c1d1e-0000-4000-8000-00000000dddd' };
            writeFileSync(join(folder, 'import-unfinished.json'), JSON.stringify(mark));
          },
        });
        const note = page.locator('.station-row .import-note');
        await note.getByText(path).waitFor();
        const controls = await entryControls(page);
        const before = await places(controls);
        await page.screenshot({ path: join(SHOTS, `${language}-840-long-message.png`), animations: 'disabled' });
        expect(await shownWhole(note.getByRole('button'))).toBe(true);
        await note.getByRole('button').click();
        await note.waitFor({ state: 'detached' });
        expect(await places(controls)).toEqual(before);
        expect(problems).toEqual([]);
      });
  });

  for (const language of ['pl', 'en'] as const)
    for (const size of SIZES) {
      const name = `${language}-${size.width}`;
      // The WSJT-X note and the entry's changes on one page: the listener is turned off again, its
      // note gone, before the entry's places are taken.
      describe(`one page (${language}, ${size.width} × ${size.height})`, () => {
        let opened: Awaited<ReturnType<typeof open>>;
        beforeAll(async () => {
          opened = await open(language, size);
        });
        afterAll(() => harness.reset());

        it(`a WSJT-X port held by another program is said once and moves nothing (${language}, ${size.width} × ${size.height})`, async () => {
          const holder = createSocket('udp4');
          await new Promise<void>((done) => holder.bind(0, '127.0.0.1', done));
          const port = holder.address().port;
          try {
            const { page, runner, problems } = opened;
            const controls = await entryControls(page);
            const before = await places(controls);
            // The listener turned on where the port is taken: the screen hears of it late.
            await runner.invoke('desktop_request', { request: { command: 'wsjtx', preferences: { enabled: true, port } } });
            const said = language === 'pl' ? `WSJT-X: nie można nasłuchiwać na porcie UDP ${port}` : `WSJT-X: cannot listen on UDP port ${port}`;
            await page.getByText(said).first().waitFor();
            await settled(page);
            await page.screenshot({ path: join(SHOTS, `${name}-wsjtx.png`), animations: 'disabled' });
            expect(await page.getByText(said).count()).toBe(1);
            expect(await places(controls)).toEqual(before);
            expect(await shownWhole(save(page))).toBe(true);
            expect(await cutTexts(page, '.operating-screen .wsjtx-note, .operating-screen .page-message button')).toEqual([]);
            expect(problems).toEqual([]);
            // Put back for the next case: off, and its note gone from the page.
            await runner.invoke('desktop_request', { request: { command: 'wsjtx', preferences: { enabled: false, port } } });
            await page.locator('.operating-screen .wsjtx-note').waitFor({ state: 'detached' });
            await settled(page);
            expect(await places(controls)).toEqual(before);
          } finally {
            holder.close();
          }
        });

        it(`a language chosen, a time set by hand and a refused contact move nothing (${language}, ${size.width} × ${size.height})`, async () => {
          const w = WORDS[language];
          const { page, problems } = opened;
          const form = page.locator('.entry-form');

          // A time set by hand: the bar and the entry stay where they were, while the clock's
          // editor is open and after.
          const bar = [page.locator('.band-frequency > select'), page.locator('.band-frequency > input'), page.locator('.radio-bar > label select').first(), page.locator('.radio-bar > label input').first()];
          const steady = async () => [...(await places(bar)), ...(await places(await entryControls(page)))];
          const before = await steady();
          await page.locator('.clock-face').click();
          const editor = page.locator('.clock-editor');
          await editor.locator('input').first().fill('2026-03-01');
          await editor.locator('input').nth(1).fill('12:34:56');
          expect(await steady()).toEqual(before);
          expect(await shownWhole(editor.getByRole('button', { name: w.done, exact: true }))).toBe(true);
          await page.screenshot({ path: join(SHOTS, `${name}-clock-editor.png`), animations: 'disabled' });
          await editor.getByRole('button', { name: w.done, exact: true }).click();
          await page.locator('.clock-face.held').waitFor();
          expect(await steady()).toEqual(before);

          // A contact the log refuses: its line with its Restore in sight, the buttons in place.
          // What is typed is not the point here: filled, then Enter in the field.
          await form.locator('.contact-fields input').first().fill('SP3AAA');
          await form.getByLabel(w.locator, { exact: true }).fill('jo9');
          await page.keyboard.press('Enter');
          const held = page.locator('.held-contacts li');
          await held.first().waitFor();
          await page.screenshot({ path: join(SHOTS, `${name}-refused.png`), animations: 'disabled' });
          expect(await shownWhole(held.first())).toBe(true);
          expect(await shownWhole(page.getByRole('button', { name: w.restore }))).toBe(true);
          expect(await places([save(page)])).toEqual([before[bar.length + (await page.locator('.entry-form .contact-fields input').count()) + 2]]);
          await page.getByRole('button', { name: w.restore }).click();
          await held.first().waitFor({ state: 'detached' });
          await page.keyboard.press('Escape');
          await page.keyboard.press('Escape');

          // Another language: Save QSO where it was, under the pointer that went for it.
          const saveBefore = await places([save(page)]);
          const other = language === 'pl' ? 'en' : 'pl';
          await page.locator('.language-button').click();
          await page.locator(`.language-options button[lang=${other}]`).click();
          await save(page).filter({ hasText: WORDS[other].save }).waitFor();
          await page.locator('.busy-note').filter({ hasText: /^$/ }).waitFor({ state: 'attached' });
          expect(await places([save(page)])).toEqual(saveBefore);
          await page.screenshot({ path: join(SHOTS, `${name}-language.png`), animations: 'disabled' });
          expect(problems).toEqual([]);
        });

      });

      describe(`its own page (${language}, ${size.width} × ${size.height})`, () => {
        afterEach(() => harness.reset());
        it(`banners stay with their screen, an import cut short is told at start, letters are whole (${language}, ${size.width} × ${size.height})`, async () => {
          const w = WORDS[language];
          let folder = '';
          const { page, problems } = await open(language, size, {
            theme: size.width === 1200 ? 'dark' : 'light',
            env: { VANTREL_QRZ_XML_ENDPOINT: 'https://127.0.0.1:9/xml' },
            prepare: async (r) => {
              await prepare(r);
              folder = ((await ok(r, { command: 'snapshot' })) as { data_path?: string }).data_path ?? '';
              // The mark an import leaves when the program is closed before its commit.
              const mark = { contacts: 20, id: '6f1c1d1e-0000-4000-8000-00000000aaaa', path: '/home/op/log.adi', run: '6f1c1d1e-0000-4000-8000-00000000bbbb' };
              writeFileSync(join(folder, 'import-unfinished.json'), JSON.stringify(mark));
            },
          });
          expect(folder).not.toBe('');
          const note = language === 'pl' ? 'Import pliku /home/op/log.adi przerwało zamknięcie programu' : 'The import of /home/op/log.adi was cut short';
          await page.locator('.operating-screen').getByText(note).waitFor();
          expect(await clippedLetters(page, '.operating-screen')).toEqual([]);
          // The recent contacts' columns within their box and their heads whole, also with the
          // words a little wider, as another engine or face draws them: the list scrolls sideways
          // with no scrollbar drawn, so a column past its edge is simply cut off.
          await page.locator('.recent-contacts tbody tr').first().waitFor();
          const recentFits = () =>
            page.locator('.work-grid > .recent-contacts').evaluate((box) => box.scrollWidth <= box.clientWidth);
          expect(await cutTexts(page, '.recent-contacts th')).toEqual([]);
          expect(await recentFits()).toBe(true);
          const wider = await page.addStyleTag({ content: '.recent-contacts table { letter-spacing: 0.2px; }' });
          expect(await recentFits()).toBe(true);
          expect(await cutTexts(page, '.recent-contacts th')).toEqual([]);
          await wider.evaluate((style) => (style as HTMLStyleElement).remove());
          await page.screenshot({ path: join(SHOTS, `${name}-start.png`), animations: 'disabled' });

          // The log: the profile's name under each call whole; the side editor's frequency whole.
          const nav = page.getByRole('navigation').first();
          await nav.getByRole('button', { name: w.log, exact: true }).click();
          await page.locator('.contact-table tbody .call-button').first().waitFor();
          expect(await clippedLetters(page, '.contact-table tbody')).toEqual([]);
          await page.locator('.contact-table tbody .call-button', { hasText: 'DL0XY' }).click();
          const frequency = page.locator('.log-layout > .correction-panel input[inputmode=decimal]');
          await expect.poll(() => frequency.inputValue()).toMatch(/^3\.57595/);
          await page.screenshot({ path: join(SHOTS, `${name}-log.png`), animations: 'disabled' });
          // The note of the cut import above the table, whole beside the side editor.
          const logNote = page.locator('.log-layout .import-note');
          const [noteBox, editorBox] = await places([logNote, page.locator('.log-layout > .correction-panel')]);
          expect(noteBox![0] + noteBox![2]).toBeLessThanOrEqual(editorBox![0]);
          expect(await shownWhole(logNote.getByRole('button'))).toBe(true);
          expect(await cutTexts(page, '.log-layout > .correction-panel input')).toEqual([]);
          // Its band beside it keeps the room of a band's name.
          const narrow = await page
            .locator('.log-layout > .correction-panel select')
            .evaluateAll((all) => all.filter((e) => e.getClientRects().length && e.getBoundingClientRect().width < 48).map((e) => e.outerHTML.slice(0, 60)));
          expect(narrow).toEqual([]);
          expect(await clippedLetters(page, '.log-layout')).toEqual([]);

          // A lookup account's failure is said once, in its panel.
          await page.getByRole('button', { name: w.more, exact: true }).click();
          await page.locator('#more-navigation button', { hasText: w.settings }).click();
          const lookup = page.locator('.lookup-panel');
          await lookup.getByLabel(w.user).fill('SP1ABC');
          await lookup.getByLabel(w.password).fill('secret');
          await lookup.locator('form button[type=submit]').click();
          await lookup.locator('.settings-status.warning').waitFor();
          expect(await page.locator('.page-message.error').count()).toBe(0);
          await page.screenshot({ path: join(SHOTS, `${name}-lookup.png`), animations: 'disabled' });

          // An error raised on Settings stays there: a relay address the network refuses.
          await page.locator('#settings-network details.network-advanced > summary').click();
          await page.locator('#settings-network .relay-form input').fill('relay.example.org');
          await page.locator('#settings-network .relay-form button[type=submit]').click();
          await page.locator('.page-message.error').waitFor();
          await nav.getByRole('button', { name: w.programs, exact: true }).click();
          await page.locator('.programs-head').waitFor();
          expect(await page.locator('.page-message.error, .message.error').count()).toBe(0);
          await nav.getByRole('button', { name: w.log, exact: true }).click();
          await page.locator('.contact-table tbody .call-button').first().waitFor();
          expect(await page.locator('.page-message.error, .message.error').count()).toBe(0);
          expect(problems).toEqual([]);
        });
      });
    }
});
