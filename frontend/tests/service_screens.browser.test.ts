// The service screens in Debian's chromium against the real request runner, which talks to the
// HTTPS stand-in (QRZ logbook, eQSL, LoTW) and to the stand-in TQSL: the QRZ logbook keys in the
// settings, and the confirmation dialog's QRZ, eQSL and LoTW tabs opened from the log, in Polish
// and in English.
import { spawn, type ChildProcess } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Locator, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { BrowserHarness, browserReady } from './browser_support';
import type { RequestProcess } from './request_process';

const TOOLS = join(__dirname, '..', '..', 'tools', 'tests');
const run = process.env.VANTREL_SERVICE_SCREENS_BROWSER === '1' && browserReady;
const KEY = 'a1B2-c3D4-e5F6';

// The scripted HTTPS stand-in with its certificate made for this run.
class StandIn {
  // Made when the stand-in starts, so that a skipped run leaves nothing behind.
  dir = '';
  private proc?: ChildProcess;
  port = 0;
  async start() {
    this.dir = mkdtempSync(join(tmpdir(), 'vantrel-services-'));
    this.proc = spawn('/usr/bin/python3', [join(TOOLS, 'update_service.py'), '--dir', this.dir], { stdio: ['pipe', 'ignore', 'inherit'] });
    const portFile = join(this.dir, 'port');
    for (let i = 0; i < 600 && !existsSync(portFile); i++) await new Promise((done) => setTimeout(done, 50));
    this.port = Number(readFileSync(portFile, 'utf8'));
  }
  env(): Record<string, string> {
    const base = `https://127.0.0.1:${this.port}`;
    return {
      VANTREL_QRZ_LOGBOOK_ENDPOINT: base,
      VANTREL_EQSL_ENDPOINT: base,
      VANTREL_LOTW_ENDPOINT: base,
      VANTREL_EXTRA_CA: join(this.dir, 'cert.pem'),
    };
  }
  script(value: unknown) {
    writeFileSync(join(this.dir, 'script.json.new'), JSON.stringify(value));
    renameSync(join(this.dir, 'script.json.new'), join(this.dir, 'script.json'));
  }
  requests(): Array<{ method: string; path: string; body?: string }> {
    const file = join(this.dir, 'requests.jsonl');
    if (!existsSync(file)) return [];
    return readFileSync(file, 'utf8')
      .split('\n')
      .filter(Boolean)
      .map((line) => JSON.parse(line));
  }
  stop() {
    this.proc?.stdin?.end();
    if (this.dir) rmSync(this.dir, { recursive: true, force: true });
  }
}

// The stand-in TQSL with the station locations of the fixture, and what it is told to do.
class Tqsl {
  readonly dir = mkdtempSync(join(tmpdir(), 'vantrel-tqsl-'));
  readonly program = join(this.dir, 'tqsl');
  constructor() {
    copyFileSync(join(TOOLS, 'tqsl', 'tqsl_standin.py'), this.program);
    chmodSync(this.program, 0o755);
  }
  env(): Record<string, string> {
    return { TQSLDIR: join(TOOLS, 'tqsl'), TQSL_STANDIN_DIR: this.dir };
  }
  control(value: { exit?: number; stderr?: string[] }) {
    writeFileSync(join(this.dir, 'control.json'), JSON.stringify(value));
  }
  stop() {
    rmSync(this.dir, { recursive: true, force: true });
  }
}

async function ok<T = unknown>(runner: RequestProcess, request: Record<string, unknown>): Promise<T> {
  const answer = await runner.invoke('desktop_request', { request });
  if ('err' in answer) throw new Error(answer.err);
  return answer.ok as T;
}

const INIT = { command: 'init', name: 'PC', join_device: false, logbook: 'Dom', listener: false };
const qso = (station: string, call: string, start: string, band = '20m', mode = 'CW') => ({
  station_callsign: station,
  operator: station,
  call,
  start_utc: start,
  band,
  mode,
});
const record = (call: string, date: string, time: string, status: string, logid: number) => ({
  STATION_CALLSIGN: 'SO9XKW',
  CALL: call,
  QSO_DATE: date,
  TIME_ON: time,
  BAND: '20m',
  MODE: 'CW',
  APP_QRZLOG_STATUS: status,
  LOGID: logid,
});
// Conditions are waited for with a generous deadline: the runner, TQSL and the stand-in share a
// loaded machine.
const poll = <T,>(read: () => Promise<T> | T) => expect.poll(read, { timeout: 90_000, interval: 100 });
const adif = (name: string, value: string) => `<${name}:${Buffer.byteLength(value)}>${value}`;

async function showSettings(page: Page) {
  await page.reload();
  await page.getByRole('button', { name: /^(Więcej|More)$/ }).click();
  await page.getByRole('button', { name: /^(Ustawienia|Settings)$/ }).click();
  await page.locator('#settings-eqsl').waitFor();
}

async function showLog(page: Page) {
  await page.reload();
  await page.getByRole('navigation').getByRole('button', { name: /^(Dziennik|Log)$/ }).click();
  await page.locator('[data-screen="ContactTable"]').waitFor();
  await page.waitForFunction(() => !document.querySelector('.paging-range')?.textContent?.includes('…'));
}

// The dialog opened from the log's toolbar with nothing selected.
async function openDialog(page: Page, english = false): Promise<Locator> {
  await page
    .getByRole('button', { name: english ? 'Confirmations: QRZ.com, eQSL, LoTW, QSL file' : 'Potwierdzenia: QRZ.com, eQSL, LoTW, plik QSL' })
    .click();
  const dialog = page.locator('dialog.confirmation-modal');
  await dialog.locator('.confirmation-tabs').waitFor();
  return dialog;
}

const tabNames = (dialog: Locator) => dialog.getByRole('group', { name: /^(Sposób potwierdzania|How to confirm)$/ }).getByRole('button').allTextContents();
const tab = (dialog: Locator, name: string) => dialog.getByRole('group', { name: /^(Sposób potwierdzania|How to confirm)$/ }).getByRole('button', { name, exact: true });

// Holds the page's next request of one kind until released, so that what the screen shows while
// it runs can be read without a race.
async function hold(page: Page, command: string) {
  await page.evaluate((held) => {
    const w = window as unknown as Record<string, unknown> & { __vantrelForward: (cmd: string, args: Record<string, unknown>) => Promise<unknown> };
    const forward = w.__vantrelForward;
    let release: () => void = () => {};
    const gate = new Promise<void>((done) => (release = done));
    w.__release = release;
    w.__held = false;
    w.__vantrelForward = (cmd, args) => {
      if ((args?.request as { command?: string } | undefined)?.command !== held) return forward(cmd, args);
      w.__vantrelForward = forward;
      w.__held = true;
      return gate.then(() => forward(cmd, args));
    };
  }, command);
  return {
    started: () => page.waitForFunction(() => (window as unknown as { __held: boolean }).__held === true),
    release: () => page.evaluate(() => (window as unknown as { __release: () => void }).__release()),
  };
}

describe.skipIf(!run)('the service screens in the browser', { timeout: 240_000 }, () => {
  const harness = new BrowserHarness();
  const service = new StandIn();
  beforeAll(async () => {
    await service.start();
    await harness.start();
  });
  afterAll(async () => {
    await harness.stop();
    service.stop();
  });
  afterEach(() => harness.reset());

  it('connects, re-keys, refuses and disconnects a QRZ logbook in the settings', async () => {
    service.script({ qrz: { books: { [KEY]: { call: 'SO9XKW', records: [] } } } });
    const runner = harness.runner(service.env());
    await ok(runner, INIT);
    const { page, requests, problems } = await harness.open('pl-PL', { runner });
    await showSettings(page);
    const panel = page.locator('#settings-qrz-logbook');
    await panel.getByRole('heading', { name: 'Dziennik QRZ.com (potwierdzenia)' }).waitFor();
    await panel.getByText('Klucz znajdziesz na logbook.qrz.com w ustawieniach konkretnego dziennika.', { exact: false }).waitFor();
    const call = panel.getByLabel('Znak dziennika QRZ');
    const key = panel.getByLabel('Klucz Logbook API');
    const submit = panel.locator('button[type="submit"]');
    await call.fill('');
    await call.pressSequentially('so9xkw');
    expect(await call.inputValue()).toBe('SO9XKW');
    // A key of blanks keeps the form from being sent.
    await key.fill('   ');
    expect(await submit.isDisabled()).toBe(true);
    expect(await submit.textContent()).toBe('Połącz z QRZ.com');

    await key.fill('wrong-key');
    await submit.click();
    await panel
      .getByRole('alert')
      .getByText('QRZ nie rozpoznał klucza. Skopiuj klucz API z ustawień dziennika na logbook.qrz.com — to nie jest hasło do QRZ ani klucz wyszukiwania XML.')
      .waitFor();
    expect(await key.inputValue()).toBe('wrong-key');
    expect(await ok(runner, { command: 'qrz_accounts' })).toEqual([]);

    await key.fill(KEY);
    await submit.click();
    await panel.getByRole('status').getByText('Połączono dziennik QRZ SO9XKW.').waitFor();
    const list = panel.getByRole('list', { name: 'Połączone dzienniki QRZ' });
    // The list is read again after the notice.
    await poll(() => list.getByRole('listitem').allTextContents()).toEqual(['SO9XKW Połączony Zmień klucz Odłącz SO9XKW']);
    expect(await key.inputValue()).toBe('');
    expect(await submit.textContent()).toBe('Zapisz nowy klucz');
    expect((await requests('set_qrz')).at(-1)).toEqual({ command: 'set_qrz', call: 'SO9XKW', key: KEY });
    expect(await ok(runner, { command: 'qrz_accounts' })).toEqual(['SO9XKW']);

    // "Zmień klucz" fills the callsign and hands the key field the focus; nothing is sent.
    await call.fill('Q1AB');
    const sent = (await requests()).length;
    await list.getByRole('button', { name: 'Zmień klucz' }).click();
    await panel.getByText('Wklej nowy klucz Logbook API dla SO9XKW i kliknij „Zapisz nowy klucz”.').waitFor();
    expect(await call.inputValue()).toBe('SO9XKW');
    expect(await key.evaluate((el) => el === document.activeElement)).toBe(true);
    expect((await requests()).length).toBe(sent);

    await list.getByRole('button', { name: 'Odłącz SO9XKW' }).click();
    await list.waitFor({ state: 'detached' });
    expect(await ok(runner, { command: 'qrz_accounts' })).toEqual([]);
    expect(problems).toEqual([]);
  });

  it('compares the log with QRZ and acts on the report from the QRZ tab', async () => {
    const records = [
      record('Q1AA', '20240401', '1000', 'C', 1), // matched and confirmed
      record('Q1BB', '20240401', '1202', 'N', 2), // a minute after its contact: near
      record('Q1CC', '20240402', '1201', 'N', 3), // matched
      record('Q1CC', '20240402', '1202', 'N', 4), // close to a contact QRZ holds
      record('Q1DD', '20240403', '0900', 'N', 5), // two contacts here: a spare
      record('Q1JJ', '20240404', '1500', 'N', 6), // same day, another hour
      record('Q1EE', '20240405', '0800', 'N', 7), // only in QRZ
      record('Q1FF', '20240410', '0700', 'N', 8), // only in QRZ
    ];
    service.script({ qrz: { books: { [KEY]: { call: 'SO9XKW', records } } } });
    const runner = harness.runner(service.env());
    await ok(runner, INIT);
    await ok(runner, { command: 'set_qrz', call: 'SO9XKW', key: KEY });
    const [a, , , d1, d2, , g] = await ok<string[]>(runner, {
      fixture: 'append',
      qsos: [
        qso('SO9XKW', 'Q1AA', '2024-04-01T10:00:00Z'),
        qso('SO9XKW', 'Q1BB', '2024-04-01T12:01:00Z'),
        qso('SO9XKW', 'Q1CC/P', '2024-04-02T12:01:30Z'),
        qso('SO9XKW', 'Q1DD', '2024-04-03T09:00:10Z'),
        qso('SO9XKW', 'Q1DD', '2024-04-03T09:00:40Z'),
        qso('SO9XKW', 'Q1JJ', '2024-04-04T08:00:00Z'),
        qso('SO9XKW', 'Q1GG', '2024-04-20T08:00:00Z'),
      ],
    });
    const { page, requests, problems } = await harness.open('pl-PL', { runner });
    await showLog(page);
    let dialog = await openDialog(page);
    expect(await tabNames(dialog)).toEqual(['QRZ.com', 'eQSL', 'LoTW', 'Plik QSL']);
    expect(await tab(dialog, 'QRZ.com').getAttribute('aria-pressed')).toBe('true');
    await dialog.getByText('Dziennik QRZ: SO9XKW').waitFor();
    // Showing the tab compares nothing.
    expect(await requests('qrz_compare')).toEqual([]);

    const panel = dialog.locator('.qrz-comparison');
    await panel.getByRole('button', { name: 'Porównaj z QRZ' }).click();
    const counts = panel.locator('.qrz-report > p[role="status"]').first();
    await counts.waitFor();
    expect(await counts.textContent()).toBe('W QRZ (SO9XKW): 8 łączności. Znalezione tutaj: 2 · Potwierdzone: 1 (nowych: 1)');
    const summaries = await panel.locator('summary').allTextContents();
    expect(summaries).toEqual([
      'Łączności tylko w QRZ (2)',
      'Prawie zgodne (1)',
      'W QRZ bez pary tutaj, blisko Twojej łączności (1)',
      'Duplikaty (1)',
      'W QRZ tego dnia, o innej godzinie (1)',
    ]);
    const folded = (title: string) => panel.locator('details', { has: page.locator('summary', { hasText: title }) });
    await folded('Prawie zgodne').locator('summary').click();
    expect(await folded('Prawie zgodne').locator('li').allTextContents()).toEqual(['Q1BB · 20m · 2024-04-01 12:01 CW → QRZ: Q1BB 12:02 CW (+1 min)']);
    expect(await folded('Prawie zgodne').locator('p.hint').allTextContents()).toEqual(['czas: 1 — czas w QRZ względem vantrela: +1 min × 1']);
    await folded('tylko w QRZ').locator('summary').click();
    expect(await folded('tylko w QRZ').locator('li').allTextContents()).toEqual([
      'Q1FF · 2024-04-10 07:00 UTC · 20m CW',
      'Q1EE · 2024-04-05 08:00 UTC · 20m CW',
    ]);
    expect(await panel.locator('.qrz-gap').allTextContents()).toEqual(['Brak w QRZ: 1 Wyślij do QRZ (1)', 'Brak w Vantrelu: 2 Dodaj do dziennika (2)']);

    // While an action runs every button of the panel is disabled.
    const held = await hold(page, 'qrz_send_missing');
    await panel.getByRole('button', { name: 'Wyślij do QRZ (1)' }).click();
    await held.started();
    await panel.getByText('Wysyłanie do QRZ… QRZ przyjmuje łączności po jednej, to chwilę potrwa.').waitFor();
    const buttons = panel.getByRole('button');
    expect(await buttons.evaluateAll((all) => all.map((b) => (b as HTMLButtonElement).disabled))).toEqual(
      Array((await buttons.count())).fill(true),
    );
    await held.release();
    await panel.getByText('Wysłano do QRZ: 1.').waitFor();
    expect(await panel.locator('.qrz-gap').first().textContent()).toBe('Brak w QRZ: 0 ');
    expect((await requests('qrz_send_missing'))[0]).toEqual({ command: 'qrz_send_missing', ids: [g] });
    expect(service.requests().some((r) => r.body?.includes('ACTION=INSERT') && r.body.includes('Q1GG'))).toBe(true);

    await panel.getByRole('button', { name: 'Dodaj do dziennika (2)' }).click();
    await panel.getByText('Dodano do dziennika: 2 łączności.').waitFor();
    expect(await panel.locator('.qrz-gap').nth(1).textContent()).toBe('Brak w Vantrelu: 0 ');
    expect(await folded('tylko w QRZ').count()).toBe(0);

    await panel.getByRole('button', { name: 'Dodaj jako osobne łączności: o minutę lub dwie albo inny zapis emisji (1)' }).click();
    await panel.getByText('Dodano do dziennika: 1 łączność.').waitFor();
    expect(await folded('blisko Twojej łączności').count()).toBe(0);

    await folded('Duplikaty').locator('summary').click();
    expect(await folded('Duplikaty').locator('li').allTextContents()).toEqual(['Q1DD · 20m · 2024-04-03 09:00 CW — tutaj: 2, w QRZ: 1']);
    await panel.getByRole('button', { name: 'Przenieś nowsze kopie do kosza (1)' }).click();
    await panel.getByText('Przeniesiono do kosza: 1 łączność. Porównaj z QRZ jeszcze raz, żeby zobaczyć wynik.').waitFor();
    expect(await folded('Duplikaty').count()).toBe(0);
    expect((await requests('qrz_trash_spares'))[0]).toEqual({ command: 'qrz_trash_spares', groups: [[d1, d2].sort()] });
    expect((await requests('qrz_import_missing')).map((r) => r.close_kinds ?? null)).toEqual([null, ['near']]);

    // The log and the stand-in hold what was done: a fresh comparison finds nothing to act on.
    const again = await ok<Record<string, unknown>>(runner, { command: 'qrz_compare' });
    expect([again.not_in_qrz, again.not_in_log_count, again.close_count, again.ambiguous_list]).toEqual([[], 0, 0, []]);

    // Opened for one contact: its QRZ section checks it.
    await dialog.getByRole('button', { name: 'Zamknij okno' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: /^Potwierdzenia QSO Q1AA 2024-04-01T10:00:00Z/ }).click();
    dialog = page.locator('dialog.confirmation-modal');
    await dialog.locator('.confirmation-tabs').waitFor();
    expect(await tabNames(dialog)).toEqual(['Ręcznie', 'QRZ.com', 'eQSL', 'LoTW', 'Plik QSL']);
    await tab(dialog, 'QRZ.com').click();
    await dialog.getByRole('button', { name: 'Sprawdź potwierdzenia' }).click();
    const results = dialog.getByRole('list', { name: 'Wyniki QRZ' });
    await results.waitFor();
    expect(await results.getByRole('listitem').allTextContents()).toEqual(['Q1AA · 2024-04-01 10:00:00 UTC · 20m CW Potwierdzone przez QRZ']);
    expect((await requests('qrz_confirm')).at(-1)).toEqual({ command: 'qrz_confirm', ids: [a], upload: false });
    expect(problems).toEqual([]);
  });

  it('sends to eQSL and reads the inbox from the eQSL tab', async () => {
    service.script({ queue: [] });
    const runner = harness.runner(service.env());
    await ok(runner, INIT);
    await ok(runner, {
      fixture: 'append',
      qsos: [qso('Q1AAA', 'Q7AA', '2024-07-01T10:00:00Z'), qso('Q1AAA', 'Q7CC/P', '2024-07-01T10:00:00Z'), qso('Q1AAA', 'Q7DD', '2024-07-02T10:00:00Z')],
    });
    const { page, requests, problems } = await harness.open('pl-PL', { runner });
    await showLog(page);
    let dialog = await openDialog(page);
    await tab(dialog, 'eQSL').click();
    await dialog.getByText('Nie ma jeszcze konta eQSL na tym komputerze.').waitFor();
    expect(await dialog.getByRole('heading', { name: 'Wysyłanie do eQSL' }).count()).toBe(0);
    expect(await dialog.getByRole('heading', { name: 'Potwierdzenia z eQSL' }).count()).toBe(0);
    // The link closes the dialog and opens the settings.
    await dialog.getByRole('button', { name: 'Dodaj je w Ustawieniach' }).click();
    await page.locator('#settings-eqsl').waitFor();
    expect(await page.locator('dialog.confirmation-modal').count()).toBe(0);

    await ok(runner, { command: 'set_eqsl', user: 'Q1AAA', password: 'pw', nickname: 'Dom' });
    await showLog(page);
    dialog = await openDialog(page);
    await tab(dialog, 'eQSL').click();
    await dialog.getByText('Konto eQSL: Q1AAA · QTH Dom').waitFor();
    const sendAll = dialog.getByRole('button', { name: /^Wyślij wszystkie niewysłane/ });
    await poll(() => sendAll.textContent()).toBe('Wyślij wszystkie niewysłane (3)');
    service.script({ queue: [{ body: '<HTML><BODY>Result: 3 out of 3 records added<BR></BODY></HTML>' }] });
    await sendAll.click();
    const result = dialog.getByRole('list', { name: 'Wynik wysyłki do eQSL' });
    await result.waitFor();
    expect(await result.getByRole('listitem').allTextContents()).toEqual(['Przyjęte przez eQSL: 3']);
    await poll(() => sendAll.textContent()).toBe('Wyślij wszystkie niewysłane (0)');
    expect(await sendAll.isDisabled()).toBe(true);
    expect((await requests('eqsl_send'))[0]).toEqual({ command: 'eqsl_send' });

    // The inbox: one card paired, one only without /P, 150 with no contact here.
    const card = (call: string, date: string, time: string) =>
      adif('CALL', call) + adif('QSO_DATE', date) + adif('TIME_ON', time) + adif('BAND', '20M') + adif('MODE', 'CW') + adif('EQSL_QSLRDATE', '20240702') + '<EOR>';
    const inbox =
      'eQSL inbox<EOH>' +
      card('Q7AA', '20240701', '1000') +
      card('Q7CC', '20240701', '1000') +
      Array.from({ length: 150 }, (_, i) => card(`Q8A${i}`, '20240801', '1200')).join('');
    const link = '<HTML>Your ADIF log file has been built.<BR><A HREF="downloadedfiles/inbox.adi">.ADI file</A></HTML>';
    service.script({ queue: [{ body: link }, { body: inbox }] });
    await dialog.getByRole('button', { name: 'Pobierz potwierdzenia z eQSL' }).click();
    const inboxPanel = dialog.locator('.eqsl-inbox');
    await inboxPanel.getByText('W skrzynce eQSL: 152 karty.', { exact: false }).waitFor();
    expect(await inboxPanel.locator('p[role="status"]').textContent()).toBe(
      'W skrzynce eQSL: 152 karty. Nowe potwierdzenia: 2 (w tym bez /P: 1) · Bez pary w logu: 150',
    );
    const unpaired = inboxPanel.locator('details', { has: page.locator('summary', { hasText: 'Karty bez pary w logu (150)' }) });
    await unpaired.locator('summary').click();
    const lines = await unpaired.locator('li').allTextContents();
    expect(lines).toHaveLength(101);
    expect(lines[0]).toBe('Q8A0 · 2024-08-01 12:00 UTC · 20m CW');
    expect(lines[100]).toBe('i jeszcze 50');
    const loose = inboxPanel.locator('details', { has: page.locator('summary', { hasText: 'Sparowane bez /P (1)' }) });
    await loose.locator('summary').click();
    expect(await loose.locator('li').allTextContents()).toEqual(['Q7CC/P ← Q7CC · 2024-07-01 10:00 UTC · 20m CW']);
    expect(problems).toEqual([]);
  });

  it('sends through TQSL and fetches from LoTW on the LoTW tab', async () => {
    const tqsl = new Tqsl();
    try {
      const runner = harness.runner({ ...service.env(), ...tqsl.env() });
      await ok(runner, INIT);
      await ok(runner, { command: 'set_tqsl', path: join(tqsl.dir, 'nowhere') });
      await ok(runner, {
        fixture: 'append',
        qsos: [qso('Q1AAA', 'Q9AB', '2024-05-01T11:00:00Z'), qso('Q1AAA', 'Q9AC', '2024-05-01T12:00:00Z'), qso('Q3CCC', 'Q9CA', '2024-05-03T10:00:00Z')],
      });
      const { page, requests, problems } = await harness.open('pl-PL', { runner });
      await showLog(page);
      const dialog = await openDialog(page);
      await tab(dialog, 'LoTW').click();
      const send = dialog.locator('.lotw-send');
      const receive = dialog.locator('.lotw-receive');
      // Without TQSL only the hint and the way to the settings; without an account only its hint.
      await send.getByText('Do LoTW łączności wysyła program TQSL od ARRL', { exact: false }).waitFor();
      expect(await send.getByRole('button').allTextContents()).toEqual(['Ustawienia']);
      expect(await send.getByRole('combobox').count()).toBe(0);
      await receive.getByText('Nie ma jeszcze konta LoTW na tym komputerze.').waitFor();
      expect(await receive.getByRole('button').allTextContents()).toEqual(['Dodaj je w Ustawieniach']);

      await ok(runner, { command: 'set_tqsl', path: tqsl.program });
      await ok(runner, { command: 'set_lotw', user: 'Q1AAA', password: 'pw' });
      // Another tab and back shows the panels afresh.
      await tab(dialog, 'eQSL').click();
      await tab(dialog, 'LoTW').click();
      const lists = send.getByRole('combobox', { name: 'Lokalizacja w TQSL' });
      await poll(() => lists.count()).toBe(2);
      expect(await send.locator('.lotw-calls > li > b').allTextContents()).toEqual(['Q1AAA', 'Q3CCC']);
      const offered = ['— nie wysyłaj teraz —', 'Home · Q1AAA', '; rm -rf ~ · Q2BBB', 'Field & Park · Q3CCC', 'Club &lt;A&gt; · Q3CCC'];
      expect(await lists.nth(0).locator('option').allTextContents()).toEqual(offered);
      expect(await lists.nth(1).locator('option').allTextContents()).toEqual(offered);
      expect([await lists.nth(0).inputValue(), await lists.nth(1).inputValue()]).toEqual(['Home', '']);
      const button = send.getByRole('button', { name: /^Wyślij przez TQSL/ });
      expect(await button.textContent()).toBe('Wyślij przez TQSL (2)');
      await lists.nth(1).selectOption('Field & Park');
      await poll(() => button.textContent()).toBe('Wyślij przez TQSL (3)');

      tqsl.control({ exit: 0 });
      await button.click();
      const results = send.locator('.lotw-results > li');
      await poll(() => results.allTextContents()).toEqual(['Q1AAA wysłano 2', 'Q3CCC wysłano 1']);
      expect((await requests('lotw_send'))[0]).toEqual({ command: 'lotw_send', locations: { Q1AAA: 'Home', Q3CCC: 'Field & Park' } });
      await send.getByText('Wszystkie łączności są już wysłane do LoTW.').waitFor();

      // TQSL's refusal is that callsign's line; the choice sent last time is proposed again.
      await ok(runner, { fixture: 'append', qsos: [qso('Q3CCC', 'Q9CB', '2024-05-04T10:00:00Z')] });
      await tab(dialog, 'eQSL').click();
      await tab(dialog, 'LoTW').click();
      await poll(() => lists.count()).toBe(1);
      expect(await lists.first().inputValue()).toBe('Field & Park');
      tqsl.control({ exit: 2, stderr: ['LoTW says no'] });
      await send.getByRole('button', { name: 'Wyślij przez TQSL (1)' }).click();
      await poll(() => results.allTextContents()).toEqual(['Q3CCC nie wysłano: LoTW odrzucił plik (LoTW says no)']);
      expect(await results.first().getAttribute('class')).toBe('error');
      // TQSL without a certificate signs nothing: the line says so and the contact still waits.
      tqsl.control({
        exit: 8,
        stderr: ['There are no valid callsign certificates for callsign Q3CCC in entity -NONE-.', 'Signing aborted.',
          'No records to upload', 'Final Status: No QSOs written(8)'],
      });
      await send.getByRole('button', { name: 'Wyślij przez TQSL (1)' }).click();
      await poll(() => results.allTextContents()).toEqual([
        'Q3CCC nie wysłano: TQSL nie ma ważnego certyfikatu dla Q3CCC — najpierw dodaj go w TQSL ' +
          '(There are no valid callsign certificates for callsign Q3CCC in entity -NONE-.)',
      ]);
      await send.getByRole('button', { name: 'Wyślij przez TQSL (1)' }).waitFor();
      // TQSL signed some and left others out: the line says that those not yet in LoTW still wait.
      await ok(runner, { fixture: 'append', qsos: [qso('Q3CCC', 'Q9CC', '2024-05-04T11:00:00Z')] });
      await tab(dialog, 'eQSL').click();
      await tab(dialog, 'LoTW').click();
      tqsl.control({ exit: 9, stderr: ['Invalid contact - QSO does not specify a mode on line 4', 'Final Status: Some QSOs suppressed(9)'] });
      await send.getByRole('button', { name: 'Wyślij przez TQSL (2)' }).click();
      await poll(() => results.allTextContents()).toEqual([
        'Q3CCC wysłano 1 — część TQSL pominął; te, których nie ma jeszcze w LoTW, czekają dalej',
      ]);
      await send.getByRole('button', { name: 'Wyślij przez TQSL (1)' }).waitFor();

      // The first download fetches everything; afterwards it starts from the date recorded.
      await receive.getByText('Za pierwszym razem pobierze wszystkie potwierdzenia — przy dużym logu to chwila.', { exact: false }).waitFor();
      expect(await receive.getByRole('button', { name: 'Pobierz wszystkie od początku' }).count()).toBe(0);
      const report =
        'ARRL Logbook of the World Status Report\n' +
        adif('APP_LoTW_LASTQSL', '2024-06-01 12:00:00') +
        '\n<eoh>\n' +
        [
          ['Q9AB', '1130'],
          ['Q9ZZ', '1000'],
        ]
          .map(
            ([c, t]) =>
              adif('CALL', c) + adif('QSO_DATE', '20240501') + adif('TIME_ON', t) + adif('BAND', '20M') + adif('MODE', 'CW') +
              adif('STATION_CALLSIGN', 'Q1AAA') + adif('QSLRDATE', '20240601') + adif('APP_LoTW_RXQSL', '2024-06-01 12:00:00') + '<eor>\n',
          )
          .join('');
      service.script({ queue: [{ body: report }] });
      await receive.getByRole('button', { name: 'Pobierz potwierdzenia z LoTW' }).click();
      const status = receive.locator('p[role="status"]');
      await status.waitFor();
      expect(await status.textContent()).toBe('Z LoTW: 2 potwierdzenia. Nowe potwierdzenia: 1 · Bez pary w logu: 1');
      await receive.getByText('Pobierze tylko to, co LoTW potwierdził od 2024-06-01.', { exact: false }).waitFor();
      await receive.getByRole('button', { name: 'Pobierz wszystkie od początku' }).waitFor();
      const unpaired = receive.locator('details', { has: page.locator('summary', { hasText: 'Potwierdzenia bez pary w logu (1)' }) });
      await unpaired.locator('summary').click();
      expect(await unpaired.locator('li').allTextContents()).toEqual(['Q1AAA ↔ Q9ZZ · 2024-05-01 10:00 UTC · 20m CW']);
      expect(problems).toEqual([]);
    } finally {
      tqsl.stop();
    }
  });

  it('shows the same screens in English', async () => {
    const tqsl = new Tqsl();
    try {
      service.script({ qrz: { books: { [KEY]: { call: 'SO9XKW', records: [] } } } });
      const runner = harness.runner({ ...service.env(), ...tqsl.env() });
      await ok(runner, INIT);
      await ok(runner, { command: 'set_tqsl', path: tqsl.program });
      await ok(runner, { fixture: 'append', qsos: [qso('Q1AAA', 'Q9AB', '2024-05-01T11:00:00Z')] });
      const { page, problems } = await harness.open('en-GB', { runner });
      await showSettings(page);
      const panel = page.locator('#settings-qrz-logbook');
      await panel.getByRole('heading', { name: 'QRZ.com logbook (confirmations)' }).waitFor();
      await panel.getByLabel('QRZ logbook callsign').fill('SO9XKW');
      await panel.getByLabel('Logbook API key').fill(KEY);
      await panel.getByRole('button', { name: 'Connect to QRZ.com' }).click();
      await panel.getByText('QRZ logbook SO9XKW connected.').waitFor();
      await poll(() => panel.locator('button[type="submit"]').textContent()).toBe('Save new key');

      await showLog(page);
      const dialog = await openDialog(page, true);
      expect(await tabNames(dialog)).toEqual(['QRZ.com', 'eQSL', 'LoTW', 'QSL file']);
      await dialog.getByText('QRZ logbook: SO9XKW').waitFor();
      await dialog.getByRole('button', { name: 'Compare with QRZ' }).waitFor();
      await tab(dialog, 'LoTW').click();
      await dialog.getByRole('button', { name: 'Send through TQSL (1)' }).waitFor();
      await dialog.getByText('There is no LoTW account on this computer yet.').waitFor();
      await tab(dialog, 'eQSL').click();
      await dialog.getByText('There is no eQSL account on this computer yet.').waitFor();
      expect(problems).toEqual([]);
    } finally {
      tqsl.stop();
    }
  });
});
