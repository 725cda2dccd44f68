// The operating screen and its settings panels in Debian's chromium against the real request
// runner: work profiles, the radio bar and its quiet save, logging with the clock, the station
// history, the rig through a real rigctld, WSJT-X datagrams from our emitter and the lookup
// accounts against the HTTPS stand-in. Run on its own (VANTREL_OPERATING_BROWSER=1, as the
// build's test list does): it starts rigctld, a UDP listener and an HTTPS stand-in.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, createConnection } from 'node:net';
import { createSocket } from 'node:dgram';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { BrowserHarness, REQUEST, browserReady, contrastFailures, settled, shownWhole, typeRun } from './browser_support';
import { qso } from './log_fixtures';
import { HAM_SESSION, LookupService, QRZ_ERROR, QRZ_KEY, QRZ_RECORD, xml } from './lookup_stand_in';
import type { RequestProcess } from './request_process';
import { SharedRunner } from './shared_runner';

const EMITTER = join(dirname(REQUEST), 'vantrel-wsjtx-emit');
const hasRigctld = (() => {
  try {
    execFileSync('rigctld', ['--version'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
})();

// The parts of the runner's replies that these tests read.
type Qso = { call: string; rst_sent: string; rst_rcvd: string; fields?: Record<string, string> } & Record<string, unknown>;
type Reply = {
  rows: Array<{ variants: Array<{ change: { qso: Qso } }> }>;
  presets: Array<{ id: string; name: string }>;
  operating: Record<string, unknown>;
  rig: { preferences: { port: number } };
  wsjtx: { preferences: { port: number } };
};

async function ok(runner: RequestProcess, request: Record<string, unknown>): Promise<Reply> {
  const answer = await runner.invoke('desktop_request', { request });
  if ('err' in answer) throw new Error(answer.err);
  return answer.ok as Reply;
}

const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms));

async function until<T>(read: () => Promise<T>, good: (value: T) => boolean, what: string, ms = 15_000): Promise<T> {
  const end = Date.now() + ms;
  let value = await read();
  while (!good(value)) {
    if (Date.now() > end) throw new Error(`${what}: ${JSON.stringify(value)}`);
    await sleep(100);
    value = await read();
  }
  return value;
}

// Types `text` key by key and returns when each input event came, in the page's clock: on a busy
// machine the keyboard itself pauses, and a pause as long as a debounce rightly sends early.
async function typeTimed(field: import('playwright-core').Locator, text: string): Promise<number[]> {
  await field.evaluate((input) => {
    const w = window as unknown as { __keys: number[] };
    w.__keys = [];
    input.addEventListener('input', () => w.__keys.push(performance.now()));
  });
  await field.pressSequentially(text, { delay: 60 });
  return (await field.page().evaluate('window.__keys')) as number[];
}

// How many gaps between keys could have let a debounce of `ms` fire (with a margin for the render).
const pausesOver = (keys: number[], ms: number) => keys.slice(1).filter((t, i) => t - keys[i] >= ms - 50).length;

async function freePort(kind: 'tcp' | 'udp'): Promise<number> {
  if (kind === 'udp') {
    const socket = createSocket('udp4');
    await new Promise<void>((done) => socket.bind(0, '127.0.0.1', done));
    const port = socket.address().port;
    socket.close();
    return port;
  }
  const server = createServer();
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  const port = (server.address() as { port: number }).port;
  await new Promise((done) => server.close(done));
  return port;
}

class Rigctld {
  private proc?: ChildProcess;
  constructor(readonly port: number) {}
  async start() {
    this.proc = spawn('rigctld', ['-m', '1', '-T', '127.0.0.1', '-t', String(this.port)], { stdio: 'ignore' });
    for (let i = 0; i < 100; i++) {
      const open = await new Promise<boolean>((done) => {
        const s = createConnection(this.port, '127.0.0.1', () => (s.end(), done(true)));
        s.on('error', () => done(false));
      });
      if (open) return;
      await sleep(50);
    }
    throw new Error('rigctld did not start');
  }
  // Moves the dummy rig over a second connection.
  move(...commands: string[]): Promise<string> {
    return new Promise((done, fail) => {
      let got = '';
      const s = createConnection(this.port, '127.0.0.1', () => s.write(commands.map((c) => `${c}\n`).join('')));
      s.on('data', (chunk) => {
        got += chunk.toString();
        if (got.split('\n').length > commands.length) {
          s.end();
          done(got);
        }
      });
      s.on('error', fail);
    });
  }
  stop() {
    this.proc?.kill('SIGKILL');
  }
}

const field = (name: string, value: string) => `<${name}:${Buffer.byteLength(value)}>${value}`;
const ADIF =
  field('CALL', 'DL1ABC') + field('QSO_DATE', '20261215') + field('TIME_ON', '120000') + field('BAND', '20m') +
  field('MODE', 'FT8') + field('RST_SENT', '-10') + field('STATION_CALLSIGN', 'SP1ABC') + '<EOR>\n';

const wanted = process.env.VANTREL_OPERATING_BROWSER === '1';
// The cases come in two parts (VANTREL_OPERATING_PART names one, "saving" or "keys"; without it
// both run), each a test of its own so that the two run side by side.
const PART = process.env.VANTREL_OPERATING_PART ?? '';
if (PART && !['saving', 'keys'].includes(PART)) throw new Error(`no part of the operating screen's cases is called ${PART}`);
const inPart = (part: string) => wanted && (!PART || PART === part);

// A new logbook prepared through the runner, then the page on its operating screen. `init` runs
// in the page before its scripts.
async function openOperating(
  harness: BrowserHarness,
  locale: string,
  prepare: (runner: RequestProcess) => Promise<void> = async () => {},
  env = {},
  init?: string,
) {
  const session = await harness.open(locale, {
    env,
    init,
    prepare: async (runner) => {
      await ok(runner, { command: 'init', name: 'PC', join_device: false, logbook: 'Test', listener: false });
      await prepare(runner);
    },
  });
  await session.page.locator('.operating-screen').waitFor();
  return session;
}

// The call's label also holds the worked-before mark, so the field is found by its place.
const call = (page: Page) => page.locator('.entry-form .contact-fields input').first();

// The saves reach the runner 300 ms late (or window.__late ms), as on a loaded machine where one
// save took a second: the next keys come while a contact is still being stored. Every key the
// page gets is written down with where the focus was, what the call field held and when it
// came (the wall clock, and the page's clock that window.__calls uses).
const SLOW_SAVES = `
  const forward = window.__VANTREL__.invoke;
  window.__VANTREL__.invoke = (cmd, args) => {
    const command = cmd === 'desktop_request' ? args.request.command : '';
    if (command !== 'log_entry' && command !== 'set_operating') return forward(cmd, args);
    return new Promise((done) => setTimeout(done, window.__late ?? 300)).then(() => forward(cmd, args));
  };
  window.__keys = [];
  addEventListener('keydown', (event) => {
    const field = document.querySelector('.entry-form .contact-fields input');
    window.__keys.push({
      key: event.key, onCall: !!field && document.activeElement === field, call: field ? field.value : null,
      at: Date.now(), perf: performance.now(), struck: performance.timeOrigin + event.timeStamp,
    });
  }, true);
`;
type Key = { key: string; onCall: boolean; call: string | null; at: number; perf: number; struck: number };

// A contact stamped with the moment of this Enter: the whole second in which the key was struck
// (the key event's own time, however late the page handled it).
const stampedAt = (start: string | undefined, enter: Key) => {
  const stamp = Date.parse(start ?? '');
  return stamp === Math.floor(enter.struck / 1000) * 1000;
};

const bandSelect = (page: Page) => page.getByRole('combobox', { name: 'Band', exact: true });
const frequency = (page: Page) => page.getByLabel('Frequency in MHz');
const modeSelect = (page: Page) => page.locator('.radio-bar label').filter({ hasText: 'Mode' }).locator('select');
// The mode's list drawn open under the pointer, so that the keys that follow go to it.
const listOpen = (page: Page) => until(() => modeSelect(page).evaluate((e) => e.matches(':open')), (v) => v, 'the mode list open');
const rows = async (runner: RequestProcess) =>
  (await ok(runner, { command: 'rows', page: 'active', sort: 'time', descending: true, limit: 100 })).rows.map((v) => v.variants[0].change.qso);

async function addProfile(page: Page, name: string, callsign: string, extra: Record<string, string> = {}) {
  await page.getByRole('button', { name: '＋ Add' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByLabel('Profile name').fill(name);
  await dialog.getByLabel('My callsign').pressSequentially(callsign);
  for (const [label, value] of Object.entries(extra)) await dialog.getByLabel(label, { exact: true }).pressSequentially(value);
  await dialog.getByRole('button', { name: 'Save profile' }).click();
  await dialog.waitFor({ state: 'detached' });
}

describe.skipIf(!browserReady || !inPart('saving'))('the operating screen in the browser: profiles, panels and saving', { timeout: 240_000 }, () => {
  const harness = new BrowserHarness();
  beforeAll(() => harness.start());
  afterAll(() => harness.stop());
  afterEach(() => harness.reset());

  const opened = (locale: string, prepare?: (runner: RequestProcess) => Promise<void>, env = {}, init?: string) =>
    openOperating(harness, locale, prepare, env, init);

  it('profiles, the radio bar, logging, the history and the held clock', async () => {
    const { page, runner, requests, problems } = await opened('en-GB');
    // A new collection without a profile: nothing to log with yet.
    await page.getByText('↑ Add a work profile to start logging.').waitFor();
    expect(await bandSelect(page).isDisabled()).toBe(true);
    expect(await call(page).isDisabled()).toBe(true);
    expect(await page.getByRole('button', { name: '＋ Add' }).getAttribute('class')).toContain('needed');

    await page.getByRole('button', { name: '＋ Add' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByLabel('Profile name').fill('Home');
    await dialog.getByLabel('My callsign').pressSequentially('sp1abc');
    expect(await dialog.getByLabel('My callsign').inputValue()).toBe('SP1ABC');
    await dialog.getByLabel('My grid').pressSequentially('ko02mb');
    await dialog.getByLabel('My rig').fill('IC-7610, IC-705');
    await dialog.getByRole('button', { name: 'Save profile' }).click();
    const home = page.getByRole('group', { name: 'Work profiles' }).getByRole('button', { name: /Home/ }).first();
    await home.waitFor();
    expect(await home.textContent()).toContain('SP1ABC · KO02mb');
    await until(() => home.getAttribute('aria-pressed'), (v) => v === 'true', 'Home active');
    const trx = page.getByRole('combobox', { name: 'Transceiver' });
    expect(await trx.locator('option').allTextContents()).toEqual(['IC-7610', 'IC-705']);
    expect(await trx.inputValue()).toBe('IC-7610');

    // Frequency and band.
    await until(() => bandSelect(page).isDisabled(), (v) => !v, 'bar enabled');
    await frequency(page).fill('7,1');
    await expect.poll(() => bandSelect(page).inputValue()).toBe('40m');
    await frequency(page).fill('8');
    await expect.poll(() => bandSelect(page).inputValue()).toBe('');
    await page.getByText('↑ 8 MHz lies in no band — correct the frequency or choose a band.').waitFor();
    await frequency(page).fill('7.074');
    await bandSelect(page).selectOption('20m');
    await expect.poll(() => frequency(page).inputValue()).toBe('');

    // Reports follow the mode unless typed.
    const sent = page.getByLabel('Report sent');
    const received = page.getByLabel('Report received');
    // Both fields follow one render; read them together until it has come.
    const reports = async () => [await sent.inputValue(), await received.inputValue()];
    await modeSelect(page).selectOption('SSB');
    await expect.poll(reports).toEqual(['59', '59']);
    await modeSelect(page).selectOption('CW');
    await expect.poll(reports).toEqual(['599', '599']);
    await received.fill('57');
    await modeSelect(page).selectOption('SSB');
    await expect.poll(reports).toEqual(['59', '57']);

    // One quiet save 400 ms after the last change of the bar; the settled mark waits for the
    // saves the mode changes above set going.
    await settled(page);
    const before = (await requests('set_operating')).length;
    const barKeys = await typeTimed(frequency(page), '14.2');
    await until(
      async () => (await requests('set_operating')).slice(before).map((r) => (r.operating as { frequency_hz?: number }).frequency_hz),
      (v) => v.at(-1) === 14200000,
      'bar saved',
    );
    await settled(page);
    const saves = (await requests('set_operating')).slice(before);
    expect(barKeys).toHaveLength(4);
    expect(saves.length).toBeLessThanOrEqual(1 + pausesOver(barKeys, 400));
    expect(saves.at(-1)?.operating).toMatchObject({ band: '20m', mode: 'SSB', frequency_hz: 14200000, my_rig: 'IC-7610' });
    const snap = await ok(runner, { command: 'snapshot' });
    expect(snap.operating).toMatchObject({ band: '20m', mode: 'SSB', frequency_hz: 14200000 });

    // Logging.
    await call(page).pressSequentially('sp9xyz');
    expect(await call(page).inputValue()).toBe('SP9XYZ');
    await page.locator('.entry-form').getByLabel('QTH', { exact: true }).fill('Gdynia');
    await call(page).press('Enter');
    await page.getByRole('status').filter({ hasText: '✓ Saved SP9XYZ' }).waitFor();
    const logged = await rows(runner);
    expect(logged.map((q) => [q.call, q.rst_sent, q.rst_rcvd, q.band, q.mode, q.fields?.QTH])).toEqual([
      ['SP9XYZ', '59', '57', '20m', 'SSB', 'Gdynia'],
    ]);
    expect(await call(page).inputValue()).toBe('');
    expect(await received.inputValue()).toBe('59');
    await until(() => page.evaluate(() => document.activeElement?.getAttribute('pattern') ?? ''), (v) => v !== '', 'call focused');
    expect(await page.locator('.clock-face.held').count()).toBe(0);
    await page.getByRole('region', { name: 'Recent contacts' }).getByRole('button', { name: 'SP9XYZ' }).waitFor();

    // The history: one request once typing pauses, none for the beginnings.
    const asked = (await requests('contact_history')).length;
    const historyKeys = await typeTimed(call(page), 'sp9xyz');
    await until(async () => (await requests('contact_history')).map((r) => r.call), (v) => v.at(-1) === 'SP9XYZ', 'history asked');
    await page.getByText('B4 ×1', { exact: true }).waitFor();
    // Whatever the panel still had to ask has been asked.
    await settled(page);
    const histories = (await requests('contact_history')).slice(asked);
    expect(historyKeys).toHaveLength(6);
    // Beginnings are asked for only where the keyboard itself paused.
    expect(histories.length).toBeLessThanOrEqual(1 + pausesOver(historyKeys, 300));
    expect(histories.at(-1)).toMatchObject({ call: 'SP9XYZ', band: '20m', mode: 'SSB' });
    const cell = page.getByRole('table', { name: 'Bands and modes with this station' }).getByRole('button', { name: /^20m Phone: 1 QSO with SP9XYZ/ });
    expect(await cell.textContent()).toBe('1');
    // The history fills the empty QTH, as a suggestion only.
    expect(await page.locator('.entry-form').getByLabel('QTH', { exact: true }).inputValue()).toBe('Gdynia');

    // An earlier contact through the held clock.
    await page.getByRole('button', { name: 'Contact time' }).click();
    await page.getByLabel('Date', { exact: true }).fill('2026-02-30');
    await page.getByText('Enter the date as 2026-09-11 and the time as 14:09:58.').waitFor();
    expect(await page.getByRole('button', { name: 'Done' }).isDisabled()).toBe(true);
    await page.getByLabel('Date', { exact: true }).fill('2026-12-01');
    await page.getByLabel('UTC time', { exact: true }).fill('10:00:00');
    await page.getByRole('button', { name: 'Done' }).click();
    await call(page).fill('DL1ABC');
    await call(page).press('Enter');
    await page.getByRole('status').filter({ hasText: '✓ Saved DL1ABC' }).waitFor();
    const dl = (await rows(runner)).find((q) => q.call === 'DL1ABC');
    expect(dl?.start_utc).toBe('2026-12-01T10:00:00Z');
    expect(await page.locator('.clock-face.held').count()).toBe(0);

    // A second profile: the switch question, the order, the delete question, the discard one.
    await addProfile(page, 'Club', 'sp2club');
    const tiles = page.getByRole('group', { name: 'Work profiles' });
    const club = tiles.getByRole('button', { name: /^Club/ });
    await club.waitFor();
    await call(page).fill('SP3A');
    await club.click();
    await page.getByText('The entry holds an unsaved contact.').waitFor();
    await page.getByRole('button', { name: 'Cancel', exact: true }).click();
    expect(await call(page).inputValue()).toBe('SP3A');
    const presets = (await ok(runner, { command: 'snapshot' })).presets;
    const id = (name: string) => presets.find((p) => p.name === name)!.id;
    await home.focus();
    await page.keyboard.press('Alt+ArrowRight');
    const order = () => page.evaluate(() => localStorage.getItem('vantrel.presetOrder'));
    expect(JSON.parse((await order())!)).toEqual([id('Club'), id('Home')]);
    await page.reload();
    await page.locator('.preset-tile').first().waitFor();
    expect(await page.locator('.preset-tile .tile-name').allTextContents()).toEqual(['Club', 'Home']);

    await page.getByRole('button', { name: 'Edit setup Club' }).click();
    await page.getByRole('button', { name: 'Delete profile…' }).click();
    await page.getByText('It will disappear from all paired devices. Saved contacts stay unchanged.').waitFor();
    await page.getByRole('button', { name: 'Delete everywhere' }).click();
    await until(() => page.locator('.preset-tile .tile-name').allTextContents(), (v) => v.join() === 'Home', 'Club gone');
    expect((await ok(runner, { command: 'snapshot' })).presets.map((p) => p.name)).toEqual(['Home']);

    await page.getByRole('button', { name: 'Edit setup Home' }).click();
    await page.getByRole('dialog').getByLabel('Profile name').fill('Home 2');
    await page.getByRole('dialog').getByRole('button', { name: 'Cancel', exact: true }).click();
    await page.getByText('Discard changes?').waitFor();
    await page.getByRole('button', { name: 'Discard changes' }).click();
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    expect(problems).toEqual([]);
  });

  it.each([
    ['pl-PL', 'Zapisz zmiany', 'Zapisz profil', '＋ Dodaj'],
    ['en-GB', 'Save changes', 'Save profile', '＋ Add'],
  ])('the recent contacts read as columns and the profile dialogs save in view (%s)', async (locale, saveChanges, saveProfile, add) => {
    const { page, problems } = await opened(locale, async (r) => {
      await ok(r, { command: 'save_preset', name: 'Dom nad rzeką', operating: { station_callsign: 'SP1ABC/P', my_gridsquare: 'KO02mb', band: '20m', mode: 'SSB' } });
      for (let i = 1; i <= 3; i++)
        await ok(r, { command: 'save', id: null, restore: false, expected_heads: [], qso: qso(i, { comment: 'Długa notatka o tej łączności z QTH nad rzeką' }) });
    });
    for (const size of [{ width: 1600, height: 1000 }, { width: 840, height: 640 }]) {
      await page.setViewportSize(size);
      const recent = page.locator('.recent-contacts');
      await recent.locator('tbody tr').nth(2).waitFor();
      // Every heading and every value but the note whole, on one line, apart from its neighbours.
      const cells = (row: string) =>
        recent.locator(row).evaluateAll((all) =>
          all.map((cell) => {
            // The boxes of its text alone (a link button's own box is no line of text).
            const text: DOMRect[] = [];
            const walker = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);
            for (let node = walker.nextNode(); node; node = walker.nextNode()) {
              const range = document.createRange();
              range.selectNodeContents(node);
              text.push(...Array.from(range.getClientRects()));
            }
            return {
              text: cell.textContent,
              left: Math.min(...text.map((r) => r.left)),
              right: Math.max(...text.map((r) => r.right)),
              lines: new Set(text.map((r) => Math.round(r.top))).size,
              cut: cell.scrollWidth > cell.clientWidth + 1,
            };
          }),
        );
      // All of it within the panel, none behind a sideways scroll.
      expect(await recent.evaluate((panel) => panel.scrollWidth <= panel.clientWidth), `${size.width}`).toBe(true);
      for (const row of ['thead th', 'tbody tr:first-child td']) {
        const shown = await cells(row);
        const whole = row.startsWith('thead') ? shown : shown.slice(0, -1);
        expect(whole.filter((c) => c.cut || c.lines > 1).map((c) => c.text), `${size.width} ${row}`).toEqual([]);
        for (let i = 1; i < shown.length; i++)
          if (shown[i].text && shown[i - 1].text)
            expect(shown[i].left - shown[i - 1].right, `${shown[i - 1].text} | ${shown[i].text}`).toBeGreaterThanOrEqual(8);
      }

      // The profile editor's save, of a new profile and of one there, is on the screen as it opens.
      for (const [open, save] of [
        [page.getByRole('button', { name: add }), saveProfile],
        [page.locator('.tile-edit').first(), saveChanges],
      ] as const) {
        await open.click();
        const dialog = page.getByRole('dialog');
        await dialog.waitFor();
        expect(await shownWhole(dialog.getByRole('button', { name: save, exact: true })), `${size.width}: ${save}`).toBe(true);
        await page.keyboard.press('Escape');
        await dialog.waitFor({ state: 'detached' });
      }
    }
    expect(problems).toEqual([]);
  });

  it.skipIf(!hasRigctld || !existsSync(EMITTER))('the rig and WSJT-X panels with a real rigctld and datagrams', async () => {
    const rig = new Rigctld(await freePort('tcp'));
    await rig.start();
    try {
      const { page, runner, requests, problems } = await opened('en-GB', async (r) => {
        await ok(r, { command: 'save_preset', name: 'Home', operating: { station_callsign: 'SP1ABC', band: '20m', mode: 'SSB' } });
      });
      await page.getByRole('button', { name: 'More', exact: true }).click();
      await page.getByRole('button', { name: 'Settings' }).click();
      const rigSection = page.locator('#settings-rig');
      await rigSection.getByText('Advanced').click();
      const address = rigSection.getByLabel('rigctld address', { exact: true });
      const port = rigSection.getByLabel('TCP port', { exact: true });
      await address.fill('127.0.0.1');
      await port.fill('');
      await port.pressSequentially(`${rig.port}abc`);
      expect(await port.inputValue()).toBe(String(rig.port));
      await port.press('Enter');
      await until(async () => (await ok(runner, { command: 'snapshot' })).rig.preferences.port, (p) => p === rig.port, 'port stored');
      await until(() => rigSection.getByRole('button', { name: 'Check' }).isDisabled(), (v) => !v, 'check enabled');
      await rigSection.getByRole('button', { name: 'Check' }).click();
      await rigSection.getByText('Hamlib Dummy').waitFor();

      await rigSection.getByRole('switch').click();
      await rigSection.getByText('Connected to rigctld · 145.000000 MHz · FM').waitFor({ timeout: 15_000 });

      // An empty port: the alert, nothing sent.
      const sentRig = (await requests('rig')).length;
      await port.fill('');
      await address.focus();
      await rigSection.getByText('Port: a number from 1 to 65535.').waitFor();
      await port.press('Enter');
      expect((await requests('rig')).length).toBe(sentRig);
      await port.fill(String(rig.port));

      // WSJT-X.
      const udp = await freePort('udp');
      const wsjtx = page.locator('#settings-wsjtx');
      await wsjtx.getByText('Advanced').click();
      const udpPort = wsjtx.getByLabel('UDP port', { exact: true });
      await udpPort.fill('1000');
      await wsjtx.getByText('Port: a number from 1024 to 65535.').waitFor();
      const sentWsjtx = (await requests('wsjtx')).length;
      await udpPort.press('Enter');
      expect((await requests('wsjtx')).length).toBe(sentWsjtx);
      await udpPort.fill(String(udp));
      // The screen's reads come slowly, as on a loaded machine, so that the read after the
      // save's change notification starts before the save's own has come back: the switch comes
      // back on only over the port just stored, never over the one from before, which it would
      // turn on again. Each frame notes the switch off, or the port shown beside the switch on.
      await page.evaluate((typed) => {
        const w = window as unknown as { __VANTREL__: { invoke: (cmd: string, args: { request: { command: string } }) => Promise<unknown> }; __shown: string[] };
        const forward = w.__VANTREL__.invoke;
        w.__VANTREL__.invoke = (cmd, args) =>
          cmd === 'desktop_request' && args.request.command === 'snapshot'
            ? new Promise((done) => setTimeout(done, 400)).then(() => forward(cmd, args))
            : forward(cmd, args);
        w.__shown = [];
        const watch = () => {
          const toggle = document.querySelector<HTMLInputElement>('#settings-wsjtx [role="switch"]')!;
          const shown = toggle.disabled ? 'off' : document.querySelector<HTMLInputElement>('#settings-wsjtx form input')!.value;
          if (w.__shown.at(-1) !== shown) w.__shown.push(shown);
          if (w.__shown.includes('off') && shown === typed) w.__VANTREL__.invoke = forward;
          else requestAnimationFrame(watch);
        };
        watch();
      }, String(udp));
      await udpPort.press('Enter');
      await until(async () => (await ok(runner, { command: 'snapshot' })).wsjtx.preferences.port, (p) => p === udp, 'udp port stored');
      const shown = () => page.evaluate(() => (window as unknown as { __shown: string[] }).__shown);
      await until(shown, (v) => v.includes('off') && v.at(-1) === String(udp), 'the save shown');
      expect(await shown()).toEqual([String(udp), 'off', String(udp)]);
      await wsjtx.getByRole('switch').click();
      await wsjtx.getByText('Listening. Waiting to hear from the digital-mode program.').waitFor();
      execFileSync(EMITTER, ['127.0.0.1', String(udp), 'heartbeat', 'WSJT-X', '2.6.1']);
      execFileSync(EMITTER, ['127.0.0.1', String(udp), 'logged', 'WSJT-X', ADIF]);
      await wsjtx.getByText(/^Connected: WSJT-X 2\.6\.1 · last heard \d\d:\d\d:\d\d · Received: 1, last DL1ABC · 20m · FT8$/).waitFor({ timeout: 15_000 });
      // Another program holds the database: the contact waits, the panel says why and how many
      // wait while the last datagram's time stays; once the database is free it is stored.
      const holder = spawn(
        'python3',
        ['-c', 'import sqlite3,sys\ndb=sqlite3.connect(sys.argv[1],isolation_level=None,timeout=30)\ndb.execute("BEGIN IMMEDIATE")\nprint("held",flush=True)\nsys.stdin.read()', join(runner.data, 'vantrel.sqlite3')],
        { stdio: ['pipe', 'pipe', 'inherit'] },
      );
      await new Promise<void>((done) => holder.stdout!.once('data', () => done()));
      execFileSync(EMITTER, ['127.0.0.1', String(udp), 'logged', 'WSJT-X', ADIF.replace('DL1ABC', 'DL2WAI')]);
      await wsjtx
        .getByText(/^the contact with DL2WAI waits to be stored in the log: the log is busy \(an import or another program holds it\); it is kept and will be stored once the log takes it · Connected: WSJT-X 2\.6\.1 · last heard \d\d:\d\d:\d\d · waiting to be stored: 1 · Received: 1, last DL1ABC · 20m · FT8$/)
        .waitFor({ timeout: 20_000 });
      await page.screenshot({ path: join(tmpdir(), 'vantrel-wsjtx-waiting.png') });
      holder.stdin!.end();
      await wsjtx.getByText(/^Connected: WSJT-X 2\.6\.1 · last heard \d\d:\d\d:\d\d · Received: 2, last DL2WAI · 20m · FT8$/).waitFor({ timeout: 20_000 });

      // The radio bar follows the rig.
      await page.getByRole('navigation').getByRole('button', { name: 'Operating', exact: true }).click();
      await page.getByText('Radio connected').waitFor();
      await until(() => bandSelect(page).inputValue(), (v) => v === '2m', 'band 2m');
      expect(await frequency(page).inputValue()).toBe('145.000');
      await rig.move('F 14074000', 'M USB 2400');
      await until(() => bandSelect(page).inputValue(), (v) => v === '20m', 'band 20m', 20_000);
      expect(await frequency(page).inputValue()).toBe('14.074');
      expect(problems).toEqual([]);
    } finally {
      rig.stop();
    }
  });

  it('contacts typed while the last one is stored: every key kept, the focus where the operator types', async () => {
    const { page, runner, requests, problems } = await opened(
      'en-GB',
      async (r) => {
        await ok(r, { command: 'save_preset', name: 'Home', operating: { station_callsign: 'SP1ABC', band: '20m', mode: 'CW' } });
      },
      {},
      SLOW_SAVES,
    );
    await until(() => call(page).isDisabled(), (v) => !v, 'entry enabled');
    await call(page).click();
    const keys = async () => (await page.evaluate('window.__keys')) as Key[];
    const logged = async () => (await rows(runner)).map((q) => [q.call, q.rst_sent, q.rst_rcvd] as const);
    const byCall = (list: ReadonlyArray<readonly [string, string, string]>) => [...list].sort((a, b) => a[0].localeCompare(b[0]));

    await typeRun(page, 'DL1ABC', 'Enter', 'HA5BB', 'Enter', 'OK1XYZ', 'Tab', '579', 'Enter', 'G4ABC', 'Enter');
    await until(logged, (v) => v.length === 4, 'four contacts');
    expect(byCall(await logged())).toEqual([
      ['DL1ABC', '599', '599'],
      ['G4ABC', '599', '599'],
      ['HA5BB', '599', '599'],
      ['OK1XYZ', '579', '599'],
    ]);
    // The key after each Enter found the call field focused and empty, though the contact
    // before it was still on its way.
    const typed = await keys();
    const afterEnter = typed.filter((_, i) => i > 0 && typed[i - 1].key === 'Enter');
    expect(afterEnter.map((k) => [k.key, k.onCall, k.call])).toEqual([
      ['H', true, ''],
      ['O', true, ''],
      ['G', true, ''],
    ]);
    expect(await call(page).inputValue()).toBe('');
    expect(await page.evaluate(() => document.activeElement === document.querySelector('.entry-form .contact-fields input'))).toBe(true);
    // One log_entry per Enter, in the order typed, none refused for a request still running.
    expect((await requests('log_entry')).map((r) => (r.entry as { call: string }).call)).toEqual(['DL1ABC', 'HA5BB', 'OK1XYZ', 'G4ABC']);
    await page.getByRole('status').filter({ hasText: '✓ Saved G4ABC' }).waitFor();

    // The frequency typed straight after an Enter, while that contact is stored: every key
    // lands, the contact keeps the bar of its Enter, and the bar that the save brings back
    // does not undo the typing.
    await typeRun(page, 'SP9ZZ', 'Enter');
    await frequency(page).click();
    await typeRun(page, '14.074');
    expect(await frequency(page).inputValue()).toBe('14.074');
    expect(await bandSelect(page).inputValue()).toBe('20m');
    // A contact right after the change sends the bar first, then itself.
    await call(page).click();
    await typeRun(page, 'OK2AB', 'Enter');
    await until(logged, (v) => v.length === 6, 'six contacts');
    const sent = (await requests()).filter((r) => r.command === 'set_operating' || r.command === 'log_entry');
    const ok2 = sent.findIndex((r) => r.command === 'log_entry' && (r.entry as { call: string }).call === 'OK2AB');
    const stored = sent.slice(0, ok2).filter((r) => r.command === 'set_operating').at(-1);
    expect((stored?.operating as { frequency_hz?: number }).frequency_hz).toBe(14074000);
    const frequencies = Object.fromEntries((await rows(runner)).map((q) => [q.call, q.frequency_hz ?? null]));
    expect([frequencies.SP9ZZ, frequencies.OK2AB]).toEqual([null, 14074000]);
    // The saves' replies and the context they bring back drawn.
    await settled(page);
    expect(await frequency(page).inputValue()).toBe('14.074');
    // Pauses longer than the quiet save's wait and answers slower still, so that saves overlap
    // on their way: none of the contexts coming back takes the typing back.
    await frequency(page).fill('');
    await frequency(page).click();
    await page.evaluate('window.__late = 1000');
    for (const keys of ['7.0', '7', '4']) {
      await typeRun(page, keys);
      // The operator's pause, just past the quiet save's 400 ms: the rhythm is the case.
      await sleep(450);
    }
    // What the field shows while the saves are on their way, until the page is settled: the
    // last quiet save answered and its context drawn.
    const shown = new Set<string>();
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0))));
    while (!(await page.locator('html[data-settled]').count())) {
      shown.add(await frequency(page).inputValue());
      await sleep(50);
    }
    await settled(page);
    shown.add(await frequency(page).inputValue());
    expect([...shown]).toEqual(['7.074']);
    await page.evaluate('window.__late = 300');
    expect((await ok(runner, { command: 'snapshot' })).operating.frequency_hz).toBe(7074000);
    expect(await bandSelect(page).inputValue()).toBe('40m');

    // A contact the log refuses (a locator of three characters) waits beside the entry with its
    // reason, and the entry stays the fresh one the Enter handed out; restored, it comes back
    // whole. When the next call is already being typed, a restore asks first and then swaps the
    // two, so that neither is lost.
    const locator = page.locator('.entry-form').getByLabel('Locator', { exact: true });
    await call(page).click();
    await typeRun(page, 'SP3AAA');
    await locator.click();
    await typeRun(page, 'jo9', 'Enter');
    await page.getByRole('alert').filter({ hasText: 'invalid grid locator' }).first().waitFor();
    await page.getByText('Unsaved contact: SP3AAA').waitFor();
    expect([await call(page).inputValue(), await locator.inputValue()]).toEqual(['', '']);
    await page.getByRole('button', { name: 'Restore the contact with SP3AAA' }).click();
    expect([await call(page).inputValue(), await locator.inputValue()]).toEqual(['SP3AAA', 'JO9']);
    expect(await page.locator('.held-contacts').count()).toBe(0);
    await locator.fill('JO94');
    await locator.press('Enter');
    await until(logged, (v) => v.some(([c]) => c === 'SP3AAA'), 'SP3AAA stored once mended');

    await call(page).click();
    await typeRun(page, 'SP4BBB');
    await locator.click();
    await typeRun(page, 'ko0', 'Enter', 'SP5CCC');
    await page.getByText('Unsaved contact: SP4BBB').waitFor();
    expect(await call(page).inputValue()).toBe('SP5CCC');
    expect((await keys()).at(-1)).toMatchObject({ key: 'C', onCall: true });
    await page.getByRole('button', { name: 'Restore the contact with SP4BBB' }).click();
    expect(await call(page).inputValue()).toBe('SP5CCC');
    await page.getByRole('button', { name: 'Swap with the entry being typed? Click again' }).click();
    expect([await call(page).inputValue(), await locator.inputValue()]).toEqual(['SP4BBB', 'KO0']);
    await until(() => call(page).evaluate((e) => e === document.activeElement), (v) => v, 'call focused after the restore');
    await page.getByText('Unsaved contact: SP5CCC').waitFor();
    expect(await page.getByText('Unsaved contact: SP4BBB').count()).toBe(0);
    expect((await logged()).map(([c]) => c).filter((c) => c === 'SP4BBB' || c === 'SP5CCC')).toEqual([]);

    // Letters typed mid-call in small letters stay where they were typed, also when the history
    // has filled the entry in between.
    await call(page).fill('');
    await typeRun(page, 'sp9zz', 'Home', 'ArrowRight', 'ArrowRight');
    // Its one contact was on 20m, the bar is on 40m now.
    await page.getByText('×1', { exact: true }).waitFor();
    await typeRun(page, 'xy');
    expect(await call(page).inputValue()).toBe('SPXY9ZZ');
    expect(problems).toEqual([]);
  });

  it('a refused contact waits beside the entry: never lost, merged into the next call or dated by its save', async () => {
    const { page, runner, calls, problems } = await opened(
      'en-GB',
      async (r) => {
        await ok(r, { command: 'save_preset', name: 'Home', operating: { station_callsign: 'SP1ABC', band: '20m', mode: 'CW' } });
      },
      {},
      SLOW_SAVES,
    );
    await until(() => call(page).isDisabled(), (v) => !v, 'entry enabled');
    const locator = page.locator('.entry-form').getByLabel('Locator', { exact: true });
    const keys = async () => (await page.evaluate('window.__keys')) as Key[];
    // The Enter keys from the n-th on, in the order typed.
    const enters = async (from = 0) => (await keys()).filter((k) => k.key === 'Enter').slice(from);
    const stored = async () =>
      Object.fromEntries((await rows(runner)).map((q) => [q.call as string, { start: q.start_utc as string, power: (q.fields?.TX_PWR ?? '') as string }]));
    const waiting = async () => (await page.locator('.held-contacts li').allInnerTexts()).map((t) => t.replace(/\s+/g, ' ').trim());
    const restore = (callsign: string) => page.getByRole('button', { name: `Restore the contact with ${callsign}` }).click();
    const refused = (callsign: string) => `Unsaved contact: ${callsign} · Invalid grid locator. Restore contact`;

    // A refusal that comes back while the next call is typed: log_entry answers in 600 ms, the
    // next call starts 700 ms after the Enter. The refused contact waits beside the entry; the
    // call field holds only what the operator typed into it.
    await page.evaluate('window.__late = 600');
    await call(page).click();
    await typeRun(page, 'SP3AAA');
    await locator.click();
    await typeRun(page, 'jo9', 'Enter');
    // The operator's rhythm, not a wait: the refusal must come back while the next call is typed.
    await sleep(700);
    await typeRun(page, 'HA5BB', 'Enter');
    await until(stored, (v) => 'HA5BB' in v, 'HA5BB stored');
    await until(waiting, (v) => v.length === 1, 'SP3AAA waiting');
    expect(await waiting()).toEqual([refused('SP3AAA')]);
    const next = await keys();
    const firstEnter = next.findIndex((k) => k.key === 'Enter');
    expect(next.slice(firstEnter + 1).map((k) => k.call)).toEqual(['', 'H', 'HA', 'HA5', 'HA5B', 'HA5BB']);
    expect(next.slice(firstEnter + 1).every((k) => k.onCall)).toBe(true);
    expect(await call(page).inputValue()).toBe('');
    const [sp3, ha5] = await enters();
    expect(stampedAt((await stored()).HA5BB.start, ha5)).toBe(true);

    // Two refusals in a row, the second one queued behind the first, and a good contact behind
    // both: each refused one waits with its reason, the good one is stored, the entry is fresh.
    await typeRun(page, 'SP4BBB');
    await locator.click();
    await typeRun(page, 'ko0', 'Enter', 'SP5CCC');
    await locator.click();
    await typeRun(page, 'kn1', 'Enter', 'OK1XYZ', 'Enter');
    await until(stored, (v) => 'OK1XYZ' in v, 'OK1XYZ stored');
    await until(waiting, (v) => v.length === 3, 'three waiting');
    expect(await waiting()).toEqual([refused('SP3AAA'), refused('SP4BBB'), refused('SP5CCC')]);
    expect([await call(page).inputValue(), await locator.inputValue()]).toEqual(['', '']);
    const [sp4, sp5, ok1] = await enters(2);
    expect(stampedAt((await stored()).OK1XYZ.start, ok1)).toBe(true);
    expect(Object.keys(await stored()).sort()).toEqual(['HA5BB', 'OK1XYZ']);

    // A late restore: seconds after its Enter, the refused contact comes back with the clock
    // held at that Enter, and mended it is stored with that moment, not with its save's.
    // Real seconds: a contact's time counts whole seconds, so only a restore seconds after the
    // Enter tells the Enter's moment from the save's.
    await sleep(Math.max(0, sp3.at + 2500 - Date.now()));
    await restore('SP3AAA');
    const face = page.getByRole('button', { name: 'Contact time' });
    // The face shows the second of the Enter (the screen stamps a few ms after the key, which
    // may fall in the next second).
    const shown = (await face.textContent()) ?? '';
    expect(shown).toMatch(/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC$/);
    const sp3Start = shown.replace(' UTC', '').replace(' ', 'T');
    expect(stampedAt(`${sp3Start}Z`, sp3)).toBe(true);
    await locator.click();
    await typeRun(page, 'End', '4', 'Enter');
    await until(stored, (v) => 'SP3AAA' in v, 'SP3AAA stored');
    const [sp3Saved] = await enters(5);
    expect(sp3Saved.at - sp3.at).toBeGreaterThan(2000);
    expect((await stored()).SP3AAA.start).toBe(`${sp3Start}Z`);
    expect(await face.evaluate((e) => e.classList.contains('held'))).toBe(false);
    // Restored over a call being typed (asked twice), the typed entry waits in its place; that one
    // is dated by its own first Enter.
    await typeRun(page, 'G4ABC');
    await restore('SP4BBB');
    await page.getByRole('button', { name: 'Swap with the entry being typed? Click again' }).click();
    expect(await waiting()).toEqual(['Unsaved contact: G4ABC Restore contact', refused('SP5CCC')]);
    expect([await call(page).inputValue(), await locator.inputValue()]).toEqual(['SP4BBB', 'KO0']);
    await locator.click();
    await typeRun(page, 'End', '0', 'Enter');
    await restore('SP5CCC');
    await locator.click();
    await typeRun(page, 'End', '1', 'Enter');
    await restore('G4ABC');
    expect(await call(page).inputValue()).toBe('G4ABC');
    await call(page).click();
    await typeRun(page, 'Enter');
    await until(stored, (v) => Object.keys(v).length === 6, 'six stored');
    expect(await page.locator('.held-contacts').count()).toBe(0);
    const [, , g4] = await enters(6);
    const kept = await stored();
    expect([stampedAt(kept.SP4BBB.start, sp4), stampedAt(kept.SP5CCC.start, sp5), stampedAt(kept.G4ABC.start, g4)]).toEqual([true, true, true]);

    // Enter while another request holds the screen: with every save answering in 1.5 s, the bar
    // changed and three calls typed at once, the first contact's saves hold the screen while the
    // others are entered. Each is stored with its call, the new power and its own Enter's moment,
    // though the last one reaches the log seconds later.
    await page.evaluate('window.__late = 1500');
    await page.locator('.radio-bar').getByPlaceholder('100').click();
    await typeRun(page, '50');
    await call(page).click();
    await typeRun(page, 'DL1ABC', 'Enter', 'DL2ABC', 'Enter', 'DL3ABC', 'Enter');
    await until(stored, (v) => 'DL3ABC' in v, 'DL3ABC stored', 30_000);
    const dl = await enters(9);
    const late = await stored();
    expect(['DL1ABC', 'DL2ABC', 'DL3ABC'].map((c, i) => [c, late[c].power, stampedAt(late[c].start, dl[i])])).toEqual([
      ['DL1ABC', '50', true],
      ['DL2ABC', '50', true],
      ['DL3ABC', '50', true],
    ]);
    const sentAt = (await calls()).find(
      (c) => c.cmd === 'desktop_request' && (c.args.request as { command: string; entry?: { call: string } }).entry?.call === 'DL3ABC',
    )!.at;
    expect(sentAt - dl[2].perf).toBeGreaterThan(2000);
    expect(problems).toEqual([]);
  });

  it('the contacts waiting beside the entry are kept with the logbook: a fresh page with none of the old one’s storage shows them again', async () => {
    const { page, runner, problems } = await opened('en-GB', async (r) => {
      await ok(r, { command: 'save_preset', name: 'Home', operating: { station_callsign: 'SP1ABC', band: '20m', mode: 'CW' } });
    });
    await until(() => call(page).isDisabled(), (v) => !v, 'entry enabled');
    const kept = async () => (await ok(runner, { command: 'unsaved_contacts' })) as unknown as Array<{ entry: { call: string; gridsquare: string; name: string }; error: string }>;
    const locator = (p: Page) => p.locator('.entry-form').getByLabel('Locator', { exact: true });
    const waiting = async (p: Page) => (await p.locator('.held-contacts li').allInnerTexts()).map((t) => t.replace(/\s+/g, ' ').trim());
    // Two refused, then one parked by a restore over a call being typed.
    for (const [callsign, square] of [['SP3AAA', 'jo9'], ['SP4BBB', 'ko0']]) {
      await call(page).click();
      await typeRun(page, callsign);
      await locator(page).click();
      await typeRun(page, square, 'Enter');
      await page.getByText(`Unsaved contact: ${callsign}`).waitFor();
    }
    await call(page).click();
    await typeRun(page, 'G4ABC');
    await page.getByRole('button', { name: 'Restore the contact with SP4BBB' }).click();
    await page.getByRole('button', { name: 'Swap with the entry being typed? Click again' }).click();
    await until(kept, (v) => v.map((h) => h.entry.call).join() === 'SP3AAA,G4ABC', 'the list kept as it stands');
    // The reason is kept as the log said it, and put into the interface's words where it is shown.
    expect((await kept())[0]).toMatchObject({ entry: { call: 'SP3AAA', gridsquare: 'JO9' }, error: 'invalid grid locator' });
    expect(await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }))).not.toContain('SP3AAA');

    // A new browser context: nothing of the old page's memory or storage; the same logbook.
    await page.close();
    const again = await harness.open('en-GB', { runner });
    await again.page.locator('.operating-screen').waitFor();
    await again.page.getByText('Unsaved contact: SP3AAA').waitFor();
    expect(await waiting(again.page)).toEqual(['Unsaved contact: SP3AAA · Invalid grid locator. Restore contact', 'Unsaved contact: G4ABC Restore contact']);
    // Restored, it leaves the kept list too; the entry holds it whole.
    await again.page.getByRole('button', { name: 'Restore the contact with SP3AAA' }).click();
    expect([await call(again.page).inputValue(), await locator(again.page).inputValue()]).toEqual(['SP3AAA', 'JO9']);
    await until(kept, (v) => v.map((h) => h.entry.call).join() === 'G4ABC', 'the restored one no longer kept');
    await locator(again.page).click();
    await typeRun(again.page, 'End', '1', 'Enter');
    await until(() => rows(runner), (v) => v.some((q) => q.call === 'SP3AAA'), 'SP3AAA stored once mended');
    await again.page.getByRole('button', { name: 'Restore the contact with G4ABC' }).click();
    await until(kept, (v) => v.length === 0, 'none kept once all are restored');
    expect(await again.page.locator('.held-contacts').count()).toBe(0);
    expect([...problems, ...again.problems]).toEqual([]);
  });

  it('a contact logged while an import writes waits for it, says so, and is stored after it', async () => {
    const { page, runner, problems } = await opened('en-GB', async (r) => {
      await ok(r, { command: 'save_preset', name: 'Home', operating: { station_callsign: 'SP1ABC', band: '20m', mode: 'CW' } });
    });
    await until(() => call(page).isDisabled(), (v) => !v, 'entry enabled');
    const folder = mkdtempSync(join(tmpdir(), 'vantrel-import-wait-'));
    try {
      const path = join(folder, 'big.adi');
      const records = Array.from({ length: 20_000 }, (_, i) => {
        const time = `${String(Math.floor(i / 3600) % 24).padStart(2, '0')}${String(Math.floor(i / 60) % 60).padStart(2, '0')}${String(i % 60).padStart(2, '0')}`;
        const callsign = `DL${i}I`;
        return `<CALL:${callsign.length}>${callsign}<QSO_DATE:8>20250101<TIME_ON:6>${time}<BAND:3>20m<MODE:2>CW<EOR>`;
      });
      writeFileSync(path, '<EOH>\n' + records.join('\n'));
      // The import goes out as the import dialog sends it: outside the frame's gate.
      await page.evaluate(
        (file) => {
          (window as unknown as { __import: Promise<unknown> }).__import = (
            window as unknown as { __VANTREL__: { invoke: (cmd: string, args: unknown) => Promise<unknown> } }
          ).__VANTREL__.invoke('desktop_request', {
            request: { command: 'import_adif', path: file, station_callsign: 'SP1ABC', dry_run: false, encoding: '' },
          });
        },
        path,
      );
      await call(page).click();
      await typeRun(page, 'OK1WAI', 'Enter');
      const notice = page.getByRole('status').filter({ hasText: 'The save is waiting for the import to finish…' });
      await notice.waitFor();
      await page.evaluate('window.__import');
      await notice.waitFor({ state: 'detached' });
      await until(
        async () => (await rows(runner)).map((q) => q.call),
        (v) => v.includes('OK1WAI'),
        'stored after the import',
      );
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
    expect(problems).toEqual([]);
  });
});

describe.skipIf(!browserReady || !inPart('keys'))('the operating screen in the browser: the keys, lookups and the WSJT-X line', { timeout: 240_000 }, () => {
  const harness = new BrowserHarness();
  beforeAll(() => harness.start());
  afterAll(() => harness.stop());
  afterEach(() => harness.reset());

  const opened = (locale: string, prepare?: (runner: RequestProcess) => Promise<void>, env = {}, init?: string) =>
    openOperating(harness, locale, prepare, env, init);

  it('the language changes at once while a contact is unsaved, and nothing is lost', async () => {
    const { page, runner, problems } = await opened(
      'en-GB',
      async (r) => {
        await ok(r, { command: 'save_preset', name: 'Home', operating: { station_callsign: 'SP1ABC', band: '20m', mode: 'CW' } });
      },
      {},
      SLOW_SAVES,
    );
    await until(() => call(page).isDisabled(), (v) => !v, 'entry enabled');
    const locator = page.locator('.entry-form').getByLabel('Locator', { exact: true });
    const polish = page.getByRole('menuitemradio', { name: /Polski/ });
    await page.evaluate('window.__kept = true');

    // A refused contact waiting beside the entry: the other language is chosen all the same,
    // and the page draws again in it without a reload, the contact still waiting.
    await call(page).click();
    await typeRun(page, 'SP3AAA');
    await locator.click();
    await typeRun(page, 'jo9', 'Enter');
    await page.getByText('Unsaved contact: SP3AAA').waitFor();
    await page.getByRole('button', { name: 'Interface language' }).click();
    expect(await polish.isDisabled()).toBe(false);
    await polish.click();
    await page.getByRole('region', { name: 'Dodawanie łączności' }).waitFor();
    await page.getByText('Niezapisana łączność: SP3AAA').waitFor();
    // The entry's fields, memoised one by one, all speak the new language: the note as well.
    expect(await page.locator('.entry-form').getByLabel('Notatka', { exact: true }).getAttribute('placeholder')).toBe('Opcjonalnie');
    expect(await page.evaluate('window.__kept')).toBe(true);
    // Back in the entry and mended, it is stored in the new language's screen.
    await page.getByRole('button', { name: 'Przywróć łączność z SP3AAA' }).click();
    await page.locator('.entry-form').getByLabel('Lokator', { exact: true }).click();
    await typeRun(page, 'End', '4', 'Enter');
    await until(async () => (await rows(runner)).map((q) => [q.call, q.gridsquare]), (v) => v.length === 1, 'SP3AAA stored');
    expect((await rows(runner)).map((q) => [q.call, q.gridsquare])).toEqual([['SP3AAA', 'JO94']]);
    expect(await page.getByText(/Niezapisana łączność/).count()).toBe(0);
    expect(await page.evaluate('window.__kept')).toBe(true);
    expect(problems).toEqual([]);
  });

  it('a focus asked for while the entry is off never takes the keys typed into the bar; shown again, the last field', async () => {
    const { page, problems } = await opened('en-GB', async (r) => {
      await ok(r, { command: 'save_preset', name: 'Home', operating: { station_callsign: 'SP1ABC', mode: 'CW' } });
      await ok(r, { fixture: 'append', qsos: [qso(0, { call: 'SP9XYZ', fields: { QTH: 'Gdynia' } })] });
    });
    await page.getByText('↑ Fill in the highlighted field: band.').waitFor();
    // The editor closed while the entry is off for want of a band asks for the call field.
    await page.getByRole('button', { name: 'Edit setup Home' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Cancel', exact: true }).click();
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    await frequency(page).click();
    await typeRun(page, '14.074');
    expect([await frequency(page).inputValue(), await bandSelect(page).inputValue(), await call(page).inputValue()]).toEqual(['14.074', '20m', '']);
    expect(await frequency(page).evaluate((e) => e === document.activeElement)).toBe(true);

    // Back from the log, the keys go on into the field they went to before.
    const qth = page.locator('.entry-form').getByLabel('QTH', { exact: true });
    await qth.click();
    await typeRun(page, 'Gdy');
    await page.getByRole('navigation').getByRole('button', { name: 'Log', exact: true }).click();
    await page.getByRole('navigation').getByRole('button', { name: 'Operating', exact: true }).click();
    await until(() => qth.evaluate((e) => e === document.activeElement), (v) => v, 'QTH focused again');
    await typeRun(page, 'nia');
    expect(await qth.inputValue()).toBe('Gdynia');

    // A pressed suggestion vanishes from the list once used: the focus goes back to the entry
    // field typed in last instead of falling to the page.
    await qth.fill('');
    await call(page).click();
    await typeRun(page, 'SP9XYZ/P');
    await page.getByRole('button', { name: 'Use QTH: Gdynia' }).click();
    await until(() => qth.inputValue(), (v) => v === 'Gdynia', 'QTH taken');
    await until(() => call(page).evaluate((e) => e === document.activeElement), (v) => v, 'call focused again');
    expect(problems).toEqual([]);
  });

  it('a list of the bar chosen with the pointer hands the keys back to the entry, worked with keys it keeps them; the profile and clock editors open on their first field', async () => {
    const { page, runner, problems } = await opened(
      'en-GB',
      async (r) => {
        await ok(r, { command: 'save_preset', name: 'Home', operating: { station_callsign: 'SP1ABC', band: '20m', mode: 'CW' } });
      },
      {},
      SLOW_SAVES,
    );
    await until(() => call(page).isDisabled(), (v) => !v, 'entry enabled');
    const focused = (field: import('playwright-core').Locator) => field.evaluate((e) => e === document.activeElement);
    const logged = async () => (await rows(runner)).map((q) => [q.call, q.mode, q.rst_sent, q.rst_rcvd, q.tx_pwr ?? ''] as const);
    await call(page).click();
    await typeRun(page, 'DL1ABC', 'Enter');

    // The mode picked from the open list with the pointer, then the next call typed straight
    // away: it goes into the call field, not into the list, where each letter would pick a mode
    // and the Tab after it lead on into the power.
    const modes = await modeSelect(page).locator('option').allTextContents();
    expect(modes[modes.indexOf('CW') - 1]).toBe('SSB');
    const box = (await modeSelect(page).boundingBox())!;
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await listOpen(page);
    await typeRun(page, 'ArrowUp', 'Enter', 'OK1XYZ', 'Tab', '579', 'Enter');
    await until(logged, (v) => v.length === 2, 'two contacts');
    expect((await logged()).sort()).toEqual([
      ['DL1ABC', 'CW', '599', '599', ''],
      ['OK1XYZ', 'SSB', '579', '59', ''],
    ]);
    expect(await focused(call(page))).toBe(true);
    expect((await ok(runner, { command: 'snapshot' })).operating).toMatchObject({ mode: 'SSB', tx_pwr: '' });

    // Reached with Tab and worked with keys, the list keeps the keys coming to it.
    await frequency(page).click();
    await typeRun(page, 'Tab', 'F');
    expect([await modeSelect(page).inputValue(), await focused(modeSelect(page))]).toEqual(['FM', true]);
    await typeRun(page, 'Tab', '100');
    expect([await page.locator('.radio-bar').getByPlaceholder('100').inputValue(), await modeSelect(page).inputValue()]).toEqual(['100', 'FM']);

    // The clock's editor opens on its date, ready to be typed over; Escape keeps the time typed.
    const face = page.getByRole('button', { name: 'Contact time' });
    await face.click();
    await typeRun(page, '2026-12-01', 'Tab', '10:00', 'Escape');
    expect([await face.textContent(), await focused(face)]).toEqual(['2026-12-01 10:00:00 UTC', true]);
    await page.getByRole('button', { name: 'Contact time' }).click();
    await page.getByRole('button', { name: 'Now' }).click();

    // A new profile's dialog takes the name as it is typed; the discard question answered with
    // the keyboard goes back to it; saved, the keys go to the call field.
    await page.getByRole('button', { name: '＋ Add' }).click();
    const dialog = page.getByRole('dialog');
    await typeRun(page, 'Club');
    expect(await dialog.getByLabel('Profile name').inputValue()).toBe('Club');
    await typeRun(page, 'Escape');
    await until(() => focused(dialog.getByRole('button', { name: 'Back to the entry' })), (v) => v, 'the question answered by keys');
    await typeRun(page, 'Enter', '2');
    expect(await dialog.getByLabel('Profile name').inputValue()).toBe('Club2');
    await dialog.getByLabel('My callsign').click();
    await typeRun(page, 'sp2club', 'Enter');
    await dialog.waitFor({ state: 'detached' });
    await until(() => focused(call(page)), (v) => v, 'call focused after the save');
    await typeRun(page, 'SP9');
    expect(await call(page).inputValue()).toBe('SP9');
    // A stored profile's dialog opens on its callsign; closed, the call field has the keys again.
    await page.getByRole('button', { name: 'Edit setup Club2' }).click();
    await until(() => focused(dialog.getByLabel('My callsign')), (v) => v, 'the callsign focused');
    await typeRun(page, 'Escape');
    await dialog.waitFor({ state: 'detached' });
    await until(() => focused(call(page)), (v) => v, 'call focused after the close');
    await typeRun(page, 'A');
    expect(await call(page).inputValue()).toBe('SP9A');
    expect(problems).toEqual([]);
  });

  it.skipIf(!hasRigctld)('a menu opened while the entry waits for the focus stays open when the entry comes on', async () => {
    const rig = new Rigctld(await freePort('tcp'));
    // The profile's activation waits until the test lets it go, as on a loaded machine.
    const held = `
      const forward = window.__VANTREL__.invoke;
      window.__VANTREL__.invoke = (cmd, args) => {
        if (cmd !== 'desktop_request' || args.request.command !== 'activate_preset') return forward(cmd, args);
        return new Promise((done) => { window.__release = done; }).then(() => forward(cmd, args));
      };
    `;
    try {
      const { page, problems } = await opened(
        'en-GB',
        async (r) => {
          await ok(r, { command: 'save_preset', name: 'Home', operating: { station_callsign: 'SP1ABC', mode: 'SSB' } });
          await ok(r, { command: 'save_preset', name: 'Club', operating: { station_callsign: 'SP2CLUB', band: '40m', mode: 'CW' } });
          await ok(r, { command: 'rig', preferences: { enabled: true, host: '127.0.0.1', port: rig.port } });
        },
        {},
        held,
      );
      const more = page.getByRole('button', { name: 'More', exact: true });
      const settings = page.getByRole('button', { name: 'Settings' });
      const menuKept = async () => {
        await until(() => call(page).isDisabled(), (v) => !v, 'entry on');
        await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
        expect(await settings.isVisible()).toBe(true);
        expect(await more.evaluate((e) => e === document.activeElement)).toBe(true);
        await page.keyboard.press('Escape');
        await settings.waitFor({ state: 'detached' });
      };

      // Shown without a band, the screen asks for the entry field; the operator opens the menu
      // before the rig, started only now, brings the band.
      await page.getByText('↑ Fill in the highlighted field: band.').waitFor();
      expect(await call(page).isDisabled()).toBe(true);
      await more.click();
      await settings.waitFor();
      await rig.start();
      await until(() => bandSelect(page).inputValue(), (v) => v === '2m', 'band from the rig');
      await menuKept();

      // The operator chooses a profile and opens the menu while the choice is on its way.
      const club = page.getByRole('group', { name: 'Work profiles' }).getByRole('button', { name: /^Club/ });
      await club.click();
      await until(() => page.evaluate(() => '__release' in window), (v) => v, 'Club on its way');
      await more.click();
      await settings.waitFor();
      await page.evaluate(() => (window as unknown as { __release: () => void }).__release());
      await until(() => club.getAttribute('aria-pressed'), (v) => v === 'true', 'Club active');
      await menuKept();

      // The menu's choice still goes where the operator asked.
      await more.click();
      await settings.click();
      await page.locator('#settings-rig').waitFor();
      expect(problems).toEqual([]);
    } finally {
      rig.stop();
    }
  });

  it('lookup accounts against the HTTPS stand-in, and the station panel with the looked-up name', async () => {
    const service = new LookupService();
    await service.start();
    try {
      const { page, requests, problems } = await opened('en-GB', async (r) => {
        await ok(r, { command: 'save_preset', name: 'Home', operating: { station_callsign: 'SP1ABC', my_gridsquare: 'KO02mb', band: '20m', mode: 'SSB' } });
      }, service.env());
      await page.getByRole('button', { name: 'More', exact: true }).click();
      await page.getByRole('button', { name: 'Settings' }).click();
      const panel = page.locator('#settings-lookup');
      await panel.getByText('No service connected — callsigns are not sent anywhere.').waitFor();
      service.queue(xml(QRZ_ERROR('Username/password incorrect')));
      await panel.getByLabel('User name').fill('sp1abc');
      await panel.getByLabel('Password').fill('wrong');
      await panel.getByRole('button', { name: 'Connect', exact: true }).click();
      await panel.getByText(/^Could not connect to QRZ\.com: /).waitFor();
      // Said once, beside the form: the frame's message line does not repeat it.
      expect(await page.getByText(/^Could not connect to QRZ\.com: /).count()).toBe(1);
      expect(await page.locator('.page-message.error').count()).toBe(0);
      expect(await panel.getByLabel('Password').inputValue()).toBe('');
      service.queue(xml(QRZ_KEY('k0')));
      await panel.getByLabel('Password').fill('right');
      await panel.getByRole('button', { name: 'Connect', exact: true }).click();
      await panel.getByText('Connected to QRZ.com.').waitFor();
      await panel.getByText('Connected as sp1abc').waitFor();
      expect(await panel.getByLabel('Password').inputValue()).toBe('');
      // The password travelled only in its own request and stayed out of browser storage.
      const stored = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
      expect(stored).not.toContain('right');
      expect((await requests('set_lookup')).map((r) => r.password)).toEqual(['wrong', 'right']);

      service.queue(xml(HAM_SESSION));
      await panel.getByLabel('User name').fill('sp1abc');
      await panel.getByLabel('Password').fill('ham');
      await panel.getByRole('button', { name: 'Connect', exact: true }).click();
      await panel.getByText('Connected to HamQTH.').waitFor();
      await panel.getByRole('button', { name: 'Ask later: QRZ.com' }).click();
      await until(() => panel.locator('li b').allTextContents(), (v) => v.join() === 'HamQTH,QRZ.com', 'reordered');
      expect(await panel.getByRole('button', { name: 'Ask earlier: HamQTH' }).isDisabled()).toBe(true);
      await panel.getByRole('button', { name: 'Disconnect' }).first().click();
      await panel.getByText('Disconnected HamQTH.').waitFor();
      expect(await panel.locator('li b').allTextContents()).toEqual(['QRZ.com']);

      // The station panel with the looked-up name, then the cache.
      await page.getByRole('navigation').getByRole('button', { name: 'Operating', exact: true }).click();
      service.queue(xml(QRZ_KEY('k1')), xml(QRZ_RECORD('SP2XYZ', 'Jan')));
      await call(page).pressSequentially('sp2xyz');
      const station = page.getByRole('region', { name: 'QSO context' });
      await station.locator('.station-identity strong').filter({ hasText: 'Jan' }).waitFor();
      expect(await station.locator('.station-identity strong').getAttribute('title')).toBe('qrz.com');
      // A refresh after the answer may ask again and be answered from the cache just written.
      await station.getByText(/(directory lookup|local cache) \d{4}-\d\d-\d\d \d\d:\d\d UTC/).waitFor();
      expect(await page.locator('.entry-form').getByLabel('Name', { exact: true }).inputValue()).toBe('Jan');
      await call(page).fill('');
      await call(page).pressSequentially('sp2xyz');
      await station.getByText(/local cache/).waitFor();
      expect(problems).toEqual([]);
    } finally {
      service.stop();
    }
  });

  it('Escape in its order, and tiles chosen by a short press but moved by a drag', async () => {
    const { page, requests, problems } = await opened('en-GB', async (r) => {
      await ok(r, { command: 'save_preset', name: 'Alpha', operating: { station_callsign: 'SP1ABC', band: '20m', mode: 'SSB' } });
      await ok(r, { command: 'save_preset', name: 'Beta', operating: { station_callsign: 'SP2ABC', band: '40m', mode: 'CW' } });
    });
    await until(() => call(page).isDisabled(), (v) => !v, 'entry enabled');
    await call(page).fill('SP9XYZ');
    await call(page).press('Escape');
    await page.getByRole('button', { name: 'Clear? Click again' }).waitFor();
    await call(page).press('Escape');
    await page.getByRole('button', { name: 'Clear', exact: true }).waitFor();
    expect(await call(page).inputValue()).toBe('SP9XYZ');
    // The clock editor closes first and keeps the held time.
    await page.getByRole('button', { name: 'Contact time' }).click();
    await page.getByLabel('UTC time', { exact: true }).press('Escape');
    expect(await page.locator('.clock-editor').count()).toBe(0);
    expect(await page.locator('.clock-face.held').count()).toBe(1);
    await page.getByRole('button', { name: 'Contact time' }).click();
    await page.getByRole('button', { name: 'Now' }).click();
    // Emptying the call takes away the prefix's country filled in for it, so the form is clean.
    await call(page).fill('');
    await call(page).press('Escape');
    expect(await page.getByRole('button', { name: 'Clear', exact: true }).isDisabled()).toBe(true);

    const tileBox = async (name: string) => (await page.locator('.preset-tile').filter({ hasText: name }).locator('.tile-name').boundingBox())!;
    const alpha = await tileBox('Alpha');
    const beta = await tileBox('Beta');
    const activations = async () => (await requests('activate_preset')).length;
    // Alpha is active (the first profile); a short press on Beta chooses it.
    await page.mouse.move(beta.x + 5, beta.y + 5);
    await page.mouse.down();
    await page.mouse.move(beta.x + 8, beta.y + 5);
    await page.mouse.up();
    await until(activations, (n) => n === 1, 'a short press chooses');
    await until(() => page.locator('.preset-tile.selected .tile-name').textContent(), (t) => t === 'Beta', 'Beta active');
    // A drag of Alpha past Beta moves it and chooses nothing.
    await page.mouse.move(alpha.x + 5, alpha.y + 5);
    await page.mouse.down();
    for (let x = alpha.x + 5; x <= beta.x + beta.width + 20; x += 10) await page.mouse.move(x, alpha.y + 5);
    await page.mouse.up();
    await until(() => page.locator('.preset-tile .tile-name').allTextContents(), (v) => v.join() === 'Beta,Alpha', 'dragged');
    await settled(page);
    expect(await activations()).toBe(1);
    expect(problems).toEqual([]);
  });

  // One work profile on 20 m CW, the entry ready for typing.
  const readyForCw = async (init = SLOW_SAVES) => {
    const session = await opened(
      'en-GB',
      async (r) => {
        await ok(r, { command: 'save_preset', name: 'Home', operating: { station_callsign: 'SP1ABC', band: '20m', mode: 'CW' } });
      },
      {},
      init,
    );
    await until(() => call(session.page).isDisabled(), (v) => !v, 'entry enabled');
    return session;
  };

  it('stamps a contact with the moment its Enter was struck, however late the page comes to it', async () => {
    const { page, runner, problems } = await readyForCw();
    await call(page).click();
    await typeRun(page, 'DL7LAT');
    // The page's one thread is held for four seconds, as on a machine whose web process falls
    // behind the keys; the Enter is struck while it is held and handled only after.
    // The evaluation answers first and the hold begins a few turns of the microtask queue later,
    // in the same task, so that no key can come in between: once the answer is here, the page is
    // held.
    await page.evaluate(
      () =>
        new Promise<void>((answered) =>
          setTimeout(() => {
            answered();
            let turns = Promise.resolve();
            for (let i = 0; i < 10; i++) turns = turns.then();
            void turns.then(() => {
              const end = Date.now() + 4000;
              while (Date.now() < end);
            });
          }, 0),
        ),
    );
    const struck = Date.now();
    await page.keyboard.press('Enter');
    await until(async () => (await rows(runner)).length, (n) => n === 1, 'the contact stored');
    const enter = ((await page.evaluate('window.__keys')) as Key[]).find((k) => k.key === 'Enter')!;
    const stored = (await rows(runner))[0];
    // Handled late, stamped on time.
    expect(enter.at - struck).toBeGreaterThan(3000);
    expect(Math.abs(enter.struck - struck)).toBeLessThan(1000);
    expect(stored.call).toBe('DL7LAT');
    expect(stampedAt(stored.start_utc as string, enter)).toBe(true);
    expect(Date.parse(stored.start_utc as string)).toBeLessThan(enter.at - 2000);

    // Enter in the note saves too, with the moment it was struck; Shift+Enter starts a new line.
    await typeRun(page, 'OK2NOT');
    const note = page.locator('.entry-form textarea').first();
    await note.click();
    await typeRun(page, 'first');
    await page.keyboard.press('Shift+Enter');
    await typeRun(page, 'second', 'Enter');
    await until(async () => (await rows(runner)).length, (n) => n === 2, 'the second contact stored');
    const second = (await rows(runner)).find((q) => q.call === 'OK2NOT')!;
    expect(second.comment).toBe('first\nsecond');
    const enters = ((await page.evaluate('window.__keys')) as Key[]).filter((k) => k.key === 'Enter');
    expect(stampedAt(second.start_utc as string, enters[enters.length - 1])).toBe(true);
    expect(problems).toEqual([]);
  });

  it('a mode picked with the pointer gives the keys back to the entry where the page is never told it has the focus again', async () => {
    // As under the desktop's web view, whose list opens a window of its own: the page never hears
    // that it has the keyboard again, so the list would keep it.
    const unfocused = `${SLOW_SAVES}
      document.hasFocus = () => false;
      addEventListener('focus', (event) => { if (event.target === window) event.stopImmediatePropagation(); }, true);
    `;
    const { page, runner, problems } = await readyForCw(unfocused);
    await call(page).click();
    await typeRun(page, 'DL1ABC', 'Enter');
    const box = (await modeSelect(page).boundingBox())!;
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await listOpen(page);
    await typeRun(page, 'ArrowUp', 'Enter');
    await until(() => modeSelect(page).inputValue(), (v) => v === 'SSB', 'SSB picked');
    // The next call straight away: each of its letters would pick a mode in the list (S for
    // SSTV, which has no report, D for DIGITALVOICE and DMR).
    await typeRun(page, 'SD9DSS', 'Tab', '57', 'Enter');
    await until(async () => (await rows(runner)).length, (n) => n === 2, 'two contacts');
    const second = (await rows(runner)).find((q) => q.call !== 'DL1ABC');
    expect([second?.call, second?.mode, second?.rst_sent, second?.rst_rcvd]).toEqual(['SD9DSS', 'SSB', '57', '59']);
    expect(await modeSelect(page).inputValue()).toBe('SSB');
    expect(await call(page).evaluate((e) => e === document.activeElement)).toBe(true);
    expect(problems).toEqual([]);
  });

  it('says in Polish how to start', async () => {
    const { page, problems } = await opened('pl-PL');
    await page.getByText('↑ Dodaj profil pracy, żeby zacząć logować.').waitFor();
    expect(problems).toEqual([]);
  });
  // The port another program holds: the operating screen's WSJT-X line says so in the page's
  // language, legible in both themes.
  it('the WSJT-X line names what keeps contacts from being received, in both languages and themes', async () => {
    const holder = createSocket('udp4');
    await new Promise<void>((done) => holder.bind(0, '127.0.0.1', done));
    const held = holder.address().port;
    const shared = new SharedRunner();
    try {
      const said: Record<string, string> = {
        'en-GB': `WSJT-X: cannot listen on UDP port ${held}; another program holds it: the address is already in use`,
        'pl-PL': `WSJT-X: nie można nasłuchiwać na porcie UDP ${held}; zajmuje go inny program: adres jest już w użyciu`,
      };
      // One logbook for the four looks, each a page of its own in a fresh context.
      await ok(shared.runner, { command: 'init', name: 'PC', join_device: false, logbook: 'Test', listener: false });
      await shared.runner.invoke('desktop_request', { request: { command: 'wsjtx', preferences: { enabled: true, port: held } } });
      for (const locale of ['en-GB', 'pl-PL'])
        for (const colorScheme of ['light', 'dark'] as const) {
          // The page starts the listener itself after its first snapshot, and words the failure.
          const { page, problems } = await harness.open(locale, { context: { colorScheme }, runner: shared.runner, watch: shared.follow });
          const line = page.locator('.operating-screen .wsjtx-note');
          await line.waitFor();
          await until(() => line.textContent(), (t) => t === said[locale], 'the line in the page\'s language');
          await page.screenshot({ path: join(tmpdir(), `vantrel-wsjtx-line-${locale}-${colorScheme}.png`) });
          expect(await contrastFailures(page, '.wsjtx-note')).toEqual([]);
          expect(problems).toEqual([]);
          await harness.reset();
        }
    } finally {
      await shared.close();
      holder.close();
    }
  });
});

// WebGL through SwiftShader, so that the path map is really drawn.
describe.skipIf(!browserReady || !inPart('keys'))('the path map beside the station', { timeout: 240_000 }, () => {
  const harness = new BrowserHarness();
  beforeAll(() => harness.start({ webgl: true }));
  afterAll(() => harness.stop());
  afterEach(() => harness.reset());

  it('dashed to the country without a locator, solid to the locator', async () => {
    const { page, problems } = await openOperating(harness, 'en-GB', async (r) => {
      await ok(r, { command: 'save_preset', name: 'Home', operating: { station_callsign: 'SP1ABC', my_gridsquare: 'KO02mb', band: '20m', mode: 'SSB' } });
    });
    const station = page.getByRole('region', { name: 'QSO context' });
    const strip = station.locator('.path-map');
    await until(() => call(page).isDisabled(), (v) => !v, 'entry enabled');
    // No callsign, no strip.
    expect(await strip.count()).toBe(0);

    // No locator yet: the history's country point ends the path.
    await call(page).pressSequentially('dl1abc');
    await station.getByRole('img', { name: 'Path to the middle of the other station’s country', exact: true }).waitFor();
    await station.locator('.path-map canvas.path-line').waitFor();
    await page.locator('.entry-form').getByLabel('Locator', { exact: true }).fill('JO62');
    await station.getByRole('img', { name: 'Path to the other station', exact: true }).waitFor();
    // Beside the details in the strip's own height (150 px inside a 1 px border).
    expect(await strip.evaluate((e) => e.getBoundingClientRect().height)).toBeCloseTo(152, 0);
    // The path lies exactly over the one base map under it, and that base follows the theme: drawn
    // again in the dark palette, the light one shown again when the light theme comes back.
    const layers = () =>
      strip.evaluate((e) => {
        const [base, line] = [e.querySelectorAll('.path-base canvas'), e.querySelectorAll('canvas.path-line')];
        const box = (c: Element) => JSON.stringify(c.getBoundingClientRect());
        const pixels = (c: HTMLCanvasElement) => c.getContext('2d')!.getImageData(0, 0, c.width, c.height).data;
        // The base's colours summed, each channel apart.
        const sum = [0, 0, 0];
        if (base.length === 1) pixels(base[0] as HTMLCanvasElement).forEach((v, i) => i % 4 < 3 && (sum[i % 4] += v));
        return { bases: base.length, stacked: base.length === 1 && line.length === 1 && box(base[0]) === box(line[0]), sum: sum.join(',') };
      });
    const light = await layers();
    expect(light).toEqual(expect.objectContaining({ bases: 1, stacked: true }));
    await page.emulateMedia({ colorScheme: 'dark' });
    await until(layers, (l) => l.sum !== light.sum, 'the base map drawn in the dark palette');
    expect(await layers()).toEqual(expect.objectContaining({ bases: 1, stacked: true }));
    await page.emulateMedia({ colorScheme: 'light' });
    await until(layers, (l) => l.sum === light.sum, 'the light base map again');
    await call(page).fill('');
    await until(() => strip.isVisible(), (shown) => !shown, 'strip gone with the callsign');
    // The next call finds the same map: drawn again, not built again for every contact.
    await station.locator('.path-map canvas.path-line').evaluate((canvas) => ((canvas as HTMLCanvasElement & { kept?: boolean }).kept = true));
    await call(page).pressSequentially('ok1xyz');
    await station.getByRole('img', { name: 'Path to the other station', exact: true }).waitFor();
    expect(await station.locator('.path-map canvas.path-line').evaluate((canvas) => (canvas as HTMLCanvasElement & { kept?: boolean }).kept)).toBe(true);
    expect(problems).toEqual([]);
  });

  // A panel growing or shrinking moves everything below it, and the web view then draws the whole
  // window again: a call shown with its map, bands and twenty contacts, the call emptied, and a
  // contact logged leave every panel of the screen where it was.
  it('a key rewrites the attributes of no element but the field typed in', async () => {
    const { page, problems } = await openOperating(harness, 'en-GB', async (r) => {
      await ok(r, { command: 'save_preset', name: 'Home', operating: { station_callsign: 'SP1ABC', my_gridsquare: 'KO02mb', band: '20m', mode: 'SSB' } });
    });
    await until(() => call(page).isDisabled(), (v) => !v, 'entry enabled');
    const fields = page.locator('.entry-form .contact-fields :is(input, textarea)');
    // Every element of the screen whose attributes change from a key until two frames after it,
    // named by its place among the entry's fields or else by its tag and class.
    const touchedBy = async (index: number, key: string) => {
      await page.evaluate(() => {
        const w = window as unknown as { __touched: Set<string>; __watch: MutationObserver };
        const all = () => [...document.querySelectorAll('.entry-form .contact-fields :is(input, textarea)')];
        w.__touched = new Set();
        w.__watch = new MutationObserver((records) => {
          for (const { target } of records) {
            const element = target as Element;
            const at = all().indexOf(element);
            w.__touched.add(at >= 0 ? `field ${at}` : `${element.localName}.${element.className}`);
          }
        });
        w.__watch.observe(document.querySelector('.operating-screen')!, { subtree: true, attributes: true });
      });
      await fields.nth(index).press(key);
      return page.evaluate(
        () =>
          new Promise<string[]>((done) =>
            requestAnimationFrame(() =>
              requestAnimationFrame(() => {
                const w = window as unknown as { __touched: Set<string>; __watch: MutationObserver };
                w.__watch.disconnect();
                done([...w.__touched]);
              }),
            ),
          ),
      );
    };
    // The call (kept under three letters, so that no station is asked for), the QTH and the name:
    // the first key makes the entry dirty, which the clear button follows; the second is timed.
    for (const [index, first, second] of [
      [0, 'S', 'P'],
      [3, 'P', 'o'],
      [5, 'J', 'a'],
    ] as const) {
      await fields.nth(index).click();
      await fields.nth(index).press(first);
      // The first key's own work done, the panel's pause after it included.
      await settled(page);
      const touched = await touchedBy(index, second);
      expect(touched.filter((t) => t !== `field ${index}`), `a key in field ${index}`).toEqual([]);
      await fields.nth(index).fill('');
    }
    expect(problems).toEqual([]);
  });

  it('a call shown, emptied or logged moves none of the panels', async () => {
    const { page, problems } = await openOperating(harness, 'en-GB', async (r) => {
      await ok(r, { command: 'save_preset', name: 'Home', operating: { station_callsign: 'SP1ABC', my_gridsquare: 'KO02mb', band: '20m', mode: 'SSB' } });
      const worked = Array.from({ length: 20 }, (_, i) => qso(i, { call: 'OK1KEY', gridsquare: 'JO70', mode: i % 2 ? 'CW' : 'SSB' }));
      await ok(r, { fixture: 'append', qsos: [...worked, ...Array.from({ length: 10 }, (_, i) => qso(20 + i))] });
    });
    // The programs' panel is as tall as its lines (it draws no box): its top stays, and it ends
    // within its row, beside the recent contacts.
    const boxes = () =>
      page.evaluate(() => {
        const marks = document.querySelector('.marks-panel')!.getBoundingClientRect();
        const row = document.querySelector('.recent-contacts')!.getBoundingClientRect();
        return [
          ...['.entry-form', '.station-panel', '.recent-contacts'].map((selector) => {
            const box = document.querySelector(selector)!.getBoundingClientRect();
            return `${selector} ${Math.round(box.top)}+${Math.round(box.height)}`;
          }),
          `.marks-panel ${Math.round(marks.top)} ${marks.bottom <= row.bottom ? 'within its row' : 'past its row'}`,
        ];
      });
    const station = page.getByRole('region', { name: 'QSO context' });
    await until(() => call(page).isDisabled(), (v) => !v, 'entry enabled');
    await page.locator('.recent-contacts tbody tr').nth(7).waitFor();
    const empty = await boxes();
    // Every height each panel takes meanwhile, not only where it ends, and the most values the
    // station panel offers to fill in: the moment between the call emptied and the panel giving
    // way is drawn too, and the panel must not show the emptied entry (every value of the call's
    // history offered again) for it. And the contacts' list stays one box, its content changing.
    const watchHeights = () =>
      page.evaluate(() => {
        const w = window as unknown as { __heights: Record<string, number[]>; __sizes: ResizeObserver; __offered: number; __offers: MutationObserver };
        w.__heights = {};
        w.__offered = 0;
        w.__offers = new MutationObserver(() => {
          w.__offered = Math.max(w.__offered, document.querySelectorAll('.station-panel .alternatives li').length);
        });
        w.__offers.observe(document.querySelector('.station-panel')!, { subtree: true, childList: true });
        w.__sizes = new ResizeObserver((entries) => {
          for (const entry of entries) {
            const name = (entry.target as HTMLElement).className;
            const seen = (w.__heights[name] ??= []);
            const height = Math.round(entry.borderBoxSize[0].blockSize);
            if (!seen.includes(height)) seen.push(height);
          }
        });
        for (const selector of ['.entry-form', '.station-panel', '.recent-contacts']) w.__sizes.observe(document.querySelector(selector)!);
        (document.querySelector('.recent-contacts') as HTMLElement & { __kept?: boolean }).__kept = true;
      });
    const heightsSeen = () =>
      page.evaluate(() => {
        const w = window as unknown as { __heights: Record<string, number[]>; __sizes: ResizeObserver; __offered: number; __offers: MutationObserver };
        w.__sizes.disconnect();
        w.__offers.disconnect();
        const kept = !!(document.querySelector('.recent-contacts') as HTMLElement & { __kept?: boolean }).__kept;
        return { kept, offered: w.__offered, changed: Object.entries(w.__heights).filter(([, heights]) => heights.length > 1) };
      });
    await watchHeights();
    await call(page).pressSequentially('ok1key');
    await station.getByRole('img', { name: 'Path to the other station', exact: true }).waitFor();
    await page.getByRole('region', { name: 'Contacts with this station' }).locator('tbody tr:visible').nth(19).waitFor();
    await station.locator('.slot-grid').waitFor();
    expect(await boxes(), 'shown').toEqual(empty);
    expect(await heightsSeen(), 'while shown').toEqual({ kept: true, offered: 0, changed: [] });
    await watchHeights();
    await call(page).fill('');
    await page.getByRole('region', { name: 'Recent contacts' }).waitFor();
    await station.getByText('Enter a callsign', { exact: false }).waitFor();
    expect(await boxes(), 'emptied').toEqual(empty);
    expect(await heightsSeen(), 'while emptied').toEqual({ kept: true, offered: 0, changed: [] });
    await call(page).pressSequentially('ok1key');
    await page.getByRole('region', { name: 'Contacts with this station' }).waitFor();
    await page.keyboard.press('Enter');
    await page.locator('.entry-bottom .saved').waitFor();
    await page.getByRole('region', { name: 'Recent contacts' }).locator('tbody tr:visible', { hasText: 'OK1KEY' }).first().waitFor();
    expect(await boxes(), 'logged').toEqual(empty);
    expect(problems).toEqual([]);
  });

  it('calls typed at an operator’s speed, one after another: every key in the field, the panel and the entry naming the call typed', async () => {
    // Three stations with their own number of contacts, the first worked on the band and mode of
    // the bar (so its call is marked worked before), the others elsewhere only.
    const stations = [
      { call: 'SP3KEY', contacts: 3, b4: true },
      { call: 'OK1KEY', contacts: 5, b4: false },
      { call: 'DL3KEY', contacts: 7, b4: false },
    ];
    const { page, problems } = await openOperating(harness, 'en-GB', async (r) => {
      await ok(r, { command: 'save_preset', name: 'Home', operating: { station_callsign: 'SP1ABC', my_gridsquare: 'JO82LK', band: '20m', mode: 'CW' } });
      let i = 0;
      const worked = stations.flatMap(({ call, contacts, b4 }) =>
        Array.from({ length: contacts }, () => qso(i++, { call, gridsquare: 'JO70', band: b4 ? '20m' : '40m', mode: b4 ? 'CW' : 'SSB' })),
      );
      await ok(r, { fixture: 'append', qsos: [...worked, ...Array.from({ length: 40 }, (_, k) => qso(100 + k))] });
    });
    await until(() => call(page).isDisabled(), (v) => !v, 'entry enabled');
    const station = page.getByRole('region', { name: 'QSO context' });
    const named = station.locator('.station-identity > span');
    // Only the rows shown: the recent list stays in the page, hidden, while a station's is shown.
    const listed = page.getByRole('region', { name: 'Contacts with this station' }).locator('tbody tr:visible');
    const note = page.locator('.entry-form > h3 .duplicate-note');
    // What the panel and the entry show once the call typed is named: all of it for that call.
    const shows = async ({ call: typed, contacts, b4 }: (typeof stations)[number]) => {
      await named.filter({ hasText: new RegExp(`^${typed}$`) }).waitFor();
      await until(() => listed.count(), (n) => n === contacts, `${typed}: its contacts listed`);
      expect(await call(page).inputValue(), 'every key in the field').toBe(typed);
      expect(await listed.allInnerTexts(), `${typed}: only its own contacts`).toEqual(Array(contacts).fill(expect.stringContaining(typed)));
      await until(() => note.textContent(), (text) => text === (b4 ? `B4 ×${contacts}` : `×${contacts}`), `${typed}: the entry's note`);
      expect(await page.locator('.entry-form .b4-mark').count(), `${typed}: marked worked before`).toBe(b4 ? 1 : 0);
    };
    // Each call typed into an empty field and emptied again, as the operator does between contacts.
    for (const typed of stations) {
      await call(page).click();
      await typeRun(page, typed.call);
      await shows(typed);
      await page.keyboard.press('Control+a');
      await page.keyboard.press('Backspace');
      await station.getByText('Enter a callsign', { exact: false }).waitFor();
      expect(await note.filter({ hasText: /./ }).count(), 'no note without a call').toBe(0);
      expect(await page.locator('.entry-form .b4-mark').count()).toBe(0);
    }
    // And each typed over the one named before, with no pause between them: the panel ends with
    // the last, never the one before.
    await call(page).click();
    for (const typed of [...stations, stations[0]]) {
      await page.keyboard.press('Control+a');
      await typeRun(page, typed.call);
    }
    await shows(stations[0]);
    for (const typed of [stations[1], stations[2]]) {
      await page.keyboard.press('Control+a');
      await typeRun(page, typed.call);
      await shows(typed);
    }
    expect(problems).toEqual([]);
  });
});
