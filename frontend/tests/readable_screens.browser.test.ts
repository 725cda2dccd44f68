// Every screen with real content, in both themes and both languages, in Debian's chromium against
// the real request runner: axe-core's contrast rule finds text too faint against what is drawn
// behind it, once per screen and theme (text axe leaves undecided, such as rows of a long list
// scrolled out of sight, is measured from its computed colours), every character shown must be one that DejaVu Sans
// draws (a stock desktop has no other font for symbols), nothing may stick out past the right edge
// of the window, every menu and popover is drawn on a background of its own, and the English screens
// show no text the dictionary has in Polish. Each theme walks the screens once, every screen looked
// at in both languages, switched in place. A screenshot of each screen goes into the build folder
// to be looked at. The screens come in parts (VANTREL_READABLE_PART names one; without it every
// part runs), each part a test of its own so that the parts run side by side.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { BrowserHarness, browserReady, contrastFailures, leftInEnglish, settled, untranslated } from './browser_support';
import { fork, ok } from './conflict_fixture';
import { qso } from './log_fixtures';
import type { RequestProcess } from './request_process';

const run = process.env.VANTREL_READABLE_BROWSER === '1' && browserReady;
const PART = process.env.VANTREL_READABLE_PART ?? '';
const SHOTS = resolve(process.env.VANTREL_SCREENS_DIR || join(__dirname, '..', '..', 'build', 'screens'));
const FONT = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf';

// The code points DejaVu Sans has glyphs for, as fontconfig lists them ("20-7e a0-2e9 …").
function fontCoverage(): (code: number) => boolean {
  const ranges = execFileSync('fc-query', ['-f', '%{charset}', FONT])
    .toString()
    .trim()
    .split(/\s+/)
    .map((part) => part.split('-').map((hex) => parseInt(hex, 16)))
    .map(([from, to]) => [from, to ?? from] as const);
  return (code) => ranges.some(([from, to]) => code >= from && code <= to);
}

const WORDS = {
  pl: { more: 'Więcej', log: 'Dziennik', devices: 'Urządzenia', programs: 'Programy', operating: 'Praca', addProgram: 'Dodaj program' },
  en: { more: 'More', log: 'Log', devices: 'Devices', programs: 'Programs', operating: 'Operating', addProgram: 'Add program' },
};
type Language = keyof typeof WORDS;
type Words = (typeof WORDS)[Language];
type Place = Exclude<keyof Words, 'addProgram'>;

const BANDS = ['20m', '40m', '80m', '15m', '10m', '2m'];
// Saved one by one, so the backend fills in their countries and zones; the last goes to the trash.
const CALLS: Array<[string, string, Record<string, string>]> = [
  ['DL1ABC', 'JO62', { LOTW_QSL_RCVD: 'Y' }],
  ['G4ABC', 'IO91', { QSL_RCVD: 'Y' }],
  ['JA1ABC', 'PM95', { EQSL_QSL_RCVD: 'Y' }],
  ['W1AW', 'FN31', {}],
  ['VK2ABC', 'QF56', { LOTW_QSL_RCVD: 'Y' }],
  ['OK1RUL', 'JO70', {}],
  ['F5ABC', 'JN18', { QSL_RCVD: 'Y', LOTW_QSL_RCVD: 'Y' }],
  ['EA3ABC', 'JN11', {}],
  ['SP5XYZ', 'KO02', { CONTEST_ID: 'SP-DX', STX: '1' }],
  ['SP9ZZZ', 'KN09', { CONTEST_ID: 'SP-DX', STX: '2' }],
  ['DL2DEL', 'JO31', {}],
  ['OE1ABC', 'JN88', {}],
];

const DXCC = `format: corbisk/3
id: dxcc.lotw
name: DXCC · LoTW
version: 1
role: hunter
filter:
  confirmed_only: true
  credit: [lotw]
scoring:
  points: 1
  unique_by: [dxcc]
requirements:
  minimum_score: 100
  required_calls: []
`;

// An unsigned template, signed and previewed in the add-program dialog.
const CLUB = `format: corbisk/3
id: club.award
name: Club award
version: 1
role: hunter
scoring:
  points: 1
  unique_by: [remote_call]
requirements:
  minimum_score: 25
  required_calls: []
`;

function adif(records: number): string {
  const field = (name: string, value: string) => `<${name}:${value.length}>${value}`;
  const lines = ['import\n<EOH>\n'];
  for (let i = 0; i < records; i++)
    lines.push(
      field('CALL', `DL${i % 10}X${String.fromCharCode(65 + (i % 26), 65 + (Math.floor(i / 26) % 26))}`) +
        field('QSO_DATE', '20240301') +
        field('TIME_ON', `${String(i % 24).padStart(2, '0')}${String(Math.floor(i / 24) % 60).padStart(2, '0')}00`) +
        field('BAND', BANDS[i % 3]) + field('MODE', 'SSB') + field('STATION_CALLSIGN', 'SP1ABC') + '<EOR>\n',
    );
  return lines.join('');
}

interface Finding {
  screen: string;
  problem: string;
}

// What one screen shows that an operator cannot read or that is not drawn whole.
// `withContrast` false leaves out the contrast of colours, which a second language on the same
// screen and theme does not change.
async function inspect(page: Page, covered: (code: number) => boolean, withContrast = true): Promise<string[]> {
  const contrast = withContrast ? await contrastFailures(page, undefined, true) : [];
  const seen = (await page.evaluate(() => {
    const texts: string[] = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const parent = node.parentElement;
      if (!parent || !parent.checkVisibility({ visibilityProperty: true, opacityProperty: true })) continue;
      if (parent.closest('script, style, svg, canvas')) continue;
      texts.push(node.textContent ?? '');
    }
    for (const element of Array.from(document.body.querySelectorAll('*'))) {
      for (const pseudo of ['::before', '::after']) {
        const content = getComputedStyle(element, pseudo).content;
        if (content.startsWith('"')) texts.push(content.slice(1, -1));
      }
    }
    return texts.join('');
  })) as string;
  const missing = [...new Set(Array.from(seen))].filter((c) => c.trim() !== '' && !covered(c.codePointAt(0)!));
  // A menu or popover laid over the page without a background of its own shows the page through
  // its text (white on white under the top bar's ink).
  const bare = (await page.evaluate(() =>
    Array.from(document.querySelectorAll('[role="menu"], [role="listbox"], [role="dialog"]:not(dialog), .more-menu, .file-menu, .facet-menu, .logbook-menu, .sync-panel'))
      .filter((e) => e.checkVisibility())
      .filter((e) => {
        const style = getComputedStyle(e);
        return style.backgroundColor === 'transparent' || /rgba\([^)]*,\s*0(\.\d+)?\)$/.test(style.backgroundColor);
      })
      .map((e) => `${e.tagName.toLowerCase()}.${e.className}`),
  )) as string[];
  const overflow = (await page.evaluate(() => {
    const width = document.documentElement.clientWidth;
    return Array.from(document.body.querySelectorAll('*'))
      .filter((e) => e.checkVisibility() && e.getBoundingClientRect().right > width + 1 && e.getBoundingClientRect().width > 0)
      .filter((e) => !e.closest('.table-scroll, .grid-scroll, .maplibregl-map'))
      .slice(0, 5)
      .map((e) => `${e.tagName.toLowerCase()}.${e.className}`);
  })) as string[];
  return [
    ...contrast.map((c) => `contrast ${c}`),
    ...missing.map((c) => `no glyph in DejaVu Sans: ${JSON.stringify(c)} U+${c.codePointAt(0)!.toString(16).toUpperCase()}`),
    ...overflow.map((e) => `past the right edge: ${e}`),
    ...bare.map((e) => `a menu without a background: ${e}`),
  ];
}

describe.skipIf(!run)('every screen, readable in both themes and both languages', { timeout: 900_000 }, () => {
  const harness = new BrowserHarness();
  let scratch = '';
  let covered: (code: number) => boolean = () => true;
  let page: Page;
  let runner: RequestProcess;
  let welcome: Page;
  let welcomeRunner: RequestProcess;
  let problems: string[] = [];

  beforeAll(async () => {
    covered = fontCoverage();
    scratch = mkdtempSync(join(tmpdir(), 'vantrel-readable-'));
    // The parts run side by side into the same folder: each leaves the others' pictures alone.
    if (!PART) rmSync(SHOTS, { recursive: true, force: true });
    mkdirSync(SHOTS, { recursive: true });
    writeFileSync(join(scratch, 'club.yaml'), CLUB);
    const file = join(scratch, 'import.adi');
    writeFileSync(file, adif(2400));
    const answers = join(scratch, 'answers');
    writeFileSync(answers, `${file}\n`.repeat(20));
    await harness.start({ webgl: true });

    ({ page: welcome, runner: welcomeRunner } = await harness.open('pl-PL'));
    const session = await harness.open('pl-PL', { env: { VANTREL_DIALOG_ANSWERS: answers } });
    page = session.page;
    runner = session.runner;
    problems = session.problems;
    await ok(runner, { command: 'init', name: 'PC', join_device: false, logbook: 'SP1ABC', listener: false });
    await runner.invoke('desktop_request', { request: { fixture: 'preset', name: 'Działka' } });
    await runner.invoke('desktop_request', { request: { fixture: 'operating', my_gridsquare: 'JO82LK' } });
    // Thousands of contacts on a few bands, so the counts of the statistics have four digits.
    const bulk = Array.from({ length: 3000 }, (_, i) => qso(100 + i, { call: `SP${i % 9}K${String.fromCharCode(65 + (i % 26))}`, band: BANDS[i % 3] }));
    const answer = await runner.invoke('desktop_request', { request: { fixture: 'append', qsos: bulk } });
    if ('err' in answer) throw new Error(answer.err);
    for (const [i, [call, grid, fields]] of CALLS.entries())
      await ok(runner, {
        command: 'save',
        id: null,
        qso: qso(20_000 + i, { call, gridsquare: grid, band: BANDS[i % BANDS.length], start_utc: `2026-03-${String(10 + i).padStart(2, '0')}T12:00:00Z`, fields }),
        expected_heads: [],
        restore: false,
      });
    const rows = (await ok(runner, { command: 'rows', page: 'active', sort: 'call', limit: 25, query: 'OE1ABC' })).rows as Array<{ id: string; variants: Array<{ head: string }> }>;
    await ok(runner, { command: 'delete', id: rows[0].id, expected_heads: [rows[0].variants[0].head] });
    await fork(harness, runner, { QTH: 'Praha' }, { QTH: 'Brno' });
    const signed = (await ok(runner, { command: 'sign_program', text: DXCC })) as { text: string };
    await ok(runner, { command: 'install_program', text: signed.text, station_callsign: '' });
  }, 300_000);

  afterAll(async () => {
    await harness.reset();
    await harness.stop();
    rmSync(scratch, { recursive: true, force: true });
  });

  async function settle(p: Page) {
    await p.waitForFunction(() => !document.querySelector('.paging-range')?.textContent?.includes('…'));
    await settled(p);
  }

  async function nav(p: Page, w: Words, name: Place) {
    await p.getByRole('navigation').getByRole('button', { name: w[name], exact: true }).click();
  }

  async function more(p: Page, w: Words, nth: number) {
    await p.getByRole('button', { name: w.more, exact: true }).click();
    await p.locator('#more-navigation > li > button').nth(nth).click();
  }

  async function toLog(p: Page, w: Words) {
    await nav(p, w, 'log');
    await p.locator('[data-screen="ContactTable"]').waitFor();
    await settle(p);
  }

  const escape = (p: Page) => p.keyboard.press('Escape');
  // Closes what is open, presses one control and waits for what it opens.
  const opens = (control: string, shown: string) => async (p: Page) => {
    await escape(p);
    await p.locator(control).first().click();
    await p.locator(shown).first().waitFor();
  };

  // Each screen, reached from where the last one left the page; the first screen of each part
  // starts from the operating screen a fresh page opens on.
  type Screen = [string, (p: Page, w: Words) => Promise<void>];
  const SCREENS: Screen[] = [
    ['operating', async (p, w) => {
      await nav(p, w, 'operating');
      const tile = p.locator('.preset-tile .tile-choose').first();
      if ((await tile.getAttribute('aria-pressed')) !== 'true') await tile.click();
      await p.locator('.radio-bar select').nth(0).selectOption('20m');
      await p.locator('.radio-bar select').nth(1).selectOption('SSB');
      const call = p.locator('.entry-form .contact-fields input:not([disabled])').first();
      await call.fill('');
      await call.pressSequentially('DL1ABC', { delay: 30 });
      await p.locator('.station-panel, .station-overview').first().waitFor();
      await settled(p);
    }],
    ['work-profile-editor', async (p) => {
      await p.locator('.preset-tile .tile-edit').first().click();
      await p.locator('form.preset-editor').waitFor();
    }],
    ['sync-menu', async (p) => {
      await escape(p);
      await p.locator('form.preset-editor').waitFor({ state: 'detached' });
      await p.locator('.sync-chip').click();
      await p.locator('.sync-panel').waitFor();
    }],
    ['more-menu', async (p, w) => {
      await escape(p);
      await p.getByRole('button', { name: w.more, exact: true }).click();
      await p.locator('#more-navigation').waitFor();
    }],
    ['log-table', async (p, w) => {
      await escape(p);
      await toLog(p, w);
    }],
    ['log-band-filter', opens('.table-filters .file-menu-anchor > button', '.facet-menu')],
    ['log-export-menu', opens('.file-actions .file-menu-anchor > button', '.file-menu')],
    ['log-trash-question', async (p) => {
      await escape(p);
      await p.locator('.contact-table tbody .cell-select input').first().check();
      await p.locator('.selection-strip button.danger').click();
      await p.locator('.selection-strip .strip-question').waitFor();
    }],
    ['confirmations', async (p, w) => {
      if (!(await p.locator('[data-screen="ContactTable"]').count())) await toLog(p, w);
      if (await p.locator('.selection-strip .strip-question').count()) await p.locator('.selection-strip button:not(.danger):not(.primary)').last().click();
      await p.locator('.contact-table tbody .cell-select input').first().check();
      await p.locator('.table-toolbar button', { hasText: /eQSL/ }).click();
      await p.locator('.confirmation-tabs').waitFor();
    }],
    ...[0, 1, 2, 3, 4].map((tab): [string, (p: Page, w: Words) => Promise<void>] => [`confirmations-tab-${tab + 1}`, async (p) => {
      await p.locator('.confirmation-tabs button').nth(tab).click();
      await settled(p);
    }]),
    ['contact-editor', async (p, w) => {
      await escape(p);
      if (!(await p.locator('[data-screen="ContactTable"]').count())) await toLog(p, w);
      await p.locator('dialog[open]').waitFor({ state: 'detached' });
      if (await p.locator('.selection-strip').count()) await p.locator('.selection-strip button.quiet').first().click();
      await p.getByRole('button', { name: 'DL1ABC', exact: true }).first().click();
      await p.locator('aside.correction-panel .history-list li').first().waitFor();
    }],
    ['import-dialog', async (p) => {
      await p.locator('aside.correction-panel .footer-actions button, aside.correction-panel button').filter({ hasText: /Anuluj|Cancel|Esc/ }).first().click();
      await p.locator('.file-actions > button').first().click();
      await p.locator('.import-figures').waitFor();
    }],
    ['cabrillo-dialog', async (p) => {
      await escape(p);
      await p.locator('dialog[open]').waitFor({ state: 'detached' });
      await p.locator('.file-actions .file-menu-anchor > button').click();
      await p.locator('.file-menu button').filter({ hasText: /Cabrillo/ }).click();
      await p.locator('dialog[open] pre, dialog[open] textarea').first().waitFor();
    }],
    ['statistics', async (p, w) => {
      await escape(p);
      await p.locator('dialog[open]').waitFor({ state: 'detached' });
      if (!(await p.locator('[data-screen="ContactTable"]').count())) await toLog(p, w);
      await p.locator('.table-tabs button').nth(2).click();
      await p.locator('.stats-view .stats-kpis').waitFor();
      await settled(p);
    }],
    ['map', async (p) => {
      await p.locator('.table-tabs button').nth(1).click();
      await p.locator('.maplibregl-canvas, .map-unavailable').first().waitFor();
      // The map says it is busy until its places are read and drawn.
      await p.locator('[data-screen="LogMap"] [aria-busy="false"]').waitFor();
      await settled(p);
    }],
    ['trash', async (p, w) => {
      if (!(await p.locator('[data-screen="ContactTable"]').count())) await toLog(p, w);
      await p.locator('.table-tabs button').first().click();
      await more(p, w, 0);
      await settle(p);
    }],
    ['record-view', async (p) => {
      await p.getByRole('button', { name: 'OE1ABC', exact: true }).first().click();
      await p.locator('dialog.qso-record-modal .history-list li').first().waitFor();
    }],
    ['conflicts', async (p, w) => {
      await escape(p);
      await more(p, w, 1);
      await settle(p);
    }],
    ['conflict-record', async (p) => {
      await p.locator('.contact-table tbody .call-button').first().click();
      await p.locator('dialog.qso-record-modal table.conflict-table').waitFor();
    }],
    ['programs', async (p, w) => {
      await escape(p);
      await nav(p, w, 'programs');
      await p.locator('.program-row-select').first().click();
      await p.locator('.award-grid').waitFor();
      await settled(p);
    }],
    ['add-program', async (p, w) => {
      await p.getByRole('button', { name: w.addProgram, exact: true }).click();
      // The shell's dialog answers with the program file, ahead of the answers left for later.
      const answers = join(scratch, 'answers');
      writeFileSync(answers, `${join(scratch, 'club.yaml')}\n${readFileSync(answers, 'utf8')}`);
      await p.locator('.add-program button.file-choose').click();
      await p.locator('.add-program button.primary', { hasText: /Podpisz moim kluczem|Sign with my key/ }).click();
      await p.locator('.add-program .result-score').waitFor();
      await settled(p);
    }],
    ['export-packages', async (p, w) => {
      await escape(p);
      await p.locator('dialog[open]').waitFor({ state: 'detached' });
      await toLog(p, w);
      await p.locator('.file-actions .file-menu-anchor > button').click();
      await p.locator('.file-menu button').last().click();
      await p.locator('.export-packages button.primary').click();
      await p.locator('.export-packages .export-preview').waitFor();
    }],
    ['devices-pairing', async (p, w) => {
      await nav(p, w, 'devices');
      await p.locator('.pairing-dialog button.primary').click();
      await p.locator('.pairing-code').waitFor();
    }],
    ['settings', async (p, w) => {
      await p.locator('.pairing-dialog button').last().click();
      await p.locator('.pairing-code').waitFor({ state: 'detached' });
      await more(p, w, 2);
      await p.locator('.settings-page').waitFor();
      await settled(p);
    }],
    ['about', async (p, w) => {
      await more(p, w, 3);
      await p.locator('.about-modal .about-name').waitFor();
    }],
    ['language-menu', opens('.language-button', '.language-options')],
    ['logbook-menu', opens('.logbook-button', '.logbook-menu')],
  ];

  // The parts, by their first screen: each a ctest test of its own, short enough to run beside
  // the other on a small machine, and long enough that the browser, the runner and the log each
  // part starts with are not most of its time.
  const PARTS: Record<string, string> = {
    operating: 'operating',
    statistics: 'statistics',
  };
  const starts = Object.values(PARTS).map((first) => SCREENS.findIndex(([name]) => name === first));
  const partScreens = (part: string): Screen[] => {
    const at = starts.indexOf(SCREENS.findIndex(([name]) => name === PARTS[part]));
    return SCREENS.slice(starts[at], starts[at + 1] ?? SCREENS.length);
  };
  if (PART && !(PART in PARTS)) throw new Error(`no part of the readable screens is called ${PART}`);
  const screens = PART ? partScreens(PART) : SCREENS;

  // Only the workspace scrolls, under the top bar: for the picture the window grows by what the
  // workspace hides, so each screenshot shows its screen whole.
  async function shoot(p: Page, name: string) {
    const size = p.viewportSize()!;
    const hidden = await p.evaluate(() => {
      const workspace = document.querySelector('.workspace');
      return workspace ? workspace.scrollHeight - workspace.clientHeight : 0;
    });
    if (hidden > 0) await p.setViewportSize({ width: size.width, height: size.height + hidden });
    try {
      await p.screenshot({ path: join(SHOTS, `${name}.png`), fullPage: true, animations: 'disabled' });
    } finally {
      if (hidden > 0) await p.setViewportSize(size);
    }
  }

  // The measuring of what axe leaves undecided, on a made-up case: a faint last row of a list
  // scrolled out of its box, and a faint select with its arrow picture, among readable rows.
  it.skipIf(PART !== '' && PART !== 'operating')('finds faint text that axe cannot see whole', async () => {
    await welcome.setViewportSize({ width: 1280, height: 850 });
    await welcome.reload();
    await welcome.locator('.welcome').waitFor();
    await welcome.evaluate(() => {
      // A short list under a sticky head, as the statistics' DXCC list is.
      const box = document.createElement('div');
      box.style.cssText = 'max-height: 120px; overflow-y: auto; width: 320px';
      const rows = Array.from({ length: 40 }, (_, i) => `<tr><td id="row-${i}" style="color: ${i === 39 ? '#b0b0b0' : '#222'}">Row ${i}</td></tr>`);
      box.innerHTML = `<table><thead><tr><th style="position: sticky; top: 0; background: #fff; color: #222">Head</th></tr></thead><tbody>${rows.join('')}</tbody></table>`;
      const select = document.createElement('select');
      select.id = 'faint-select';
      select.style.cssText = 'color: #c0c0c0; background: #fff no-repeat right';
      select.style.backgroundImage = `url("data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' width='10' height='6'/%3E")`;
      select.append(new Option('Faint'));
      // Alone on a page no taller than its content, so that the rows scrolled out of the box
      // stand over nothing and axe cannot tell what is behind them.
      document.getElementById('root')!.style.display = 'none';
      document.documentElement.style.height = document.body.style.height = 'auto';
      document.documentElement.style.background = document.body.style.background = '#fff';
      document.body.prepend(select, box);
    });
    const found = await inspect(welcome, () => true);
    await welcome.reload();
    expect(found.filter((f) => f.startsWith('contrast #row-39: contrast ') && f.includes('(measured'))).toHaveLength(1);
    expect(found.filter((f) => f.startsWith('contrast #faint-select: contrast ') && f.includes('(measured'))).toHaveLength(1);
    expect(found.filter((f) => /#row-\d+:/.test(f) && !f.includes('#row-39:'))).toEqual([]);
  });

  // Changes the language as the operator does, from the top bar's menu, over whatever the screen
  // has open: a modal dialog leaves the bar out of the pointer's reach, not out of a click the
  // page itself sends, and a press that is not the pointer's closes no other menu.
  async function speak(p: Page, language: Language) {
    await p.evaluate(() => {
      if (!document.querySelector('.language-options')) document.querySelector<HTMLElement>('.language-button')!.click();
    });
    await p.locator(`.language-options [lang="${language}"]`).waitFor({ state: 'attached' });
    await p.evaluate((l) => document.querySelector<HTMLElement>(`.language-options [lang="${l}"]`)!.click(), language);
    await p.locator(`html[lang="${language}"]`).waitFor({ state: 'attached' });
    await p.locator('.language-options').waitFor({ state: 'detached' });
    await settled(p);
  }

  // The screens opened again after the language is switched, each closed first as it needs: the
  // language's own menu closes as it is used.
  const AGAIN: Record<string, (p: Page) => Promise<void>> = {
    'language-menu': async () => {},
  };

  // Each theme walks the screens once: every screen is looked at in the language it was reached
  // in and then, switched in place, in the other, so that a text which keeps the language it was
  // first drawn in is found as well as one the dictionary never saw.
  it.each(['light', 'dark'] as const)('%s theme, in Polish and in English', async (theme) => {
    const findings: Finding[] = [];
    const check = async (p: Page, screen: string, language: Language) => {
      await shoot(p, `${theme}-${language}-${screen}`);
      // The long settings page is looked at section by section as well.
      if (screen === 'settings')
        for (const section of await p.locator('.settings-page section[id]').all())
          await section.screenshot({ path: join(SHOTS, `${theme}-${language}-${await section.getAttribute('id')}.png`), animations: 'disabled' });
      // Colours are the theme's, whatever the language: their contrast is measured in Polish.
      for (const problem of await inspect(p, covered, language === 'pl')) findings.push({ screen: `${screen} (${language})`, problem });
      // A text of the dictionary in the other language: a label made where the dictionary never
      // saw it, or one that kept the language it was first drawn in.
      if (language === 'en') for (const text of await untranslated(p)) findings.push({ screen, problem: `Polish in English: ${text}` });
      if (language === 'pl') for (const text of await leftInEnglish(p)) findings.push({ screen, problem: `English in Polish: ${text}` });
    };
    // The light runs in a large window, the dark ones in the program's first window size.
    const size = theme === 'light' ? { width: 1600, height: 1000 } : { width: 1280, height: 850 };
    const load = async (p: Page, language: Language) => {
      await p.setViewportSize(size);
      await p.evaluate(([t, l]) => {
        localStorage.setItem('vantrel.theme', t);
        localStorage.setItem('vantrel.language', l);
      }, [theme, language]);
      await p.reload();
    };
    if (!PART || PART === 'operating')
      for (const language of ['pl', 'en'] as const) {
        await load(welcome, language);
        await welcome.locator('.welcome').waitFor();
        await check(welcome, 'welcome', language);
        // The first start refused by the keyring: its banner with "Check again" above the form
        // (the keyring keeps refusing, so the next load finds the welcome screen again).
        await welcomeRunner.invoke('desktop_request', { request: { fixture: 'keyring', refuse: 'save' } });
        await welcome.locator('.welcome-submit').click();
        await welcome.locator('.page-message.error button').first().waitFor();
        await check(welcome, 'welcome-keyring-refused', language);
      }
    let language: Language = 'pl';
    await load(page, language);
    await page.locator('.operating-screen').waitFor();
    for (const [screen, open] of screens) {
      const reach = (l: Language) =>
        open(page, WORDS[l]).catch(async (error) => {
          await shoot(page, `${theme}-${l}-${screen}-failed`);
          throw error;
        });
      await reach(language);
      await check(page, screen, language);
      language = language === 'pl' ? 'en' : 'pl';
      await speak(page, language);
      if (screen in AGAIN) {
        await AGAIN[screen](page);
        await reach(language);
      }
      await check(page, screen, language);
    }
    expect(findings).toEqual([]);
    expect(problems.splice(0)).toEqual([]);
  });
});
