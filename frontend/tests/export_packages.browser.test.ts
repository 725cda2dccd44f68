// The export packages page in Debian's chromium against the real request runner: the built-in
// recipe checked and saved into a folder the runner's dialog was told to answer, a second save
// into that same folder refused, the date fields, a pasted envelope that is not JSON, a signed
// program's recipe, English.
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { BrowserHarness, browserReady } from './browser_support';
import { qso } from './log_fixtures';
import type { RequestProcess } from './request_process';

async function ok(runner: RequestProcess, request: Record<string, unknown>): Promise<unknown> {
  const answer = await runner.invoke('desktop_request', { request });
  if ('err' in answer) throw new Error(answer.err);
  return answer.ok;
}

describe.skipIf(!browserReady)('the export packages page in the browser', { timeout: 120_000 }, () => {
  const harness = new BrowserHarness();
  let scratch = '';
  beforeAll(async () => {
    scratch = mkdtempSync(join(tmpdir(), 'vantrel-packages-'));
    await harness.start();
  });
  afterAll(async () => {
    await harness.stop();
    rmSync(scratch, { recursive: true, force: true });
  });
  afterEach(() => harness.reset());

  async function openPage(locale: string, answers: string[] = []) {
    const file = join(scratch, `answers-${locale}`);
    writeFileSync(file, answers.map((a) => `${a}\n`).join(''));
    const session = await harness.open(locale, {
      env: { VANTREL_DIALOG_ANSWERS: file },
      prepare: async (runner) => {
        await ok(runner, { command: 'init', name: 'PC', join_device: false, logbook: 'Test', listener: false });
        await runner.invoke('desktop_request', {
          request: { fixture: 'append', qsos: [qso(1), qso(2), qso(3, { station_callsign: 'SP2XYZ', operator: 'SP2XYZ' })] },
        });
      },
    });
    const english = locale.startsWith('en');
    await session.page
      .getByRole('navigation')
      .getByRole('button', { name: english ? 'Log' : 'Dziennik', exact: true })
      .click();
    await session.page.locator('.file-actions').getByRole('button', { name: english ? 'Export' : 'Eksport' }).click();
    await session.page.getByRole('menuitem', { name: english ? 'Package for a program…' : 'Paczka dla programu…' }).click();
    await session.page.locator('.export-packages').waitFor();
    return session;
  }

  it('checks the built-in recipe, saves it once and refuses an existing folder', async () => {
    const folder = join(scratch, 'paczka');
    const { page, requests, problems } = await openPage('pl-PL', [folder, folder]);
    const choice = page.getByLabel('Podział plików');
    expect(await choice.locator('option:checked').textContent()).toBe('Według znaku nadawanego · ADIF');
    const check = page.getByRole('button', { name: 'Sprawdź zawartość paczki' });
    await check.click();
    await page.getByText('3 QSO · 2 plików ADIF').waitFor();
    await page.getByText('Gotowe do zapisania.', { exact: false }).waitFor();
    const sent = (await requests('prepare_export'))[0];
    expect(sent.source).toEqual({ kind: 'yaml', text: expect.stringContaining('id: by-station') });
    expect(sent.recipe).toBe('by-station');
    expect(sent.selection).toEqual({
      station_callsign: '',
      activity_ids: [],
      filter: { bands: [], modes: [], start_utc: null, end_utc: null },
    });

    const save = page.getByRole('button', { name: 'Zapisz paczkę…' });
    await save.click();
    await page.getByText(`Zapisano paczkę w ${folder}. Pliki są gotowe do przekazania.`).waitFor();
    expect(await save.isDisabled()).toBe(true);
    const names = readdirSync(folder).sort();
    expect(names.filter((n) => n.endsWith('.adi'))).toHaveLength(2);
    expect(names.filter((n) => !n.endsWith('.adi'))).toEqual(['manifest.json', 'rules.json']);
    const manifest = JSON.parse(readFileSync(join(folder, 'manifest.json'), 'utf8')) as {
      files: { name: string; digest: string }[];
    };
    for (const f of manifest.files)
      expect(createHash('sha256').update(readFileSync(join(folder, f.name))).digest('hex')).toBe(f.digest);

    // A new preview saved into the folder just written.
    await check.click();
    await page.getByText('3 QSO · 2 plików ADIF').waitFor();
    await save.click();
    await page.getByText('Wybierz nowy katalog paczki. Istniejącego katalogu nie nadpisujemy.').waitFor();
    expect(await save.isDisabled()).toBe(false);
    expect(readdirSync(folder).sort()).toEqual(names);
    expect(problems).toEqual([]);
  });

  it('holds the check back for an invalid date and an envelope that is not JSON', async () => {
    const { page, requests } = await openPage('pl-PL');
    const check = page.getByRole('button', { name: 'Sprawdź zawartość paczki' });
    const from = page.getByLabel('Od · UTC');
    await from.fill('2026-9-1');
    await page.getByText('Wpisz datę jako RRRR-MM-DD, z godziną UTC albo bez: 2026-09-01 12:00.').waitFor();
    expect(await from.getAttribute('aria-invalid')).toBe('true');
    expect(await check.isDisabled()).toBe(true);
    await from.fill('2026-02-30');
    expect(await check.isDisabled()).toBe(true);
    await from.fill('2026-03-01T00:02');
    expect(await check.isDisabled()).toBe(false);
    await page.getByLabel('Znak nadawany do eksportu').pressSequentially('sp1abc ');
    expect(await page.getByLabel('Znak nadawany do eksportu').inputValue()).toBe('SP1ABC ');
    await check.click();
    await page.getByText('1 QSO · 1 plików ADIF').waitFor();
    const sent = (await requests('prepare_export')).at(-1)!;
    expect(sent.selection).toMatchObject({
      station_callsign: 'SP1ABC',
      filter: { start_utc: '2026-03-01T00:02:00.000Z', end_utc: null },
    });

    await page.getByLabel('Podział plików').selectOption('signed');
    expect(await page.getByLabel('Podpisana koperta JSON').inputValue()).toBe('');
    expect(await check.isDisabled()).toBe(true);
    await page.getByLabel('Podpisana koperta JSON').fill('{not json');
    await page.getByLabel('Id przepisu eksportu').fill('by-station');
    await page.getByLabel('Zaufany klucz wydawcy').fill('ab'.repeat(32));
    const before = (await requests('prepare_export')).length;
    await check.click();
    await page.locator('.callout.error', { hasText: 'JSON' }).waitFor();
    expect((await requests('prepare_export')).length).toBe(before);
    expect(await page.locator('.export-preview').count()).toBe(0);
  });

  it('offers the recipes of an installed signed program and trusts the signer recorded with it', async () => {
    const { page, runner, requests } = await openPage('pl-PL');
    const text =
      'format: corbisk/2\nid: club.award\nname: Club award\nversion: 1\nrole: hunter\n' +
      'scoring:\n  points: 1\n  unique_by: [remote_call]\nrequirements:\n  minimum_score: 1\n  required_calls: []\n' +
      'exports:\n  - id: club\n    name: Club split\n    format: adif\n    group_by: [station_call]\n' +
      '    required_fields: [CALL, RST_SENT]\n';
    const signed = (await ok(runner, { command: 'sign_program', text })) as { text: string };
    await ok(runner, { command: 'install_program', text: signed.text, station_callsign: '' });
    await page.reload();
    await page.getByRole('navigation').getByRole('button', { name: 'Dziennik', exact: true }).click();
    await page.locator('.file-actions').getByRole('button', { name: 'Eksport' }).click();
    await page.getByRole('menuitem', { name: 'Paczka dla programu…' }).click();
    await page.getByLabel('Podział plików').selectOption({ label: 'Club award · Club split' });
    await page.getByText('Profil z podpisanej definicji. Wymagane dane: CALL, RST_SENT.', { exact: false }).waitFor();
    expect(await page.getByLabel('Id przepisu eksportu').count()).toBe(0);
    await page.getByRole('button', { name: 'Sprawdź zawartość paczki' }).click();
    await page.getByText('3 QSO · 2 plików ADIF').waitFor();
    const sent = (await requests('prepare_export')).at(-1)!;
    const source = sent.source as { kind: string; pack: { signer: string }; publisher: string };
    expect(source.kind).toBe('signed');
    expect(source.publisher).toBe(source.pack.signer);
    expect(sent.recipe).toBe('club');
  });

  it('shows the English twins', async () => {
    const { page } = await openPage('en-GB');
    expect(await page.getByLabel('File split').locator('option:checked').textContent()).toBe('By station callsign · ADIF');
    await page.getByRole('button', { name: 'Check the package contents' }).click();
    await page.getByText('3 QSO · 2 ADIF files').waitFor();
    await page.getByText('Left out of the package: 0. Ready to save.').waitFor();
    await page.getByText('Rules version and source').waitFor();
    expect(existsSync(join(scratch, 'none'))).toBe(false);
  });
});
