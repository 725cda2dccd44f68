// The Devices page, the pairing dialog, the sync bar, the network panel and the recovery kit in
// Debian's chromium, each page bridged to its own request runner; the runners pair, synchronise
// and restore over loopback.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { BrowserHarness, browserReady, contrastFailures, REQUEST, udpPort } from './browser_support';
import { qso } from './log_fixtures';
import type { RequestProcess } from './request_process';

type Reply = Record<string, unknown>;
const run = process.env.VANTREL_DEVICES_BROWSER === '1' && browserReady;
const ZBARIMG = '/usr/bin/zbarimg';
// The relay is built beside the runner; it listens on a loopback address of its own.
const RELAY = process.env.VANTREL_RELAY || join(dirname(REQUEST), 'vantrel-relay');
const RELAY_HOST = '127.0.0.7';
const SHOTS = resolve(process.env.VANTREL_SCREENS_DIR || join(__dirname, '..', '..', 'build', 'screens'), 'devices');

async function ok(runner: RequestProcess, request: Record<string, unknown>): Promise<Reply> {
  const answer = await runner.invoke('desktop_request', { request });
  if ('err' in answer) throw new Error(answer.err);
  return answer.ok as Reply;
}

async function refused(runner: RequestProcess, request: Record<string, unknown>): Promise<string> {
  const answer = await runner.invoke('desktop_request', { request });
  if ('ok' in answer) throw new Error(`accepted: ${JSON.stringify(request)}`);
  return answer.err;
}

async function section(page: Page, name: 'Urządzenia' | 'Ustawienia') {
  if (name === 'Urządzenia') await page.getByRole('navigation').getByRole('button', { name, exact: true }).click();
  else {
    await page.getByRole('button', { name: 'Więcej', exact: true }).click();
    await page.getByRole('button', { name: 'Ustawienia' }).click();
  }
}

// Opens the holder's pairing code and returns its eight digits.
async function showPairingCode(page: Page): Promise<string> {
  await page.getByRole('button', { name: 'Pokaż kod parowania' }).click();
  const codeText = page.getByLabel('Kod parowania', { exact: true });
  await expect.poll(() => codeText.textContent()).toMatch(/^\d{8}$/);
  return (await codeText.textContent())!;
}

const snapshot = (runner: RequestProcess) => ok(runner, { command: 'snapshot' });

// The ids of the runner's active contacts, newest first.
const rowIds = async (runner: RequestProcess) =>
  ((await ok(runner, { command: 'rows', page: 'active', sort: 'time', limit: 10 })).rows as Reply[]).map((r) => r.id);

// A relay on loopback; its first output line names the port it took.
async function startRelay(): Promise<{ url: string; process: ChildProcess }> {
  const child = spawn(RELAY, [`${RELAY_HOST}:0`], { stdio: ['ignore', 'pipe', 'inherit'] });
  const first = await new Promise<string>((done, fail) => {
    const lines = createInterface({ input: child.stdout! });
    lines.once('line', done);
    child.once('exit', () => fail(new Error('the relay exited')));
  });
  return { url: `http://${RELAY_HOST}:${first.split(' ')[1]}/`, process: child };
}

describe.skipIf(!run)('devices, pairing and network in the browser', { timeout: 240_000 }, () => {
  const harness = new BrowserHarness();
  beforeAll(() => harness.start());
  afterAll(() => harness.stop());
  afterEach(() => harness.reset());

  it('pairs a second computer by its code, synchronises it, revokes and hides it', async () => {
    const [holderUdp, joinerUdp] = [await udpPort(), await udpPort()];
    const discovery = (bind: number, target: number) => ({
      VANTREL_DISCOVERY_BIND: `127.0.0.1:${bind}`,
      VANTREL_DISCOVERY_TARGET: `127.0.0.1:${target}`,
    });
    // The tests pick their ports; the panel's switch would take the shared 7355.
    const holder = await harness.open('pl-PL', {
      env: discovery(holderUdp, joinerUdp),
      prepare: async (runner) => {
        await ok(runner, { command: 'init', name: 'Stacja', join_device: false, logbook: 'Test', listener: false });
        await ok(runner, { command: 'listen', port: 0 });
      },
    });
    const joiner = await harness.open('pl-PL', {
      env: discovery(joinerUdp, holderUdp),
      prepare: async (runner) => {
        await ok(runner, { command: 'init', name: 'Laptop', join_device: true });
        await ok(runner, { command: 'listen', port: 0 });
      },
    });
    // A device without a collection refuses a short code before anything is sent.
    expect(await refused(joiner.runner, { command: 'request_pairing', address: '127.0.0.1:9', code: '1234567' })).toContain('kod musi mieć 8 cyfr');
    await section(holder.page, 'Urządzenia');
    await section(joiner.page, 'Urządzenia');

    const { page: h } = holder;
    const code = await showPairingCode(h);
    await expect.poll(() => h.getByRole('timer').textContent()).toMatch(/^Ważny jeszcze [0-9] min [0-9]+ s\./);
    await h.getByText('Pokaż kod QR').click();
    if (existsSync(ZBARIMG)) {
      const folder = mkdtempSync(join(tmpdir(), 'vantrel-qr-'));
      try {
        const shot = join(folder, 'qr.png');
        await h.locator('.pairing-qr svg').screenshot({ path: shot });
        expect(execFileSync(ZBARIMG, ['--quiet', '--raw', shot]).toString().trim()).toBe(code);
      } finally {
        rmSync(folder, { recursive: true, force: true });
      }
    }

    const { page: j } = joiner;
    await expect.poll(() => j.getByLabel('Komputer z dziennikiem').locator('option').allTextContents(), { timeout: 20_000 }).toEqual([
      'Wybierz urządzenie',
      'Stacja',
    ]);
    const field = j.getByLabel('Kod z drugiego urządzenia');
    const connect = j.getByRole('button', { name: 'Połącz urządzenia' });
    const wrong = String((Number(code) + 1) % 100_000_000).padStart(8, '0');
    await field.pressSequentially(`${wrong.slice(0, 4)}ab${wrong.slice(4)}`);
    expect(await field.inputValue()).toBe(wrong);
    await connect.click();
    await expect.poll(() => j.getByRole('alert').last().textContent(), { timeout: 20_000 }).not.toBe('');
    expect(((await snapshot(holder.runner)).pairing as Reply).attempts_remaining).toBe(4);

    await field.pressSequentially(`x${code}`);
    expect(await field.inputValue()).toBe(code);
    await connect.click();
    await j.getByText(/Sprawdzam kod i łączę z drugim urządzeniem…|Kod poprawny\./).waitFor();
    await h.getByText('podało poprawny kod i prosi o dostęp do dziennika.').waitFor({ timeout: 20_000 });
    expect(await h.locator('.pairing-dialog p strong').first().textContent()).toBe('Laptop');
    await h.getByRole('button', { name: 'Dodaj to urządzenie' }).click();
    await j.getByText('Dodawanie urządzeń rozpocznij na komputerze, na którym utworzono dziennik.').waitFor({ timeout: 20_000 });

    // The joiner synchronises with the holder: both sides in step.
    await j.getByRole('button', { name: 'Synchronizuj urządzenia' }).click();
    const stacja = j.getByRole('listitem', { name: 'Stacja' });
    await expect.poll(() => stacja.locator('.chip').textContent(), { timeout: 30_000 }).toBe('Aktualne');
    await expect.poll(() => j.getByRole('button', { name: /^Synchronizacja: / }).getAttribute('title')).toBe('Wszystkie urządzenia aktualne');

    // The chip's panel turns automatic synchronisation off: a contact saved on the holder then
    // waits for the joiner, unsent, until the button sends it. (With it on, the holder's own pass
    // carries the contact over within a second, before the waiting state can be read.)
    const chip = h.getByRole('button', { name: /^Synchronizacja: / });
    const panel = h.getByRole('dialog', { name: 'Synchronizacja' });
    await chip.click();
    await panel.getByRole('switch', { name: /Synchronizuj automatycznie/ }).click();
    await h.getByText('Automatyczne wysyłanie jest wyłączone. Użyj „Synchronizuj”, aby przesłać i pobrać zmiany.').waitFor();
    expect((await holder.requests('set_sync_preferences')).at(-1)).toMatchObject({ preferences: { enabled: false, lan: true } });
    await h.keyboard.press('Escape');
    await panel.waitFor({ state: 'detached' });
    await ok(holder.runner, { command: 'save', id: null, qso: qso(1), expected_heads: [], restore: false });
    const laptop = h.getByRole('listitem', { name: 'Laptop' });
    await expect.poll(() => laptop.locator('.chip').textContent(), { timeout: 20_000 }).toBe('1 wpis do przesłania');
    const barTitle = () => chip.getAttribute('title');
    await expect.poll(barTitle).toBe('Aktualne: 0 z 1');
    await h.getByRole('button', { name: 'Synchronizuj urządzenia' }).click();
    await expect.poll(() => laptop.locator('.chip').textContent(), { timeout: 30_000 }).toBe('Aktualne');
    await expect.poll(barTitle).toBe('Wszystkie urządzenia aktualne');
    const held = await rowIds(holder.runner);
    expect(held).toHaveLength(1);
    expect(await rowIds(joiner.runner)).toEqual(held);

    // The local-network switch sends the routes, Escape closes the panel.
    await chip.click();
    await panel.getByRole('switch', { name: /Sieć lokalna/ }).click();
    await expect.poll(async () => ((await snapshot(holder.runner)).sync_preferences as Reply).lan).toBe(false);
    expect((await holder.requests('network')).at(-1)).toMatchObject({ lan: false, internet: false });
    await expect.poll(() => panel.getByRole('switch', { name: /Sieć lokalna/ }).isChecked()).toBe(false);
    await h.keyboard.press('Escape');
    await panel.waitFor({ state: 'detached' });

    // Revoke, hide and show again.
    await laptop.getByRole('button', { name: 'Odłącz urządzenie' }).click();
    await laptop.getByRole('button', { name: 'Tak, odłącz' }).click();
    await expect.poll(() => laptop.locator('.chip').textContent()).toBe('Odłączone');
    await laptop.getByRole('button', { name: 'Ukryj z listy' }).click();
    const hiddenList = h.locator('.hidden-devices');
    await expect.poll(() => hiddenList.locator('summary').textContent()).toBe('Ukryte urządzenia (1)');
    await expect.poll(() => laptop.count()).toBe(0);
    await hiddenList.locator('summary').click();
    await hiddenList.getByRole('button', { name: 'Pokaż ponownie' }).click();
    await expect.poll(() => laptop.count()).toBe(1);

    // The laptop, not told yet, tries once more (the holder's local network is off by now): its
    // card of the holder says why in words, not in the text of the session.
    await j.getByRole('button', { name: 'Synchronizuj urządzenia' }).click();
    await expect
      .poll(() => stacja.locator('.warning small').textContent(), { timeout: 30_000 })
      .toMatch(/^(Nie udało się połączyć z tym urządzeniem\.|Jedno z tych urządzeń odłączono od dziennika, więc wymiany nie było\.)$/);
    expect(holder.problems).toEqual([]);
    expect(joiner.problems).toEqual([]);
  });

  it("names the other build's version when it counts the log otherwise, in both languages", async () => {
    // The holder speaks as an older build; its views counted otherwise, as that build's rules would.
    const holder = harness.runner({}, ['--speak-as', '0.37.0/1']);
    await ok(holder, { command: 'init', name: 'Stacja', join_device: false, logbook: 'Test', listener: false });
    const port = ((await ok(holder, { command: 'listen', port: 0 })).lan_address as string).split(':').pop();
    const address = `127.0.0.1:${port}`;
    const holderId = ((await snapshot(holder)).device as Reply).id as string;
    await ok(holder, { fixture: 'append', qsos: [qso(1), qso(2)] });
    const joiner = await harness.open('pl-PL', {
      prepare: async (runner) => {
        await ok(runner, { command: 'init', name: 'Laptop', join_device: true });
        await ok(runner, { command: 'listen', port: 0 });
        const invited = await ok(holder, { command: 'invite', address });
        await ok(runner, { command: 'join', ticket: invited.ticket, fingerprint: invited.fingerprint });
        await ok(runner, { command: 'remember', device: holderId, address });
        const first = (await ok(runner, { command: 'sync' })) as unknown as Reply[];
        expect(first.map((r) => r.ok)).toEqual([true]);
        execFileSync('/usr/bin/python3', ['-c', [
          'import sqlite3, sys',
          'c = sqlite3.connect(sys.argv[1])',
          "c.execute(\"UPDATE state_buckets SET hash=? WHERE rowid=(SELECT rowid FROM state_buckets WHERE tbl='views' AND hash != '' LIMIT 1)\", ('f' * 64,))",
          'c.commit()',
        ].join('\n'), join(holder.data, 'vantrel.sqlite3')]);
      },
    });
    const { page } = joiner;
    await section(page, 'Urządzenia');
    await page.getByRole('button', { name: 'Synchronizuj urządzenia' }).click();
    const stacja = page.getByRole('listitem', { name: 'Stacja' });
    await expect
      .poll(() => stacja.locator('.warning small').textContent(), { timeout: 30_000 })
      .toBe('Na drugim urządzeniu działa vantrel 0.37.0, starszy niż 0.38.0 na tym komputerze, i liczy stan dziennika według starszych reguł; ponowna synchronizacja tego nie zmieni. Zaktualizuj program na drugim urządzeniu.');
    expect(await stacja.locator('.failure-detail').count()).toBe(0);
    const shots = process.env.VANTREL_DEVICES_SHOTS;
    if (shots) await page.screenshot({ path: join(shots, 'older-build-pl-light.png'), fullPage: true });
    // The same device's page in English, dark.
    const english = await harness.open('en-GB', { runner: joiner.runner, local: { 'vantrel.language': 'en' }, context: { colorScheme: 'dark' } });
    await english.page.getByRole('navigation').getByRole('button', { name: 'Devices', exact: true }).click();
    await expect
      .poll(() => english.page.getByRole('listitem', { name: 'Stacja' }).locator('.warning small').textContent(), { timeout: 30_000 })
      .toBe("The other computer runs vantrel 0.37.0, older than this computer's 0.38.0, and counts the log's state by older rules; syncing again will not change that. Update the program on the other computer.");
    if (shots) await english.page.screenshot({ path: join(shots, 'older-build-en-dark.png'), fullPage: true });
    expect(joiner.problems).toEqual([]);
    expect(english.problems).toEqual([]);
  });

  it.skipIf(!existsSync(RELAY))('invites a computer over the Internet route: copy, mail and join with the invitation', async () => {
    const relay = await startRelay();
    const folder = mkdtempSync(join(tmpdir(), 'vantrel-invite-'));
    try {
      const uris = join(folder, 'uris.txt');
      const [holderUdp, joinerUdp] = [await udpPort(), await udpPort()];
      // The route runs before the page starts, so the page's own start of the services sees it
      // in the stored preferences instead of racing with it.
      let address = '';
      const holder = await harness.open('pl-PL', {
        env: {
          VANTREL_DISCOVERY_BIND: `127.0.0.1:${holderUdp}`,
          VANTREL_DISCOVERY_TARGET: `127.0.0.1:${joinerUdp}`,
          VANTREL_DEFAULT_RELAYS: relay.url,
          VANTREL_ROUTE_BIND: '127.0.0.1:0',
          VANTREL_RECORD_URIS: uris,
        },
        prepare: async (runner) => {
          await ok(runner, { command: 'init', name: 'Stacja', join_device: false, logbook: 'Test', listener: false });
          await ok(runner, { command: 'relay', url: relay.url });
          await ok(runner, { command: 'listen', port: 0 });
          address = (await ok(runner, { command: 'listen_internet' })).internet_address as string;
        },
      });
      expect(address).toMatch(/^route:/);
      const joiner = await harness.open('pl-PL', {
        env: {
          VANTREL_DISCOVERY_BIND: `127.0.0.1:${joinerUdp}`,
          VANTREL_DISCOVERY_TARGET: `127.0.0.1:${holderUdp}`,
          VANTREL_DEFAULT_RELAYS: relay.url,
        },
        prepare: async (runner) => {
          await ok(runner, { command: 'init', name: 'Laptop', join_device: true });
        },
      });
      await holder.page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: harness.origin });
      await section(holder.page, 'Urządzenia');
      await section(joiner.page, 'Urządzenia');

      const { page: h } = holder;
      const code = await showPairingCode(h);
      const internet = h.locator('.pairing-dialog .pairing-internet');
      await internet.locator('summary').click();
      await internet.getByRole('button', { name: 'Kopiuj zaproszenie' }).click();
      await internet.getByRole('button', { name: 'Skopiowano' }).waitFor();
      const copied = await h.evaluate(() => navigator.clipboard.readText());
      expect(copied).toBe(address);

      // The mail program gets one link whose body carries the invitation.
      await internet.getByRole('button', { name: 'E-mail' }).click();
      await expect.poll(() => (existsSync(uris) ? readFileSync(uris, 'utf8') : ''), { timeout: 20_000 }).not.toBe('');
      const links = readFileSync(uris, 'utf8').trim().split('\n');
      expect(links).toHaveLength(1);
      expect(links[0]).toMatch(/^mailto:\?subject=/);
      expect(new URL(links[0]).searchParams.get('body')).toContain(`\n\n${address}\n`);

      // The joiner pastes the invitation and types the code.
      const { page: j } = joiner;
      const joinInternet = j.locator('.pairing-dialog .pairing-internet');
      await joinInternet.locator('summary').click();
      await joinInternet.getByLabel('Zaproszenie').fill(copied);
      await joinInternet.getByLabel('Kod parowania').pressSequentially(code);
      await joinInternet.getByRole('button', { name: 'Połącz przez Internet' }).click();
      await h.getByText('podało poprawny kod i prosi o dostęp do dziennika.').waitFor({ timeout: 60_000 });
      expect(await h.locator('.pairing-dialog p strong').first().textContent()).toBe('Laptop');
      await h.getByRole('button', { name: 'Dodaj to urządzenie' }).click();
      await j.getByText('Dodawanie urządzeń rozpocznij na komputerze, na którym utworzono dziennik.').waitFor({ timeout: 60_000 });
      expect((await snapshot(joiner.runner)).collection).toEqual((await snapshot(holder.runner)).collection);

      // A contact saved on the holder reaches the joiner through the route; both end in step.
      await ok(holder.runner, { command: 'save', id: null, qso: qso(1), expected_heads: [], restore: false });
      await j.getByRole('button', { name: 'Synchronizuj urządzenia' }).click();
      const stacja = j.getByRole('listitem', { name: 'Stacja' });
      // On a loaded machine the first exchange through the relay can run out of time; the card then
      // says so, and the operator's next sync must bring both into step.
      await expect.poll(() => stacja.locator('.chip').textContent(), { timeout: 60_000 }).toMatch(/^(Aktualne|Nieudana próba)$/);
      if ((await stacja.locator('.chip').textContent()) === 'Nieudana próba') {
        console.log(`the first sync through the relay failed: ${await stacja.textContent()}`);
        await j.getByRole('button', { name: 'Synchronizuj urządzenia' }).click();
      }
      await expect.poll(() => stacja.locator('.chip').textContent(), { timeout: 60_000 }).toBe('Aktualne');
      await expect.poll(() => j.getByRole('button', { name: /^Synchronizacja: / }).getAttribute('title')).toBe('Wszystkie urządzenia aktualne');
      const held = await rowIds(holder.runner);
      expect(held).toHaveLength(1);
      await expect.poll(() => rowIds(joiner.runner), { timeout: 30_000 }).toEqual(held);
      expect(holder.problems).toEqual([]);
      expect(joiner.problems).toEqual([]);
    } finally {
      relay.process.kill('SIGTERM');
      rmSync(folder, { recursive: true, force: true });
    }
  });

  it('a recovery kit written on one computer restores the logbook on another', async () => {
    const folder = mkdtempSync(join(tmpdir(), 'vantrel-kit-'));
    try {
      const kit = join(folder, 'pakiet-odzyskiwania.json');
      const answers = join(folder, 'answers.txt');
      writeFileSync(answers, `${kit}\n`);
      const passphrase = 'konik polny 73';
      let made: Reply = {};
      const holder = await harness.open('pl-PL', {
        env: { VANTREL_DIALOG_ANSWERS: answers },
        prepare: async (runner) => {
          made = await ok(runner, { command: 'init', name: 'Stacja', join_device: false, logbook: 'Test', listener: false });
        },
      });
      await section(holder.page, 'Ustawienia');
      const form = holder.page.locator('#settings-recovery');
      const first = form.getByLabel('Hasło · co najmniej 12 znaków');
      const second = form.getByLabel('Powtórz hasło');
      const save = form.getByRole('button', { name: 'Zapisz pakiet…' });
      await first.fill(passphrase.slice(0, 11));
      await second.fill(passphrase.slice(0, 11));
      expect(await save.isDisabled()).toBe(true);
      await first.fill(passphrase);
      await form.getByText('Hasła się różnią.').waitFor();
      expect(await save.isDisabled()).toBe(true);
      await second.fill(passphrase);
      await save.click();
      const saved = form.getByRole('status');
      await saved.getByText('Zapisano').waitFor();
      const fingerprint = (await saved.locator('.fingerprint').textContent())!;
      expect(fingerprint).toBe(made.fingerprint);
      expect(await saved.textContent()).toBe(`Zapisano ${basename(kit)}. Odcisk dziennika: ${fingerprint}.`);

      // A third computer with an empty data folder; its discovery and listener stay on loopback.
      const [ownUdp, otherUdp] = [await udpPort(), await udpPort()];
      const restorer = await harness.open('pl-PL', {
        env: { VANTREL_DISCOVERY_BIND: `127.0.0.1:${ownUdp}`, VANTREL_DISCOVERY_TARGET: `127.0.0.1:${otherUdp}` },
      });
      const { page: r } = restorer;
      await r.getByRole('heading', { name: 'Witaj w Vantrelu' }).waitFor();
      await r.evaluate((path) => ((window as unknown as { __pickRecovery: string }).__pickRecovery = path), kit);
      await r.getByText('Odzyskuję dziennik').click();
      await r.getByRole('button', { name: 'Wybierz plik pakietu…' }).click();
      const notice = r.getByRole('status').filter({ hasText: 'Pakiet kolekcji o odcisku' });
      await notice.waitFor();
      expect(await notice.textContent()).toMatch(
        new RegExp(`^Pakiet kolekcji o odcisku ${fingerprint}, zapisany \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}\\.$`),
      );
      await r.getByLabel('Hasło do pakietu').fill(`${passphrase}!`);
      await r.getByRole('button', { name: 'Odzyskaj dziennik' }).click();
      const alert = r.locator('.page-message.error');
      await alert.waitFor();
      expect(await alert.textContent()).toContain('Nie udało się otworzyć pakietu. Hasło jest nieprawidłowe');
      await r.getByLabel('Hasło do pakietu').fill(passphrase);
      await r.getByRole('button', { name: 'Odzyskaj dziennik' }).click();
      await r.getByRole('heading', { level: 1, name: 'Urządzenia' }).waitFor();
      const restored = await snapshot(restorer.runner);
      expect(restored.collection).toEqual(made.collection);
      expect(restored.can_invite).toBe(true);

      // The recovered administrator key admits devices: the holder form opens a code.
      await ok(restorer.runner, { command: 'listen', port: 0 });
      await showPairingCode(r);
      expect(holder.problems).toEqual([]);
      expect(restorer.problems).toEqual([]);
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  });

  it('network panel: the controls follow the stored preferences', async () => {
    const { page, runner, problems, requests } = await harness.open('pl-PL', {
      prepare: async (r) => {
        await ok(r, { command: 'init', name: 'Stacja', join_device: false, logbook: 'Test', listener: false });
      },
    });
    await section(page, 'Ustawienia');
    const panel = page.locator('#settings-network');
    const lan = panel.getByRole('switch', { name: /^Sieć lokalna/ });
    const automatic = panel.getByRole('switch', { name: /^Synchronizuj automatycznie/ });
    expect(await lan.isChecked()).toBe(true);
    await lan.click();
    await panel.getByText('Sieć wyłączona. Ten komputer nie łączy się z innymi; dziennik działa normalnie.').waitFor();
    expect(((await snapshot(runner)).sync_preferences as Reply).lan).toBe(false);
    expect(await automatic.isDisabled()).toBe(true);
    expect(await automatic.isChecked()).toBe(true);

    await panel.getByText('Zaawansowane').click();
    const retry = panel.getByLabel('Ponów nieudane połączenie po');
    expect(await retry.isEnabled()).toBe(true);
    await retry.selectOption({ label: '1 minucie' });
    await expect.poll(async () => ((await snapshot(runner)).sync_preferences as Reply).retry_seconds).toBe(60);
    await expect.poll(() => retry.inputValue()).toBe('60');

    const relay = panel.getByLabel('Adres przekaźnika');
    await relay.fill('relay.example.org');
    await panel.getByRole('button', { name: 'Zapisz', exact: true }).click();
    // An address without its scheme: the panel shows the backend's refusal and keeps the typed text.
    await page.getByText(/https:\/\/ lub http:\/\/|https:\/\/ or http:\/\//).first().waitFor();
    expect(await relay.inputValue()).toBe('relay.example.org');
    await relay.fill('   ');
    await panel.getByRole('button', { name: 'Zapisz', exact: true }).click();
    await expect.poll(async () => (await requests('relay')).at(-1)).toEqual({ command: 'relay', url: null });
    expect((await snapshot(runner)).relay ?? null).toBeNull();
    expect(problems).toEqual([]);
  });

  it.each([
    {
      locale: 'pl-PL',
      nav: 'Urządzenia',
      form: 'Połącz z komputerem pod adresem',
      field: 'Adres drugiego komputera',
      button: 'Połącz i synchronizuj',
      own: 'Adres tego komputera:',
      empty: 'Nie dodano jeszcze innych urządzeń',
      refused: 'nie udało się zsynchronizować z komputerem pod adresem',
      rejected: 'Drugie urządzenie odrzuciło wymianę. Powód widać na nim, w Urządzeniach.',
      upToDate: 'Aktualne',
    },
    {
      locale: 'en-GB',
      nav: 'Devices',
      form: 'Connect to a computer at an address',
      field: "The other computer's address",
      button: 'Connect and synchronise',
      own: "This computer's address:",
      empty: 'No other devices added yet',
      refused: 'could not synchronise with the computer at',
      rejected: 'The other computer refused the exchange. It shows why under Devices.',
      upToDate: 'Up to date',
    },
  ])('a computer restored from the kit gets the log by an address typed on its Devices page ($locale)', async (w) => {
    const folder = mkdtempSync(join(tmpdir(), 'vantrel-reach-'));
    try {
      // The computer that holds the log, with three contacts, and a stranger of another log.
      const holder = harness.runner();
      await ok(holder, { command: 'init', name: 'Stacja', join_device: false, logbook: 'Test', listener: false });
      for (const i of [1, 2, 3]) await ok(holder, { command: 'save', id: null, qso: qso(i), expected_heads: [], restore: false });
      const loopback = (reply: Reply) => `127.0.0.1:${(reply.lan_address as string).split(':').at(-1)}`;
      const holderAddress = loopback(await ok(holder, { command: 'listen', port: 0 }));
      const kit = join(folder, 'kit.json');
      await ok(holder, { command: 'export_recovery', path: kit, passphrase: 'konik polny 73' });
      const stranger = harness.runner();
      await ok(stranger, { command: 'init', name: 'Obcy', join_device: false, logbook: 'Inny', listener: false });
      const strangerAddress = loopback(await ok(stranger, { command: 'listen', port: 0 }));

      const [ownUdp, otherUdp] = [await udpPort(), await udpPort()];
      const restorer = await harness.open(w.locale, {
        env: { VANTREL_DISCOVERY_BIND: `127.0.0.1:${ownUdp}`, VANTREL_DISCOVERY_TARGET: `127.0.0.1:${otherUdp}` },
        prepare: async (runner) => {
          await ok(runner, { command: 'restore_recovery', path: kit, passphrase: 'konik polny 73', name: 'Laptop' });
          await ok(runner, { command: 'listen', port: 0 });
          // Discovery announces where this computer answers, which the form then shows.
          await ok(runner, { command: 'discovery', enabled: true });
        },
      });
      const { page, runner } = restorer;
      await page.setViewportSize({ width: 1280, height: 900 });
      await page.getByRole('navigation').getByRole('button', { name: w.nav, exact: true }).click();
      await page.getByText(w.empty).waitFor();
      const form = page.getByRole('form', { name: w.form });
      const ownAddress = loopback(await snapshot(runner));
      await expect.poll(() => form.textContent(), { timeout: 20_000 }).toContain(`${w.own} ${ownAddress}`);
      const field = form.getByLabel(w.field);
      const button = form.getByRole('button', { name: w.button });
      expect(await button.isDisabled()).toBe(true);
      mkdirSync(SHOTS, { recursive: true });
      // The page follows the system's scheme: each palette in turn.
      const palette = async (scheme: 'light' | 'dark') => {
        await page.emulateMedia({ colorScheme: scheme });
        await expect.poll(() => page.evaluate(() => document.documentElement.dataset.palette)).toBe(scheme);
      };
      for (const theme of ['light', 'dark'] as const) {
        await palette(theme);
        expect(await contrastFailures(page, '.reach-form')).toEqual([]);
        await page.screenshot({ path: join(SHOTS, `reach-${w.locale}-${theme}-empty.png`) });
      }
      await palette('light');

      // A computer of another log is refused, and nothing of it is kept.
      await field.fill(strangerAddress);
      await button.click();
      const alert = form.getByRole('alert');
      await alert.waitFor();
      expect(await alert.textContent()).toContain(w.rejected);
      expect(await alert.textContent()).toContain(`${w.refused} ${strangerAddress}`);
      expect(await page.locator('.page-message.error').count()).toBe(0);
      for (const theme of ['light', 'dark'] as const) {
        await palette(theme);
        expect(await contrastFailures(page, '.reach-form')).toEqual([]);
        await page.screenshot({ path: join(SHOTS, `reach-${w.locale}-${theme}-refused.png`) });
      }
      await palette('light');
      expect(await rowIds(runner)).toEqual([]);
      expect(await field.inputValue()).toBe(strangerAddress);

      // The holder's address brings every contact, and the holder's card.
      await field.fill(holderAddress);
      await button.click();
      const card = page.getByRole('listitem', { name: 'Stacja' });
      await card.getByText(w.upToDate, { exact: true }).waitFor();
      expect((await rowIds(runner)).sort()).toEqual((await rowIds(holder)).sort());
      expect((await rowIds(runner)).length).toBe(3);
      expect(await field.inputValue()).toBe('');
      expect(await form.getByRole('alert').count()).toBe(0);
      const peers = ((await snapshot(holder)).devices as Reply[]).map((d) => (d.device as Reply).name);
      expect(peers).toContain('Laptop');
      for (const theme of ['light', 'dark'] as const) {
        await palette(theme);
        expect(await contrastFailures(page, '.devices-main')).toEqual([]);
        await page.screenshot({ path: join(SHOTS, `reach-${w.locale}-${theme}-synced.png`) });
      }
      expect(restorer.problems).toEqual([]);
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  });

  it.skipIf(!existsSync(RELAY)).each([
    {
      locale: 'pl-PL',
      nav: 'Urządzenia',
      form: 'Masz zaproszenie z drugiego komputera?',
      field: 'Zaproszenie',
      button: 'Połącz przez Internet',
      rejected: 'Drugie urządzenie odrzuciło wymianę. Powód widać na nim, w Urządzeniach.',
      upToDate: 'Aktualne',
    },
    {
      locale: 'en-GB',
      nav: 'Devices',
      form: 'Have an invitation from another computer?',
      field: 'Invitation',
      button: 'Connect over the internet',
      rejected: 'The other computer refused the exchange. It shows why under Devices.',
      upToDate: 'Up to date',
    },
  ])('a computer restored from the kit gets the log by a pasted invitation ($locale)', async (w) => {
    const relay = await startRelay();
    const folder = mkdtempSync(join(tmpdir(), 'vantrel-restored-invite-'));
    try {
      const onRelay = { VANTREL_DEFAULT_RELAYS: relay.url, VANTREL_ROUTE_BIND: '127.0.0.1:0' };
      // The computer that holds the log, reachable by its invitation alone, and a stranger's log.
      const holder = harness.runner(onRelay);
      await ok(holder, { command: 'init', name: 'Stacja', join_device: false, logbook: 'Test', listener: false });
      for (const i of [1, 2, 3]) await ok(holder, { command: 'save', id: null, qso: qso(i), expected_heads: [], restore: false });
      const kit = join(folder, 'kit.json');
      await ok(holder, { command: 'export_recovery', path: kit, passphrase: 'konik polny 73' });
      const invitation = (await ok(holder, { command: 'listen_internet' })).internet_address as string;
      const stranger = harness.runner(onRelay);
      await ok(stranger, { command: 'init', name: 'Obcy', join_device: false, logbook: 'Inny', listener: false });
      const foreign = (await ok(stranger, { command: 'listen_internet' })).internet_address as string;
      expect(invitation).toMatch(/^route:/);

      const restorer = await harness.open(w.locale, {
        env: onRelay,
        prepare: async (runner) => {
          await ok(runner, { command: 'restore_recovery', path: kit, passphrase: 'konik polny 73', name: 'Laptop' });
        },
      });
      const { page, runner } = restorer;
      await page.setViewportSize({ width: 1280, height: 900 });
      await page.getByRole('navigation').getByRole('button', { name: w.nav, exact: true }).click();
      const form = page.getByRole('form', { name: w.form });
      const field = form.getByLabel(w.field);
      const button = form.getByRole('button', { name: w.button });
      await field.waitFor();
      expect(await button.isDisabled()).toBe(true);
      mkdirSync(SHOTS, { recursive: true });
      for (const theme of ['light', 'dark'] as const) {
        await page.emulateMedia({ colorScheme: theme });
        await expect.poll(() => page.evaluate(() => document.documentElement.dataset.palette)).toBe(theme);
        expect(await contrastFailures(page, '.invitation-form')).toEqual([]);
        await page.screenshot({ path: join(SHOTS, `restored-invitation-${w.locale}-${theme}.png`) });
      }

      // Another log's invitation is refused beside the field, and nothing of it is kept.
      await field.fill(`  ${foreign}\n`);
      await button.click();
      const alert = form.getByRole('alert');
      await alert.waitFor();
      expect(await alert.textContent()).toContain(w.rejected);
      expect(await rowIds(runner)).toEqual([]);

      // The holder's brings every contact and its card, with no code asked.
      await field.fill(invitation);
      await button.click();
      const card = page.getByRole('listitem', { name: 'Stacja' });
      await card.getByText(w.upToDate, { exact: true }).waitFor();
      expect((await rowIds(runner)).sort()).toEqual((await rowIds(holder)).sort());
      expect((await rowIds(runner)).length).toBe(3);
      // Once another device is known, the invitation form gives way to the cards.
      await form.waitFor({ state: 'detached' });
      const peers = ((await snapshot(holder)).devices as Reply[]).map((d) => (d.device as Reply).name);
      expect(peers).toContain('Laptop');
      await page.screenshot({ path: join(SHOTS, `restored-invitation-${w.locale}-synced.png`) });
      expect(restorer.problems).toEqual([]);
    } finally {
      relay.process.kill();
      rmSync(folder, { recursive: true, force: true });
    }
  });

  // Both sizes on one holder: the laptop is remembered at the dead address again and synced to,
  // so the failure lines come back before the next size is tried.
  it('"Odłącz urządzenie" holds still when a card\'s failure lines clear (840 × 640, 1600 × 1000)', async () => {
    const folder = mkdtempSync(join(tmpdir(), 'vantrel-still-'));
    try {
      // The holder knows a restored laptop, remembered at an address where nothing answers, so its
      // card shows the failure lines; the laptop's real address then syncs and clears them.
      const laptop = harness.runner();
      const kit = join(folder, 'kit.json');
      let laptopAddress = '';
      let laptopId = '';
      const holder = await harness.open('pl-PL', {
        prepare: async (runner) => {
          await ok(runner, { command: 'init', name: 'Stacja', join_device: false, logbook: 'Test', listener: false });
          const port = ((await ok(runner, { command: 'listen', port: 0 })).lan_address as string).split(':').at(-1);
          await ok(runner, { command: 'export_recovery', path: kit, passphrase: 'konik polny 73' });
          await ok(laptop, { command: 'restore_recovery', path: kit, passphrase: 'konik polny 73', name: 'Laptop' });
          laptopAddress = `127.0.0.1:${((await ok(laptop, { command: 'listen', port: 0 })).lan_address as string).split(':').at(-1)}`;
          await ok(laptop, { command: 'sync_address', address: `127.0.0.1:${port}` });
          laptopId = ((await snapshot(laptop)).device as Reply).id as string;
          await ok(runner, { command: 'remember', device: laptopId, address: '127.0.0.1:9' });
          await ok(runner, { command: 'sync' });
        },
      });
      const { page, runner } = holder;
      const sizes = [{ width: 840, height: 640 }, { width: 1600, height: 1000 }];
      await page.setViewportSize(sizes[0]);
      await section(page, 'Urządzenia');
      const card = page.getByRole('listitem', { name: 'Laptop' });
      const failure = card.getByText('Ostatnia próba połączenia nie powiodła się');
      const disconnect = card.getByRole('button', { name: 'Odłącz urządzenie' });
      mkdirSync(SHOTS, { recursive: true });
      for (const [i, size] of sizes.entries()) {
        if (i > 0) {
          await ok(runner, { command: 'remember', device: laptopId, address: '127.0.0.1:9' });
          await ok(runner, { command: 'sync' });
        }
        await page.setViewportSize(size);
        await failure.waitFor();
        expect(await card.locator('.chip').textContent(), `${size.width}`).toBe('Nieudana próba');
        // The sync bar counts as the chips say.
        await expect.poll(() => page.locator('.sync-label').textContent(), { message: `${size.width}` }).toBe('Aktualne: 0 z 1');
        await disconnect.scrollIntoViewIfNeeded();
        const before = await disconnect.boundingBox();
        await page.screenshot({ path: join(SHOTS, `still-disconnect-${size.width}-failed.png`) });

        await ok(runner, { command: 'remember', device: laptopId, address: laptopAddress });
        await ok(runner, { command: 'sync' });
        await failure.waitFor({ state: 'detached' });
        await card.getByText('Aktualne', { exact: true }).waitFor();
        expect(await disconnect.boundingBox(), `${size.width}`).toEqual(before);
        await expect.poll(() => page.locator('.sync-label').textContent(), { message: `${size.width}` }).toBe('Wszystkie urządzenia aktualne');
        await page.screenshot({ path: join(SHOTS, `still-disconnect-${size.width}-synced.png`) });
      }
      expect(holder.problems).toEqual([]);
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  });
});
