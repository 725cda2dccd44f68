// The ADIF import dialog, the Cabrillo dialog and the ADIF export in Debian's chromium, against
// the real request runner. The dialogs are built into a page of their own (tests/import_export)
// that opens them the way the log table does; the shell's pickers and savers are answered by the
// runner's answer file. It runs as a test of its own (frontend_import_export_browser), only when
// VANTREL_IMPORT_EXPORT_BROWSER is set.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import react from '@vitejs/plugin-react';
import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

const wanted = !!process.env.VANTREL_IMPORT_EXPORT_BROWSER;
const SHOTS = resolve(process.env.VANTREL_SCREENS_DIR || join(__dirname, '..', '..', 'build', 'screens'));
const work = mkdtempSync(join(tmpdir(), 'vantrel-import-export-'));
const pageDir = join(work, 'page');
const givenDist = process.env.VANTREL_DIST_DIR;
// The page is built before the harness looks for it; unwanted, the harness is not pointed at a
// page that was never built.
if (wanted) process.env.VANTREL_DIST_DIR = pageDir;
if (wanted)
  await build({
    root: join(__dirname, 'import_export'),
    configFile: false,
    logLevel: 'silent',
    plugins: [react()],
    build: { outDir: pageDir, emptyOutDir: true, target: 'es2022' },
  });
const support = await import('./browser_support');
if (givenDist === undefined) delete process.env.VANTREL_DIST_DIR;
else process.env.VANTREL_DIST_DIR = givenDist;

function field(name: string, value: string): string {
  return `<${name}:${Buffer.byteLength(value)}>${value}`;
}

function record(call: string, i: number, station: string | null, extra = '', day = ''): string {
  const date = day || `2024${String(1 + (i % 12)).padStart(2, '0')}${String(1 + (i % 28)).padStart(2, '0')}`;
  const time = `${String(i % 24).padStart(2, '0')}${String(Math.floor(i / 24) % 60).padStart(2, '0')}${String(i % 60).padStart(2, '0')}`;
  return (
    field('CALL', call) + field('QSO_DATE', date) + field('TIME_ON', time) + field('BAND', '20m') + field('MODE', 'CW') +
    (station ? field('STATION_CALLSIGN', station) : '') + extra + '<EOR>\n'
  );
}

function callOf(i: number): string {
  return `DL${i % 10}X${String.fromCharCode(65 + (i % 26), 65 + (Math.floor(i / 26) % 26), 65 + (Math.floor(i / 676) % 26))}`;
}

describe.skipIf(!wanted || !support.browserReady)('import, Cabrillo and export dialogs in the browser', () => {
  const harness = new support.BrowserHarness();
  beforeAll(() => harness.start(), 120000);
  afterAll(async () => {
    rmSync(work, { recursive: true, force: true });
    if (!wanted || !support.browserReady) return;
    await harness.reset();
    await harness.stop();
    rmSync(work, { recursive: true, force: true });
  });

  it('imports, writes a Cabrillo log and exports', async () => {
    const files = mkdtempSync(join(work, 'files-'));
    const unowned = join(files, 'unowned.adi');
    // "Łódź" and "Michał" in windows-1250, as MixW writes them.
    const national = join(files, 'mixw.adi');
    writeFileSync(
      national,
      Buffer.concat([
        Buffer.from('mixw\n<EOH>\n<CALL:6>SP1AAA<QSO_DATE:8>20240101<TIME_ON:4>1200<BAND:3>20m<MODE:2>CW<STATION_CALLSIGN:6>SP9XYZ<COMMENT:4>'),
        Buffer.from([0xa3, 0xf3, 0x64, 0x9f]),
        Buffer.from('<NAME:6>Micha'),
        Buffer.from([0xb3]),
        Buffer.from('<EOR>\n'),
      ]),
    );
    // One with a note and one with a comment longer than the 4 KiB a contact keeps.
    writeFileSync(
      unowned,
      'test\n<EOH>\n' + [0, 1, 2].map((i) => record(callOf(i), i, null, i === 1 ? field('NOTES', 'n'.repeat(5000)) : i === 2 ? field('COMMENT', 'ż'.repeat(2500)) : '')).join(''),
    );
    const big = join(files, 'big.adi');
    const lines: string[] = ['big\n<EOH>\n'];
    for (let i = 100; i < 20100; i++)
      lines.push(record(callOf(i), i, 'SP9XYZ', i < 103 ? field('CONTEST_ID', 'SP-DX') + field('STX', String(i)) : '', i < 103 ? '20230301' : ''));
    writeFileSync(big, lines.join(''));
    const cbr = join(files, 'log.cbr');
    const adi = join(files, 'all.adi');
    const answers = join(files, 'answers');
    writeFileSync(answers, [national, unowned, big, cbr, adi].join('\n') + '\n');

    const { page, runner, problems, requests } = await harness.open('pl-PL', { env: { VANTREL_DIALOG_ANSWERS: answers } });
    const init = await runner.invoke('desktop_request', { request: { command: 'init', name: 'PC', join_device: false } });
    expect('ok' in init).toBe(true);

    // A file in a national code page: the second dry run names windows-1250 and shows its letters.
    await page.getByRole('button', { name: 'Import ADIF…' }).click();
    await page.getByRole('list', { name: 'Przykłady z pliku' }).getByText('SP1AAA · Michał · Łódź').waitFor();
    expect(await page.getByLabel('Kodowanie pliku').inputValue()).toBe('windows-1250');
    expect((await requests('import_adif')).map((r) => r.encoding)).toEqual(['', 'windows-1250']);
    await page.getByRole('button', { name: 'Importuj 1 łączność' }).waitFor();
    await page.getByRole('button', { name: 'Anuluj' }).click();

    // Three records without an owner, then the owner given.
    await page.getByRole('button', { name: 'Import ADIF…' }).click();
    await page.getByText('3 rekordy nie mówią, czyj to log. Podaj znak, pod którym pracowałeś.').waitFor();
    expect(await page.locator('.import-figures dd').allTextContents()).toEqual(['0', '0', '3']);
    await page.getByLabel('Znak stacji dla rekordów bez znaku').fill('so9own');
    await page.getByRole('button', { name: 'Uwzględnij' }).click();
    await page.getByRole('button', { name: 'Importuj 3 łączności' }).waitFor();
    await page.getByText('Łączności z tekstem dłuższym, niż mieści łączność, skróconym na granicy znaku (komentarz i wartości do 4 KiB): 2').waitFor();
    const dry = await requests('import_adif');
    expect(dry.at(-1)).toEqual({ command: 'import_adif', path: unowned, station_callsign: 'SO9OWN', dry_run: true, encoding: '' });
    await page.getByRole('button', { name: 'Anuluj' }).click();

    // A 20 000-record import: the bar moves, then the count, and the table is told to reload.
    await page.getByRole('button', { name: 'Import ADIF…' }).click();
    await page.getByRole('button', { name: /^Importuj 20.000 łączności$/ }).click();
    const seen = new Set<string>();
    const bar = page.locator('.import-progress progress');
    while (!(await page.getByText(/^Zaimportowano/).isVisible())) {
      if (await bar.isVisible().catch(() => false)) {
        const value = await bar.getAttribute('value').catch(() => null);
        if (value !== null) seen.add(value);
      }
      await page.waitForTimeout(20);
    }
    expect(seen.size).toBeGreaterThan(2);
    await page.getByText(/^Zaimportowano 20.000 łączności\.$/).waitFor();
    expect(await page.getByTestId('reloads').textContent()).toBe('1');
    await page.getByRole('button', { name: 'Gotowe' }).click();

    // The Cabrillo dialog: dialog defaults, options kept per contest, the preview shortened.
    await page.getByRole('button', { name: 'Zawody · Cabrillo…' }).click();
    const preview = page.getByLabel('Podgląd pliku');
    await preview.waitFor();
    const first = (await requests('cabrillo'))[0];
    // The serial alone where the received exchanges hold no locator, its parts a blank apart.
    expect(first.options).toEqual({ category: '', number: true, locator: false, pad: 0, spaced: true });
    expect((await preview.textContent())!.split('\n').slice(-2)).toEqual(['…', 'END-OF-LOG:']);
    await page.getByLabel('lokator').check();
    expect(await page.evaluate(() => localStorage.getItem('vantrel.cabrillo:SP-DX'))).toBe(
      JSON.stringify({ category: '', number: true, locator: true, pad: 0, spaced: true }),
    );
    await page.getByRole('button', { name: 'Zapisz plik .cbr…' }).click();
    await page.getByText(`Zapisano: ${cbr}`).waitFor();
    const text = readFileSync(cbr, 'utf8');
    expect(text.startsWith('START-OF-LOG: 3.0\r\n')).toBe(true);
    expect(text.match(/^QSO: /gm)?.length).toBe(3);
    await page.getByRole('button', { name: 'Zamknij okno' }).click();
    await page.getByRole('button', { name: 'Zawody · Cabrillo…' }).click();
    await page.getByLabel('Podgląd pliku').waitFor();
    expect(await page.getByLabel('lokator').isChecked()).toBe(true);
    await page.getByRole('button', { name: 'Zamknij okno' }).click();

    // The export menu's entry.
    await page.getByRole('button', { name: 'export' }).click();
    await page.getByTestId('message').filter({ hasText: /^Zapisano 20.000 QSO do all\.adi\.$/ }).waitFor();
    expect(existsSync(adi)).toBe(true);
    expect(readFileSync(adi, 'utf8').match(/<EOR>\n/g)?.length).toBe(20000);
    expect(problems).toEqual([]);
  }, 240000);

  // An import an earlier run left unfinished is told above the page in the interface's language
  // until the operator closes the note.
  it.each([
    ['pl-PL', 'light', false],
    ['en-GB', 'dark', true],
  ])('names an import an earlier run left unfinished (%s, %s)', async (locale, theme, english) => {
    const { page, runner, problems } = await harness.open(locale, {
      local: { 'vantrel.theme': theme, 'vantrel.language': english ? 'en' : 'pl' },
    });
    await runner.invoke('set_language', { english });
    const init = (await runner.invoke('desktop_request', {
      request: { command: 'init', name: 'PC', join_device: false },
    })) as { ok: { data_path: string } };
    const folder = init.ok.data_path;
    // The mark an import leaves when the program is killed before its commit, from another run.
    const mark = { contacts: 20, id: '6f1c1d1e-0000-4000-8000-00000000aaaa', path: '/home/op/log.adi', run: '6f1c1d1e-0000-4000-8000-00000000bbbb' };
    writeFileSync(join(folder, 'import-unfinished.json'), JSON.stringify(mark));
    await page.getByRole('button', { name: 'snapshot' }).click();
    const text = english
      ? 'The import of /home/op/log.adi was cut short when the program was closed: nothing of it was added. Import it again.'
      : 'Import pliku /home/op/log.adi przerwało zamknięcie programu: nic z niego nie dodano. Zaimportuj go ponownie.';
    await page.getByRole('status').filter({ hasText: text }).waitFor();
    expect(await support.contrastFailures(page)).toEqual([]);
    mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: join(SHOTS, `import-note-${locale}-${theme}.png`) });
    await page.getByRole('button', { name: english ? 'Close the note about the import' : 'Zamknij uwagę o imporcie' }).click();
    await page.getByRole('button', { name: 'snapshot' }).click();
    await support.settled(page);
    expect(await page.getByText(text).count()).toBe(0);
    await page.reload();
    await page.getByRole('button', { name: 'snapshot' }).click();
    await support.settled(page);
    expect(await page.getByText(text).count()).toBe(0);
    expect(problems).toEqual([]);
  }, 120000);

  // A comment past the 4 KiB a contact holds costs its end, not the contact: the dry run counts
  // the contact to import and says its text was cut. A file of many unreadable records: the
  // figures count them all, each reason with its count, and the first hundred are listed with
  // their numbers. Both dialogs in turn on one page for each language and theme, readable.
  it.each([
    ['pl-PL', 'light'],
    ['pl-PL', 'dark'],
    ['en-GB', 'light'],
    ['en-GB', 'dark'],
  ])('says a text past its bound is cut and the contact kept, and shows the reasons of a file of bad records (%s, %s)', async (locale, theme) => {
    const english = locale === 'en-GB';
    const files = mkdtempSync(join(work, 'cut-'));
    const long = join(files, 'long.adi');
    writeFileSync(long, 'long\n<EOH>\n' + record('SP1AAA', 1, 'SP9XYZ', field('COMMENT', 'żółw '.repeat(1000))) + record('SP1BBB', 2, 'SP9XYZ'));
    const bad = join(files, 'bad.adi');
    const records = ['bad\n<EOH>\n', record('SP1AAA', 1, 'SP9XYZ')];
    for (let i = 0; i < 150; i++) records.push(record(callOf(i), i, 'SP9XYZ').replace(/<TIME_ON:6>\d{6}/, '<TIME_ON:2>12'));
    for (let i = 150; i < 250; i++) records.push(record(callOf(i), i, 'SP9XYZ', '', '2024-1-1'));
    writeFileSync(bad, records.join(''));
    const answers = join(files, 'answers');
    writeFileSync(answers, [long, bad].join('\n') + '\n');
    const { page, runner, problems } = await harness.open(locale, {
      env: { VANTREL_DIALOG_ANSWERS: answers },
      local: { 'vantrel.theme': theme, 'vantrel.language': english ? 'en' : 'pl' },
    });
    await runner.invoke('set_language', { english });
    expect('ok' in (await runner.invoke('desktop_request', { request: { command: 'init', name: 'PC', join_device: false } }))).toBe(true);
    mkdirSync(SHOTS, { recursive: true });

    await page.getByRole('button', { name: 'Import ADIF…' }).click();
    await page.locator('.import-figures').waitFor();
    expect(await page.locator('.import-figures dd').allTextContents()).toEqual(['2', '0', '0']);
    await page
      .getByText(
        english
          ? 'Contacts with a text longer than a contact holds, cut at a character boundary (a comment and values up to 4 KiB): 1'
          : 'Łączności z tekstem dłuższym, niż mieści łączność, skróconym na granicy znaku (komentarz i wartości do 4 KiB): 1',
      )
      .waitFor();
    expect(await support.contrastFailures(page)).toEqual([]);
    await page.screenshot({ path: join(SHOTS, `import-cut-${locale}-${theme}.png`), fullPage: true });
    await page.getByRole('button', { name: english ? 'Cancel' : 'Anuluj' }).click();
    await page.locator('.import-figures').waitFor({ state: 'detached' });

    await page.getByRole('button', { name: 'Import ADIF…' }).click();
    await page.locator('.import-figures').waitFor();
    expect(await page.locator('.import-figures dd').allTextContents()).toEqual(['1', '0', '250']);
    await page.getByText(english ? 'Unreadable: 250' : 'Nie da się odczytać: 250').click();
    const reasons = page.getByLabel(english ? 'Reasons' : 'Powody');
    await reasons.waitFor();
    expect(await reasons.locator('dt').allTextContents()).toEqual(
      english ? ['time not as HHMM or HHMMSS', 'invalid date or time'] : ['godzina nie w postaci GGMM lub GGMMSS', 'nieprawidłowa data lub godzina'],
    );
    expect(await reasons.locator('dd').allTextContents()).toEqual(['150', '100']);
    const listed = page.locator('.import-skipped li');
    expect(await listed.count()).toBe(100);
    expect(await listed.first().textContent()).toBe(
      english
        ? `Record 2 (${callOf(0)}): time must be HHMM or HHMMSS, got 12`
        : `Rekord 2 (${callOf(0)}): godzina musi mieć postać GGMM lub GGMMSS, a jest 12`,
    );
    await page
      .getByText(
        english
          ? 'The first 100 are shown; the other 150 are counted above by reason.'
          : 'Pokazano pierwsze 100; pozostałych 150 policzono powyżej według powodu.',
      )
      .waitFor();
    expect(await support.contrastFailures(page)).toEqual([]);
    await page.screenshot({ path: join(SHOTS, `import-reasons-${locale}-${theme}.png`), fullPage: true });
    expect(problems).toEqual([]);
  }, 120000);
});
