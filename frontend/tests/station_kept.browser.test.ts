// The station panel against the real runner as one call after another is typed, named and
// emptied: the bands and the station's contacts kept in the page for the next station show only
// the station named, are neither seen nor read out while none is, and the call field itself is
// left alone by its keys (no attribute of it written); the clock, whose seconds wait while a
// station is named, runs on through it all.
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { BrowserHarness, browserReady } from './browser_support';
import { qso } from './log_fixtures';
import type { RequestProcess } from './request_process';

const run = process.env.VANTREL_OPERATING_BROWSER === '1' && browserReady;

async function ok(runner: RequestProcess, request: Record<string, unknown>) {
  const answer = await runner.invoke('desktop_request', { request });
  if ('err' in answer) throw new Error(answer.err);
  return answer.ok;
}

type StoredRow = { id: string; variants: Array<{ change: { qso: { call: string; gridsquare?: string } } }> };

const call = (page: Page) => page.locator('.entry-form .contact-fields input').first();

// A logbook "Test" operated as SP1ABC on 20 m CW, holding `qsos`.
async function operatedLog(runner: RequestProcess, qsos: unknown[]) {
  await ok(runner, { command: 'init', name: 'PC', join_device: false, logbook: 'Test', listener: false });
  await ok(runner, { command: 'set_operating', operating: { station_callsign: 'SP1ABC', band: '20m', mode: 'CW' } });
  await ok(runner, { fixture: 'append', qsos });
}

// The attributes written on the call field since the page was opened.
const WATCH = `
  window.__callAttributes = [];
  const watch = () => {
    const field = document.querySelector('.entry-form .contact-fields input');
    if (!field) return requestAnimationFrame(watch);
    new MutationObserver((records) => {
      for (const r of records) window.__callAttributes.push(r.attributeName);
    }).observe(field, { attributes: true });
  };
  watch();
`;

describe.skipIf(!run)('the station panel from one call to the next', { timeout: 240_000 }, () => {
  const harness = new BrowserHarness();
  beforeAll(() => harness.start());
  afterAll(() => harness.stop());
  afterEach(() => harness.reset());

  it('shows only the named station’s bands and contacts, and nothing of them with the call emptied', async () => {
    // Made before the page's first load, so that the page loads once.
    const { page, problems } = await harness.open('en-GB', {
      init: WATCH,
      prepare: (runner) =>
        operatedLog(runner, [
          qso(0, { call: 'SP3AAA', band: '20m', comment: 'first of Anna' }),
          qso(1, { call: 'SP3AAA', band: '20m' }),
          qso(2, { call: 'DL1BBB', band: '40m', mode: 'SSB', comment: 'Bolek once' }),
          qso(3, { call: 'OK2CCC', band: '80m' }),
        ]),
    });
    await page.waitForFunction(() => !(document.querySelector('.entry-form .contact-fields input') as HTMLInputElement)?.disabled);
    const bands = page.getByRole('table', { name: 'Bands and modes with this station' });
    const station = page.getByRole('region', { name: 'Contacts with this station' });
    const recent = page.getByRole('region', { name: 'Recent contacts' });
    const hint = page.getByText('Enter a callsign to see who it is and the bands you have worked them on.');
    const cell = (name: RegExp) => bands.getByRole('button', { name });
    await recent.getByRole('button', { name: 'OK2CCC' }).waitFor();

    // Each row: the call typed, the cell its history shows, the note of its list, and a cell of
    // the station before that must be gone.
    const cases = [
      { typed: 'sp3aaa', cell: /^20m CW: 2 QSO with SP3AAA/, note: 'first of Anna', gone: null },
      { typed: 'dl1bbb', cell: /^40m Phone: 1 QSO with DL1BBB/, note: 'Bolek once', gone: /SP3AAA/ },
      { typed: 'sp3aaa', cell: /^20m CW: 2 QSO with SP3AAA/, note: 'first of Anna', gone: /DL1BBB/ },
    ];
    for (const c of cases) {
      await call(page).click();
      await call(page).pressSequentially(c.typed, { delay: 30 });
      await cell(c.cell).waitFor();
      expect(await cell(c.cell).textContent()).toBe(c.typed === 'dl1bbb' ? '1' : '2');
      if (c.gone) expect(await bands.getByRole('button', { name: c.gone }).count()).toBe(0);
      await station.getByRole('cell', { name: c.note, exact: true }).waitFor();
      expect(await station.getByRole('row').count()).toBe(c.typed === 'dl1bbb' ? 2 : 3);
      expect(await hint.isVisible()).toBe(false);
      expect(await page.locator('.slot-grid').count()).toBe(1);

      // Emptied: the recent contacts and the hint again, the bands neither seen nor reachable.
      await call(page).press('Control+a');
      await call(page).press('Backspace');
      await hint.waitFor();
      await recent.getByRole('button', { name: 'OK2CCC' }).waitFor();
      await expect.poll(() => bands.count()).toBe(0);
      expect(await page.locator('.slot-grid').isVisible()).toBe(false);
      expect(await page.getByRole('button', { name: c.cell }).count()).toBe(0);
      await expect.poll(() => station.count()).toBe(0);
    }
    // Keys typed, names shown and emptied wrote nothing on the field itself.
    expect(await page.evaluate('window.__callAttributes')).toEqual([]);
    expect(problems).toEqual([]);
  });

  it('the logbook menu holds the switch while a call is typed, and lets it once the call is erased', async () => {
    const { page, problems } = await harness.open('en-GB', {
      prepare: async (runner) => {
        await ok(runner, { command: 'init', name: 'PC', join_device: false, logbook: 'Test', listener: false });
        const added = await runner.invoke('add_logbook', {});
        if (!('ok' in added)) throw new Error(added.err);
        await ok(runner, { command: 'init', name: 'PC', join_device: false, logbook: 'Spare', listener: false });
        const switched = await runner.invoke('switch_logbook', { id: 'main' });
        if (!('ok' in switched)) throw new Error(switched.err);
        await ok(runner, { command: 'set_operating', operating: { station_callsign: 'SP1ABC', band: '20m', mode: 'CW' } });
      },
    });
    await page.waitForFunction(() => !(document.querySelector('.entry-form .contact-fields input') as HTMLInputElement)?.disabled);
    const menu = page.getByRole('button', { name: 'Log: Test' });
    const spare = page.locator('.logbook-menu .logbook-pick', { hasText: 'Spare' });
    const hint = page.getByText('Save or clear the entry first — changing the log would drop it.');
    // Each row: what the call holds, and whether the menu then holds the switch.
    for (const c of [
      { typed: 'sp3aaa', held: true },
      { typed: '', held: false },
      { typed: 'o', held: true },
    ]) {
      await call(page).click();
      await call(page).press('Control+a');
      if (c.typed) await call(page).pressSequentially(c.typed, { delay: 30 });
      else await call(page).press('Backspace');
      await menu.click();
      await spare.waitFor();
      expect(await spare.isDisabled()).toBe(c.held);
      expect(await hint.isVisible()).toBe(c.held);
      await page.keyboard.press('Escape');
      await spare.waitFor({ state: 'detached' });
    }
    expect(problems).toEqual([]);
  });

  it('names the last call of a burst typed fast, and a save at once stores the call as typed', async () => {
    const { page, runner, problems } = await harness.open('en-GB', {
      prepare: (runner) =>
        operatedLog(runner, [
          qso(0, { call: 'SP3AAA', band: '20m', gridsquare: 'JO82LK', comment: 'first of Anna' }),
          qso(1, { call: 'DL1BBB', band: '40m', mode: 'SSB', comment: 'Bolek once' }),
        ]),
    });
    await page.waitForFunction(() => !(document.querySelector('.entry-form .contact-fields input') as HTMLInputElement)?.disabled);
    const bands = page.getByRole('table', { name: 'Bands and modes with this station' });
    const station = page.getByRole('region', { name: 'Contacts with this station' });
    const locator = page.locator('.entry-form').getByLabel('Locator', { exact: true });
    const stored = async () =>
      ((await ok(runner, { command: 'rows', page: 'active', sort: 'time', descending: true, limit: 100 })) as { rows: StoredRow[] }).rows;

    // Each row: the keys of one burst, typed without a pause, the station the panel then names
    // (its cell and its list's note) and the one it must no longer show.
    const bursts = [
      { keys: ['sp3a', 'Backspace', 'aaa', 'Control+a', 'dl1bbb'], cell: /^40m Phone: 1 QSO with DL1BBB/, note: 'Bolek once', gone: /SP3AAA/ },
      { keys: ['Control+a', 'dl1bb', 'Control+a', 'sp3aaa'], cell: /^20m CW: 1 QSO with SP3AAA/, note: 'first of Anna', gone: /DL1BBB/ },
    ];
    for (const b of bursts) {
      await call(page).click();
      for (const key of b.keys) {
        if (/^[a-z0-9]+$/.test(key)) await call(page).pressSequentially(key, { delay: 10 });
        else await call(page).press(key);
      }
      await bands.getByRole('button', { name: b.cell }).waitFor();
      await station.getByRole('cell', { name: b.note, exact: true }).waitFor();
      expect(await bands.getByRole('button', { name: b.gone }).count()).toBe(0);
      expect(await station.getByRole('button', { name: b.gone }).count()).toBe(0);
    }
    // The station named last had its locator filled in.
    await expect.poll(() => locator.inputValue()).toBe('JO82lk');

    // Each row: the call typed and saved with Enter straight after its last key, before any
    // station is named for it: first over the station named above, then into the emptied entry.
    // What is stored is the entry as typed, nothing of the station before.
    const saves = [
      { typed: 'dl1bbb', call: 'DL1BBB' },
      { typed: 'ok2ccc', call: 'OK2CCC' },
    ];
    for (const c of saves) {
      const before = new Set((await stored()).map((row) => row.id));
      await call(page).press('Control+a');
      await call(page).pressSequentially(c.typed, { delay: 10 });
      await call(page).press('Enter');
      await page.getByRole('status').filter({ hasText: `✓ Saved ${c.call}` }).waitFor();
      const added = (await stored()).filter((row) => !before.has(row.id)).map((row) => row.variants[0].change.qso);
      expect(added.map((q) => [q.call, q.gridsquare ?? ''])).toEqual([[c.call, '']]);
      expect(await call(page).inputValue()).toBe('');
    }
    expect(problems).toEqual([]);
  });

  it('the clock runs on through calls named and emptied, on the page’s own time', async () => {
    const { page, problems } = await harness.open('en-GB', {
      prepare: (runner) =>
        operatedLog(runner, [qso(0, { call: 'SP3AAA', band: '20m' }), qso(1, { call: 'DL1BBB', band: '40m', mode: 'SSB' })]),
    });
    await page.waitForFunction(() => !(document.querySelector('.entry-form .contact-fields input') as HTMLInputElement)?.disabled);
    const bands = page.getByRole('table', { name: 'Bands and modes with this station' });
    const hint = page.getByText('Enter a callsign to see who it is and the bands you have worked them on.');
    // How far the running clock is behind the page's time, in ms (it shows whole seconds).
    const behind = () =>
      page.evaluate(() => {
        const text = document.querySelector('.clock-face .utc-clock')?.textContent ?? '';
        return Date.now() - Date.parse(text.replace(' ', 'T') + 'Z');
      });
    // Each row: the call typed and the cell its naming shows; then the call is emptied.
    for (const c of [
      { typed: 'sp3aaa', cell: /^20m CW: 1 QSO with SP3AAA/ },
      { typed: 'dl1bbb', cell: /^40m Phone: 1 QSO with DL1BBB/ },
    ]) {
      await call(page).click();
      await call(page).pressSequentially(c.typed, { delay: 30 });
      await bands.getByRole('button', { name: c.cell }).waitFor();
      // A second held while the station was named shows soon after, and the clock keeps going.
      await expect.poll(behind, { timeout: 10_000 }).toBeLessThan(1000);
      const named = await page.locator('.clock-face .utc-clock').textContent();
      await expect.poll(() => page.locator('.clock-face .utc-clock').textContent(), { timeout: 10_000 }).not.toBe(named);
      await call(page).press('Control+a');
      await call(page).press('Backspace');
      await hint.waitFor();
      await expect.poll(behind, { timeout: 10_000 }).toBeLessThan(1000);
    }
    expect(problems).toEqual([]);
  });
});
