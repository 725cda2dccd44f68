// The fields that shape what is typed into them (upper case, the locator's letter case, digits
// only, a country's own name) in Debian's chromium against the real request runner: on every
// screen that has one, letters typed mid-text at typing speed stay where they were typed and the
// caret stays behind them.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Locator, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { BrowserHarness, browserReady, settled, typeRun, udpPort } from './browser_support';
import { qso } from './log_fixtures';
import type { RequestProcess } from './request_process';

async function ok(runner: RequestProcess, request: Record<string, unknown>): Promise<unknown> {
  const answer = await runner.invoke('desktop_request', { request });
  if ('err' in answer) throw new Error(answer.err);
  return answer.ok;
}

const installActive = async (runner: RequestProcess, text: string) => {
  const signed = (await ok(runner, { command: 'sign_program', text })) as { text: string };
  const installed = (await ok(runner, { command: 'install_program', text: signed.text, station_callsign: '' })) as { digest: string };
  await ok(runner, { command: 'set_program_active', digest: installed.digest, station_callsign: '', active: true });
};
const PROGRAM_TAIL = 'scoring:\n  points: 1\n  unique_by: [remote_call]\nrequirements:\n  minimum_score: 1\n  required_calls: []\n';
// A hunter's reference program and a program that counts a field of its own.
const SOTA = `format: corbisk/2\nid: sota.hunter\nname: SOTA hunter\nversion: 1\nrole: hunter\nreference_program: SOTA\n${PROGRAM_TAIL}`;
const POWIAT = `format: corbisk/3\nid: powiaty\nname: Powiaty\nversion: 1\nrole: hunter\nfield:\n  adif: APP_POWIAT\n  label: Powiat\n  values:\n    list: [PZA, PZB]\n${PROGRAM_TAIL}`;

// A field; the text typed into it once emptied; then, with the caret taken home and `at`
// characters to the right, the keys of `insert`; and what it shows then, "|" where the caret is.
type Case = [name: string, field: (page: Page) => Locator, typed: string, at: number, insert: string, shows: string];

type Opened = { page: Page; problems: string[] };
type Screen = { screen: string; open: (harness: BrowserHarness, scratch: string) => Promise<Opened>; cases: Case[] };

// A new logbook prepared through the runner, then the page reloaded onto it.
async function logbook(
  harness: BrowserHarness,
  prepare: (runner: RequestProcess) => Promise<unknown>,
  options: { listener?: boolean; env?: Record<string, string> } = {},
) {
  return harness.open('pl-PL', {
    env: options.env,
    prepare: async (runner) => {
      await ok(runner, { command: 'init', name: 'PC', join_device: false, logbook: 'Test', listener: options.listener ?? false });
      await prepare(runner);
    },
  });
}

async function operating(harness: BrowserHarness, prepare: (runner: RequestProcess) => Promise<unknown>, listener = false) {
  const session = await logbook(harness, prepare, { listener });
  await session.page.locator('.entry-form .contact-fields input:not([disabled])').first().waitFor();
  return session;
}

const section = async (page: Page, name: string) => page.getByRole('navigation').getByRole('button', { name, exact: true }).click();

const entry = (page: Page) => page.locator('.entry-form');
const panel = (page: Page) => page.locator('aside.correction-panel');
const profile = (page: Page) => page.getByRole('dialog');
const settings = (page: Page, id: string) => page.locator(`#settings-${id}`);

const SCREENS: Screen[] = [
  {
    screen: 'the operating entry',
    open: async (harness) => {
      const session = await operating(harness, async (r) => {
        await installActive(r, SOTA);
        await installActive(r, POWIAT);
        await ok(r, { command: 'save_preset', name: 'Dom', operating: { station_callsign: 'SP1ABC', band: '20m', mode: 'CW' } });
      });
      const { page } = session;
      await page.getByRole('button', { name: 'Więcej pól' }).click();
      await entry(page).getByLabel('Propagacja').selectOption('SAT');
      return session;
    },
    cases: [
      ['call', (p) => entry(p).locator('.contact-fields input').first(), 'dl1c', 3, 'ab', 'DL1AB|C'],
      ['locator', (p) => entry(p).getByLabel('Lokator', { exact: true }), '91ab', 0, 'jo', 'JO|91ab'],
      ['reference', (p) => entry(p).getByLabel('SOTA korespondenta'), 'sp-001', 2, '/bz', 'SP/BZ|-001'],
      ['counted field', (p) => entry(p).getByLabel('Powiat', { exact: true }), 'a', 0, 'pz', 'PZ|A'],
      ['IOTA', (p) => entry(p).getByLabel('IOTA', { exact: true }), '-005', 0, 'eu', 'EU|-005'],
      ['country', (p) => entry(p).getByLabel('Kraj / podmiot DXCC', { exact: true }), 'oland', 0, 'p', 'P|OLAND'],
      ['satellite', (p) => entry(p).getByLabel('Satelita', { exact: true }), '-100', 0, 'qo', 'QO|-100'],
      ['satellite mode', (p) => entry(p).getByLabel('Tryb satelity', { exact: true }), 'x', 0, 's/', 'S/|X'],
    ],
  },
  {
    screen: "a listener's entry",
    open: (harness) =>
      operating(harness, (r) => ok(r, { command: 'save_preset', name: 'Dom', operating: { station_callsign: 'SO7-40912', band: '20m', mode: 'SSB' } }), true),
    cases: [['QSO with', (p) => entry(p).getByLabel('Korespondent słyszanej stacji'), 'dl1c', 3, 'ab', 'DL1AB|C']],
  },
  {
    screen: 'the work profile dialog',
    open: async (harness) => {
      const session = await operating(harness, async (r) => {
        await installActive(r, SOTA);
      });
      await session.page.getByRole('button', { name: '＋ Dodaj' }).click();
      await profile(session.page).waitFor();
      return session;
    },
    cases: [
      ['my callsign', (p) => profile(p).getByLabel('Mój znak', { exact: true }), 'sp1c', 3, 'ab', 'SP1AB|C'],
      ['operator', (p) => profile(p).getByLabel('Znak operatora · puste znaczy „ten sam"'), 'sp9z', 3, 'xy', 'SP9XY|Z'],
      ['my locator', (p) => profile(p).getByLabel('Mój grid'), '02mb', 0, 'ko', 'KO|02mb'],
      ['my country', (p) => profile(p).getByLabel('Mój kraj / podmiot DXCC', { exact: true }), 'oland', 0, 'p', 'P|OLAND'],
      ['my reference', (p) => profile(p).getByLabel('Moja referencja SOTA'), 'sp-001', 2, '/bz', 'SP/BZ|-001'],
    ],
  },
  {
    screen: 'the correction panel',
    open: async (harness) => {
      const session = await logbook(harness, (r) =>
        ok(r, { command: 'save', id: null, qso: qso(1, { call: 'OK1RUL' }), expected_heads: [], restore: false }),
      );
      const { page } = session;
      await section(page, 'Dziennik');
      await page.getByRole('button', { name: 'OK1RUL' }).first().click();
      await panel(page).locator('.history-list li').first().waitFor();
      for (const disclosure of ['more-fields', 'record-station']) await panel(page).locator(`details.${disclosure} > summary`).click();
      return session;
    },
    cases: [
      ['call', (p) => panel(p).getByRole('textbox', { name: 'Znak', exact: true }), 'ok1l', 3, 'ru', 'OK1RU|L'],
      ['locator', (p) => panel(p).getByLabel('Lokator', { exact: true }), '91ab', 0, 'jo', 'JO|91ab'],
      ['IOTA', (p) => panel(p).getByLabel('IOTA', { exact: true }), '-005', 0, 'eu', 'EU|-005'],
      ['submode', (p) => panel(p).getByLabel('Podemisja'), 't4', 0, 'f', 'F|T4'],
      ['QSL via', (p) => panel(p).getByLabel('QSL via'), 'dl1c', 3, 'ab', 'DL1AB|C'],
      ['my callsign', (p) => panel(p).getByLabel('Mój znak', { exact: true }), 'sp1c', 3, 'ab', 'SP1AB|C'],
      ['operator', (p) => panel(p).getByLabel('Operator', { exact: true }), 'sp9z', 3, 'xy', 'SP9XY|Z'],
      ['my locator', (p) => panel(p).getByLabel('Mój lokator'), '02mb', 0, 'ko', 'KO|02mb'],
    ],
  },
  {
    screen: 'the export packages page',
    open: async (harness) => {
      const session = await logbook(harness, (r) => ok(r, { fixture: 'append', qsos: [qso(1)] }));
      const { page } = session;
      await section(page, 'Dziennik');
      await page.locator('.file-actions').getByRole('button', { name: 'Eksport' }).click();
      await page.getByRole('menuitem', { name: 'Paczka dla programu…' }).click();
      return session;
    },
    cases: [['station', (p) => p.getByLabel('Znak nadawany do eksportu'), 'sp2z', 3, 'xy', 'SP2XY|Z']],
  },
  {
    screen: 'the import dialog',
    open: async (harness, scratch) => {
      const file = join(scratch, 'unowned.adi');
      writeFileSync(file, 'test\n<EOH>\n<CALL:6>DL1ABC<QSO_DATE:8>20240101<TIME_ON:4>1200<BAND:3>20m<MODE:2>CW<EOR>\n');
      const answers = join(scratch, 'answers');
      writeFileSync(answers, `${file}\n`);
      const session = await logbook(harness, async () => {}, { env: { VANTREL_DIALOG_ANSWERS: answers } });
      const { page } = session;
      await section(page, 'Dziennik');
      await page.getByRole('button', { name: 'Import ADIF…' }).click();
      return session;
    },
    cases: [['owner', (p) => p.getByLabel('Znak stacji dla rekordów bez znaku'), 'so9n', 3, 'ow', 'SO9OW|N']],
  },
  {
    screen: 'the settings page',
    open: async (harness) => {
      const session = await logbook(harness, (r) =>
        ok(r, { command: 'save_preset', name: 'Dom', operating: { station_callsign: 'SP1ABC', my_rig: 'IC-7300, FT-991' } }),
      );
      const { page } = session;
      await page.getByRole('button', { name: 'Więcej', exact: true }).click();
      await page.getByRole('button', { name: 'Ustawienia', exact: true }).click();
      for (const id of ['wsjtx', 'rig']) await settings(page, id).locator('summary', { hasText: 'Zaawansowane' }).click();
      return session;
    },
    cases: [
      ['eQSL user', (p) => settings(p, 'eqsl').getByLabel('Użytkownik eQSL'), 'so9w', 3, 'xk', 'SO9XK|W'],
      ['LoTW login', (p) => settings(p, 'lotw').getByLabel('Login LoTW'), 'so9w', 3, 'xk', 'SO9XK|W'],
      ['QRZ logbook', (p) => settings(p, 'qrz-logbook').getByLabel('Znak dziennika QRZ'), 'so9w', 3, 'xk', 'SO9XK|W'],
      ['WSJT-X port', (p) => settings(p, 'wsjtx').getByLabel('Port UDP'), '2237', 2, 'x5', '225|37'],
      ['rigctld port', (p) => settings(p, 'rig').getByLabel('Port TCP', { exact: true }), '4532', 2, 'x5', '455|32'],
      ['one radio port', (p) => settings(p, 'rig').getByLabel('Port TCP · IC-7300'), '4533', 2, 'x5', '455|33'],
    ],
  },
  {
    screen: 'the pairing dialog of a joining computer',
    open: async (harness) => {
      // Discovery on loopback ports of its own, towards nobody.
      const env = { VANTREL_DISCOVERY_BIND: `127.0.0.1:${await udpPort()}`, VANTREL_DISCOVERY_TARGET: `127.0.0.1:${await udpPort()}` };
      const session = await harness.open('pl-PL', { env });
      await ok(session.runner, { command: 'init', name: 'Laptop', join_device: true });
      await session.page.reload();
      await section(session.page, 'Urządzenia');
      await session.page.locator('.pairing-dialog .pairing-internet summary').click();
      return session;
    },
    cases: [['code', (p) => p.locator('.pairing-internet').getByLabel('Kod parowania'), '1234', 2, '-9', '129|34']],
  },
];

// Empties the field, types into it, moves the caret and types the rest; the field as it stands
// once the page is settled (a lookup, the programs' marks or a save may render it again
// meanwhile).
async function typeMidText(page: Page, field: Locator, typed: string, at: number, insert: string): Promise<string> {
  await field.fill('');
  await field.click();
  await typeRun(page, typed, 'Home', ...Array<string>(at).fill('ArrowRight'), insert);
  await settled(page);
  return field.evaluate((input: HTMLInputElement) => `${input.value.slice(0, input.selectionStart ?? 0)}|${input.value.slice(input.selectionEnd ?? 0)}`);
}

describe.skipIf(!browserReady)('typing mid-text into the fields that shape their text', { timeout: 180_000 }, () => {
  const harness = new BrowserHarness();
  let scratch = '';
  beforeAll(async () => {
    scratch = mkdtempSync(join(tmpdir(), 'vantrel-typed-'));
    await harness.start();
  });
  afterAll(async () => {
    await harness.stop();
    rmSync(scratch, { recursive: true, force: true });
  });
  afterEach(() => harness.reset());

  it.each(SCREENS)('$screen keeps each letter where it was typed', async ({ open, cases }) => {
    const { page, problems } = await open(harness, scratch);
    const shown: Record<string, string> = {};
    for (const [name, field, typed, at, insert] of cases) shown[name] = await typeMidText(page, field(page), typed, at, insert);
    expect(shown).toEqual(Object.fromEntries(cases.map(([name, , , , , shows]) => [name, shows])));
    expect(problems).toEqual([]);
  });

  it('keys typed on into the settings while an earlier field is being saved stay where they were typed', async () => {
    const { page, runner, problems } = await logbook(harness, (r) =>
      ok(r, { command: 'save_preset', name: 'Dom', operating: { station_callsign: 'SP1ABC', my_rig: 'IC-7300, FT-991' } }),
    );
    // The rig and WSJT-X saves wait until the test lets them go, as on a loaded machine.
    await page.addInitScript(`
      const forward = window.__VANTREL__.invoke;
      window.__held = [];
      window.__VANTREL__.invoke = (cmd, args) => {
        const command = cmd === 'desktop_request' ? args.request.command : '';
        if (command !== 'rig' && command !== 'wsjtx') return forward(cmd, args);
        return new Promise((done) => { done.command = command; window.__held.push(done); }).then(() => forward(cmd, args));
      };
    `);
    await page.reload();
    await page.getByRole('button', { name: 'Więcej', exact: true }).click();
    await page.getByRole('button', { name: 'Ustawienia', exact: true }).click();
    for (const id of ['wsjtx', 'rig']) await settings(page, id).locator('summary', { hasText: 'Zaawansowane' }).click();
    const held = () => page.evaluate(() => (window as unknown as { __held: { command: string }[] }).__held.map((h) => h.command).join(' '));
    const release = () => page.evaluate(() => (window as unknown as { __held: (() => void)[] }).__held.splice(0).forEach((go) => go()));

    const rigPort = settings(page, 'rig').getByLabel('Port TCP', { exact: true });
    const radioPort = settings(page, 'rig').getByLabel('Port TCP · IC-7300');
    await rigPort.fill('');
    await rigPort.click();
    await typeRun(page, '4599');
    await radioPort.click();
    await typeRun(page, '45');
    // The save leaves with the field's blur, or, while the frame is still busy with the request
    // before (the snapshot read after a save, slow on a loaded machine), as soon as it is free.
    await expect.poll(held).toBe('rig');
    await release();
    await typeRun(page, '33');
    const wsjtxPort = settings(page, 'wsjtx').getByLabel('Port UDP');
    const multicast = settings(page, 'wsjtx').getByLabel('Adres multicast (opcjonalnie)');
    await wsjtxPort.fill('');
    await wsjtxPort.click();
    await typeRun(page, '2299', 'Tab', '224.0');
    // The page sends one request at a time: the WSJT-X save waits behind the radio's.
    await expect.poll(held).toBe('rig');
    expect(await held()).toBe('rig');
    await release();
    await expect.poll(held).toBe('wsjtx');
    await release();
    await typeRun(page, '.0.1', 'Tab');

    expect([await rigPort.inputValue(), await radioPort.inputValue(), await wsjtxPort.inputValue(), await multicast.inputValue()]).toEqual([
      '4599',
      '4533',
      '2299',
      '224.0.0.1',
    ]);
    const stored = async () => {
      const s = (await ok(runner, { command: 'snapshot' })) as {
        rig: { preferences: { port: number; radios?: { name: string; port?: number }[] } };
        wsjtx: { preferences: { port: number; multicast: string } };
      };
      return [s.rig.preferences.port, s.rig.preferences.radios?.find((r) => r.name === 'IC-7300')?.port, s.wsjtx.preferences.port, s.wsjtx.preferences.multicast];
    };
    for (let i = 0; i < 50 && JSON.stringify(await stored()) !== JSON.stringify([4599, 4533, 2299, '224.0.0.1']); i++) {
      await release();
      await page.waitForTimeout(100);
    }
    expect(await stored()).toEqual([4599, 4533, 2299, '224.0.0.1']);
    expect(problems).toEqual([]);
  });
});
