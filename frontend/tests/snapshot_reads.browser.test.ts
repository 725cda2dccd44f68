// How often the page reads the application state around a change, in Debian's chromium against
// the real backend: a saved contact is read once (its own reply), and a change made elsewhere
// while the save is on its way (WSJT-X logging a contact) is still shown, whatever order the
// reply and the two notices reach the page in.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { BrowserHarness, browserReady, REQUEST, settled as pageSettled, udpPort } from './browser_support';
import { ok } from './conflict_fixture';
import { qso } from './log_fixtures';
import type { RequestProcess } from './request_process';

const EMITTER = join(dirname(REQUEST), 'vantrel-wsjtx-emit');
const field = (name: string, value: string) => `<${name}:${value.length}>${value}`;
const ADIF =
  field('CALL', 'DL1ABC') + field('QSO_DATE', '20261215') + field('TIME_ON', '120000') + field('BAND', '20m') +
  field('MODE', 'FT8') + field('RST_SENT', '-10') + field('STATION_CALLSIGN', 'SP1ABC') + '<EOR>\n';

// The commands the page sent the runner from the `from`-th line on.
type Held = { __held: Array<(() => void) | null>; __passing: boolean; __reply?: () => void };

const sentSince = (runner: RequestProcess, from: number) =>
  runner.sent.slice(from).map((line) => (line as { command?: string }).command ?? '');

async function until<T>(read: () => Promise<T>, done: (value: T) => boolean, what: string, ms = 10_000): Promise<T> {
  const end = Date.now() + ms;
  for (;;) {
    const value = await read();
    if (done(value)) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}: ${JSON.stringify(value)}`);
    await new Promise((go) => setTimeout(go, 50));
  }
}

describe.skipIf(!browserReady)('reading the application state around a change', { timeout: 120_000 }, () => {
  const harness = new BrowserHarness();
  beforeAll(() => harness.start());
  afterAll(() => harness.stop());
  // A block whose cases share one page closes it itself, once.
  let sharing = false;
  afterEach(() => (sharing ? undefined : harness.reset()));

  // Counts the page's requests still on their way to the runner and back.
  async function countOutstanding(page: Page) {
    await page.evaluate(() => {
      const w = window as unknown as {
        __outstanding: number;
        __VANTREL__: { invoke(cmd: string, args: unknown): Promise<unknown> };
      };
      w.__outstanding = 0;
      const invoke = w.__VANTREL__.invoke.bind(w.__VANTREL__);
      w.__VANTREL__.invoke = (cmd, args) => {
        w.__outstanding++;
        return invoke(cmd, args).finally(() => w.__outstanding--);
      };
    });
  }
  // The page shows what it read last: settled (no request on its way, no read a notice brings
  // still to go), the table not busy with a read, the frame busy with nothing.
  async function settled(page: Page) {
    await pageSettled(page);
    await page.waitForFunction(
      () =>
        (window as unknown as { __outstanding: number }).__outstanding === 0 &&
        !document.querySelector('table[aria-busy="true"]') &&
        !document.querySelector('.busy-note')?.textContent,
    );
  }

  // A log of one contact, open in the side editor with its name changed and ready to save.
  async function editing(prepare: (runner: RequestProcess) => Promise<void> = async () => {}) {
    const session = await harness.open('pl-PL', {
      prepare: async (runner) => {
        await ok(runner, { command: 'init', name: 'PC', join_device: false, logbook: 'Test', listener: false });
        await ok(runner, { command: 'save', id: null, qso: qso(1, { fields: { NAME: 'Petr' } }), expected_heads: [], restore: false });
        await prepare(runner);
      },
    });
    const { page } = session;
    await countOutstanding(page);
    await page.getByRole('navigation', { name: 'Główna nawigacja' }).getByRole('button', { name: 'Dziennik' }).click();
    await page.getByRole('button', { name: 'DL1XY' }).first().click();
    const panel = page.locator('aside.correction-panel');
    await panel.locator('.history-list li').first().waitFor();
    await panel.getByRole('textbox', { name: 'Imię', exact: true }).fill('Pavel');
    // Whatever the page still reads after opening the log has settled.
    await settled(page);
    return { ...session, save: panel.getByRole('button', { name: 'Zapisz zmiany' }), panel };
  }

  it('reads the state once per saved contact: the reply of the save', async () => {
    const { page, runner, save, panel, problems } = await editing();
    const from = runner.sent.length;
    await save.click();
    await panel.waitFor({ state: 'detached' });
    // The page settles only after the read a change notice would bring (100 ms after it).
    await settled(page);
    const sent = sentSince(runner, from);
    expect(sent.filter((c) => c === 'save')).toHaveLength(1);
    // Builds of the whole state: the save's reply, and every `snapshot` read.
    const reads = sent.filter((c) => c === 'snapshot').length;
    console.log(`snapshot builds per save: ${1 + reads} (the reply and ${reads} reads); then ${JSON.stringify(sent)}`);
    expect(reads).toBe(0);
    // The screens reloaded once for the change: the table its page.
    expect(sent.filter((c) => c === 'rows')).toHaveLength(1);
    const shown = await ok(runner, { command: 'rows', page: 'active', sort: 'time', limit: 10 });
    expect(JSON.stringify(shown)).toContain('Pavel');
    expect(problems).toEqual([]);
  });

  // A change made elsewhere has the table read its page again. Meanwhile the rows on the screen
  // are still the log's page the operator asked for: a click on one opens it in the side editor
  // at once, not only when the read is back (a click that came while it was on its way was lost).
  it('opens a row while the table reads its page again after a change elsewhere', async () => {
    const { page, runner, problems } = await harness.open('pl-PL', {
      prepare: async (r) => {
        await ok(r, { command: 'init', name: 'PC', join_device: false, logbook: 'Test', listener: false });
        await ok(r, { command: 'save', id: null, qso: qso(1), expected_heads: [], restore: false });
      },
    });
    await page.getByRole('navigation', { name: 'Główna nawigacja' }).getByRole('button', { name: 'Dziennik' }).click();
    const first = page.locator('tbody .call-button', { hasText: 'DL1XY' });
    await expect.poll(() => first.isEnabled()).toBe(true);
    // The table's reads of its page wait until the test lets them through.
    await page.evaluate(() => {
      const w = window as unknown as {
        __rowsHeld: Array<() => void>;
        __rowsFree?: boolean;
        __VANTREL__: { invoke(cmd: string, args: { request?: { command?: string } }): Promise<unknown> };
      };
      w.__rowsHeld = [];
      const invoke = w.__VANTREL__.invoke.bind(w.__VANTREL__);
      w.__VANTREL__.invoke = (cmd, args) => {
        // Once let through, a later read of the page (a second notice of the change) is not held.
        if (cmd !== 'desktop_request' || args.request?.command !== 'rows' || w.__rowsFree) return invoke(cmd, args);
        return invoke(cmd, args).then((reply) => new Promise((done) => w.__rowsHeld.push(() => done(reply))));
      };
    });
    await ok(runner, { command: 'save', id: null, qso: qso(2), expected_heads: [], restore: false });
    await until(() => page.evaluate('window.__rowsHeld.length') as Promise<number>, (n) => n >= 1, "the table's read after the change");
    await first.click({ timeout: 5000 });
    const panel = page.locator('aside.correction-panel');
    await panel.locator('.history-list li').first().waitFor({ timeout: 30_000 });
    await page.evaluate(() => {
      const w = window as unknown as { __rowsHeld: Array<() => void>; __rowsFree: boolean };
      w.__rowsFree = true;
      w.__rowsHeld.splice(0).forEach((go) => go());
    });
    // The read's answer shows the new contact beside the one still open.
    await page.locator('tbody .call-button', { hasText: 'DL2XY' }).waitFor({ timeout: 30_000 });
    expect(await panel.getAttribute('aria-label')).toBe('Szczegóły QSO DL1XY');
    expect(problems).toEqual([]);
  });

  // The page's hold on what the runner sends it: the save's reply and the change notices wait
  // until the test lets them through, in the order it chooses.
  async function hold(page: Page) {
    await page.evaluate(() => {
      const w = window as unknown as Held & {
        __VANTREL__: { invoke(cmd: string, args: { request?: { command?: string } }): Promise<unknown> };
        __vantrelEmit(e: string, p: unknown): void;
      };
      w.__held = [];
      w.__passing = false;
      const emit = w.__vantrelEmit;
      w.__vantrelEmit = (e, p) => (w.__passing ? emit(e, p) : w.__held.push(() => emit(e, p)));
      const invoke = w.__VANTREL__.invoke.bind(w.__VANTREL__);
      w.__VANTREL__.invoke = (cmd, args) => {
        if (cmd !== 'desktop_request' || args.request?.command !== 'save') return invoke(cmd, args);
        return invoke(cmd, args).then((reply) => new Promise((done) => (w.__reply = () => done(reply))));
      };
    });
  }
  // Lets through the reply, the first notice, or the notices after it.
  async function release(page: Page, what: 'reply' | 'own' | 'other' | 'rest') {
    await page.evaluate((step) => {
      const w = window as unknown as Held;
      const go = (i: number) => {
        const f = w.__held[i];
        w.__held[i] = null;
        f?.();
      };
      if (step === 'reply') w.__reply!();
      else if (step === 'own') go(0);
      else for (let i = 1; i < w.__held.length; i++) go(i);
      if (step === 'rest') w.__passing = true;
    }, what);
  }

  // The hold made anew, for the next save: nothing held, nothing let through on its own.
  async function rehold(page: Page) {
    await page.evaluate(() => {
      const w = window as unknown as Held;
      w.__held = [];
      w.__passing = false;
      w.__reply = undefined;
    });
  }

  // Each order: 'reply', 'own' (the save's notice) and 'other' (the WSJT-X notices), walked on one
  // page: each order saves its own name and has WSJT-X log a call of its own, from a settled page.
  describe.skipIf(!existsSync(EMITTER))('one page for every order', () => {
    let session: Awaited<ReturnType<typeof harness.open>>;
    let udp = 0;
    beforeAll(async () => {
      sharing = true;
      udp = await udpPort();
      session = await harness.open('pl-PL', {
        prepare: async (r) => {
          await ok(r, { command: 'init', name: 'PC', join_device: false, logbook: 'Test', listener: false });
          await ok(r, { command: 'save', id: null, qso: qso(1, { fields: { NAME: 'Petr' } }), expected_heads: [], restore: false });
          await ok(r, { command: 'wsjtx', preferences: { enabled: true, port: udp, multicast: '' } });
        },
      });
      await countOutstanding(session.page);
      await hold(session.page);
      await release(session.page, 'rest');
      await session.page.getByRole('navigation', { name: 'Główna nawigacja' }).getByRole('button', { name: 'Dziennik' }).click();
    });
    afterAll(async () => {
      sharing = false;
      await harness.reset();
    });

    it.each([
      ['own', 'other', 'reply', 'Pavel', 'DL1ABC', '120000'],
      ['own', 'reply', 'other', 'Pavla', 'DL2ABC', '120100'],
      ['reply', 'other', 'own', 'Pavol', 'DL3ABC', '120200'],
      ['other', 'reply', 'own', 'Paweł', 'DL4ABC', '120300'],
      ['reply', 'own', 'other', 'Paulo', 'DL5ABC', '120400'],
    ])('a contact WSJT-X logs during a save is shown (%s, %s, %s)', async (a, b, c, name, logged, time) => {
      const order = [a, b, c];
      const { page, runner, problems } = session;
      // What the last order still read has settled, nothing of it held.
      await release(page, 'rest');
      await settled(page);
      // The last order's save closed its editor.
      const panel = page.locator('aside.correction-panel');
      await panel.waitFor({ state: 'detached' });
      await page.getByRole('button', { name: 'DL1XY' }).first().click();
      await panel.locator('.history-list li').first().waitFor();
      await panel.getByRole('textbox', { name: 'Imię', exact: true }).fill(name);
      await settled(page);
      await rehold(page);
      await panel.getByRole('button', { name: 'Zapisz zmiany' }).click();
      const notices = () => page.evaluate('window.__held.length') as Promise<number>;
      await until(() => page.evaluate('typeof window.__reply') as Promise<string>, (t) => t === 'function', 'the save answered');
      await until(notices, (n) => n === 1, "the save's notice");
      const adif = ADIF.replace(field('CALL', 'DL1ABC'), field('CALL', logged)).replace(field('TIME_ON', '120000'), field('TIME_ON', time));
      execFileSync(EMITTER, ['127.0.0.1', String(udp), 'logged', 'WSJT-X', adif]);
      const stored = await until(
        () => ok(runner, { command: 'rows', page: 'active', sort: 'time', limit: 10 }),
        (reply) => JSON.stringify(reply).includes(logged),
        'the WSJT-X contact stored',
      );
      expect(JSON.stringify(stored)).toContain(name);
      await until(notices, (n) => n >= 2, "WSJT-X's notice");
      const from = runner.sent.length;
      for (const step of order) {
        await release(page, step as 'reply' | 'own' | 'other');
        await page.waitForTimeout(150);
      }
      await release(page, 'rest');
      await page.getByRole('button', { name: logged }).first().waitFor({ timeout: 5000 });
      const reads = sentSince(runner, from).filter((c) => c === 'snapshot').length;
      console.log(`order ${order.join(', ')}: ${reads} snapshot reads after the save's reply`);
      // One read for the one change made elsewhere.
      expect(reads).toBe(1);
      expect(problems).toEqual([]);
    });
  });

  // WSJT-X (another process) logs its contact while the save is still on its way: stored before
  // the save's reply read the log, the reply holds it and its notice is numbered below the
  // reply's; stored after, its notice is numbered above and read for. Either way it is shown,
  // with at most that one read.
  it.skipIf(!existsSync(EMITTER))('a contact WSJT-X logs between the save and its reply is shown', async () => {
    const udp = await udpPort();
    const { page, runner, save, problems } = await editing(async (r) => {
      await ok(r, { command: 'wsjtx', preferences: { enabled: true, port: udp, multicast: '' } });
    });
    await hold(page);
    const from = runner.sent.length;
    await save.click();
    execFileSync(EMITTER, ['127.0.0.1', String(udp), 'logged', 'WSJT-X', ADIF]);
    const stored = await until(
      () => ok(runner, { command: 'rows', page: 'active', sort: 'time', limit: 10 }),
      (reply) => JSON.stringify(reply).includes('DL1ABC') && JSON.stringify(reply).includes('Pavel'),
      'both contacts stored',
    );
    expect(JSON.stringify(stored)).toContain('Pavel');
    await until(() => page.evaluate('typeof window.__reply') as Promise<string>, (t) => t === 'function', 'the save answered');
    await until(() => page.evaluate('window.__held.length') as Promise<number>, (n) => n >= 2, 'both notices');
    // The reply first: the notices it holds need no read.
    await release(page, 'reply');
    await page.waitForTimeout(150);
    await release(page, 'own');
    await release(page, 'rest');
    await page.getByRole('button', { name: 'DL1ABC' }).first().waitFor({ timeout: 5000 });
    await page.waitForTimeout(400);
    const reads = sentSince(runner, from).filter((c) => c === 'snapshot').length;
    console.log(`WSJT-X during the save: ${reads} snapshot reads after it`);
    expect(reads).toBeLessThanOrEqual(1);
    expect(problems).toEqual([]);
  });
});
