// The settings page in Debian's chromium against the request runner: its groups, the theme, the
// update panel with the HTTPS stand-in of the update service, the language menu and the
// recovery kit form with its save dialog answered from a file.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { BrowserHarness, browserReady, contrastFailures } from './browser_support';

const SERVICE = join(__dirname, '..', '..', 'tools', 'tests', 'update_service.py');
const GROUPS = ['Usługi internetowe', 'Radio', 'Programy cyfrowe', 'Sieć i urządzenia', 'Aplikacja'];

class UpdateService {
  readonly dir = mkdtempSync(join(tmpdir(), 'vantrel-update-'));
  private proc?: ChildProcess;
  port = 0;

  async start() {
    this.proc = spawn('/usr/bin/python3', [SERVICE, '--dir', this.dir], { stdio: ['pipe', 'ignore', 'inherit'] });
    const portFile = join(this.dir, 'port');
    for (let i = 0; i < 400 && !existsSync(portFile); i++) await new Promise((done) => setTimeout(done, 50));
    this.port = Number(readFileSync(portFile, 'utf8'));
  }

  env(): Record<string, string> {
    return {
      VANTREL_UPDATE_ENDPOINT: `https://127.0.0.1:${this.port}/v1/latest`,
      VANTREL_EXTRA_CA: join(this.dir, 'cert.pem'),
    };
  }

  // Answers scripted for the next requests (tools/tests/update_service.py).
  script(value: unknown) {
    writeFileSync(join(this.dir, 'script.json.new'), JSON.stringify(value));
    renameSync(join(this.dir, 'script.json.new'), join(this.dir, 'script.json'));
  }

  requests(): Array<{ path: string }> {
    const log = join(this.dir, 'requests.jsonl');
    if (!existsSync(log)) return [];
    return readFileSync(log, 'utf8')
      .split('\n')
      .filter(Boolean)
      .map((line) => JSON.parse(line));
  }

  stop() {
    this.proc?.stdin?.end();
    rmSync(this.dir, { recursive: true, force: true });
  }
}

async function createLog(page: Page, listener = false) {
  await page.getByRole('heading', { name: 'Witaj w Vantrelu' }).waitFor();
  if (listener) await page.getByLabel('Dziennik nasłuchowca (SWL)').check();
  await page.getByRole('button', { name: 'Załóż dziennik' }).click();
  await page.getByRole('button', { name: /^Dziennik: / }).waitFor();
}

async function openSettings(page: Page) {
  await page.getByRole('button', { name: 'Więcej', exact: true }).click();
  await page.getByRole('button', { name: 'Ustawienia' }).click();
  await page.locator('.settings-page').waitFor();
}

const groupTitles = (page: Page) => page.locator('.settings-group-title').allTextContents();
const sectionIds = (page: Page) =>
  page.locator('.settings-group > section').evaluateAll((all) => all.map((s) => s.id));

// Each test starts pages and runners; on a busy machine that takes longer than the default.
describe.skipIf(!browserReady)('the settings page in the browser', { timeout: 90_000 }, () => {
  const harness = new BrowserHarness();
  const service = new UpdateService();
  let files = '';
  beforeAll(async () => {
    files = mkdtempSync(join(tmpdir(), 'vantrel-settings-'));
    await service.start();
    await harness.start();
  });
  afterAll(async () => {
    await harness.stop();
    service.stop();
    rmSync(files, { recursive: true, force: true });
  });
  // The cases of one page keep it from one case to the next.
  let keep = false;
  afterEach(() => (keep ? undefined : harness.reset()));

  // The cases that only read the settings of a new log, or change what no later one reads, walk
  // one page on one logbook in turn; the check for updates, which turns its switch off, last.
  describe('on one new log', () => {
    let shared: ReturnType<BrowserHarness['open']> | undefined;
    // Each dialog reads the answers' file as it opens.
    const answers = () => join(files, 'answers.txt');
    const record = () => join(files, 'record.jsonl');
    const logbook = () =>
      (shared ??= (async () => {
        const session = await harness.open('pl-PL', {
          env: { ...service.env(), VANTREL_DIALOG_ANSWERS: answers(), VANTREL_DIALOG_RECORD: record() },
        });
        await createLog(session.page);
        await openSettings(session.page);
        return session;
      })());
    beforeAll(() => {
      keep = true;
    });
    afterAll(() => {
      keep = false;
      return harness.reset();
    });

    it('a new log shows the five groups; a listener log has no QRZ logbook and no LoTW', async () => {
      const own = await logbook();
      expect(await groupTitles(own.page)).toEqual(GROUPS);
      expect(await sectionIds(own.page)).toEqual([
        'settings-lookup', 'settings-qrz-logbook', 'settings-eqsl', 'settings-lotw', 'settings-rig', 'settings-wsjtx',
        'settings-network', 'settings-recovery', 'settings-appearance', 'settings-updates', 'settings-data',
      ]);
      const index = own.page.getByRole('navigation', { name: 'Spis ustawień' });
      expect(await index.locator('[aria-current="location"]').allTextContents()).toEqual(['Uzupełnianie danych']);
      expect(own.problems).toEqual([]);

      const listener = await harness.open('pl-PL', { env: service.env() });
      await createLog(listener.page, true);
      await openSettings(listener.page);
      expect(await groupTitles(listener.page)).toEqual(GROUPS);
      const ids = await sectionIds(listener.page);
      expect(ids).not.toContain('settings-qrz-logbook');
      expect(ids).not.toContain('settings-lotw');
      expect(ids).toContain('settings-eqsl');
      expect(listener.problems).toEqual([]);
      await listener.page.context().close();
    });

    it('the index follows the scrolling and a pressed link becomes current', async () => {
      const { page, problems } = await logbook();
      await page.setViewportSize({ width: 1100, height: 520 });
      const ids = await sectionIds(page);
      const index = page.getByRole('navigation', { name: 'Spis ustawień' });
      const current = () => index.locator('a[aria-current="location"]').getAttribute('href');
      const last = ids[ids.length - 1];
      await page.evaluate((id) => document.getElementById(id)!.scrollIntoView({ block: 'start' }), last);
      await expect.poll(current).not.toBe(`#${ids[0]}`);
      await index.locator(`a[href="#${ids[0]}"]`).click();
      await expect.poll(current).toBe(`#${ids[0]}`);
      await expect
        .poll(() => page.evaluate((id) => Math.round(document.getElementById(id)!.getBoundingClientRect().top), ids[0]))
        .toBeLessThan(120);
      expect(problems).toEqual([]);
    });

    it('keeps the top bar and its navigation in place while the long page scrolls under it', async () => {
      const { page, problems } = await logbook();
      await page.setViewportSize({ width: 1100, height: 520 });
      const inView = async () => {
        const bar = (await page.locator('header.topbar').boundingBox())!;
        const nav = (await page.getByRole('navigation', { name: 'Główna nawigacja' }).boundingBox())!;
        expect(bar.y).toBe(0);
        expect(nav.y).toBeGreaterThanOrEqual(0);
        expect(nav.y + nav.height).toBeLessThanOrEqual(bar.height);
        expect(await page.evaluate(() => document.scrollingElement!.scrollTop)).toBe(0);
        return bar.height;
      };
      // Walked down with the keyboard to the page's last control: it shows below the bar, not under it.
      const lastControl = page.locator('.settings-page :is(button, input, select, a[href]):not([disabled])').last();
      await lastControl.focus();
      await page.keyboard.press('Shift+Tab');
      await page.keyboard.press('Tab');
      await expect.poll(() => lastControl.evaluate((e) => e === document.activeElement)).toBe(true);
      const control = (await lastControl.boundingBox())!;
      expect(control.y).toBeGreaterThanOrEqual(await inView());
      expect(control.y + control.height).toBeLessThanOrEqual(520);
      // And at the very end of the page.
      const ids = await sectionIds(page);
      await page.evaluate((id) => document.getElementById(id)!.scrollIntoView({ block: 'end' }), ids[ids.length - 1]);
      const end = (await page.locator(`#${ids[ids.length - 1]}`).boundingBox())!;
      expect(end.y).toBeGreaterThanOrEqual(await inView());
      expect(problems).toEqual([]);
    });

    it('the recovery kit form: disabled below 12 characters, then saved through the dialog', async () => {
      const kit = join(files, `kit-${Date.now()}.json`);
      writeFileSync(answers(), `${kit}\n`);
      const { page, problems } = await logbook();
      const panel = page.locator('#settings-recovery');
      const save = panel.getByRole('button', { name: 'Zapisz pakiet…' });
      await panel.getByLabel('Hasło · co najmniej 12 znaków').fill('a'.repeat(11));
      await panel.getByLabel('Powtórz hasło').fill('a'.repeat(11));
      expect(await save.isDisabled()).toBe(true);
      await panel.getByLabel('Hasło · co najmniej 12 znaków').fill('a'.repeat(12));
      await panel.getByText('Hasła się różnią.').waitFor();
      expect(await save.isDisabled()).toBe(true);
      await panel.getByLabel('Powtórz hasło').fill('a'.repeat(12));
      expect(await save.isDisabled()).toBe(false);
      await save.click();
      const status = panel.getByRole('status');
      await status.getByText('Zapisano').waitFor();
      const header = JSON.parse(readFileSync(kit, 'utf8')) as { fingerprint?: string };
      const fingerprint = await status.locator('.fingerprint').textContent();
      expect(fingerprint).toBeTruthy();
      expect(JSON.stringify(header)).toContain(fingerprint!);
      expect(await status.textContent()).toBe(`Zapisano ${basename(kit)}. Odcisk dziennika: ${fingerprint}.`);
      expect(readFileSync(record(), 'utf8')).toContain('pakiet-odzyskiwania.json');
      expect(await panel.getByLabel('Hasło · co najmniej 12 znaków').inputValue()).toBe('');
      expect(problems).toEqual([]);
    });

    it('the update panel: the switch starts on, "Check now" asks the service and the chip appears', async () => {
      const { page, requests, problems } = await logbook();
      const updates = page.locator('#settings-updates');
      expect(await updates.getByRole('switch').isChecked()).toBe(true);
      await updates.getByRole('button', { name: 'Sprawdź teraz' }).click();
      await updates.getByRole('status').getByText('Dostępna jest wersja 0.39.0; masz 0.38.0.').waitFor();
      await page.getByRole('button', { name: 'Nowa wersja 0.39.0' }).waitFor();
      expect((await requests('check_update')).some((r) => r.now === true)).toBe(true);
      expect(service.requests().some((r) => r.path.startsWith('/v1/latest?v=0.38.0&os=linux'))).toBe(true);

      await updates.getByRole('switch').click();
      await expect.poll(() => updates.getByRole('switch').isChecked()).toBe(false);
      expect(await requests('set_update_check')).toEqual([{ command: 'set_update_check', enabled: false }]);
      // Switched off, the line still shows what this panel's check found.
      expect(await updates.getByRole('status').textContent()).toBe('Dostępna jest wersja 0.39.0; masz 0.38.0.');
      expect(problems).toEqual([]);
    });
  });

  it('the theme: dark is stored and set on the root, the system choice removes both', async () => {
    const { page, problems } = await harness.open('pl-PL', { env: service.env() });
    await createLog(page);
    await openSettings(page);
    const state = () =>
      page.evaluate(() => [document.documentElement.getAttribute('data-theme'), localStorage.getItem('vantrel.theme')]);
    expect(await state()).toEqual([null, null]);
    await page.evaluate(() => {
      (window as unknown as { __themes: number }).__themes = 0;
      window.addEventListener('vantrel-theme', () => (window as unknown as { __themes: number }).__themes++);
    });
    const theme = page.getByRole('group', { name: 'Motyw' });
    await theme.getByRole('button', { name: 'Ciemny' }).click();
    expect(await state()).toEqual(['dark', 'dark']);
    expect(await theme.getByRole('button', { name: 'Ciemny' }).getAttribute('aria-pressed')).toBe('true');
    const page2 = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--page').trim());
    expect(page2).toBe('#0d1517');
    await theme.getByRole('button', { name: 'Jak w systemie' }).click();
    expect(await state()).toEqual([null, null]);
    expect(await page.evaluate(() => (window as unknown as { __themes: number }).__themes)).toBe(2);
    // An explicit light choice wins over a dark system.
    await page.emulateMedia({ colorScheme: 'dark' });
    const token = () => page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--page').trim());
    // The page hears of the system's change in its next frame.
    await expect.poll(token).toBe('#0d1517');
    await theme.getByRole('button', { name: 'Jasny' }).click();
    expect(await token()).toBe('#f2f5f5');
    // Kept across a reload, applied before the first render.
    await page.reload();
    await page.getByRole('button', { name: /^Dziennik: / }).waitFor();
    expect(await state()).toEqual(['light', 'light']);
    expect(problems).toEqual([]);
  });

  // The rig check's refusal, inline beside its button, is legible in both themes.
  it('the rig check says why it found no rigctld, legible in both themes', async () => {
    for (const colorScheme of ['light', 'dark'] as const) {
      const { page, problems } = await harness.open('pl-PL', { env: service.env(), context: { colorScheme } });
      await createLog(page);
      await openSettings(page);
      const panel = page.locator('.rig-panel');
      await panel.locator('summary').click();
      const closed = await new Promise<number>((done) => {
        const probe = createServer();
        probe.listen(0, '127.0.0.1', () => {
          const { port } = probe.address() as AddressInfo;
          probe.close(() => done(port));
        });
      });
      await panel.getByLabel('Adres rigctld', { exact: true }).fill('127.0.0.1');
      await panel.getByLabel('Port TCP', { exact: true }).fill(String(closed));
      // Stored first (the switch's note names the address), so that the press meets no save.
      await panel.getByLabel('Port TCP', { exact: true }).press('Enter');
      await expect.poll(() => panel.locator('.hint, .service-note, p').allTextContents().then((t) => t.join(' '))).toContain(`127.0.0.1:${closed}`);
      const press = panel.getByRole('button', { name: 'Sprawdź', exact: true });
      await expect.poll(() => press.isEnabled()).toBe(true);
      await press.click();
      const said = panel.locator('.rig-check .status-bad');
      await expect.poll(() => said.textContent(), { timeout: 20_000 }).toContain(`127.0.0.1:${closed}`);
      expect(await contrastFailures(page, '.rig-check')).toEqual([]);
      expect(problems).toEqual([]);
      await harness.reset();
    }
  });

  it('a service answering 503 shows its status in the panel, and nothing is stored', async () => {
    service.script({ default: { status: 503, body: 'down' } });
    try {
      const { page, problems } = await harness.open('pl-PL', { env: service.env() });
      await createLog(page);
      await openSettings(page);
      const updates = page.locator('#settings-updates');
      await updates.getByRole('button', { name: 'Sprawdź teraz' }).click();
      const status = updates.getByRole('status');
      await status.getByText('Nie udało się sprawdzić: usługa odpowiedziała 503 Service Unavailable').waitFor();
      expect(await status.getAttribute('class')).toContain('warning');
      expect(await page.getByRole('button', { name: /^Nowa wersja/ }).count()).toBe(0);
      // The failed answer counts as a problem of the page only as the one 503 the backend read.
      expect(problems).toEqual([]);
    } finally {
      service.script({ default: { status: 200, json: { version: '0.39.0', url: 'https://vantrel.org/pobierz' } } });
    }
  });

  it.each([
    ['pl-PL', 'Ustawienia', 'Praca', 'Więcej', 'Spis ustawień'],
    ['en-GB', 'Settings', 'Operating', 'More', 'Settings index'],
  ])('each index link marks the section it shows, and a section opens at its top (%s)', async (locale, settings, operating, more, indexName) => {
    const { page, problems } = await harness.open(locale, {
      env: service.env(),
      prepare: async (runner) => {
        const answer = await runner.invoke('desktop_request', { request: { command: 'init', name: 'PC', join_device: false, logbook: 'Test', listener: false } });
        expect('err' in answer).toBe(false);
      },
    });
    const workspace = page.locator('.workspace');
    const scrollTop = () => workspace.evaluate((w) => w.scrollTop);
    // Until the smooth scrolling has ended: its scrollend and the frame after it, or, for a
    // scroll that ended before this was asked or never began, four looks 100 ms apart that find
    // it where it was; taken in the page, so that a busy machine's round trips do not add up.
    // Then, in the same trip, the index's current link and where the section is against the view.
    const settled = (sectionId: string) =>
      workspace.evaluate(
        (w, id) =>
          new Promise<void>((done) => {
            let last = -1;
            let still = 0;
            let over = false;
            const end = () => {
              if (over) return;
              over = true;
              w.removeEventListener('scrollend', ended);
              done();
            };
            const ended = () => requestAnimationFrame(end);
            w.addEventListener('scrollend', ended);
            const look = () => {
              if (over) return;
              const now = w.scrollTop;
              still = now === last ? still + 1 : 0;
              last = now;
              if (still >= 4) end();
              else setTimeout(look, 100);
            };
            setTimeout(look, 100);
          }).then(() => {
            const box = document.getElementById(id)!.getBoundingClientRect();
            const view = w.getBoundingClientRect();
            const current = document.querySelector('.settings-index a[aria-current="location"]')?.getAttribute('href');
            return { current, top: box.top, bottom: box.bottom, viewTop: view.top, viewBottom: view.bottom };
          }),
        sectionId,
      );
    const openSettingsPage = async () => {
      await page.getByRole('button', { name: more, exact: true }).click();
      await page.locator('#more-navigation button', { hasText: settings }).click();
      await page.locator('.settings-page').waitFor();
    };
    for (const size of [{ width: 1600, height: 1000 }, { width: 1100, height: 520 }]) {
      await page.setViewportSize(size);
      await openSettingsPage();
      const index = page.getByRole('navigation', { name: indexName });
      const ids = await sectionIds(page);
      // Each from the top of the page: a long way down, across every section before it.
      for (const id of [...ids.slice(1), ids[0]]) {
        // The jump to the top is instant; the frame after it has handed its scroll event out.
        const atTop = await workspace.evaluate((w) => {
          w.scrollTo({ top: 0 });
          return new Promise<number>((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(w.scrollTop))));
        });
        expect(atTop).toBe(0);
        await index.locator(`a[href="#${id}"]`).click();
        const { current, top, bottom, viewTop, viewBottom } = await settled(id);
        expect(current, `${size.height}: ${id}`).toBe(`#${id}`);
        // The section marked is on the screen.
        expect(top, id).toBeLessThan(viewBottom);
        expect(bottom, id).toBeGreaterThan(viewTop);
      }
      // The operator's own scrolling moves the mark again: to the end, then back to the top.
      await page.mouse.move(size.width / 2, size.height / 2);
      await page.mouse.wheel(0, 100_000);
      await expect.poll(() => index.locator('a[aria-current="location"]').getAttribute('href')).toBe(`#${ids[ids.length - 1]}`);
      await page.mouse.wheel(0, -100_000);
      await expect.poll(() => index.locator('a[aria-current="location"]').getAttribute('href')).toBe(`#${ids[0]}`);

      if (size.height > 600) continue;
      // Scrolled to the end, then another long section and back: each opens at its top.
      await workspace.evaluate((w) => w.scrollTo({ top: w.scrollHeight }));
      await expect.poll(scrollTop).toBeGreaterThan(0);
      // The operating screen stays drawn under every section: it is there at once, long enough
      // to keep a scrolled position.
      await page.getByRole('navigation').getByRole('button', { name: operating, exact: true }).click();
      await page.locator('.operating-screen').waitFor();
      expect(await workspace.evaluate((w) => w.scrollHeight > w.clientHeight + 100)).toBe(true);
      expect(await scrollTop()).toBe(0);
      await workspace.evaluate((w) => w.scrollTo({ top: w.scrollHeight }));
      await expect.poll(scrollTop).toBeGreaterThan(0);
      await openSettingsPage();
      expect(await scrollTop()).toBe(0);
      expect(await index.locator('a[aria-current="location"]').getAttribute('href')).toBe(`#${ids[0]}`);
    }
    expect(problems).toEqual([]);
  }, 300_000);

  it('English from the language menu reopens the settings in English', async () => {
    const { page, problems } = await harness.open('pl-PL', { env: service.env() });
    await createLog(page);
    await openSettings(page);
    await page.getByRole('button', { name: 'Język interfejsu' }).click();
    const menu = page.getByRole('menu', { name: 'Język interfejsu' });
    expect((await menu.getByRole('menuitemradio').allTextContents()).map((t) => t.trim())).toEqual(['Polski PL', 'English EN']);
    expect(await menu.getByRole('menuitemradio', { name: /Polski/ }).getAttribute('aria-checked')).toBe('true');
    await page.keyboard.press('Escape');
    expect(await page.getByRole('menu').count()).toBe(0);
    await page.getByRole('button', { name: 'Język interfejsu' }).click();
    await page.getByRole('menuitemradio', { name: /English/ }).click();
    await page.getByRole('heading', { level: 1, name: 'Settings' }).waitFor();
    // The groups follow the reopened page's first snapshot.
    await page.locator('.settings-group-title', { hasText: 'Application' }).waitFor();
    expect(await groupTitles(page)).toEqual(['Online services', 'Radio', 'Digital mode programs', 'Network and devices', 'Application']);
    expect(await page.getByRole('button', { name: 'Interface language' }).textContent()).toContain('EN');
    expect(problems).toEqual([]);
  });

});
