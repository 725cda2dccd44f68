// The Programs section in Debian's chromium against the real request runner: adding a template
// (signed here, saved, installed and evaluated by the page), the switch and removal, catalogues
// loaded from the detail panel, completion lists paged past the report, the grid's hand-over to
// the Log, the marks, activation counters, reference codes and counted fields on the operating
// screen, and the English interface.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { BrowserHarness, browserReady, contrastFailures, settled, typeRun, untranslated } from './browser_support';
import { qso } from './log_fixtures';
import type { RequestProcess } from './request_process';

const SHOTS = resolve(process.env.VANTREL_SCREENS_DIR || join(__dirname, '..', '..', 'build', 'screens'), 'program-tiles');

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
    const session = await harness.open(locale, {
      env,
      prepare: async (runner) => {
        await ok(runner, { command: 'init', name: 'PC', join_device: false, logbook: 'Test', listener: false });
        await prepare(runner);
      },
    });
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
    // The program file is chosen in the shell's dialog first, then the place to save it.
    writeFileSync(answers, `${file}\n${saved}\n`);
    const { page, runner, requests, problems } = await openPrograms(
      'pl-PL',
      async (r) => {
        for (let i = 0; i < 2; i++) await ok(r, { command: 'save', id: null, qso: qso(i), expected_heads: [], restore: false });
      },
      { VANTREL_DIALOG_ANSWERS: answers },
    );
    await page.getByText('Dodaj pierwszy program').waitFor();

    await page.getByRole('button', { name: 'Dodaj program' }).click();
    await page.getByLabel('Plik programu (.yaml lub .json)').click();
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
    // A pipe chosen first is refused at once by the shell, which reads the file; then the file.
    const pipe = join(scratch, 'sota-pipe.yaml');
    execFileSync('mkfifo', [pipe]);
    const answers = join(scratch, 'answers-catalogue');
    writeFileSync(answers, `${pipe}\n${catalogue}\n`);
    const { page, requests, problems } = await openPrograms(
      'pl-PL',
      async (r) => {
        await installSigned(r, sota);
      },
      { VANTREL_DIALOG_ANSWERS: answers },
    );
    await row(page, 'SOTA hunter').locator('.program-score', { hasText: '0 / 10' }).waitFor();
    const upload = page.locator('.detail-actions').getByRole('button', { name: /^Wgraj katalog/ });
    await upload.click();
    await page.getByText(`nie można odczytać ${pipe}: to potok (FIFO), a nie zwykły plik; zapisz dane do pliku i wybierz go`).waitFor();
    expect(await requests('install_catalog')).toHaveLength(0);
    const before = (await requests('evaluate_program')).length;
    await upload.click();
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

  it('pages the missing codes by offset past the report\'s first 200', async () => {
    const codes = Array.from({ length: 5000 }, (_, i) => `SP/BZ-${String(i).padStart(4, '0')}`);
    const { page, requests, problems } = await openPrograms('pl-PL', async (r) => {
      await ok(r, {
        command: 'install_catalog',
        text: `format: quillorane/1\nid: sota-big\nname: SOTA Polska\nprogram: SOTA\nversion: 1\nentries:\n${codes.map((c) => `  - code: ${c}`).join('\n')}\n`,
      });
      await installSigned(r, template('sota.hunter', 'SOTA hunter', `reference_program: sota\n${SCORED('remote_reference')}`));
    });
    const missing = page.locator('.completion-list.missing');
    const shown = missing.locator('li code');
    const more = missing.getByRole('button', { name: /^Pokaż więcej ·/ });
    await more.waitFor();
    expect(await shown.count()).toBe(200);
    await more.click();
    await shown.nth(699).waitFor();
    await more.click();
    await shown.nth(1199).waitFor();
    expect(await shown.allTextContents()).toEqual(codes.slice(0, 1200));
    const pages = (await requests('completion_entries')).map((r) => [r.missing, r.offset, r.limit]);
    expect(pages).toEqual([
      [true, 0, 700],
      [true, 700, 500],
    ]);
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

  it('names the entity column of a stored result in the language it is shown in', async () => {
    const { page, requests, problems } = await openPrograms('pl-PL', async (r) => {
      await ok(r, { command: 'save', id: null, qso: qso(0, { call: 'DL1ABC', band: '20m' }), expected_heads: [], restore: false });
      await installSigned(r, template('dxcc.mixed', 'DXCC · mixed', SCORED('dxcc')));
    });
    await row(page, 'DXCC · mixed').locator('.program-row-select').click();
    const head = page.locator('.award-grid thead th').first();
    await expect.poll(() => head.textContent()).toBe('Podmiot');
    await page.getByRole('heading', { name: 'Podmiot na pasmach' }).waitFor();
    const evaluations = (await requests('evaluate_program')).length;

    // After a language change the programs show the stored result in the new language.
    await page.getByRole('button', { name: 'Język interfejsu' }).click();
    await page.getByRole('menuitemradio', { name: /English/ }).click();
    await page.getByRole('heading', { name: /^Programs/ }).waitFor();
    await row(page, 'DXCC · mixed').locator('.program-row-select').click();
    await expect.poll(() => head.textContent()).toBe('Entity');
    await page.getByRole('heading', { name: 'Entity by band' }).waitFor();
    expect(await page.locator('.award-grid').getAttribute('aria-label')).toBe('Entity by band');
    expect(await requests('evaluate_program')).toHaveLength(evaluations);
    expect(problems).toEqual([]);
  });

  // The operating screen hosts the marks watcher, the marks panel, the activation counters, the
  // reference codes editor and the counted-field inputs.
  async function openOperating(prepare: (runner: RequestProcess) => Promise<void>) {
    const session = await harness.open('pl-PL', {
      prepare: async (runner) => {
        await ok(runner, { command: 'init', name: 'PC', join_device: false, logbook: 'Test', listener: false });
        await prepare(runner);
      },
    });
    await session.page.locator('.operating-screen').waitFor();
    await session.page.locator('.entry-form .contact-fields input:not([disabled])').first().waitFor();
    return session;
  }
  const activeProgram = async (r: RequestProcess, text: string) => {
    const installed = await installSigned(r, text);
    await ok(r, { command: 'set_program_active', digest: installed.digest, station_callsign: '', active: true });
  };
  const marksRequests = async (requests: (c: string) => Promise<Array<Record<string, unknown>>>) =>
    (await requests('reference_marks')) as Array<{ references: Reference[]; draft: { call: string; dxcc?: string } }>;
  type Reference = { program: string; code: string; side: string };
  const sotaRef = (code: string, side: string) => ({ program: 'SOTA', code, side });
  const catalogueLines = (n: number) => Array.from({ length: n }, (_, i) => `  - code: SP/BZ-${String(i + 1).padStart(3, '0')}`);
  const SOTA_CATALOGUE = `format: quillorane/1\nid: sota-sp\nname: SOTA Polska\nprogram: SOTA\nversion: 1\nsource: SOTA\nentries:\n${catalogueLines(10).join('\n')}\n`;

  it('marks the typed references, asks once per pause, upper-cases codes and checks counted fields', async () => {
    const { page, requests, problems } = await openOperating(async (r) => {
      await ok(r, { command: 'install_catalog', text: SOTA_CATALOGUE });
      for (let i = 0; i < 4; i++)
        await ok(r, { command: 'save', id: null, qso: qso(i, { references: [sotaRef('SP/BZ-001', 'remote')] }), expected_heads: [], restore: false });
      await activeProgram(r, template('sota.hunter', 'SOTA hunter', `reference_program: SOTA\n${SCORED('remote_reference')}`));
      await activeProgram(
        r,
        template('evil', 'Evil codes', `reference_program: EVIL\nreference_format:\n  pattern: ^(A+)+$\n  example: AAA\n${SCORED('remote_reference')}`),
      );
      await activeProgram(
        r,
        template('gminy', 'Gminy', `field:\n  adif: GMINA_NR\n  label: Gmina\n  values:\n    range: [1, 40]\n${SCORED('remote_call')}`).replace(
          'corbisk/2',
          'corbisk/3',
        ),
      );
      await ok(r, { command: 'save_preset', name: 'Dom', operating: { station_callsign: 'SP1ABC', band: '20m', mode: 'CW' } });
    });
    const call = page.locator('.entry-form .contact-fields input').first();

    // Five quick keystrokes: one request a quarter of a second after the last one (one more
    // for each pause of the keyboard itself that reached the quarter).
    await settled(page);
    const before = (await marksRequests(requests)).length;
    await call.evaluate((input) => {
      const w = window as unknown as { __keys: number[] };
      w.__keys = [];
      input.addEventListener('input', () => w.__keys.push(performance.now()));
    });
    await call.pressSequentially('sp9xy');
    await expect
      .poll(async () => (await marksRequests(requests)).at(-1)?.draft?.dxcc, { timeout: 15_000 })
      .toBe('269');
    await page.waitForTimeout(500);
    const keys = (await page.evaluate('window.__keys')) as number[];
    // A keyboard pause near the quarter may or may not have let the timer fire (the render comes
    // after the key); one well past it must have, one well short of it cannot.
    const gaps = (ms: number) => keys.slice(1).filter((t, i) => t - keys[i] >= ms).length;
    const calls = ((await page.evaluate('window.__calls')) as Array<{ args: { request?: { command: string; draft?: { call: string; dxcc: string } } }; at: number }>)
      .filter((c) => c.args.request?.command === 'reference_marks')
      .slice(before);
    expect(keys).toHaveLength(5);
    // Only a pause of the keyboard itself sends early. After the last key the request waits for
    // the station's history and goes once, with the country filled in from it: asked before
    // the fill, it would be answered and asked again.
    const drafts = calls.map((c) => c.args.request!.draft!);
    const early = calls.filter((c) => c.at < keys[4] + 200).length;
    expect(early).toBeLessThanOrEqual(gaps(200));
    expect(drafts.slice(early)).toEqual([expect.objectContaining({ call: 'SP9XY', dxcc: '269' })]);

    // Codes are upper-cased as typed and a repeated code is one reference.
    const sota = page.getByLabel('SOTA korespondenta');
    await sota.pressSequentially('sp-1, sp-2, sp-1');
    expect(await sota.inputValue()).toBe('SP-1, SP-2, SP-1');
    await expect.poll(async () => (await marksRequests(requests)).at(-1)?.references).toEqual([
      sotaRef('SP-1', 'remote'),
      sotaRef('SP-2', 'remote'),
    ]);

    // Worked four times, new and listed, new and unknown to the catalogue.
    await sota.fill('SP/BZ-001, SP/BZ-002, SP/XX-999,');
    const badges = page.locator('.reference-field', { has: sota }).locator('.reference-mark');
    await expect.poll(() => badges.allTextContents()).toEqual(['SP/BZ-001 #5', 'SP/BZ-002 ★ NEW', 'SP/XX-999 spoza katalogu']);
    expect(await page.locator('.marks-panel .program-tile', { hasText: 'SOTA' }).locator('.tile-mark').allTextContents()).toEqual([
      'SP/BZ-001 #5',
      'SP/BZ-002 ★ NEW',
      'SP/XX-999 spoza katalogu',
    ]);

    // A pattern that backtracks without end in a backtracking engine: the form keeps answering.
    const evil = page.getByLabel('EVIL korespondenta');
    await evil.pressSequentially(`${'a'.repeat(40)}1`);
    await evil.press('Tab');
    await page.getByText(`Nietypowy kod ${'A'.repeat(40)}1 · wzór AAA`).waitFor();
    expect(await sota.inputValue()).toBe('SP/BZ-001, SP/BZ-002, SP/XX-999,');

    // The counted field follows its range.
    const gmina = page.getByLabel('Gmina', { exact: true });
    await gmina.fill('041');
    await page.getByText('Nie liczy się: 041').waitFor();
    await gmina.fill('007');
    await page.getByText(/^Nie liczy się/).waitFor({ state: 'detached' });
    expect(problems).toEqual([]);
  });

  it('counts an activation towards its target', async () => {
    // Nine contacts of today (UTC), a minute apart, none before midnight.
    const now = Date.now();
    const midnight = now - (now % 86_400_000);
    const { page, problems } = await openOperating(async (r) => {
      for (let i = 0; i < 9; i++) {
        const start = `${new Date(Math.max(now - (i + 1) * 60_000, midnight + i * 1000)).toISOString().slice(0, 19)}Z`;
        await ok(r, {
          command: 'save',
          id: null,
          qso: qso(i, { start_utc: start, references: [sotaRef('SP/BZ-001', 'local')] }),
          expected_heads: [],
          restore: false,
        });
      }
      await activeProgram(
        r,
        'format: corbisk/2\nid: sota.activator\nname: SOTA activator\nversion: 1\nrole: activator\nreference_program: SOTA\n' +
          'scoring:\n  points: 1\n  unique_by: [remote_call]\nrequirements:\n  minimum_score: 10\n  required_calls: []\n',
      );
      await ok(r, {
        command: 'save_preset',
        name: 'Szczyt',
        operating: { station_callsign: 'SP1ABC', band: '20m', mode: 'CW', references: [sotaRef('SP/BZ-001', 'local')] },
      });
    });
    const tile = page.locator('.marks-panel .tile.activation');
    await tile.filter({ hasText: '10/10' }).waitFor();
    expect(await tile.getAttribute('data-done')).toBe('true');
    expect(await tile.locator('.tile-head').textContent()).toBe('SOTA 10/10');
    const cell = page.getByRole('group', { name: 'Liczniki aktywacji' }).locator('.activation-cell');
    expect(await cell.locator('.activation-count').textContent()).toBe('9/10');
    expect(await cell.getAttribute('data-done')).toBe('false');
    expect(problems).toEqual([]);
  });

  // The tiles show a program's score only while it describes the log: after contacts are saved
  // on the operating screen, and after an import, the program is recalculated in the background
  // and the tile says so meanwhile, with no visit to the Programs page.
  it.each([
    ['pl-PL', 'light'],
    ['en-GB', 'dark'],
  ] as const)('keeps the program tiles of the operating screen current (%s, %s)', async (locale, theme) => {
    const english = locale === 'en-GB';
    const { page, runner, requests, problems } = await harness.open(locale, {
      local: { 'vantrel.theme': theme, 'vantrel.language': english ? 'en' : 'pl' },
    });
    await runner.invoke('set_language', { english });
    await ok(runner, { command: 'init', name: 'PC', join_device: false, logbook: 'Test', listener: false });
    for (let i = 0; i < 2; i++) await ok(runner, { command: 'save', id: null, qso: qso(i), expected_heads: [], restore: false });
    const contest = await installSigned(
      runner,
      template('sp.dx', 'SP DX Contest', 'scoring:\n  points: 1\n  unique_by: [remote_call]\nrequirements:\n  minimum_score: 100\n  required_calls: []\n'),
    );
    await ok(runner, { command: 'set_program_active', digest: contest.digest, station_callsign: '', active: true });
    await ok(runner, { command: 'evaluate_program', digest: contest.digest, station_callsign: '' });
    await ok(runner, {
      command: 'save_preset',
      name: english ? 'Home' : 'Dom',
      operating: { station_callsign: 'SP1ABC', band: '20m', mode: 'CW' },
    });
    await page.reload();
    const call = page.locator('.entry-form .contact-fields input').first();
    await page.locator('.entry-form .contact-fields input:not([disabled])').first().waitFor();
    const score = page.locator('.marks-panel .program-tile', { hasText: 'SP DX Contest' }).locator('.tile-head strong');
    await expect.poll(() => score.textContent(), { timeout: 30_000 }).toBe('2/100');
    // Every text the tile's score takes from here on.
    await page.evaluate(() => {
      const w = window as unknown as { __scores: string[] };
      w.__scores = [];
      const note = () => {
        const text = document.querySelector('.marks-panel .program-tile .tile-head strong')?.textContent ?? '';
        if (w.__scores.at(-1) !== text) w.__scores.push(text);
      };
      new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
    });

    await call.click();
    await typeRun(page, 'OK1AA', 'Enter', 'OK1BB', 'Enter', 'OK1CC', 'Enter');
    await expect.poll(() => score.textContent(), { timeout: 60_000 }).toBe('5/100');

    // An import through the import dialog's road, outside the frame's gate.
    const file = join(scratch, `tiles-${locale}.adi`);
    const records = Array.from({ length: 2_000 }, (_, i) => {
      const time = `${String(Math.floor(i / 60) % 24).padStart(2, '0')}${String(i % 60).padStart(2, '0')}00`;
      return `<CALL:${`DL${i}IM`.length}>DL${i}IM<QSO_DATE:8>20250101<TIME_ON:6>${time}<BAND:3>20m<MODE:2>CW<EOR>`;
    });
    writeFileSync(file, '<EOH>\n' + records.join('\n'));
    await page.evaluate((path) => {
      const w = window as unknown as { __VANTREL__: { invoke: (cmd: string, args: unknown) => Promise<unknown> } };
      return w.__VANTREL__.invoke('desktop_request', {
        request: { command: 'import_adif', path, station_callsign: 'SP1ABC', dry_run: false, encoding: '' },
      });
    }, file);
    await expect.poll(() => score.textContent(), { timeout: 60_000 }).toBe('2005 ✓');

    // Between the old score and the new ones the tile said it was recalculating, and no score
    // went back to an older one.
    const busy = english ? 'Recalculating…' : 'Przeliczanie…';
    const seen = (await page.evaluate('window.__scores')) as string[];
    expect(seen).toContain(busy);
    const numbers = seen.filter((t) => t !== busy).map((t) => Number.parseInt(t, 10));
    expect(numbers).toEqual([...numbers].sort((a, b) => a - b));
    expect(seen.at(-1)).toBe('2005 ✓');
    expect(await page.locator('.programs-page').count()).toBe(0);
    expect((await requests('evaluate_program')).length).toBeGreaterThanOrEqual(2);
    expect(await contrastFailures(page, '.marks-panel')).toEqual([]);
    if (english) expect(await untranslated(page)).toEqual([]);
    mkdirSync(SHOTS, { recursive: true });
    await page.locator('.marks-panel').screenshot({ path: join(SHOTS, `${locale}-${theme}.png`) });
    expect(problems).toEqual([]);
  });

  it('speaks English, and shows the backend text for a program removed behind its back', async () => {
    const file = join(scratch, 'club-en.yaml');
    writeFileSync(file, CLUB);
    const pipe = join(scratch, 'club-pipe.yaml');
    execFileSync('mkfifo', [pipe]);
    const answers = join(scratch, 'answers-en');
    writeFileSync(answers, `${pipe}\n${file}\n`);
    const { page, runner } = await openPrograms(
      'en-GB',
      async (r) => {
        await installSigned(r, template('other', 'Other award', SCORED('remote_call')));
      },
      { VANTREL_DIALOG_ANSWERS: answers },
    );
    await page.getByRole('heading', { name: /^Programs/ }).waitFor();
    await page.getByText('Awards and programs you follow, scored from the Log.').waitFor();
    await page.getByRole('tab', { name: 'Rules and author' }).click();
    await page.getByText('Definition author').waitFor();

    await page.getByRole('button', { name: 'Add program' }).click();
    // A pipe is refused at once, in English, and the next choice reads the file.
    await page.getByLabel('Program file (.yaml or .json)').click();
    await page.locator('.add-program').getByText(`cannot read ${pipe}: it is a pipe (FIFO), not a regular file; save the data to a file and choose that`).waitFor();
    await page.getByLabel('Program file (.yaml or .json)').click();
    await page.getByRole('button', { name: 'Sign with my key and check' }).waitFor();
    await page.getByRole('button', { name: 'Sign with my key and check' }).click();
    await page.getByRole('button', { name: 'Add to logbook' }).waitFor();
    await page.getByRole('button', { name: 'Save signed file…' }).waitFor();
    await page.locator('.add-program').getByText('Missing to the threshold: 3.').waitFor();
    await page.getByRole('button', { name: 'Close window' }).click();

    // The pack disappears from the database without a notification.
    sql(runner, 'DELETE FROM packs RETURNING id');
    await page.getByRole('switch', { name: 'Turn on program Other award' }).click();
    await page.getByText('Program nie jest dodany do tego dziennika').waitFor();
  });
});
