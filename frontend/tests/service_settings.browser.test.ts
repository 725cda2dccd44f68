// The service account panels of the settings page in Debian's chromium against the real request
// runner: the eQSL and LoTW account forms (typed upper-case, saved, changed, refused and
// disconnected), the TQSL choice with the stand-in TQSL and which service sections a listener's
// logbook keeps.
import { chmodSync, copyFileSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { BrowserHarness, browserReady } from './browser_support';
import type { RequestProcess } from './request_process';

const TQSL_DIR = join(__dirname, '..', '..', 'tools', 'tests', 'tqsl');
const run = process.env.VANTREL_SERVICE_BROWSER === '1' && browserReady;

async function ok(runner: RequestProcess, request: Record<string, unknown>): Promise<unknown> {
  const answer = await runner.invoke('desktop_request', { request });
  if ('err' in answer) throw new Error(answer.err);
  return answer.ok;
}

async function showSettings(page: Page) {
  await page.reload();
  await page.getByRole('button', { name: 'Więcej', exact: true }).click();
  await page.getByRole('button', { name: 'Ustawienia', exact: true }).click();
  await page.locator('#settings-eqsl').waitFor();
}

describe.skipIf(!run)('the service settings panels in the browser', { timeout: 180_000 }, () => {
  const harness = new BrowserHarness();
  beforeAll(() => harness.start());
  afterAll(() => harness.stop());
  afterEach(() => harness.reset());

  it('adds, changes, refuses and disconnects an eQSL account', async () => {
    const runner = harness.runner();
    await ok(runner, { command: 'init', name: 'PC', join_device: false, logbook: 'Dom', listener: false });
    const { page, requests, problems } = await harness.open('pl-PL', { runner });
    await showSettings(page);
    const panel = page.locator('#settings-eqsl');
    const user = panel.getByLabel('Użytkownik eQSL');
    const password = panel.getByLabel('Hasło', { exact: true });
    const submit = panel.locator('button[type="submit"]');
    await user.fill('');
    await user.pressSequentially('so9xkw ');
    expect(await user.inputValue()).toBe('SO9XKW ');
    // A password of blanks counts; an empty one does not.
    await expect.poll(() => submit.isDisabled()).toBe(true);
    await password.fill(' ');
    await expect.poll(() => submit.isDisabled()).toBe(false);
    expect(await submit.textContent()).toBe('Dodaj konto eQSL');
    await panel.getByLabel('QTH nickname (opcjonalnie)').fill('Dom');
    await submit.click();
    await panel.getByText('Zapisano konto eQSL SO9XKW.').waitFor();
    const list = panel.getByRole('list', { name: 'Konta eQSL' });
    await expect.poll(() => list.getByRole('listitem').allTextContents()).toEqual(['SO9XKW QTH: Dom Zmień Odłącz SO9XKW']);
    expect(await password.inputValue()).toBe('');
    const sent = (await requests('set_eqsl'))[0];
    expect(sent).toEqual({ command: 'set_eqsl', user: 'SO9XKW ', password: ' ', nickname: 'Dom' });
    expect(await ok(runner, { command: 'eqsl_accounts' })).toEqual([{ user: 'SO9XKW', nickname: 'Dom' }]);

    // "Zmień" fills the form and hands the password field the focus; the submit now changes.
    await list.getByRole('button', { name: 'Zmień', exact: true }).click();
    await panel.getByText('Wpisz hasło do eQSL dla SO9XKW i kliknij „Zapisz zmiany”.').waitFor();
    expect(await password.evaluate((el) => el === document.activeElement)).toBe(true);
    expect(await submit.textContent()).toBe('Zapisz zmiany');

    // The backend's refusal is shown and the list is not reloaded.
    const before = (await requests('eqsl_accounts')).length;
    await password.fill('sekret');
    await panel.getByLabel('QTH nickname (opcjonalnie)').fill('x'.repeat(65));
    await submit.click();
    await panel.getByRole('alert').getByText('QTH nickname może mieć najwyżej 64 znaki.').waitFor();
    expect((await requests('eqsl_accounts')).length).toBe(before);
    expect(await password.inputValue()).toBe('sekret');

    await list.getByRole('button', { name: 'Odłącz SO9XKW' }).click();
    await list.waitFor({ state: 'detached' });
    expect(await ok(runner, { command: 'eqsl_accounts' })).toEqual([]);
    expect(problems).toEqual([]);
  });

  it('adds and disconnects a LoTW account and chooses the TQSL program', async () => {
    const scratch = mkdtempSync(join(tmpdir(), 'vantrel-service-'));
    try {
      const program = join(scratch, 'tqsl');
      copyFileSync(join(TQSL_DIR, 'tqsl_standin.py'), program);
      chmodSync(program, 0o755);
      const answers = join(scratch, 'answers');
      writeFileSync(answers, `${program}\n`);
      const runner = harness.runner({ TQSLDIR: TQSL_DIR, TQSL_STANDIN_DIR: scratch, VANTREL_DIALOG_ANSWERS: answers });
      await ok(runner, { command: 'init', name: 'PC', join_device: false, logbook: 'Dom', listener: false });
      const { page, problems } = await harness.open('pl-PL', { runner });
      await showSettings(page);
      const panel = page.locator('#settings-lotw');
      const login = panel.getByLabel('Login LoTW');
      await login.fill('');
      await login.pressSequentially('so9xkw');
      expect(await login.inputValue()).toBe('SO9XKW');
      await panel.getByLabel('Hasło', { exact: true }).fill('sekret');
      await panel.getByRole('button', { name: 'Dodaj konto LoTW' }).click();
      await panel.getByText('Zapisano konto LoTW SO9XKW.').waitFor();
      const list = panel.getByRole('list', { name: 'Konta LoTW' });
      await expect.poll(() => list.getByRole('listitem').allTextContents()).toEqual(['SO9XKW Zapisane Zmień Odłącz SO9XKW']);
      await panel.getByRole('button', { name: 'Zapisz zmiany' }).waitFor();

      // TQSL: a wrong path says so, the picked program is named.
      await panel.getByLabel('Program TQSL (puste — szukaj samemu)').waitFor();
      const save = panel.getByRole('button', { name: 'Zapisz', exact: true });
      expect(await save.isDisabled()).toBe(true);
      await panel.getByLabel('Program TQSL (puste — szukaj samemu)').fill(join(scratch, 'nowhere'));
      await save.click();
      await panel.getByRole('status').getByText('Nie ma TQSL pod tą ścieżką.').waitFor();
      await panel.getByText('Nie znaleziono TQSL', { exact: false }).waitFor();
      await panel.getByRole('button', { name: 'Wybierz…' }).click();
      await panel.getByRole('status').getByText(`TQSL: ${program}`).waitFor();
      await panel.getByText(`Do wysyłania łączności do LoTW vantrel używa TQSL: ${program}`).waitFor();
      expect(await ok(runner, { command: 'lotw_sending' })).toMatchObject({ tqsl: program, chosen: program });

      await list.getByRole('button', { name: 'Odłącz SO9XKW' }).click();
      await list.waitFor({ state: 'detached' });
      expect(await ok(runner, { command: 'lotw_accounts' })).toEqual([]);
      expect(problems).toEqual([]);
    } finally {
      rmSync(scratch, { recursive: true, force: true });
    }
  });

  it('keeps only the eQSL section of the services in a listener’s logbook', async () => {
    const runner = harness.runner();
    await ok(runner, { command: 'init', name: 'PC', join_device: false, logbook: 'Nasłuch', listener: true });
    const { page } = await harness.open('pl-PL', { runner });
    await showSettings(page);
    expect(await page.locator('#settings-qrz-logbook').count()).toBe(0);
    expect(await page.locator('#settings-lotw').count()).toBe(0);
    await page.locator('#settings-eqsl').getByLabel('Użytkownik eQSL').waitFor();
  });
});
