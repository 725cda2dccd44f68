// The operating entry's bar and fields in Debian's chromium against the real request runner:
// the bar's buttons stay where they are whatever their labels say (Clear and its "Click again",
// Save QSO and Saving…, More and Less), in both languages and themes, in the smallest window and
// a wide one; and keys struck before a press on the next field stay in the field they were
// struck in, also when the press reaches the page before them (as in a web view that is behind:
// it queues keys and presses apart). A contact the log refuses waits below the buttons, so that
// none moves, and comes back over a call being typed only when asked twice. Screenshots of the
// bar go into the build folder.
import { mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import type { CDPSession, Locator } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it, onTestFinished } from 'vitest';
import { BrowserHarness, browserReady, contrastFailures, rounded, typeRun } from './browser_support';
import type { RequestProcess } from './request_process';

const SHOTS = resolve(process.env.VANTREL_SCREENS_DIR || join(__dirname, '..', '..', 'build', 'screens'), 'entry-bar');
const SIZES = { small: { width: 840, height: 640 }, wide: { width: 1600, height: 1000 } };

const WORDS = {
  pl: { locale: 'pl-PL', more: 'Więcej pól', less: 'Mniej pól', clear: 'Wyczyść', armed: 'Wyczyścić? Kliknij jeszcze raz', save: 'Zapisz QSO', saving: 'Zapisywanie…' },
  en: { locale: 'en-GB', more: 'More fields', less: 'Fewer fields', clear: 'Clear', armed: 'Clear? Click again', save: 'Save QSO', saving: 'Saving…' },
};

async function ok(runner: RequestProcess, request: Record<string, unknown>): Promise<unknown> {
  const answer = await runner.invoke('desktop_request', { request });
  if ('err' in answer) throw new Error(answer.err);
  return answer.ok;
}

describe.skipIf(!browserReady)('the operating entry', { timeout: 300_000 }, () => {
  const harness = new BrowserHarness();
  beforeAll(async () => {
    mkdirSync(SHOTS, { recursive: true });
    await harness.start();
  });
  afterAll(() => harness.stop());

  // A logbook with a station on 20 m CW, the page on it; the log_entry requests wait while
  // window.__hold is set, as on a loaded machine. With `clock` the test can move the page's
  // clock on (it runs as the real one until then).
  async function entry(language: keyof typeof WORDS, theme: string, size: { width: number; height: number }, clock = false) {
    const session = await harness.open(WORDS[language].locale, {
      local: { 'vantrel.theme': theme },
      context: { viewport: size },
      watch: (page) => (clock ? page.clock.install() : undefined),
      prepare: async (runner) => {
        await ok(runner, { command: 'init', name: 'PC', join_device: false, logbook: 'Test', listener: false });
        await ok(runner, { command: 'save_preset', name: 'Dom', operating: { station_callsign: 'SP1ABC', band: '20m', mode: 'CW' } });
      },
      init: `
        const forward = window.__VANTREL__.invoke;
        window.__held = [];
        window.__VANTREL__.invoke = (cmd, args) => {
          if (!window.__hold || cmd !== 'desktop_request' || args.request.command !== 'log_entry') return forward(cmd, args);
          return new Promise((go) => window.__held.push(go)).then(() => forward(cmd, args));
        };
      `,
    });
    await session.page.locator('.entry-form .contact-fields input:not([disabled])').first().waitFor();
    return session;
  }

  const REFUSED = {
    pl: { locator: 'Lokator', unsaved: 'Niezapisana łączność', restore: 'Przywróć łączność z {0}', ask: 'Zamienić z wpisem w formularzu? Kliknij jeszcze raz' },
    en: { locator: 'Locator', unsaved: 'Unsaved contact', restore: 'Restore the contact with {0}', ask: 'Swap with the entry being typed? Click again' },
  };
  // One page for each language, theme and size, walked by both cases in turn: the bar's places,
  // then the refused contact's line on the same entry, which the first left empty and saved.
  for (const language of ['pl', 'en'] as const) {
    for (const theme of ['light', 'dark']) {
      for (const [sized, size] of Object.entries(SIZES)) {
        describe(`${language}, ${theme}, ${size.width} × ${size.height}`, () => {
          let shared: ReturnType<typeof entry> | undefined;
          const session = () => (shared ??= entry(language, theme, size, true));
          afterAll(() => harness.reset());
          it(`keeps the bar's buttons in their places (${language}, ${theme}, ${size.width} × ${size.height})`, async () => {
            const w = WORDS[language];
            const { page, runner, problems } = await session();
            const bar = page.locator('.entry-form .entry-bottom');
            const more = bar.getByRole('button', { name: w.more, exact: true });
            const save = bar.getByRole('button', { name: w.save });
            // Within the entry form: a focus moved to the call field may scroll the small window.
            const places = async () => {
              const form = (await page.locator('.entry-form').boundingBox())!;
              const within = async (button: Locator) => {
                const box = (await button.boundingBox())!;
                return rounded({ ...box, x: box.x - form.x, y: box.y - form.y });
              };
              return {
                more: await within(bar.locator('button').nth(0)),
                clear: await within(bar.locator('button').nth(1)),
                save: await within(bar.locator('button[type=submit]')),
              };
            };
            await page.locator('.entry-form .contact-fields input').first().click();
            await typeRun(page, 'SP3KEY');
            const before = await places();
            const clear = bar.getByRole('button', { name: w.clear, exact: true });
            await clear.click();
            const armed = bar.getByRole('button', { name: w.armed, exact: true });
            await armed.waitFor();
            expect(await places()).toEqual(before);
            await bar.screenshot({ path: join(SHOTS, `${language}-${theme}-${sized}-armed.png`) });
            // The contrast of the bar as it stands armed.
            expect(await contrastFailures(page, '.entry-form')).toEqual([]);
            // Escape takes the question back; the bar stays as it was.
            await page.keyboard.press('Escape');
            await clear.waitFor();
            expect(await places()).toEqual(before);
            // And so does the question falling back by itself, its 4 s moved on at once on the
            // page's clock.
            await clear.click();
            await armed.waitFor();
            await page.clock.fastForward(4000);
            await clear.waitFor({ timeout: 8000 });
            expect(await places()).toEqual(before);
            await page.screenshot({ path: join(SHOTS, `${language}-${theme}-${sized}.png`) });
            // More and Less.
            await more.click();
            await bar.getByRole('button', { name: w.less, exact: true }).waitFor();
            const opened = await places();
            expect(opened.clear?.[0]).toBe(before.clear?.[0]);
            expect(opened.save?.[0]).toBe(before.save?.[0]);
            await bar.getByRole('button', { name: w.less, exact: true }).click();
            await more.waitFor();
            // Saving…, while the contact is on its way.
            await page.evaluate(() => ((window as unknown as { __hold: boolean }).__hold = true));
            await save.click();
            await bar.getByRole('button', { name: w.saving }).waitFor();
            // Read once the page has drawn what came in meanwhile (on a loaded machine the station's
            // history can arrive now): the buttons then stand where they stood.
            await expect
              .poll(
                async () => {
                  const saving = await places();
                  return [saving.more, saving.clear?.[0], saving.save];
                },
                { timeout: 5000 },
              )
              .toEqual([before.more, before.clear?.[0], before.save]);
            await page.evaluate(() => {
              const held = window as unknown as { __hold: boolean; __held: Array<() => void> };
              held.__hold = false;
              held.__held.splice(0).forEach((go) => go());
            });
            await save.waitFor();
            await expect
              .poll(async () => ((await ok(runner, { command: 'rows', page: 'active', sort: 'time', descending: true, limit: 5 })) as { rows: unknown[] }).rows.length)
              .toBe(1);
            expect(problems).toEqual([]);
          });

          it(`a refused contact's line moves no button and restores over typing only when asked twice (${language}, ${theme}, ${size.width} × ${size.height})`, async () => {
            const w = { ...WORDS[language], ...REFUSED[language] };
            const { page, runner, problems } = await session();
            const form = page.locator('.entry-form');
            const call = form.locator('.contact-fields input').first();
            const save = form.locator('.entry-bottom button[type=submit]');
            const buttons = form.locator('.entry-bottom button');
            const stored = async () =>
              ((await ok(runner, { command: 'rows', page: 'active', sort: 'call', limit: 10 })) as { rows: Array<{ variants: Array<{ change: { qso: { call: string } } }> }> }).rows.map(
                (r) => r.variants[0].change.qso.call,
              );
            const waiting = async () => (await form.locator('.held-contacts li').allInnerTexts()).map((t) => /:\s*(\S+)/.exec(t)?.[1]);
            // What the page's earlier case saved stays in the log beside this case's contacts.
            const earlier = await stored();
            const plus = (...calls: string[]) => [...earlier, ...calls].sort();
            // A locator of three characters: the log refuses the contact.
            await call.click();
            await typeRun(page, 'SP3AAA');
            await form.getByLabel(w.locator, { exact: true }).click();
            await typeRun(page, 'jo9');
            // Within the entry form: a focus moved to the call field may scroll the small window.
            const within = async (target: Locator) => {
              const [box, at] = [(await target.boundingBox())!, (await form.boundingBox())!];
              return { ...box, x: box.x - at.x, y: box.y - at.y };
            };
            const placed = async () => Promise.all((await buttons.all()).map(async (b) => rounded(await within(b))));
            const before = await placed();
            const saveAt = await within(save);
            await page.keyboard.press('Enter');
            await form.getByText(`${w.unsaved}: SP3AAA`).waitFor();
            expect(await placed()).toEqual(before);
            await form.screenshot({ path: join(SHOTS, `${language}-${theme}-${sized}-refused.png`) });
            expect(await contrastFailures(page, '.entry-form')).toEqual([]);
            // The next call typed and a press where Save QSO stood before the line came: it saves
            // the typed contact, and the refused one keeps waiting.
            await call.click();
            await typeRun(page, 'SP2BBB');
            const formAt = (await form.boundingBox())!;
            await page.mouse.click(formAt.x + saveAt.x + saveAt.width / 2, formAt.y + saveAt.y + saveAt.height / 2);
            await expect.poll(stored).toEqual(plus('SP2BBB'));
            expect(await waiting()).toEqual(['SP3AAA']);
            // Its "Saved" note moves no button either.
            await form.locator('.entry-bottom .saved').waitFor();
            expect(await placed()).toEqual(before);
            // A restore over a call being typed asks first; the form keeps its call until asked twice,
            // and then neither contact is lost.
            await typeRun(page, 'SP4CCC');
            await form.getByRole('button', { name: w.restore.replace('{0}', 'SP3AAA'), exact: true }).click();
            const ask = form.getByRole('button', { name: w.ask, exact: true });
            await ask.waitFor();
            expect(await call.inputValue()).toBe('SP4CCC');
            expect(await placed()).toEqual(before);
            await form.screenshot({ path: join(SHOTS, `${language}-${theme}-${sized}-asking.png`) });
            await ask.click();
            expect(await call.inputValue()).toBe('SP3AAA');
            expect(await waiting()).toEqual(['SP4CCC']);
            // Into a form holding nothing of the operator's own, a restore needs no question.
            await form.getByLabel(w.locator, { exact: true }).fill('JO94');
            await page.keyboard.press('Enter');
            await expect.poll(stored).toEqual(plus('SP2BBB', 'SP3AAA'));
            await form.getByRole('button', { name: w.restore.replace('{0}', 'SP4CCC'), exact: true }).click();
            expect(await call.inputValue()).toBe('SP4CCC');
            expect(await form.locator('.held-contacts').count()).toBe(0);
            expect(problems).toEqual([]);
          });
        });
      }
    }
  }

  // The keys of one field, sent through the browser's input with their own moments (seconds):
  // as a web view that is behind hands them on after the press on the next field.
  async function lateKeys(cdp: CDPSession, text: string, moments: number[]) {
    for (const [i, char] of [...text].entries()) {
      const code = char.toUpperCase().charCodeAt(0);
      const common = { key: char, code: /\d/.test(char) ? `Digit${char}` : `Key${char.toUpperCase()}`, windowsVirtualKeyCode: code, timestamp: moments[i] };
      await cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', text: char, unmodifiedText: char, ...common });
      await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', ...common });
    }
  }
  async function pressAt(cdp: CDPSession, field: Locator, moment: number) {
    const box = (await field.boundingBox())!;
    const at = { x: box.x + box.width - 6, y: box.y + box.height / 2, button: 'left' as const, clickCount: 1, timestamp: moment };
    await cdp.send('Input.dispatchMouseEvent', { type: 'mousePressed', ...at });
    await cdp.send('Input.dispatchMouseEvent', { type: 'mouseReleased', ...at });
  }

  it('keeps keys struck before a press on the next field in the field they were struck in', async () => {
    onTestFinished(() => harness.reset());
    const { page, runner, problems } = await entry('pl', 'light', SIZES.wide);
    const form = page.locator('.entry-form');
    const fields: Array<[Locator, string]> = [
      [form.locator('.contact-fields input').first(), 'VK2ABC'],
      [form.getByLabel('Raport wysłany'), '579'],
      [form.getByLabel('Raport odebrany'), '559'],
      [form.getByPlaceholder('Miejscowość'), 'Sydney'],
      [form.getByLabel('Imię', { exact: true }), 'Bob'],
      [form.getByLabel('Notatka'), 'QSB'],
    ];
    const cdp = await page.context().newCDPSession(page);
    await fields[0][0].click();
    for (const [i, [, text]] of fields.entries()) {
      // The reports hold the mode's default: chosen whole, so that the keys replace it.
      if (i > 0) await page.keyboard.press('Control+A');
      await typeRun(page, text.slice(0, -2));
      const next = fields[i + 1]?.[0];
      if (!next) {
        await typeRun(page, text.slice(-2));
        break;
      }
      // The last two keys struck 50 and 25 ms before the press, and handed on after it.
      const press = Date.now() / 1000 + 0.1;
      await pressAt(cdp, next, press);
      await lateKeys(cdp, text.slice(-2), [press - 0.05, press - 0.025]);
      await expect.poll(() => next.evaluate((e) => e === document.activeElement)).toBe(true);
      // Keys struck after the press go to the field pressed.
      await page.waitForTimeout(Math.max(0, press * 1000 - Date.now()) + 20);
    }
    const typed = await Promise.all(fields.map(([field]) => field.inputValue()));
    expect(typed).toEqual(['VK2ABC', '579', '559', 'Sydney', 'Bob', 'QSB']);
    await page.keyboard.press('Enter');
    const stored = async () => {
      const { rows } = (await ok(runner, { command: 'rows', page: 'active', sort: 'time', descending: true, limit: 5 })) as {
        rows: Array<{ variants: Array<{ change: { qso: Record<string, unknown> & { fields?: Record<string, string> } } }> }>;
      };
      const q = rows[0]?.variants[0].change.qso;
      return q ? [q.call, q.rst_sent, q.rst_rcvd, q.fields?.QTH, q.fields?.NAME, q.comment] : null;
    };
    await expect.poll(stored).toEqual(['VK2ABC', '579', '559', 'Sydney', 'Bob', 'QSB']);
    expect(problems).toEqual([]);
  });
});
