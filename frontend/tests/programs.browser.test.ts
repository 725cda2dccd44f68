// The Programs section in Debian's chromium against the real request runner: adding a template
// (signed here, saved, installed and evaluated by the page), the switch and removal, catalogues
// loaded from the detail panel, the grid's hand-over to the Log, and the English interface.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { BrowserHarness, browserReady } from './browser_support';
import { qso } from './log_fixtures';
import type { RequestProcess } from './request_process';

async function ok(runner: RequestProcess, request: Record<string, unknown>): Promise<Record<string, unknown>> {
  const answer = await runner.invoke('desktop_request', { request });
  if ('err' in answer) throw new Error(answer.err);
  return answer.ok as Record<string, unknown>;
}

// One SQL query on the runner's logbook, read with Debian's Python.
function sql(runner: RequestProcess, query: string): unknown[][] {
  const out = execFileSync('/usr/bin/python3', [
    '-c',
    'import json,sqlite3,sys; db=sqlite3.connect(sys.argv[1]); rows=db.execute(sys.argv[2]).fetchall(); db.commit(); print(json.dumps(rows))',
    join(runner.data, 'vantrel.sqlite3'),
    query,
  ]);
  return JSON.parse(out.toString()) as unknown[][];
}

// The newest value of each program setting.
function settings(runner: RequestProcess): Record<string, string> {
  const bodies = sql(runner, 'SELECT json FROM settings').map((row) => JSON.parse(String(row[0])).body);
  bodies.sort((a, b) => String(a.updated_at).localeCompare(String(b.updated_at)));
  return Object.fromEntries(bodies.map((b) => [b.key, b.value]));
}

const template = (id: string, name: string, extra = '') =>
  `format: corbisk/2\nid: ${id}\nname: ${name}\nversion: 1\nrole: hunter\n${extra}`;
const SCORED = (key: string) =>
  `scoring:\n  points: 1\n  unique_by: [${key}]\nrequirements:\n  minimum_score: 1\n  required_calls: []\n`;

const CLUB = template(
  'club.award',
  'Club award',
  'scoring:\n  points: 1\n  unique_by: [remote_call]\nrequirements:\n  minimum_score: 3\n  required_calls: []\n',
);

async function installSigned(runner: RequestProcess, text: string) {
  const signed = (await ok(runner, { command: 'sign_program', text })) as { text: string };
  return (await ok(runner, { command: 'install_program', text: signed.text, station_callsign: '' })) as Record<string, unknown>;
}

describe.skipIf(!browserReady)('the Programs section in the browser', { timeout: 120_000 }, () => {
  const harness = new BrowserHarness();
  let scratch = '';
  beforeAll(async () => {
    scratch = mkdtempSync(join(tmpdir(), 'vantrel-programs-'));
    await harness.start();
  });
  afterAll(async () => {
    await harness.stop();
    rmSync(scratch, { recursive: true, force: true });
  });
  afterEach(() => harness.reset());

  async function openPrograms(locale: string, prepare: (runner: RequestProcess) => Promise<void> = async () => {}, env = {}) {
    const session = await harness.open(locale, { env });
    await ok(session.runner, { command: 'init', name: 'PC', join_device: false, logbook: 'Test', listener: false });
    await prepare(session.runner);
    await session.page.reload();
    const english = locale.startsWith('en');
    await session.page
      .getByRole('navigation')
      .getByRole('button', { name: english ? 'Programs' : 'Programy', exact: true })
      .click();
    await session.page.locator('.programs-page').waitFor();
    return session;
  }

  const row = (page: Page, name: string) => page.locator('.program-row', { hasText: name });

  it('adds a template signed here, saves it, installs it and evaluates it by itself', async () => {
    const file = join(scratch, 'club.yaml');
    writeFileSync(file, CLUB);
    const saved = join(scratch, 'club.signed.json');
    const answers = join(scratch, 'answers-add');
    writeFileSync(answers, `${saved}\n`);
    const { page, runner, requests, problems } = await openPrograms(
      'pl-PL',
      async (r) => {
        for (let i = 0; i < 2; i++) await ok(r, { command: 'save', id: null, qso: qso(i), expected_heads: [], restore: false });
      },
      { VANTREL_DIALOG_ANSWERS: answers },
    );
    await page.getByText('Dodaj pierwszy program').waitFor();

    await page.getByRole('button', { name: 'Dodaj program' }).click();
    await page.getByLabel('Plik programu (.yaml lub .json)').setInputFiles(file);
    await page.getByText('Wybrano: club.yaml').waitFor();
    await page.getByRole('button', { name: 'Podpisz moim kluczem i sprawdź' }).click();
    const key = page.locator('.add-program .author-key');
    await key.waitFor();
    const publisher = ((await ok(runner, { command: 'sign_program', text: CLUB })) as { publisher: string }).publisher;
    expect(await key.textContent()).toBe(publisher);
    await page.locator('.add-program .result-score', { hasText: '2 / 3' }).waitFor();
    expect(await requests('preview_program')).toHaveLength(1);

    await page.getByRole('button', { name: 'Zapisz podpisany plik…' }).click();
    await page.getByText(`Zapisano: ${saved}`).waitFor();
    const written = readFileSync(saved, 'utf8');
    expect(JSON.parse(written).signer).toBe(publisher);
    expect((await requests('preview_program'))[0].text).toBe(written);

    await page.getByRole('button', { name: 'Dodaj do logbooka' }).click();
    await page.getByText('Program dodany do tego logbooka. Włącz go, aby pokazać jego pola w Dzienniku.').waitFor();
    await row(page, 'Club award').locator('.program-score', { hasText: '2 / 3' }).waitFor();
    const evaluations = await requests('evaluate_program');
    expect(evaluations).toHaveLength(1);
    const digest = String(evaluations[0].digest);
    expect(sql(runner, `SELECT count(*) FROM meta WHERE id = 'award_result:${digest}:'`)).toEqual([[1]]);

    // The switch writes "on"; removal asks first and leaves "removed" and no cached result.
    await page.getByRole('switch', { name: 'Włącz program Club award' }).click();
    await page.getByText('Program włączony. Jego pola są dostępne w Dzienniku.').waitFor();
    expect(settings(runner)[`program:${digest}:`]).toBe('on');
    await page.getByRole('button', { name: 'Usuń program', exact: true }).click();
    await page.getByText('Usunąć program i wynik?').waitFor();
    await page.getByRole('button', { name: 'Usuń program i wynik' }).click();
    await page.getByText('Usunięto program i zapisany wynik. Łączności oraz ich referencje pozostały.').waitFor();
    expect(settings(runner)[`program:${digest}:`]).toBe('removed');
    expect(sql(runner, `SELECT count(*) FROM meta WHERE id LIKE 'award_result:%'`)).toEqual([[0]]);
    expect(await row(page, 'Club award').count()).toBe(0);
    expect(problems).toEqual([]);
  });

  it('keeps an unsigned program switched off and never evaluates it', async () => {
    const rules = { format: 'corbisk/2', id: 'legacy', name: 'Legacy award', version: 1, role: 'hunter' };
    const { page, requests } = await openPrograms('pl-PL', async (r) => {
      const list = [{ digest: 'b'.repeat(64), rules, station_callsign: '', signed: null, active: false }];
      sql(r, `INSERT INTO meta (id, json) VALUES ('local_award_programs_v1', '${JSON.stringify(list)}') RETURNING id`);
    });
    const legacy = row(page, 'Legacy award');
    await legacy.getByText('Brak podpisu').waitFor();
    expect(await page.getByRole('switch', { name: 'Włącz program Legacy award' }).isDisabled()).toBe(true);
    await page.getByRole('tab', { name: 'Zasady i autor' }).click();
    await page.getByText('Definicja bez podpisu — pola można włączyć dopiero po wgraniu podpisanej wersji autora.').waitFor();
    expect(await requests('evaluate_program')).toEqual([]);
  });

  it('loads a catalogue from the detail panel and evaluates the program again', async () => {
    const sota = template(
      'sota.hunter',
      'SOTA hunter',
      'reference_program: sota\nscoring:\n  points: 1\n  unique_by: [remote_reference]\nrequirements:\n  minimum_score: 10\n  required_calls: []\n',
    );
    const entries = Array.from({ length: 120 }, (_, i) =>
      i < 20 ? `  - {code: SP/BZ-${String(i).padStart(3, '0')}, retired: true}` : `  - code: SP/BZ-${String(i).padStart(3, '0')}`,
    );
    const catalogue = join(scratch, 'sota.yaml');
    writeFileSync(
      catalogue,
      `format: quillorane/1\nid: sota-sp\nname: SOTA Polska\nprogram: SOTA\nversion: 1\nsource: SOTA\nentries:\n${entries.join('\n')}\n`,
    );
    const { page, requests, problems } = await openPrograms('pl-PL', async (r) => {
      await installSigned(r, sota);
    });
    await row(page, 'SOTA hunter').locator('.program-score', { hasText: '0 / 10' }).waitFor();
    const before = (await requests('evaluate_program')).length;
    await page.locator('.detail-actions input[type=file]').setInputFiles(catalogue);
    await page.getByText('Wgrano „SOTA Polska”: 120 pozycji.').waitFor();
    await page.waitForFunction((n) => {
      const calls = (window as unknown as { __calls: Array<{ args: { request?: { command: string } } }> }).__calls;
      return calls.filter((c) => c.args.request?.command === 'evaluate_program').length > n;
    }, before);
    await page.getByRole('tab', { name: 'Pola i katalog' }).click();
    await page.locator('.catalogue-view dd', { hasText: '100 pozycji' }).waitFor();
    expect(await page.locator('.catalogue-view small').textContent()).toBe(' · wycofane: 20');
    expect(problems).toEqual([]);
  });

  it('hands the contacts of a grid cell to the Log, and shows a grid without bands as empty', async () => {
    const dxcc = template('dxcc.mixed', 'DXCC · mixed', SCORED('dxcc'));
    const cb = template(
      'dxcc.cb',
      'Eleven metres',
      `filter:\n  bands: [11m]\n${SCORED('dxcc')}`,
    );
    const { page, problems } = await openPrograms('pl-PL', async (r) => {
      await ok(r, { command: 'save', id: null, qso: qso(0, { call: 'DL1ABC', band: '20m' }), expected_heads: [], restore: false });
      await installSigned(r, dxcc);
      await installSigned(r, cb);
    });
    await row(page, 'DXCC · mixed').locator('.program-row-select').click();
    const cell = page.locator('.award-grid button.grid-cell').first();
    await cell.waitFor();
    const label = await cell.getAttribute('aria-label');
    expect(label).toContain(' · 20m: ');
    const country = label!.split(' · ')[0];
    await cell.click();
    await page.locator('.contact-table').waitFor();
    await page.getByText(`DXCC · ${country} · 20m`).waitFor();

    await page.getByRole('navigation').getByRole('button', { name: 'Programy', exact: true }).click();
    await row(page, 'Eleven metres').locator('.program-row-select').click();
    await page.getByRole('heading', { name: 'Eleven metres' }).waitFor();
    await page.getByText('Jeszcze żadnej łączności, która by się liczyła.').waitFor();
    expect(problems).toEqual([]);
  });

  it('speaks English, and shows the backend text for a program removed behind its back', async () => {
    const file = join(scratch, 'club-en.yaml');
    writeFileSync(file, CLUB);
    const { page, runner } = await openPrograms('en-GB', async (r) => {
      await installSigned(r, template('other', 'Other award', SCORED('remote_call')));
    });
    await page.getByRole('heading', { name: /^Programs/ }).waitFor();
    await page.getByText('Awards and programs you follow, with the score counted from the Log.').waitFor();
    await page.getByRole('tab', { name: 'Rules and author' }).click();
    await page.getByText('Definition author').waitFor();

    await page.getByRole('button', { name: 'Add program' }).click();
    await page.getByLabel('Program file (.yaml or .json)').setInputFiles(file);
    await page.getByRole('button', { name: 'Sign with my key and check' }).waitFor();
    await page.getByRole('button', { name: 'Sign with my key and check' }).click();
    await page.getByRole('button', { name: 'Add to the log' }).waitFor();
    await page.getByRole('button', { name: 'Save signed file…' }).waitFor();
    await page.locator('.add-program').getByText('Missing to the threshold: 3.').waitFor();
    await page.getByRole('button', { name: 'Close window' }).click();

    // The pack disappears from the database without a notification.
    sql(runner, 'DELETE FROM packs RETURNING id');
    await page.getByRole('switch', { name: 'Turn on program Other award' }).click();
    await page.getByText('Program nie jest dodany do tego dziennika').waitFor();
  });
});
