// The frame, the welcome screen, the recovery form and the logbook menu in Debian's chromium,
// end to end against the real backend (the request runner) behind the page bridge.
import { existsSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { BrowserHarness, browserReady, settled, untranslated } from './browser_support';
import { qso } from './log_fixtures';
import type { RequestProcess } from './request_process';

const PASSPHRASE = 'correct horse battery';

async function ok(runner: RequestProcess, request: Record<string, unknown>): Promise<Record<string, unknown>> {
  const answer = await runner.invoke('desktop_request', { request });
  if ('err' in answer) throw new Error(answer.err);
  return answer.ok as Record<string, unknown>;
}

// Holds the answers of the recent list's reads (60 newest rows) until window.__release().
const HOLD_RECENT = `
  const bridge = window.__VANTREL__;
  const invoke = bridge.invoke.bind(bridge);
  const held = [];
  let open = false;
  window.__release = () => {
    open = true;
    held.splice(0).forEach((go) => go());
  };
  bridge.invoke = (cmd, args) => {
    const request = args && args.request;
    if (open || cmd !== 'desktop_request' || !request || request.command !== 'rows' || request.limit !== 60) return invoke(cmd, args);
    return new Promise((resolve, reject) => held.push(() => invoke(cmd, args).then(resolve, reject)));
  };
`;

describe.skipIf(!browserReady)('the frame in the browser', () => {
  const harness = new BrowserHarness();
  let kits = '';
  beforeAll(async () => {
    kits = mkdtempSync(join(tmpdir(), 'vantrel-kits-'));
    await harness.start();
  });
  afterAll(async () => {
    await harness.stop();
    rmSync(kits, { recursive: true, force: true });
  });
  afterEach(() => harness.reset());

  it.each([
    ['pl-PL', 'Osobisty'],
    ['en-GB', 'Personal'],
  ])('first start (%s): creating a log with an empty name', async (locale, logbook) => {
    const english = locale === 'en-GB';
    const { page, requests, problems } = await harness.open(locale);
    await page.getByRole('heading', { name: english ? 'Welcome to vantrel' : 'Witaj w Vantrelu' }).waitFor();
    const choices = page.getByRole('radiogroup');
    for (const title of english
      ? ['I am starting a log', 'I am adding this computer', 'I am recovering a log']
      : ['Zakładam dziennik', 'Dołączam ten komputer', 'Odzyskuję dziennik'])
      expect(await choices.getByText(title).count()).toBe(1);
    const computer = page.getByLabel(english ? "This computer's name" : 'Nazwa tego komputera');
    expect(await computer.inputValue()).toBe(english ? 'Linux computer' : 'Komputer z Linuksem');
    if (english) expect(await untranslated(page)).toEqual([]);

    await page.getByRole('button', { name: english ? 'Create log' : 'Załóż dziennik' }).click();
    await page.getByRole('button', { name: english ? `Log: ${logbook}` : `Dziennik: ${logbook}` }).waitFor();
    const init = await requests('init');
    expect(init).toEqual([
      { command: 'init', name: english ? 'Linux computer' : 'Komputer z Linuksem', join_device: false, logbook, listener: false },
    ]);
    const nav = page.getByRole('navigation', { name: english ? 'Main navigation' : 'Główna nawigacja' });
    expect(await nav.getByRole('button').allTextContents()).toEqual(
      english ? ['Operating', 'Log', 'Devices', 'Programs'] : ['Praca', 'Dziennik', 'Urządzenia', 'Programy'],
    );
    // The operating screen comes in its own chunk, right after the frame.
    await page.locator('[data-screen="OperatingScreen"]').waitFor();
    expect(await page.locator('[data-screen="OperatingScreen"]').count()).toBe(1);
    if (english) {
      await page.getByRole('button', { name: 'More', exact: true }).click();
      await page.getByRole('button', { name: 'Log: Personal' }).click();
      await page.getByText('Logs on this computer').waitFor();
      expect(await untranslated(page)).toEqual([]);
    }
    expect(problems).toEqual([]);
  });

  it('joining: init without a log name or listener flag, then Devices and the pairing notice', async () => {
    const { page, requests, problems } = await harness.open('pl-PL');
    await page.getByRole('heading', { name: 'Witaj w Vantrelu' }).waitFor();
    await page.getByLabel('Dziennik nasłuchowca (SWL)').check();
    await page.getByLabel('Nazwa dziennika').fill('Klub');
    await page.getByText('Dołączam ten komputer').click();
    expect(await page.getByLabel('Dziennik nasłuchowca (SWL)').count()).toBe(0);
    await page.getByRole('button', { name: 'Przygotuj do parowania' }).click();
    await page.getByRole('heading', { level: 1, name: 'Urządzenia' }).waitFor();
    await page.locator('[data-screen="DevicesPage"]').waitFor();
    expect(await requests('init')).toEqual([
      { command: 'init', name: 'Komputer z Linuksem', join_device: true, logbook: null, listener: false },
    ]);
    await page.getByRole('navigation').getByRole('button', { name: 'Dziennik' }).click();
    await page.getByText('Połącz to urządzenie ze swoim logiem').waitFor();
    await page.getByRole('button', { name: 'Przejdź do parowania' }).click();
    await page.getByRole('heading', { level: 1, name: 'Urządzenia' }).waitFor();
    expect(problems).toEqual([]);
  });

  // The system keyring refusing the first start's key, as it does when its password dialog is
  // closed: the runner's credential store refuses until the test lets it take the key.
  const keyring = (runner: RequestProcess, refuse: 'save' | 'access' | 'none') =>
    runner.invoke('desktop_request', { request: { fixture: 'keyring', refuse } });
  const REFUSED = {
    pl: 'Systemowy magazyn kluczy nie przyjął klucza tego komputera: okno z hasłem magazynu zamknięto albo magazyn odmówił. Klucza nie zapisujemy nigdzie indziej, więc nic nie zostało zmienione. Odblokuj magazyn i ponów operację: system znów poprosi o hasło.',
    en: "The system keyring did not take this computer's key: its password dialog was closed, or the keyring refused. The key is never kept anywhere else, so nothing was changed. Unlock the keyring and repeat the operation: the system asks for the password again.",
  };
  const SET_UP_AGAIN = {
    pl: '„Sprawdź ponownie” jeszcze raz poprosi magazyn kluczy i przygotuje ten komputer z tym, co wpisano: system znów pokaże okno z hasłem.',
    en: '"Check again" asks the keyring again and sets up this computer with what you entered: the system shows its password dialog once more.',
  };

  it.each([
    ['pl-PL', 'pl'],
    ['en-GB', 'en'],
  ] as const)('first start with a keyring that refuses (%s): "Check again" asks it again with what was entered', async (locale, language) => {
    const english = language === 'en';
    const { page, runner, requests, problems } = await harness.open(locale, { prepare: async (r) => void (await keyring(r, 'save')) });
    await page.getByRole('heading', { name: english ? 'Welcome to vantrel' : 'Witaj w Vantrelu' }).waitFor();
    await page.getByLabel(english ? 'Log name' : 'Nazwa dziennika').fill('SP9KLB');
    await page.getByLabel(english ? "This computer's name" : 'Nazwa tego komputera').fill('Stacja');
    await page.getByRole('button', { name: english ? 'Create log' : 'Załóż dziennik' }).click();
    const banner = page.locator('.page-message.error');
    const again = banner.getByRole('button', { name: english ? 'Check again' : 'Sprawdź ponownie' });
    const said = `${REFUSED[language]} ${SET_UP_AGAIN[language]}`;
    await expect.poll(() => banner.locator('span').textContent()).toBe(said);
    const entered = { command: 'init', name: 'Stacja', join_device: false, logbook: 'SP9KLB', listener: false };
    expect(await requests('init')).toEqual([entered]);

    // Refused again (the keyring locked this time): the same operation was sent, and the banner
    // says so again; the welcome screen keeps what was entered.
    await keyring(runner, 'access');
    await again.click();
    await expect.poll(async () => (await requests('init')).length).toBe(2);
    await expect.poll(() => banner.locator('span').textContent()).toBe(said);
    expect(await requests('init')).toEqual([entered, entered]);
    expect(await page.getByLabel(english ? 'Log name' : 'Nazwa dziennika').inputValue()).toBe('SP9KLB');
    expect(((await ok(runner, { command: 'snapshot' })) as { device: unknown }).device).toBeNull();

    // The keyring takes the key: the computer is set up with what was entered, the banner gone.
    await keyring(runner, 'none');
    await again.click();
    await page.getByRole('button', { name: english ? 'Log: SP9KLB' : 'Dziennik: SP9KLB' }).waitFor();
    await page.locator('[data-screen="OperatingScreen"]').waitFor();
    expect(await banner.count()).toBe(0);
    expect(await requests('init')).toEqual([entered, entered, entered]);
    const snapshot = (await ok(runner, { command: 'snapshot' })) as { device: { name: string } | null; collection: unknown };
    expect(snapshot.device?.name).toBe('Stacja');
    expect(snapshot.collection).not.toBeNull();
    if (english) expect(await untranslated(page)).toEqual([]);
    expect(problems).toEqual([]);
  });

  it('"Check again" after a refused join goes on to Devices; after another failure it only reads again', async () => {
    const { page, runner, requests, problems } = await harness.open('pl-PL', { prepare: async (r) => void (await keyring(r, 'save')) });
    await page.getByRole('heading', { name: 'Witaj w Vantrelu' }).waitFor();
    const banner = page.locator('.page-message.error');
    const again = banner.getByRole('button', { name: 'Sprawdź ponownie' });
    const reads = async () => (await requests('snapshot')).length;
    // The count once the reads that follow the refusal itself have been answered: on a busy
    // machine they may still be on their way when the banner shows.
    const settledReads = async () => {
      await settled(page);
      return reads();
    };

    // A name the backend refuses (33 letters of two bytes each): no keyring's word, so "Check
    // again" reads the state anew and sends nothing else.
    await page.getByText('Dołączam ten komputer').click();
    await page.getByLabel('Nazwa tego komputera').fill('ł'.repeat(33));
    await page.getByRole('button', { name: 'Przygotuj do parowania' }).click();
    await banner.waitFor();
    expect(await banner.locator('span').textContent()).not.toContain('Sprawdź ponownie');
    const before = await settledReads();
    await again.click();
    await expect.poll(reads).toBe(before + 1);
    expect(await banner.count()).toBe(0);
    expect((await requests('init')).length).toBe(1);

    // A join the keyring refuses, asked again once it takes the key: Devices, as after a first try.
    await page.getByLabel('Nazwa tego komputera').fill('Laptop');
    await page.getByRole('button', { name: 'Przygotuj do parowania' }).click();
    await expect.poll(() => banner.locator('span').textContent()).toBe(`${REFUSED.pl} ${SET_UP_AGAIN.pl}`);
    await keyring(runner, 'none');
    await again.click();
    await page.getByRole('heading', { level: 1, name: 'Urządzenia' }).waitFor();
    await page.locator('[data-screen="DevicesPage"]').waitFor();
    const join = { command: 'init', name: 'Laptop', join_device: true, logbook: null, listener: false };
    expect((await requests('init')).slice(1)).toEqual([join, join]);
    expect(problems).toEqual([]);
  });

  it('recovering from a kit made by another runner', async () => {
    const maker = harness.runner();
    const made = await ok(maker, { command: 'init', name: 'Stacja', join_device: false, logbook: 'Klub' });
    const kit = join(kits, `kit-${Date.now()}.json`);
    const header = await ok(maker, { command: 'export_recovery', path: kit, passphrase: PASSPHRASE });

    const { page, runner, requests, problems } = await harness.open('pl-PL');
    await page.getByRole('heading', { name: 'Witaj w Vantrelu' }).waitFor();
    await page.evaluate((path) => ((window as unknown as { __pickRecovery: string }).__pickRecovery = path), kit);
    await page.getByText('Odzyskuję dziennik').click();
    await page.getByRole('button', { name: 'Wybierz plik pakietu…' }).click();
    const notice = page.getByRole('status').filter({ hasText: 'Pakiet kolekcji o odcisku' });
    await notice.waitFor();
    expect(await notice.locator('code').textContent()).toBe(header.fingerprint);
    expect(await page.getByRole('button', { name: 'Wybierz inny plik…' }).count()).toBe(1);

    await page.getByLabel('Hasło do pakietu').fill('not the passphrase');
    await page.getByRole('button', { name: 'Odzyskaj dziennik' }).click();
    const alert = page.locator('.page-message.error');
    await alert.waitFor();
    expect(await alert.textContent()).toContain('Nie udało się otworzyć pakietu. Hasło jest nieprawidłowe');
    expect(existsSync(join(runner.data, 'vantrel.sqlite3'))).toBe(false);

    await page.getByLabel('Hasło do pakietu').fill(PASSPHRASE);
    await page.getByRole('button', { name: 'Odzyskaj dziennik' }).click();
    await page.getByRole('heading', { level: 1, name: 'Urządzenia' }).waitFor();
    // The name is a setting of the collection: it comes with the first synchronisation.
    await page.getByRole('button', { name: 'Dziennik: Osobisty' }).waitFor();
    const restore = await requests('restore_recovery');
    expect(restore).toEqual([
      { command: 'restore_recovery', path: kit, passphrase: 'not the passphrase', name: 'Komputer z Linuksem' },
      { command: 'restore_recovery', path: kit, passphrase: PASSPHRASE, name: 'Komputer z Linuksem' },
    ]);
    const snapshot = await ok(runner, { command: 'snapshot' });
    expect(snapshot.collection).toEqual(made.collection);
    expect(snapshot.can_invite).toBe(true);
    // The passphrase is not kept once the log is recovered: its form goes with the welcome, which
    // a loaded machine may still be taking down when the Devices heading is drawn.
    await page.getByLabel('Hasło do pakietu').waitFor({ state: 'detached' });
    expect(problems).toEqual([]);
  });

  it('the logbook menu adds, goes back, renames and removes', async () => {
    const { page, runner, problems } = await harness.open('pl-PL');
    await page.getByRole('heading', { name: 'Witaj w Vantrelu' }).waitFor();
    await page.getByRole('button', { name: 'Załóż dziennik' }).click();
    const menuButton = page.getByRole('button', { name: 'Dziennik: Osobisty' });
    await menuButton.click();
    await page.getByText('Masz jeden dziennik.', { exact: false }).waitFor();

    // Adding reloads into the new logbook's welcome screen, with the way back.
    await page.getByRole('button', { name: 'Dodaj dziennik…' }).click();
    await page.getByRole('heading', { name: 'Kolejny dziennik' }).waitFor();
    const back = page.getByRole('button', { name: '← Wróć do: Osobisty' });
    await back.waitFor();
    const folders = () => (existsSync(join(runner.data, 'logbooks')) ? readdirSync(join(runner.data, 'logbooks')) : []);
    const listed = await runner.invoke('logbooks', {});
    const fresh = ('ok' in listed ? (listed.ok as Array<{ id: string; active: boolean }>) : []).find((b) => b.active);
    expect(fresh?.id).not.toBe('main');
    expect(await page.getByLabel('Nazwa dziennika').getAttribute('required')).not.toBeNull();
    await back.click();
    await menuButton.waitFor();
    expect(folders().filter((name) => name !== 'active')).toEqual([]);
    const after = await runner.invoke('logbooks', {});
    expect('ok' in after && (after.ok as Array<{ id: string }>).map((b) => b.id)).toEqual(['main']);

    // Renaming trims the name.
    await menuButton.click();
    await page.getByRole('button', { name: 'Zmień nazwę' }).click();
    await page.getByLabel('Nazwa dziennika').fill('  Klub 2 ');
    await page.getByRole('button', { name: 'Zapisz', exact: true }).click();
    await page.getByRole('button', { name: 'Dziennik: Klub 2' }).waitFor();

    // A second set-up logbook, made behind the page's back, to remove from the menu.
    const added = await runner.invoke('add_logbook', {});
    if (!('ok' in added)) throw new Error(added.err);
    await ok(runner, { command: 'init', name: 'PC', join_device: false, logbook: 'Zapas' });
    const switched = await runner.invoke('switch_logbook', { id: 'main' });
    if (!('ok' in switched)) throw new Error(switched.err);
    await page.reload();
    await page.getByRole('button', { name: 'Dziennik: Klub 2' }).click();
    await page.getByRole('button', { name: 'Usuń dziennik Zapas…' }).click();
    await page.locator('.logbook-cost').waitFor();
    const confirm = page.getByRole('button', { name: 'Usuń z tego komputera' });
    const typed = page.getByLabel('Wpisz nazwę dziennika, aby potwierdzić');
    await typed.fill('zapas');
    expect(await confirm.isDisabled()).toBe(true);
    await typed.fill('  Zapas ');
    expect(await confirm.isEnabled()).toBe(true);
    await confirm.click();
    await page.getByText('Dzienniki na tym komputerze').waitFor();
    expect(await page.locator('#logbook-menu').getByText('Zapas').count()).toBe(0);
    expect(await page.locator('#logbook-menu .logbook-row').count()).toBe(1);
    expect(problems).toEqual([]);
  });

  it('the top bar menus close on Escape, a press outside and the focus leaving, by keyboard too', async () => {
    const { page, problems } = await harness.open('pl-PL');
    await page.getByRole('heading', { name: 'Witaj w Vantrelu' }).waitFor();
    await page.getByRole('button', { name: 'Załóż dziennik' }).click();
    const menus = [
      { toggle: page.getByRole('button', { name: 'Dziennik: Osobisty' }), menu: page.locator('.logbook-menu') },
      { toggle: page.getByRole('button', { name: 'Więcej', exact: true }), menu: page.locator('#more-navigation') },
    ];
    const outside = page.locator('.brand');
    // How each way out is taken, and whether the focus goes back to the menu's button.
    const ways: { how: string; leave: () => Promise<void>; focusBack: boolean }[] = [
      { how: 'Escape', leave: () => page.keyboard.press('Escape'), focusBack: true },
      { how: 'press outside', leave: () => outside.click(), focusBack: false },
      { how: 'focus out', leave: () => page.getByRole('button', { name: 'Praca', exact: true }).focus(), focusBack: false },
    ];
    await menus[0].toggle.waitFor();
    for (const { toggle, menu } of menus) {
      for (const { how, leave, focusBack } of ways) {
        // Opened from the keyboard, as an operator without a mouse does.
        await toggle.focus();
        await page.keyboard.press('Enter');
        await menu.waitFor();
        await leave();
        await expect.poll(() => menu.count(), { message: how }).toBe(0);
        expect(await toggle.evaluate((node) => node === document.activeElement), how).toBe(focusBack);
      }
      // A press inside the menu keeps it open.
      await toggle.click();
      await menu.waitFor();
      await menu.click({ position: { x: 4, y: 4 } });
      expect(await menu.count()).toBe(1);
      await page.keyboard.press('Escape');
      await expect.poll(() => menu.count()).toBe(0);
    }
    expect(problems).toEqual([]);
  });

  it('reads the snapshot once, 100 ms after the last of three notifications', async () => {
    const { page, calls } = await harness.open('pl-PL');
    await page.getByRole('heading', { name: 'Witaj w Vantrelu' }).waitFor();
    await settled(page);
    const last = (await page.evaluate(async () => {
      const emit = (window as unknown as { __vantrelEmit(e: string, p: null): void }).__vantrelEmit;
      const pause = () => new Promise((done) => setTimeout(done, 50));
      emit('vantrel-changed', null);
      await pause();
      emit('vantrel-changed', null);
      await pause();
      const at = performance.now();
      emit('vantrel-changed', null);
      return at;
    })) as number;
    // Settled only once the read the notices wait for has gone out and been answered.
    await settled(page);
    const reads = (await calls()).filter(
      (c) => c.cmd === 'desktop_request' && (c.args.request as { command: string }).command === 'snapshot' && c.at > last - 120,
    );
    expect(reads).toHaveLength(1);
    expect(reads[0].at - last).toBeGreaterThanOrEqual(95);
    expect(reads[0].at - last).toBeLessThan(250);
  });

  // The recent contacts are read after the operating screen is drawn; until their answer has come
  // the panel cannot tell an empty log from one still being read.
  it.each([
    ['an empty log', 0],
    ['a log with a contact', 1],
  ])('the recent contacts of %s wait for the answer before saying anything', async (_, contacts) => {
    // The page holds the recent list's answer (60 newest rows) from its first load until the test
    // lets it through; the logbook is made before that load.
    const { page, problems } = await harness.open('pl-PL', {
      init: HOLD_RECENT,
      prepare: async (runner) => {
        await ok(runner, { command: 'init', name: 'PC', join_device: false, logbook: 'SP9ABC' });
        for (let i = 0; i < contacts; i++) await ok(runner, { command: 'save', id: null, qso: qso(i), expected_heads: [], restore: false });
      },
    });
    const panel = page.getByRole('region', { name: 'Ostatnie łączności' });
    await panel.waitFor();
    await panel.getByText('Wczytuję…').waitFor();
    expect(await panel.textContent()).not.toContain('Jeszcze nic w dzienniku.');
    expect(await panel.getAttribute('aria-busy')).toBe('true');
    await page.evaluate(() => (window as unknown as { __release(): void }).__release());
    if (contacts) await panel.getByRole('button', { name: 'DL0XY' }).waitFor();
    else await panel.getByText('Jeszcze nic w dzienniku.').waitFor();
    expect(await panel.textContent()).not.toContain('Wczytuję…');
    expect(await panel.getAttribute('aria-busy')).toBeNull();
    expect(problems).toEqual([]);
  });

  it('a screen whose style sheet fails to come once still opens', async () => {
    let asked = 0;
    const { page, problems } = await harness.open('pl-PL', {
      prepare: (runner) => ok(runner, { command: 'init', name: 'PC', join_device: false, logbook: 'L', listener: false }).then(() => {}),
      watch: async (p) => {
        await p.route('**/assets/map-*.css', (route) => (asked++ === 0 ? route.abort() : route.continue()));
      },
    });
    await page.getByRole('navigation').getByRole('button', { name: 'Dziennik', exact: true }).click();
    await page.locator('[data-screen="ContactTable"]').waitFor();
    expect(asked).toBe(2);
    expect(problems).toEqual([]);
  });

  it('a reload in English reopens the stored section and tells the backend first', async () => {
    const runner = harness.runner();
    await ok(runner, { command: 'init', name: 'PC', join_device: false, logbook: 'SP9ABC' });
    // A page over the prepared runner: its notifications have nowhere to go, which is fine here.
    const { page, runner: used, sentBefore, problems } = await harness.open('pl-PL', {
      runner,
      local: { 'vantrel.language': 'en' },
      session: { 'vantrel.language.reopen': 'conflicts' },
    });
    await page.getByRole('heading', { level: 1, name: 'To resolve' }).waitFor();
    expect(used.sent[sentBefore]).toEqual({ shell: 'set_language', args: { english: true } });
    expect(await page.evaluate('document.documentElement.lang')).toBe('en');
    await page.getByText('Parallel changes stay visible until you resolve them.').waitFor();
    await page.getByRole('button', { name: 'More', exact: true }).click();
    await page.getByText('About vantrel').waitFor();
    expect(await untranslated(page)).toEqual([]);
    // The reopen key was taken: a further reload opens the first section.
    await page.reload();
    await page.getByRole('button', { name: 'Log: SP9ABC' }).waitFor();
    // The screen's code comes after the top bar: wait for it rather than count at once.
    await page.locator('[data-screen="OperatingScreen"]').waitFor();
    expect(await page.getByRole('heading', { level: 1, name: 'To resolve' }).count()).toBe(0);
    expect(await page.evaluate(() => sessionStorage.getItem('vantrel.language.reopen'))).toBeNull();
    expect(problems).toEqual([]);
  });

  it('the welcome, join and recovery forms in English show no Polish text', async () => {
    const { page, problems } = await harness.open('en-GB');
    await page.getByRole('heading', { name: 'Welcome to vantrel' }).waitFor();
    expect(await untranslated(page)).toEqual([]);
    await page.getByText('I am adding this computer').click();
    await page.getByRole('button', { name: 'Get ready to pair' }).waitFor();
    expect(await untranslated(page)).toEqual([]);
    await page.getByText('I am recovering a log').click();
    await page.getByRole('button', { name: 'Choose the kit file…' }).waitFor();
    expect(await untranslated(page)).toEqual([]);
    expect(problems).toEqual([]);
  });
});
