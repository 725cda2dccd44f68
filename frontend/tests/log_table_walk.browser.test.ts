// The log table over a large log in chromium against the request runner, run when asked
// (VANTREL_TABLE_WALK=1, as the build's test list does). CI walks 5 000 contacts, filled in one
// batch, and checks only what the page shows;
// VANTREL_TABLE_WALK_CONTACTS=100000 makes the by-hand run whose printed timings are read as
// ratios (page load to the first row against page load to the empty state; the last page
// against the first; frame gaps while scrolling a page of 1000; a row checkbox; a sort, a band
// filter and a search over the whole log).
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { BrowserHarness, browserReady } from './browser_support';
import { qso } from './log_fixtures';
import type { RequestProcess } from './request_process';

const CONTACTS = Number(process.env.VANTREL_TABLE_WALK_CONTACTS || 5000);

async function ok(runner: RequestProcess, request: Record<string, unknown>): Promise<Record<string, unknown>> {
  const answer = await runner.invoke('desktop_request', { request });
  if ('err' in answer) throw new Error(answer.err);
  return answer.ok as Record<string, unknown>;
}

// Loads the page, left blank until its logbook was made, straight in the Log section (`reopen`)
// and times it until `ready` shows, in the page's own clock (from the navigation's start, polled
// every frame) so that the test's polling steps do not blur a ratio.
const reopen = { 'vantrel.language.reopen': 'log' };
async function timedLoad(page: Page, address: string, ready: string): Promise<number> {
  await page.goto(address);
  const seen = await page.waitForFunction((selector) => document.querySelector(selector) && performance.now(), ready, {
    polling: 'raf',
    timeout: 120_000,
  });
  return Math.round((await seen.jsonValue()) as number);
}

// Clicks a paging button and times it until the range reads `range`, in the page's clock; also
// counts the `rows` requests sent meanwhile (a change notice's reload shows as a second one).
async function timedClick(page: Page, button: string, range: RegExp): Promise<{ took: number; loads: number }> {
  const { took, loads } = await page.evaluate(
    async ([label, source]) => {
      const wanted = new RegExp(source);
      // A reload that follows the previous one (the change notice's) holds the buttons disabled.
      const target = () => document.querySelector<HTMLButtonElement>(`.paging-controls button[aria-label="${label}"]`);
      while (!target() || target()!.disabled) await new Promise((done) => requestAnimationFrame(done));
      const calls = (window as unknown as { __calls: { cmd: string; args: { request?: { command?: string } }; at: number }[] }).__calls;
      const started = performance.now();
      target()!.click();
      while (!wanted.test(document.querySelector('.paging-range')?.textContent ?? '')) {
        if (performance.now() - started > 120_000) throw new Error(`the range never read ${source}`);
        await new Promise((done) => requestAnimationFrame(done));
      }
      const took = performance.now() - started;
      return { took, loads: calls.filter((c) => c.at >= started && c.args?.request?.command === 'rows').length };
    },
    [button, range.source],
  );
  return { took: Math.round(took), loads };
}

// Times `act` until `selector`'s text reads `text`, in the page's own clock (polled every
// frame). `act` is a click given as a button's selector and the start of its text, done in the
// page so that no driver step is timed, or a driver step (a key, a fill).
async function timedUntil(page: Page, act: [string, string] | (() => Promise<void>), selector: string, text: string): Promise<number> {
  const click = typeof act === 'function' ? null : act;
  const started = (await page.evaluate(([button, label]) => {
    if (button) {
      const target = Array.from(document.querySelectorAll<HTMLButtonElement>(button)).find((b) => b.textContent?.startsWith(label));
      if (!target) throw new Error(`no button ${button} ${label}`);
      const at = performance.now();
      target.click();
      return at;
    }
    return performance.now();
  }, click ?? ['', ''])) as number;
  if (typeof act === 'function') await act();
  const seen = await page.waitForFunction(
    ([where, wanted]) => document.querySelector(where)?.textContent === wanted && performance.now(),
    [selector, text] as const,
    { polling: 'raf', timeout: 120_000 },
  );
  return Math.round(((await seen.jsonValue()) as number) - started);
}

describe.skipIf(!browserReady || !process.env.VANTREL_TABLE_WALK)(`the log table over ${CONTACTS} contacts`, { timeout: 1_800_000 }, () => {
  const harness = new BrowserHarness();
  beforeAll(() => harness.start());
  afterAll(async () => {
    await harness.reset();
    await harness.stop();
  });

  it('loads, pages, scrolls a page of 1000 and ticks a row', async () => {
    const empty = await harness.open('pl-PL', {
      session: reopen,
      blank: true,
      prepare: async (runner) => void (await ok(runner, { command: 'init', name: 'PC', join_device: false, logbook: 'Pusty', listener: false })),
    });
    const emptyLoad = await timedLoad(empty.page, harness.address(), '.empty-state');

    const full = await harness.open('pl-PL', {
      session: reopen,
      blank: true,
      prepare: async (runner) => {
        await ok(runner, { command: 'init', name: 'PC', join_device: false, logbook: 'Duży', listener: false });
        for (let at = 0; at < CONTACTS; at += 5000) {
          const batch = Array.from({ length: Math.min(5000, CONTACTS - at) }, (_, k) => qso(at + k));
          const answer = await runner.invoke('desktop_request', { request: { fixture: 'append', qsos: batch } });
          if ('err' in answer) throw new Error(answer.err);
        }
      },
    });
    const { page } = full;
    const firstRow = await timedLoad(page, harness.address(), 'tbody .call-button');
    const count = new Intl.NumberFormat('pl-PL').format(CONTACTS);
    await page.locator('.paging-range', { hasText: `1–25 z ${count}` }).waitFor();

    const last = await timedClick(page, 'Ostatnia strona', new RegExp(`–${CONTACTS} z ${count}$`));
    const first = await timedClick(page, 'Pierwsza strona', /^1–25 z/);

    await page.getByLabel('Na stronie').selectOption('1000');
    await page.locator('.paging-range', { hasText: `1–1000 z ${count}` }).waitFor({ timeout: 120_000 });
    const drawn = () => page.locator('.contact-table tbody tr').count();
    expect(await drawn()).toBeLessThanOrEqual(100);

    // Wheel down the page of 1000 while a frame loop notes the longest gap between frames.
    await page.evaluate(() => {
      const w = window as unknown as { __gap: number; __gaps: number[]; __watch: boolean; __task: number; __frame: string };
      w.__gap = 0;
      w.__gaps = [];
      w.__task = 0;
      w.__frame = 'none over 50 ms';
      w.__watch = true;
      // Long tasks tell the page's own work apart from a machine too busy to give it frames.
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) w.__task = Math.max(w.__task, entry.duration);
      }).observe({ type: 'longtask' });
      // The longest animation frame, split into script, style and layout, and the rest of the
      // rendering, so a slow frame names its cause.
      let worst = 0;
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries() as unknown as {
          duration: number;
          startTime: number;
          renderStart: number;
          styleAndLayoutStart: number;
          scripts: { invoker: string; duration: number; forcedStyleAndLayoutDuration: number }[];
        }[]) {
          if (entry.duration <= worst) continue;
          worst = entry.duration;
          const end = entry.startTime + entry.duration;
          const render = entry.renderStart || end;
          const layout = entry.styleAndLayoutStart || end;
          const scripts = entry.scripts.map((s) => `${s.invoker} ${s.duration.toFixed(0)}`).join(', ');
          w.__frame =
            `${entry.duration.toFixed(0)} ms: tasks ${(render - entry.startTime).toFixed(0)}, ` +
            `frame callbacks ${(layout - render).toFixed(0)}, style/layout/paint ${(end - layout).toFixed(0)}` +
            (scripts ? ` (scripts: ${scripts})` : '');
        }
      }).observe({ type: 'long-animation-frame' });
      let before = performance.now();
      const tick = (now: number) => {
        w.__gap = Math.max(w.__gap, now - before);
        w.__gaps.push(now - before);
        before = now;
        if (w.__watch) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
    // VANTREL_TABLE_WALK_TRACE=file records chromium's timeline of the walk, to find where a
    // slow frame goes.
    const trace = process.env.VANTREL_TABLE_WALK_TRACE;
    const browser = page.context().browser()!;
    if (trace) await browser.startTracing(page, { path: trace, categories: ['devtools.timeline', 'blink', 'cc', 'v8.execute'] });
    const area = (await page.locator('.table-scroll').boundingBox())!;
    await page.mouse.move(area.x + area.width / 2, area.y + area.height / 2);
    // Newest first: the thousandth row holds the contact made a thousand before the last.
    const lastCall = page.locator('tbody .call-button', { hasText: new RegExp(`^DL${CONTACTS - 1000}XY$`) });
    let most = 0;
    for (let step = 0; step < 400 && (await lastCall.count()) === 0; step++) {
      await page.mouse.wheel(0, 400);
      await page.waitForTimeout(16);
      most = Math.max(most, await drawn());
    }
    const { gap, task, frame, gaps } = await page.evaluate(() => {
      const w = window as unknown as { __gap: number; __gaps: number[]; __watch: boolean; __task: number; __frame: string };
      w.__watch = false;
      return { gap: w.__gap, task: w.__task, frame: w.__frame, gaps: w.__gaps.sort((a, b) => a - b) };
    });
    const share = (fraction: number) => (gaps.length ? gaps[Math.min(gaps.length - 1, Math.floor(gaps.length * fraction))] : 0).toFixed(1);
    if (trace) await browser.stopTracing();
    expect(await lastCall.count()).toBe(1);
    expect(most).toBeLessThanOrEqual(100);

    // A row checkbox: from the click to the strip showing the selection, in the page's clock.
    const tick = await page.evaluate(async () => {
      const box = Array.from(document.querySelectorAll<HTMLInputElement>('tbody input[type="checkbox"]')).at(-1)!;
      const started = performance.now();
      box.click();
      while (!document.querySelector('.selection-strip')) await new Promise((done) => requestAnimationFrame(done));
      return performance.now() - started;
    });
    expect(await page.getByText('Zaznaczone: 1').count()).toBe(1);

    // Sorting, filtering and searching the whole log, each timed until the table shows it.
    const number = (n: number) => new Intl.NumberFormat('pl-PL').format(n);
    const byCall = await timedUntil(page, ['.sort-button', 'Znak'], 'tbody .call-button', 'DL0XY');
    await page.locator('.table-filters button.filter-pill', { hasText: /^Pasmo/ }).click();
    await page.getByRole('dialog', { name: 'Pasmo' }).waitFor();
    const on40m = Array.from({ length: CONTACTS }, (_, i) => i).filter((i) => i % 5 === 1).length;
    const byBand = await timedUntil(page, ['.facet-menu .facet-grid button', '40m '], '.paging-range', `1–${Math.min(1000, on40m)} z ${number(on40m)}`);
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Wyczyść filtr: Pasmo' }).click();
    await page.locator('.paging-range', { hasText: `1–1000 z ${count}` }).waitFor({ timeout: 120_000 });
    const needle = 'dl4242';
    const found = Array.from({ length: CONTACTS }, (_, i) => `dl${i}xy`).filter((call) => call.includes(needle)).length;
    await page.getByLabel('Szukaj w logu').pressSequentially(needle.slice(0, -1), { delay: 60 });
    const search = await timedUntil(page, () => page.getByLabel('Szukaj w logu').press(needle.at(-1)!), '.paging-range', `1–${found} z ${number(found)}`);
    const cleared = await timedUntil(page, () => page.getByLabel('Szukaj w logu').fill(''), '.paging-range', `1–1000 z ${count}`);

    console.log(
      [
        `log table walk over ${CONTACTS} contacts:`,
        `page load to first row ${firstRow} ms, to the empty state of an empty log ${emptyLoad} ms (ratio ${(firstRow / emptyLoad).toFixed(2)}, wanted at most 2)`,
        `last page ${last.took} ms, first page ${first.took} ms (ratio ${(last.took / first.took).toFixed(2)}, wanted at most 2; rows requests ${last.loads} and ${first.loads})`,
        `page of 1000: at most ${most} rows drawn, longest frame gap ${gap.toFixed(1)} ms (wanted at most 100), longest task ${task.toFixed(1)} ms`,
        `frames ${gaps.length}: median gap ${share(0.5)} ms, 95th percentile ${share(0.95)} ms, ${gaps.filter((g) => g > 50).length} over 50 ms`,
        `longest animation frame ${frame}`,
        `row checkbox to the strip ${tick.toFixed(1)} ms (wanted at most 100)`,
        `sorted by call ${byCall} ms, the 40m filter ${byBand} ms, search "${needle}" (${found} found) ${search} ms from the last key (the field waits 250 ms), the search cleared ${cleared} ms`,
      ].join('\n  '),
    );
  });
});
