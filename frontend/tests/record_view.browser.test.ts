// The record view, the correction panel and the statistics tab in Debian's chromium against the
// real backend; concurrent versions come from a second runner that joined the logbook and
// synchronised over loopback.
import { mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import type { Locator, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { BrowserHarness, browserReady, contrastFailures, cutTexts, REQUEST, settled, shownWhole } from './browser_support';
import { fork as forkContact, ok, view, withFields, type View } from './conflict_fixture';
import { qso } from './log_fixtures';
import { RequestProcess } from './request_process';

type HistoryEvent = { body: { event_type: string; sequence: number; timestamp: string; payload: { kind: string; qso?: { fields?: Record<string, string> } } } };

const run = process.env.VANTREL_RECORD_BROWSER === '1' && browserReady;
const SHOTS = resolve(process.env.VANTREL_SCREENS_DIR || join(__dirname, '..', '..', 'build', 'screens'), 'side-editor');

// Holds the page's replies to the named requests until window.__release(), and writes the order
// of what happens into window.__order: "sent:<command>" and "answered:<command>" for the held
// requests, and "editor:<call>" in the frame in which the side editor's call field, focused,
// holds the call.
const HOLD = (held: string[]) => {
  const w = window as unknown as { __order: string[]; __release(): void; __held: number };
  const bridge = window.__VANTREL__!;
  const invoke = bridge.invoke.bind(bridge);
  const waiting: Array<() => void> = [];
  w.__order = [];
  w.__held = 0;
  w.__release = () => waiting.splice(0).forEach((go) => go());
  bridge.invoke = (cmd, args) => {
    const command = (args as { request?: { command?: string } } | undefined)?.request?.command ?? '';
    if (cmd !== 'desktop_request' || !held.includes(command)) return invoke(cmd, args);
    w.__order.push(`sent:${command}`);
    w.__held++;
    const answer = invoke(cmd, args);
    return new Promise((done, fail) =>
      waiting.push(() =>
        answer.then(
          (reply) => (w.__order.push(`answered:${command}`), done(reply)),
          (failure) => (w.__order.push(`answered:${command}`), fail(failure)),
        ),
      ),
    );
  };
  let shown = '';
  const frame = () => {
    const input = document.querySelector('aside.correction-panel label.edit-call input') as HTMLInputElement | null;
    const now = input && document.activeElement === input ? input.value : '';
    if (now && now !== shown) w.__order.push(`editor:${now}`);
    shown = now;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
};

// Whether a select's chosen option is wider than the room its box leaves for the text (a select
// reports no overflow of its own).
const optionCut = (select: Locator) =>
  select.evaluate((e) => {
    const s = e as HTMLSelectElement;
    const style = getComputedStyle(s);
    const context = document.createElement('canvas').getContext('2d')!;
    context.font = style.font;
    const room = s.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    return context.measureText(s.selectedOptions[0]?.textContent ?? '').width > room;
  });

// Writes into window.__editors, in order, each side editor that opens or closes ("editor",
// "editor gone") and each unseen drawing of its form ("warm-up" when it holds the call field,
// "empty warm-up" when not, and "warm-up gone").
const WATCH_EDITORS = () => {
  const w = window as unknown as { __editors: string[] };
  w.__editors = [];
  const within = (node: Node, selector: string) =>
    node instanceof Element ? [...(node.matches(selector) ? [node] : []), ...node.querySelectorAll(selector)] : [];
  new MutationObserver((changes) => {
    for (const change of changes) {
      for (const node of change.addedNodes) {
        for (const warm of within(node, '.editor-warm-up')) w.__editors.push(warm.querySelector('label.edit-call input') ? 'warm-up' : 'empty warm-up');
        if (within(node, 'aside.correction-panel').length) w.__editors.push('editor');
      }
      for (const node of change.removedNodes) {
        if (within(node, '.editor-warm-up').length) w.__editors.push('warm-up gone');
        if (within(node, 'aside.correction-panel').length) w.__editors.push('editor gone');
      }
    }
  }).observe(document, { childList: true, subtree: true });
};

const history = async (runner: RequestProcess, id: string) => (await ok(runner, { command: 'history', id })) as unknown as HistoryEvent[];
const lines = (page: Page, list: string) => page.locator(`${list} .history-list .history-what`).allTextContents();

// The screens' texts in both languages, for the runs that go through each.
const WORDS = {
  pl: {
    locale: 'pl-PL', log: 'Dziennik', more: 'Więcej', trash: 'Kosz', inTrash: 'W koszu', restoreVersion: 'Przywróć tę wersję',
    moveToTrash: 'Przenieś do kosza', restore: 'Przywróć łączność', save: 'Zapisz zmiany', cancel: 'Anuluj',
    history: ['Przywrócono z kosza', 'Przeniesiono do kosza', 'Zmieniono: Imię', 'Utworzono wpis'],
    erase: 'Usuń na zawsze', eraseQuestion: 'Usunąć na zawsze? Łączność zniknie z kosza na wszystkich urządzeniach i nie da się jej przywrócić.',
    eraseYes: 'Tak, usuń na zawsze', erased: 'Usunięto na zawsze, także z pozostałych urządzeń.',
    statistics: 'Statystyki', band: 'Pasmo',
    noCountry: '1 łączność nie ma kraju (pola DXCC) i nie liczy się na tej liście ani w programach.',
    fill: 'Uzupełnij ze znaku…', fillDialog: 'Uzupełnij kraj i strefy ze znaku', fillOne: 'Uzupełnij 1 łączność',
    filled: 'Uzupełniono 1 łączność.', done: 'Gotowe', noChanges: 'Brak zmian',
  },
  en: {
    locale: 'en-GB', log: 'Log', more: 'More', trash: 'Trash', inTrash: 'In the trash', restoreVersion: 'Restore this version',
    moveToTrash: 'Move to the trash', restore: 'Restore contact', save: 'Save changes', cancel: 'Cancel',
    history: ['Restored from the trash', 'Moved to the trash', 'Changed: Name', 'Entry created'],
    erase: 'Delete for good', eraseQuestion: 'Delete for good? The contact disappears from the trash on all devices and cannot be restored.',
    eraseYes: 'Yes, delete for good', erased: 'Deleted for good, on the other devices too.',
    statistics: 'Statistics', band: 'Band',
    noCountry: '1 contact without a country (no DXCC field) — not counted in this list or in programs.',
    fill: 'Fill in from the callsign…', fillDialog: 'Fill in country and zones from the callsign', fillOne: 'Fill in 1 contact',
    filled: 'Filled in 1 contact.', done: 'Done', noChanges: 'No changes',
  },
};
type Words = (typeof WORDS)['pl'];
const LANGUAGES = [{ language: 'pl', w: WORDS.pl }, { language: 'en', w: WORDS.en }];

describe.skipIf(!run)('the record view and the editors in the browser', { timeout: 180_000 }, () => {
  const harness = new BrowserHarness();
  // Runners whose logbook several cases read, closed with the file.
  const kept: RequestProcess[] = [];
  beforeAll(() => harness.start());
  afterAll(async () => {
    for (const runner of kept.splice(0)) await runner.close();
    await harness.stop();
  });
  afterEach(() => harness.reset());

  // The page is loaded by the first showSection, once the test has made its logbook.
  async function openLog(contacts: Array<Record<string, unknown>>, w: Words = WORDS.pl) {
    const session = await harness.open(w.locale, { blank: true });
    const { runner } = session;
    await ok(runner, { command: 'init', name: 'PC', join_device: false, logbook: 'Test', listener: false });
    for (const contact of contacts) await ok(runner, { command: 'save', id: null, qso: contact, expected_heads: [], restore: false });
    return session;
  }

  // `fresh`: the page has just loaded on the logbook as it is, and needs no second load.
  async function showSection(page: Page, name: string, w: Words = WORDS.pl, fresh = false) {
    if (!fresh) await page.goto(harness.address());
    if (name === w.log) await page.getByRole('navigation').getByRole('button', { name: w.log, exact: true }).click();
    else {
      await page.getByRole('navigation').getByRole('button', { name: w.log, exact: true }).click();
      await page.getByRole('button', { name: w.more, exact: true }).click();
      await page.locator('#more-navigation button', { hasText: new RegExp(`^${name}`) }).click();
    }
    await page.locator('[data-screen="ContactTable"]').waitFor();
    await page.waitForFunction(() => !document.querySelector('.paging-range')?.textContent?.includes('…'));
  }

  const fork = (runner: RequestProcess, mine: Record<string, string> | null, theirs: Record<string, string> | null) =>
    forkContact(harness, runner, mine, theirs);

  async function trashRow(runner: RequestProcess, id: string): Promise<View> {
    const rows = (await ok(runner, { command: 'rows', page: 'trash', sort: 'call', limit: 25 })).rows as View[];
    return rows.find((r) => r.id === id)!;
  }

  it.each(LANGUAGES)('restores a trashed contact and lists its history newest first; erases another for good ($language)', async ({ w }) => {
    const { page, runner, requests, problems } = await openLog([qso(1, { call: 'SP3AAA' }), qso(2, { call: 'SP3BBB' })], w);
    const [a, b] = (await ok(runner, { command: 'rows', page: 'active', sort: 'call', limit: 25 })).rows as View[];
    await ok(runner, { command: 'save', id: a.id, qso: withFields(a, { NAME: 'Jan' }), expected_heads: [a.variants[0].head], restore: false });
    const [edited] = (await ok(runner, { command: 'rows', page: 'active', sort: 'call', limit: 25 })).rows as View[];
    await ok(runner, { command: 'delete', id: a.id, expected_heads: [edited.variants[0].head] });
    await ok(runner, { command: 'delete', id: b.id, expected_heads: [b.variants[0].head] });
    const trashedA = await trashRow(runner, a.id);
    const trashedB = await trashRow(runner, b.id);

    await showSection(page, w.trash, w);
    await page.getByRole('button', { name: 'SP3AAA' }).first().click();
    const dialog = page.locator('dialog.qso-record-modal');
    await dialog.locator('.badge.muted', { hasText: w.inTrash }).waitFor();
    expect(await dialog.locator('details.record-history').getAttribute('open')).not.toBeNull();
    await dialog.locator('.history-list li').nth(2).waitFor();
    // In the trash every entry with a contact offers its version; the move to the trash does not.
    expect(await dialog.locator('.history-list li').nth(0).getByRole('button').count()).toBe(0);
    // The history names the device that made each change, as the side editor does.
    expect(new Set(await dialog.locator('.history-list .history-device').allTextContents())).toEqual(new Set(['PC']));
    expect(await dialog.getByRole('button', { name: w.restoreVersion }).count()).toBe(2);
    expect(await dialog.getByRole('button', { name: w.moveToTrash }).count()).toBe(0);

    await dialog.getByRole('button', { name: w.restore }).click();
    await dialog.locator('.record-title-action', { hasText: w.restore }).waitFor();
    // The confirmation of the long form is on the screen as it opens, at the window's usual
    // height and at its smallest.
    for (const size of [{ width: 1600, height: 1000 }, { width: 840, height: 640 }]) {
      await page.setViewportSize(size);
      expect(await shownWhole(dialog.getByRole('button', { name: w.save })), `${size.width}×${size.height}`).toBe(true);
      expect(await dialog.locator('.modal-content').evaluate((c) => c.scrollTop)).toBe(0);
    }
    await dialog.getByRole('button', { name: w.save }).click();
    await dialog.waitFor({ state: 'detached' });
    const restore = (await requests('save')).at(-1)!;
    expect(restore).toMatchObject({ id: a.id, restore: true, expected_heads: [trashedA.variants[0].head] });
    expect((restore.qso as { fields: Record<string, string> }).fields.NAME).toBe('Jan');

    await showSection(page, w.log, w);
    await page.getByRole('button', { name: 'SP3AAA' }).first().click();
    const panel = page.locator('aside.correction-panel');
    await panel.locator('.history-list li').nth(3).waitFor();
    expect(await lines(page, 'aside.correction-panel')).toEqual(w.history);
    // The device is named as the snapshot names it.
    expect(await panel.locator('.history-device').first().textContent()).toBe('· PC');
    await panel.getByRole('button', { name: w.cancel }).click();

    await showSection(page, w.trash, w);
    await page.getByRole('button', { name: 'SP3BBB' }).first().click();
    await dialog.getByRole('button', { name: w.erase }).click();
    await dialog.getByText(w.eraseQuestion).waitFor();
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe(w.cancel);
    await dialog.getByRole('button', { name: w.eraseYes }).click();
    await page.getByText(w.erased).waitFor();
    expect((await requests('purge')).at(-1)).toEqual({ command: 'purge', id: b.id, expected_heads: [trashedB.variants[0].head] });
    expect(((await ok(runner, { command: 'snapshot' })).counts as { trash: number }).trash).toBe(0);
    // history and peers never wait for the gate; peers is refused until synchronisation serves it.
    expect((await requests('history')).length).toBeGreaterThan(0);
    expect(problems).toEqual([]);
  });

  // Founder PC, members Laptop and Tablet. PC removes Tablet while it is apart; Tablet corrects
  // the contact; Laptop takes Tablet's correction, corrects it again and brings both to PC.
  async function builtOnRemoved(runner: RequestProcess) {
    const joined = async (name: string) => {
      const other = harness.runner();
      await ok(other, { command: 'init', name, join_device: true });
      const invited = await ok(runner, { command: 'invite', address: address });
      await ok(other, { command: 'join', ticket: invited.ticket, fingerprint: invited.fingerprint });
      return other;
    };
    const port = (await ok(runner, { command: 'listen', port: 0 })).lan_address as string;
    const address = `127.0.0.1:${port.split(':').pop()}`;
    const laptop = await joined('Laptop');
    const tablet = await joined('Tablet');
    const idOf = async (r: RequestProcess) => ((await ok(r, { command: 'snapshot' })).device as { id: string }).id;
    const [pc, tabletId] = [await idOf(runner), await idOf(tablet)];
    const sync = async (r: RequestProcess, device: string, at: string) => {
      await ok(r, { command: 'remember', device, address: at });
      expect(((await ok(r, { command: 'sync' })) as unknown as Array<{ device: string; ok: boolean }>).find((x) => x.device === device)?.ok).toBe(true);
    };
    await sync(laptop, pc, address);
    await sync(tablet, pc, address);
    const original = await view(runner, 'active');
    await ok(runner, { command: 'revoke', device: tabletId, name: 'Tablet' });
    await ok(tablet, { command: 'save', id: original.id, qso: withFields(original, { QTH: 'Kraków' }), expected_heads: [original.variants[0].head], restore: false });
    // PC out of reach meanwhile: a sync goes to every remembered peer.
    await ok(laptop, { command: 'remember', device: pc, address: '127.0.0.1:9' });
    const tabletPort = (await ok(tablet, { command: 'listen', port: 0 })).lan_address as string;
    await sync(laptop, tabletId, `127.0.0.1:${tabletPort.split(':').pop()}`);
    const taken = await view(laptop, 'active');
    await ok(laptop, { command: 'save', id: original.id, qso: withFields(taken, { QTH: 'Gdańsk' }), expected_heads: [taken.variants[0].head], restore: false });
    await sync(laptop, pc, address);
    // Tablet's correction does not count; Laptop's, made on it, counts and keeps its own text.
    const now = await view(runner, 'active');
    expect(now.variants[0].head).not.toBe(original.variants[0].head);
    expect(now.variants[0].change.qso?.fields?.QTH).toBe('Gdańsk');
  }

  // Three runners and four synchronisations make that logbook: made once, and read by a page in
  // each language and theme (the pages only read it).
  let removedLog: Promise<RequestProcess> | undefined;
  const logBuiltOnRemoved = () =>
    (removedLog ??= (async () => {
      const runner = new RequestProcess(REQUEST, () => {});
      kept.push(runner);
      await ok(runner, { command: 'init', name: 'PC', join_device: false, logbook: 'Test', listener: false });
      await ok(runner, { command: 'save', id: null, qso: qso(1, { call: 'DL1QTH', fields: { QTH: 'Berlin' } }), expected_heads: [], restore: false });
      await builtOnRemoved(runner);
      return runner;
    })());

  // Three contacts the side editor's cases open and never save: made once, read by each.
  let threeLog: Promise<RequestProcess> | undefined;
  const logOfThree = () =>
    (threeLog ??= (async () => {
      const runner = new RequestProcess(REQUEST, () => {});
      kept.push(runner);
      await ok(runner, { command: 'init', name: 'PC', join_device: false, logbook: 'Test', listener: false });
      for (const i of [1, 2, 3])
        await ok(runner, { command: 'save', id: null, qso: qso(i, { fields: { NAME: `Op${i}`, QTH: 'Poznań' } }), expected_heads: [], restore: false });
      return runner;
    })());

  it.each(LANGUAGES)('says in the history which change did not take effect and why ($language)', async ({ language, w }) => {
    const passedOver = {
      pl: 'Bez skutku: urządzenie usunięte z dziennika zrobiło tę zmianę po swoim usunięciu.',
      en: 'Did not take effect: a device removed from the logbook made this change after its removal.',
    }[language as 'pl' | 'en'];
    const runner = await logBuiltOnRemoved();
    // One page, loaded again in the other theme.
    const { page, problems } = await harness.open(w.locale, { context: { colorScheme: 'light' }, runner });
    for (const colorScheme of ['light', 'dark'] as const) {
      await page.emulateMedia({ colorScheme });
      await showSection(page, w.log, w, colorScheme === 'light');
      await page.getByRole('button', { name: 'DL1QTH' }).first().click();
      const panel = page.locator('aside.correction-panel');
      await panel.locator('.history-list li').nth(2).waitFor();
      // Tablet's correction came after its removal; Laptop's, made on it, counts as PC's entry does.
      const said = await panel.locator('.history-list li').evaluateAll((items) =>
        items.map((li) => `${li.querySelector('.history-device')?.textContent} ${li.querySelector('.history-passed-over')?.textContent ?? '-'}`),
      );
      expect(new Set(said)).toEqual(new Set(['· Laptop -', `· Tablet ${passedOver}`, '· PC -']));
      const shots = process.env.VANTREL_SCREENSHOTS;
      if (shots) await panel.locator('.correction-history').screenshot({ path: `${shots}/passed-over-${language}-${colorScheme}.png` });
      expect(problems).toEqual([]);
    }
  });

  it('shows the notice of a contact moved to the trash until another section is opened', async () => {
    const { page, problems } = await openLog([qso(1, { call: 'SP3AAA' })]);
    await showSection(page, 'Dziennik');
    await page.getByRole('button', { name: 'SP3AAA' }).first().click();
    const panel = page.locator('aside.correction-panel');
    await panel.getByRole('button', { name: 'Przenieś do kosza' }).click();
    await panel.getByRole('button', { name: 'Tak, przenieś do kosza' }).click();
    const notice = page.getByRole('status').filter({ hasText: 'Przeniesiono do kosza. Historię i przywracanie znajdziesz w zakładce Kosz.' });
    await notice.waitFor();
    for (const [section, screen] of [
      ['Urządzenia', 'DevicesPage'],
      ['Dziennik', 'ContactTable'],
    ]) {
      await page.getByRole('navigation').getByRole('button', { name: section, exact: true }).click();
      await page.locator(`[data-screen="${screen}"]`).waitFor();
      expect(await notice.count(), section).toBe(0);
    }
    expect(problems).toEqual([]);
  });

  // The side editor is the contact's own: it waits for no other request of the page. Held back
  // here are the frame's snapshot read that a change notice brings (the one that the gate waits
  // for after every operation, and slow in a large log), and the editor's own history. (While
  // the table's rows load, its rows do not open at all.)
  it.each([
    { held: ['snapshot'], by: 'a change notice' },
    { held: ['history'], by: 'the row' },
  ])('opens rows in the side editor, filled and focused, before the $held replies come ($by)', async ({ held, by }) => {
    const { page, problems } = await harness.open('pl-PL', { blank: true, runner: await logOfThree() });
    await showSection(page, WORDS.pl.log);
    await page.evaluate(HOLD, held);
    const panel = page.locator('aside.correction-panel');
    for (const call of ['DL1XY', 'DL3XY']) {
      if (by === 'a change notice') {
        await page.evaluate(() => (window as unknown as { __vantrelEmit(e: string, p: unknown): void }).__vantrelEmit('vantrel-changed', {}));
        // The held requests are on their way before the row is opened.
        await page.waitForFunction((n) => (window as unknown as { __held: number }).__held >= n, held.length * (call === 'DL1XY' ? 1 : 2));
      }
      await page.locator('.contact-table tbody tr.clickable', { hasText: call }).locator('td.cell-time').click();
      await page.waitForFunction((c) => (window as unknown as { __order: string[] }).__order.includes(`editor:${c}`), call);
      // Its fields are filled as the row reads, the call field has the focus, and the history
      // still being read says so.
      expect(await panel.getByLabel('Imię', { exact: true }).inputValue()).toBe(`Op${call[2]}`);
      expect(await panel.getByLabel('QTH', { exact: true }).inputValue()).toBe('Poznań');
      if (held.includes('history')) expect(await panel.getByText('Wczytywanie historii…').count()).toBe(1);
      const order = (await page.evaluate('window.__order')) as string[];
      const shown = order.indexOf(`editor:${call}`);
      for (const command of held) {
        const sent = order.lastIndexOf(`sent:${command}`);
        expect(sent, `${command} sent`).toBeGreaterThanOrEqual(0);
        expect(sent, `${command} sent before the editor showed`).toBeLessThan(shown);
        expect(order.slice(sent, shown), `${command} answered before the editor showed`).not.toContain(`answered:${command}`);
      }
      await page.evaluate(() => (window as unknown as { __release(): void }).__release());
      await page.waitForFunction(() => {
        const order = (window as unknown as { __order: string[] }).__order;
        return order.filter((e) => e.startsWith('answered:')).length === order.filter((e) => e.startsWith('sent:')).length;
      });
      if (held.includes('history')) {
        await panel.locator('.history-list li').first().waitFor();
        expect(await panel.getByText('Wczytywanie historii…').count()).toBe(0);
      }
      // The replies that came later left the form as it was, with the focus in it.
      expect(await page.evaluate(() => (document.activeElement as HTMLInputElement | null)?.value)).toBe(call);
      await page.keyboard.press('Escape');
      await panel.waitFor({ state: 'detached' });
    }
    expect(problems).toEqual([]);
  });

  // The side editor as the operator sees it, in both languages and themes, wide and in the
  // smallest window, with its contrast and its footer's text whole.
  it.each(LANGUAGES)('shows the side editor in both themes with readable contrast ($language)', async ({ language, w }) => {
    mkdirSync(SHOTS, { recursive: true });
    const sizes = [
      { width: 1600, height: 1000 },
      { width: 840, height: 640 },
    ];
    // One logbook for every page, which only reads it (nothing is saved); one page, loaded again
    // in each theme at each size.
    const runner = await logOfThree();
    const { page, problems } = await harness.open(w.locale, { context: { colorScheme: 'light', viewport: sizes[0] }, runner });
    for (const colorScheme of ['light', 'dark'] as const) {
      await page.emulateMedia({ colorScheme });
      for (const viewport of sizes) {
        await page.setViewportSize(viewport);
        await showSection(page, w.log, w, colorScheme === 'light' && viewport === sizes[0]);
        const tableWidth = () => page.locator('.contact-table .table-scroll').evaluate((e) => e.getBoundingClientRect().width);
        const closedWidth = await tableWidth();
        await page.locator('.contact-table tbody tr.clickable', { hasText: 'DL2XY' }).locator('td.cell-time').click();
        const panel = page.locator('aside.correction-panel');
        await panel.locator('.history-list li').first().waitFor();
        expect(await page.evaluate(() => (document.activeElement as HTMLInputElement | null)?.value)).toBe('DL2XY');
        // The editor lies over the table, which keeps its width: opening it lays out no row again.
        expect(await tableWidth()).toBe(closedWidth);
        expect(await shownWhole(panel.locator('label.edit-call input').first())).toBe(true);
        const status = panel.locator('.footer-status');
        expect(await status.textContent()).toBe(w.noChanges);
        expect(await status.evaluate((e) => e.scrollWidth <= e.clientWidth)).toBe(true);
        // A long call, typed key by key, stands whole in its field; the editor and the table keep
        // their places, and the fields beside the call keep their texts and the longer modes whole.
        const where = `${language} ${colorScheme} ${viewport.width}`;
        const panelBox = await panel.boundingBox();
        const call = panel.locator('label.edit-call input').first();
        for (const long of ['DL299999XY', 'VP2V/DL299999XY']) {
          await call.fill('');
          await call.pressSequentially(long, { delay: 20 });
          expect(await call.inputValue()).toBe(long);
          expect(await call.evaluate((e) => e.scrollWidth <= e.clientWidth), `${long} ${where}`).toBe(true);
        }
        expect(await panel.boundingBox(), where).toEqual(panelBox);
        expect(await tableWidth(), where).toBe(closedWidth);
        const mode = panel.locator('.edit-row').first().locator('select');
        for (const name of ['RTTY', 'MFSK', 'CW']) {
          await mode.selectOption(name);
          expect(await cutTexts(page, 'aside.correction-panel .edit-row > label > span, aside.correction-panel input'), `${name} ${where}`).toEqual([]);
          expect(await optionCut(mode), `${name} ${where}`).toBe(false);
        }
        await page.screenshot({ path: join(SHOTS, `${language}-${colorScheme}-${viewport.width}.png`) });
        expect(await contrastFailures(page, 'aside.correction-panel')).toEqual([]);
        expect(problems).toEqual([]);
      }
    }
  });

  // The first side editor of a page finds its form drawn once before, unseen, a second after the
  // log showed; no such drawing comes again, nor after a side editor came first.
  it('draws the side editor\'s form once unseen before the first side editor, never after one', async () => {
    const { page, problems } = await openLog([qso(1), qso(2)]);
    await page.addInitScript(WATCH_EDITORS);
    const editors = () => page.evaluate(() => (window as unknown as { __editors: string[] }).__editors);
    const panel = page.locator('aside.correction-panel');

    await showSection(page, 'Dziennik');
    await page.waitForFunction(() => (window as unknown as { __editors: string[] }).__editors.includes('warm-up gone'));
    expect(await page.locator('.editor-warm-up').count()).toBe(0);
    // Away and back: the log shows again, its form is not drawn again.
    await page.getByRole('navigation').getByRole('button', { name: 'Praca', exact: true }).click();
    await page.getByRole('navigation').getByRole('button', { name: 'Dziennik', exact: true }).click();
    await page.locator('[data-screen="ContactTable"]').waitFor();
    // The settled mark waits for any warm-up the log's showing again would set going.
    await settled(page);
    await page.locator('.contact-table tbody tr.clickable', { hasText: 'DL2XY' }).locator('td.cell-time').click();
    await panel.locator('label.edit-call input').first().waitFor();
    expect(await page.evaluate(() => (document.activeElement as HTMLInputElement | null)?.value)).toBe('DL2XY');
    expect(await editors()).toEqual(['warm-up', 'warm-up gone', 'editor']);

    // A new page whose side editor opens at once: whenever the second runs out, nothing is drawn
    // after the editor, also once it is closed.
    await showSection(page, 'Dziennik');
    await page.locator('.contact-table tbody tr.clickable', { hasText: 'DL1XY' }).locator('td.cell-time').click();
    await panel.getByRole('button', { name: 'Anuluj' }).click();
    await panel.waitFor({ state: 'detached' });
    await settled(page);
    const seen = await editors();
    expect(seen.slice(seen.indexOf('editor'))).toEqual(['editor', 'editor gone']);
    expect(seen.filter((e) => e.includes('warm-up')).length).toBeLessThanOrEqual(2);
    expect(problems).toEqual([]);
  });

  it('compares two concurrent versions and resolves with the chosen one', async () => {
    const { page, runner, requests, problems } = await openLog([qso(1, { call: 'DL1QTH', fields: { QTH: 'Berlin' } })]);
    const conflict = await fork(runner, { QTH: 'Hamburg' }, { QTH: 'Dresden' });

    await showSection(page, 'Do rozstrzygnięcia');
    await page.getByRole('button', { name: 'DL1QTH' }).first().click();
    const dialog = page.locator('dialog.qso-record-modal');
    const table = dialog.locator('table.conflict-table');
    await table.waitFor();
    expect(await table.locator('tbody tr').count()).toBe(1);
    const cells = await table.locator('tbody tr').first().locator('th, td').allTextContents();
    expect(cells[0]).toBe('QTH');
    expect(cells.slice(1).sort()).toEqual(['Dresden', 'Hamburg']);
    // Each version under the name of the device that made it.
    expect((await table.locator('thead .fact-sub').allTextContents()).sort()).toEqual(['Laptop', 'PC']);
    // The differing fact stands only in the table; the version is chosen, never edited directly.
    expect(await dialog.locator('.record-facts dt', { hasText: /^QTH$/ }).count()).toBe(0);
    expect(await dialog.getByRole('button', { name: 'Edytuj wpis' }).count()).toBe(0);
    await dialog.getByRole('button', { name: 'Przenieś do kosza' }).waitFor();
    // No match proof names the contact: no file confirmation fact.
    expect(await dialog.locator('.record-facts dt', { hasText: 'Vantrel' }).count()).toBe(0);

    await dialog.getByRole('button', { name: 'Wybierz tę wersję' }).nth(1).click();
    await dialog.locator('.record-title-action', { hasText: 'Rozwiąż konflikt QSO' }).waitFor();
    // Without a base the save is always possible.
    await dialog.getByRole('button', { name: 'Zapisz zmiany' }).click();
    await dialog.waitFor({ state: 'detached' });
    const save = (await requests('save')).at(-1)!;
    expect((save.expected_heads as string[]).sort()).toEqual(conflict.variants.map((v) => v.head).sort());
    expect(save.restore).toBe(false);
    expect((save.qso as { fields: Record<string, string> }).fields.QTH).toBe(cells[2]);
    const events = await history(runner, conflict.id);
    const last = [...events].sort((x, y) => (x.body.timestamp < y.body.timestamp ? -1 : x.body.timestamp > y.body.timestamp ? 1 : x.body.sequence - y.body.sequence)).at(-1)!;
    expect(last.body.event_type).toBe('conflict.resolved');
    expect(problems).toEqual([]);
  });

  it('leaves a put-against-delete conflict in the trash with both heads', async () => {
    const { page, runner, requests, problems } = await openLog([qso(1, { call: 'DL2DEL' })]);
    const conflict = await fork(runner, { NAME: 'Ute' }, null);
    await showSection(page, 'Do rozstrzygnięcia');
    await page.getByRole('button', { name: 'DL2DEL' }).first().click();
    const dialog = page.locator('dialog.qso-record-modal');
    await dialog.locator('table.conflict-table').getByText('Usunięto wpis').waitFor();
    expect(await dialog.getByRole('button', { name: 'Wybierz tę wersję' }).count()).toBe(1);
    await dialog.getByRole('button', { name: 'Rozwiąż: pozostaw w koszu' }).click();
    await dialog.getByText('Pozostawić wpis w koszu?').waitFor();
    await dialog.getByRole('button', { name: 'Tak, pozostaw w koszu' }).click();
    await dialog.waitFor({ state: 'detached' });
    const removal = (await requests('delete')).at(-1)!;
    expect(removal.id).toBe(conflict.id);
    expect((removal.expected_heads as string[]).sort()).toEqual(conflict.variants.map((v) => v.head).sort());
    expect(((await ok(runner, { command: 'snapshot' })).counts as { conflicts: number; trash: number })).toMatchObject({ conflicts: 0, trash: 1 });
    expect(problems).toEqual([]);
  });

  it('corrects a contact in the side panel by the field rules, keeping what it does not edit', async () => {
    const { page, runner, requests, problems } = await openLog([
      qso(1, { call: 'OK1RUL', mode: 'CW', band: '40m', rst_sent: '599', rst_rcvd: '599', frequency_hz: 7_030_000, fields: { CONTEST_ID: 'SP-DX', NAME: 'Petr' } }),
    ]);
    await showSection(page, 'Dziennik');
    await page.getByRole('button', { name: 'OK1RUL' }).first().click();
    const panel = page.locator('aside.correction-panel');
    const save = panel.getByRole('button', { name: 'Zapisz zmiany' });
    await panel.locator('.history-list li').first().waitFor();
    expect(await panel.locator('.footer-status').textContent()).toBe('Brak zmian');
    expect(await save.isDisabled()).toBe(true);
    // The reference rows are there for the programs' editor.
    expect(await panel.locator('.reference-editor').count()).toBe(2);
    await panel.locator('details.record-station > summary').click();
    await panel.locator('details.disclosure:not(.more-fields):not(.record-station) > summary', { hasText: /^Pola bez edycji \(\d+\)$/ }).click();
    await panel.locator('.record-facts dt', { hasText: 'Zawody' }).waitFor();
    const sections = async () => JSON.parse((await page.evaluate(() => localStorage.getItem('vantrel.sections.v1'))) ?? 'null') as unknown;
    expect(await sections()).toEqual({ station: true, 'kept-fields': true });

    const frequency = panel.getByRole('textbox', { name: 'Częstotliwość [MHz]' });
    const band = panel.locator('label', { hasText: 'Pasmo' }).locator('select');
    await frequency.fill('14,074');
    expect(await band.inputValue()).toBe('20m');
    await frequency.fill('7.03');
    expect(await band.inputValue()).toBe('40m');

    // The save button stays where it was however long the list of changes beside it grows: a
    // click aimed at it before a change still finds it after.
    const saveAt = await save.boundingBox();
    await panel.getByRole('combobox', { name: 'Emisja' }).selectOption('SSB');
    await panel.locator('.footer-status.has-changes').waitFor();
    expect(await save.boundingBox()).toEqual(saveAt);
    expect(await panel.getByRole('textbox', { name: 'Raport wysłany' }).inputValue()).toBe('59');
    expect(await panel.getByRole('textbox', { name: 'Raport odebrany' }).inputValue()).toBe('59');
    await panel.getByRole('combobox', { name: 'Emisja' }).selectOption('CW');

    const locator = panel.locator('label', { hasText: /^Lokator/ }).locator('input');
    await locator.fill('jo91AB');
    expect(await locator.inputValue()).toBe('JO91ab');
    await locator.fill('');

    // A time that names no real instant marks the box and nothing is sent.
    const time = panel.getByRole('textbox', { name: 'Data i czas UTC' });
    const original = await time.inputValue();
    await time.fill('2026-02-30 10:00');
    expect(await time.evaluate((e: HTMLInputElement) => e.validity.customError)).toBe(true);
    await panel.getByRole('textbox', { name: 'Imię', exact: true }).fill('Pavel');
    const saves = (await requests('save')).length;
    await save.click();
    await settled(page);
    expect((await requests('save')).length).toBe(saves);
    await time.fill(original);
    expect(await time.evaluate((e: HTMLInputElement) => e.validity.valid)).toBe(true);
    await panel.getByRole('textbox', { name: 'Imię', exact: true }).fill('Petr');
    expect(await panel.locator('.footer-status').textContent()).toBe('Brak zmian');

    // A change below 100 Hz is a change.
    await frequency.fill('7.03002');
    expect(await panel.locator('.footer-status').textContent()).toBe('Zmiany: Częstotliwość');
    expect(await save.isEnabled()).toBe(true);
    expect(await panel.locator('label.is-changed', { hasText: 'MHz' }).count()).toBe(1);

    // Another window saves meanwhile, its notice held back: the stale heads are refused and the
    // form stays as typed.
    await page.evaluate(() => {
      const w = window as unknown as { __vantrelEmit: unknown; __held: unknown };
      w.__held = w.__vantrelEmit;
      w.__vantrelEmit = () => {};
    });
    const before = await view(runner, 'active');
    const other = withFields(before, { QTH: 'Praha' });
    await ok(runner, { command: 'save', id: before.id, qso: other, expected_heads: [before.variants[0].head], restore: false });
    const after = await view(runner, 'active');
    await save.click();
    await panel.getByRole('alert').getByText('Wpis zmienił się na innym urządzeniu lub w innym oknie. Zachowaliśmy formularz. Zamknij go i porównaj aktualne wersje przed ponownym zapisem.').waitFor();
    expect(await frequency.inputValue()).toBe('7.03002');

    // Once the table lists the new version, the marks follow it and the save goes against its head.
    await page.evaluate(() => {
      const w = window as unknown as { __vantrelEmit: (e: string, p: unknown) => void; __held: (e: string, p: unknown) => void };
      w.__vantrelEmit = w.__held;
      w.__vantrelEmit('vantrel-changed', null);
    });
    await page.waitForFunction(() => document.querySelector('aside.correction-panel .footer-status')?.textContent === 'Zmiany: Częstotliwość, QTH');
    await save.click();
    await panel.waitFor({ state: 'detached' });
    expect((await requests('save')).at(-1)!.expected_heads).toEqual([after.variants[0].head]);
    const newest = (await history(runner, before.id)).sort((x, y) => x.body.sequence - y.body.sequence).at(-1)!;
    expect(newest.body.payload.qso?.fields).toMatchObject({ CONTEST_ID: 'SP-DX', NAME: 'Petr' });
    expect(newest.body.payload.qso?.fields?.QTH).toBeUndefined();

    // The next editor opens its disclosures as they were left; closing one is kept too.
    await page.getByRole('button', { name: 'OK1RUL' }).first().click();
    await panel.locator('.history-list li').first().waitFor();
    const kept = panel.locator('details.disclosure:not(.more-fields):not(.record-station)', { hasText: 'Pola bez edycji' });
    expect(await panel.locator('details.record-station').getAttribute('open')).not.toBeNull();
    expect(await kept.getAttribute('open')).not.toBeNull();
    await panel.locator('details.record-station > summary').click();
    expect(await panel.locator('details.record-station').getAttribute('open')).toBeNull();
    expect(await sections()).toEqual({ station: false, 'kept-fields': true });
    await panel.getByRole('button', { name: 'Anuluj' }).click();
    expect(problems).toEqual([]);
  });

  it.each(LANGUAGES)('shows the statistics of the filter and fills the country in from the callsign ($language)', async ({ w }) => {
    const session = await harness.open(w.locale, { blank: true });
    const { page, runner, requests, problems } = session;
    await ok(runner, { command: 'init', name: 'PC', join_device: false, logbook: 'Test', listener: false });
    // Appended as stored, without the fill that a save does: one of them lacks its country.
    const appended = await runner.invoke('desktop_request', {
      request: {
        fixture: 'append',
        qsos: [
          qso(1, { call: 'SP5QXZQ', band: '20m' }),
          qso(2, { call: 'DL1QXZ', band: '40m', fields: { DXCC: '230', COUNTRY: 'FEDERAL REPUBLIC OF GERMANY', CQZ: '14', ITUZ: '28', CONT: 'EU' } }),
          qso(3, { call: 'DL2QXZ', band: '20m', fields: { DXCC: '230', COUNTRY: 'FEDERAL REPUBLIC OF GERMANY', CQZ: '14', ITUZ: '28', CONT: 'EU' } }),
        ],
      },
    });
    expect('ok' in appended).toBe(true);
    await showSection(page, w.log, w);
    await page.locator('.table-tabs').getByRole('button', { name: w.statistics }).click();
    const stats = page.locator('section.stats-view');
    await stats.locator('.stats-kpis').waitFor();
    const whole = await ok(runner, { command: 'statistics', filter: {} });
    const kpis = await stats.locator('.stats-kpis strong').allTextContents();
    expect(kpis).toEqual([String(whole.qsos), String(whole.calls), '1/340', `${whole.squares}/${new Intl.NumberFormat(w.locale).format(32400)}`, String(whole.years_on_air)]);
    expect(kpis[0]).toBe('3');

    // The table's band filter travels with the statistics request.
    await page.locator('.table-tabs button').first().click();
    await page.locator('.table-filters button.filter-pill', { hasText: new RegExp(`^${w.band}`) }).click();
    await page.getByRole('dialog', { name: w.band }).getByRole('button', { name: /^20m / }).click();
    await page.keyboard.press('Escape');
    await page.locator('.table-tabs').getByRole('button', { name: w.statistics }).click();
    await page.waitForFunction(() => document.querySelector('.stats-kpis strong')?.textContent === '2');
    expect(((await requests('statistics')).at(-1)!.filter as { bands: string[] }).bands).toEqual(['20m']);

    // One contact without a country: the note, the dialog, the bar, then the singular result.
    await stats.getByText(w.noCountry).waitFor();
    await stats.getByRole('button', { name: w.fill }).click();
    const dialog = page.getByRole('dialog', { name: w.fillDialog });
    expect(await dialog.locator('.import-summary strong').allTextContents()).toEqual(['1', '1', '0']);
    await page.evaluate(() => {
      const seen: string[] = [];
      (window as unknown as { __bars: string[] }).__bars = seen;
      new MutationObserver(() => {
        const bar = document.querySelector('.fill-progress progress') as HTMLProgressElement | null;
        if (bar) seen.push(`${bar.value}`);
      }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    });
    await dialog.getByRole('button', { name: w.fillOne }).click();
    await dialog.getByText(w.filled).waitFor();
    const bars = (await page.evaluate('window.__bars')) as string[];
    expect(bars.length).toBeGreaterThan(0);
    expect(bars.map(Number).every((v, i, all) => v >= 0 && v <= 1 && (i === 0 || v >= all[i - 1]))).toBe(true);
    await dialog.getByRole('button', { name: w.done }).click();
    await page.waitForFunction(() => document.querySelector('.stats-kpis button strong')?.textContent === '2/340');
    expect(await stats.getByRole('button', { name: w.fill }).count()).toBe(0);
    expect(problems).toEqual([]);
  });
});
