// The log table in Debian's chromium against the real backend (the request runner): paging,
// sorting, search, facets, the bulk strips, the trash, the stored layout, distances and the
// file commands.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { BrowserHarness, browserReady, cutTexts, settled } from './browser_support';
import { qso } from './log_fixtures';
import type { RequestProcess } from './request_process';

async function ok(runner: RequestProcess, request: Record<string, unknown>): Promise<Record<string, unknown>> {
  const answer = await runner.invoke('desktop_request', { request });
  if ('err' in answer) throw new Error(answer.err);
  return answer.ok as Record<string, unknown>;
}

async function counts(runner: RequestProcess) {
  return (await ok(runner, { command: 'snapshot' })).counts as { active: number; trash: number; conflicts: number };
}

// Every applied list empties the selection, so a box is ticked only once the page has stopped
// sending requests (the change notification's snapshot read and reload come a moment later).
async function settle(page: Page) {
  await settled(page);
  await page.locator('.paging-range', { hasText: '…' }).waitFor({ state: 'detached' });
}

const rangeOf = (page: Page) => page.locator('.paging-range');
const callsShown = (page: Page) => page.locator('.contact-table tbody .call-button').allTextContents();

describe.skipIf(!browserReady)('the log table in the browser', { timeout: 120_000 }, () => {
  const harness = new BrowserHarness();
  let scratch = '';
  beforeAll(async () => {
    scratch = mkdtempSync(join(tmpdir(), 'vantrel-table-'));
    await harness.start();
  });
  afterAll(async () => {
    await harness.stop();
    rmSync(scratch, { recursive: true, force: true });
  });
  afterEach(() => harness.reset());

  // A set-up logbook with the given contacts (saved one by one, or appended in one batch), the
  // page loaded onto it and showing the Log section. A stored layout needs the page's origin
  // to be written in, so that page loads twice.
  async function openLog(
    locale: string,
    contacts: Array<Record<string, unknown>>,
    options: { append?: boolean; grid?: string; layout?: unknown; env?: Record<string, string> } = {},
  ) {
    const session = await harness.open(locale, { env: options.env, blank: options.layout === undefined });
    const { page, runner } = session;
    const made = await ok(runner, { command: 'init', name: 'PC', join_device: false, logbook: 'Test', listener: false });
    const collection = (made.collection as { collection: string }).collection;
    if (options.append) {
      for (let at = 0; at < contacts.length; at += 5000) {
        const answer = await runner.invoke('desktop_request', { request: { fixture: 'append', qsos: contacts.slice(at, at + 5000) } });
        if ('err' in answer) throw new Error(answer.err);
      }
    } else {
      for (const contact of contacts)
        await ok(runner, { command: 'save', id: null, qso: contact, expected_heads: [], restore: false });
    }
    if (options.grid) {
      const answer = await runner.invoke('desktop_request', { request: { fixture: 'operating', my_gridsquare: options.grid } });
      if ('err' in answer) throw new Error(answer.err);
    }
    if (options.layout !== undefined) {
      await page.evaluate(([key, value]) => localStorage.setItem(key, value), [`vantrel.table.v2:${collection}`, JSON.stringify(options.layout)]);
      await page.reload();
    } else await page.goto(harness.address());
    const english = locale.startsWith('en');
    await page.getByRole('navigation').getByRole('button', { name: english ? 'Log' : 'Dziennik', exact: true }).click();
    await page.locator('[data-screen="ContactTable"]').waitFor();
    await page.waitForFunction(() => !document.querySelector('.paging-range')?.textContent?.includes('…'));
    return { ...session, collection };
  }

  // Trash and To resolve sit in the "more" menu.
  async function section(page: Page, name: string) {
    await page.getByRole('button', { name: 'Więcej', exact: true }).click();
    await page.locator('#more-navigation button', { hasText: new RegExp(`^${name}`) }).click();
    await page.waitForFunction(() => !document.querySelector('.paging-range')?.textContent?.includes('…'));
  }

  it.each([
    ['pl-PL', 'Miejsce na Twoją pierwszą łączność', '0–0 z 0', 'Import ADIF…', 'Eksport'],
    ['en-GB', 'Room for your first contact', '0–0 of 0', 'Import ADIF…', 'Export'],
  ])('an empty log (%s) shows its empty state without page controls', async (locale, heading, range, importLabel, exportLabel) => {
    const { page, problems } = await openLog(locale, []);
    await page.getByRole('heading', { name: heading }).waitFor();
    // The heading follows the snapshot's count; the range the first rows reply, which may come later.
    await rangeOf(page).filter({ hasText: range }).waitFor();
    expect(await rangeOf(page).textContent()).toBe(range);
    expect(await page.locator('.paging-controls').count()).toBe(0);
    expect(await page.getByRole('button', { name: exportLabel }).isDisabled()).toBe(true);
    expect(await page.getByRole('button', { name: importLabel }).isEnabled()).toBe(true);
    expect(problems).toEqual([]);
  });

  it('counts the log as unknown, not as nought, until the first rows arrive', async () => {
    const { page, runner, problems } = await harness.open('en-GB');
    await ok(runner, { command: 'init', name: 'PC', join_device: false, logbook: 'Test', listener: false });
    const answer = await runner.invoke('desktop_request', { request: { fixture: 'append', qsos: Array.from({ length: 30 }, (_, i) => qso(i)) } });
    if ('err' in answer) throw new Error(answer.err);
    // The table's reads wait, as they do while the log's index is built after an opening, until
    // the test lets them go; a read the table sends after that is not held. The table reads one
    // at a time: a read it wants while the first is held (the log's version moved on by a late
    // notice or focus, as a loaded machine brings) goes out only after the release, and held on
    // it would never come.
    await page.addInitScript(`
      const forward = window.__VANTREL__.invoke;
      window.__VANTREL__.invoke = (cmd, args) => {
        if (window.__released || cmd !== 'desktop_request' || args.request.command !== 'rows' || args.request.limit === 60) return forward(cmd, args);
        return new Promise((done) => { (window.__held ??= []).push(done); }).then(() => forward(cmd, args));
      };
    `);
    await page.reload();
    await page.getByRole('navigation').getByRole('button', { name: 'Log', exact: true }).click();
    await page.locator('[data-screen="ContactTable"]').waitFor();
    await page.waitForFunction(() => ((window as unknown as { __held?: unknown[] }).__held ?? []).length > 0);
    const badge = page.locator('.table-tabs .count-badge').first();
    expect(await badge.textContent()).toBe('…');
    await page.evaluate(() => {
      const held = window as unknown as { __held: Array<() => void>; __released?: boolean };
      held.__released = true;
      held.__held.forEach((go) => go());
    });
    await page.waitForFunction(() => document.querySelector('.table-tabs .count-badge')?.textContent === '30');
    expect(problems).toEqual([]);
  });

  it('pages, sorts and searches sixty contacts', async () => {
    const contacts = Array.from({ length: 60 }, (_, i) => qso(i, i === 7 ? { call: 'SP5ABC' } : {}));
    const { page, requests, problems } = await openLog('pl-PL', contacts, { append: true });
    expect(await rangeOf(page).textContent()).toBe('1–25 z 60');
    // Newest first: the last saved contact heads the list.
    expect((await callsShown(page))[0]).toBe('DL59XY');

    await page.getByRole('button', { name: 'Następna' }).click();
    await page.getByText('26–50 z 60').waitFor();
    await page.getByRole('button', { name: 'Ostatnia strona' }).click();
    await page.getByText('51–60 z 60').waitFor();
    expect(await callsShown(page)).toHaveLength(10);

    const callHeader = page.locator('th.cell-call');
    const timeHeader = page.locator('th.cell-time');
    expect(await callHeader.getAttribute('aria-sort')).toBe('none');
    expect(await timeHeader.getAttribute('aria-sort')).toBe('descending');
    await callHeader.getByRole('button').click();
    await page.getByText('1–25 z 60').waitFor();
    expect(await callHeader.getAttribute('aria-sort')).toBe('ascending');
    expect(await timeHeader.getAttribute('aria-sort')).toBe('none');
    expect(await callHeader.textContent()).toBe('Znak ↑');
    await callHeader.getByRole('button').click();
    await page.waitForFunction(() => document.querySelector('th.cell-call')?.getAttribute('aria-sort') === 'descending');
    // The header turns at once; the rows follow when the new order's page arrives.
    await expect.poll(async () => (await callsShown(page))[0]).toBe('SP5ABC');

    const before = (await requests('rows')).length;
    await page.getByLabel('Szukaj w logu').pressSequentially('sp5', { delay: 40 });
    await page.getByText('1–1 z 1').waitFor();
    // Keystrokes 40 ms apart fall inside the 250 ms pause: normally one read. A loaded machine can
    // stretch a gap past the pause, so only reads of the typed text's beginnings may come before it.
    const sent = (await requests('rows')).slice(before);
    const last = sent[sent.length - 1];
    for (const r of sent.slice(0, -1)) expect(['s', 'sp']).toContain((r as { query?: string }).query);
    expect(last).toMatchObject({ command: 'rows', page: 'active', query: 'sp5', sort: 'call', descending: true, offset: 0, limit: 25, ids: [] });
    expect(last).not.toHaveProperty('grid');
    expect(await callsShown(page)).toEqual(['SP5ABC']);

    // A search of blanks is sent as typed.
    await page.getByLabel('Szukaj w logu').fill('   ');
    await page.waitForFunction(() =>
      (window as unknown as { __calls: Array<{ args: { request?: { query?: string } } }> }).__calls.some((c) => c.args.request?.query === '   '),
    );
    expect((await requests('rows')).at(-1)?.query).toBe('   ');
    expect(problems).toEqual([]);
  });

  it('trashing the only rows of the last page shows the new last page', async () => {
    const { page, runner, requests } = await openLog('pl-PL', Array.from({ length: 60 }, (_, i) => qso(i)), { append: true });
    await page.getByRole('button', { name: 'Ostatnia strona' }).click();
    await page.getByText('51–60 z 60').waitFor();
    await settle(page);
    await page.getByLabel('Zaznacz QSO na tej stronie').check();
    const strip = page.getByRole('group', { name: 'Zaznaczone QSO' });
    await strip.getByText('Zaznaczone: 10').waitFor();
    await strip.getByRole('button', { name: 'Przenieś do kosza' }).click();
    await strip.getByText('Przenieść 10 łączności do kosza? Można je stamtąd przywrócić.').waitFor();
    await strip.getByRole('button', { name: 'Przenieś do kosza' }).click();
    await page.getByText('Przeniesiono do kosza: 10.').waitFor();
    await page.getByText('26–50 z 50').waitFor();
    expect(await callsShown(page)).toHaveLength(25);
    expect(await page.getByRole('heading', { name: 'Miejsce na Twoją pierwszą łączność' }).count()).toBe(0);
    const trashed = (await requests('trash_contacts'))[0] as unknown as { selection: { ids: string[] } };
    expect(trashed.selection.ids).toHaveLength(10);
    // The reply that found the offset past the end was declined and the list read again.
    const offsets = (await requests('rows')).map((r) => r.offset);
    const past = offsets.lastIndexOf(50);
    expect(offsets[past + 1]).toBe(25);
    expect(offsets.at(-1)).toBe(25);
    expect((await counts(runner)).trash).toBe(10);
  });

  // A change made elsewhere (a contact logged on the operating screen, a sync) has the table read
  // its page again: the rows the operator ticked stay ticked while they are still there, and the
  // choice of all in the filter stays; another question (a search) starts with nothing ticked.
  it('keeps the ticked rows and all in the filter across a read after a change elsewhere', async () => {
    const { page, runner, problems } = await openLog('pl-PL', Array.from({ length: 5 }, (_, i) => qso(i)));
    const strip = page.getByRole('group', { name: 'Zaznaczone QSO' });
    const box = (call: string) => page.getByRole('checkbox', { name: new RegExp(`^Zaznacz QSO ${call} `) });
    await settle(page);
    await box('DL1XY').check();
    await box('DL3XY').check();
    await strip.getByText('Zaznaczone: 2', { exact: true }).waitFor();
    // Every text the range shows from here on: the same page read again keeps its range.
    await page.evaluate(() => {
      const range = document.querySelector('.paging-range')!;
      const seen: string[] = [];
      (window as unknown as { rangeTexts: string[] }).rangeTexts = seen;
      new MutationObserver(() => seen.push(range.textContent ?? '')).observe(range, { childList: true, characterData: true, subtree: true });
    });
    // Elsewhere: one contact logged, and one of the two ticked moved to the trash.
    const listed = (await ok(runner, { command: 'rows', page: 'active', sort: 'time', limit: 10 })).rows as Array<{ id: string }>;
    const third = listed.find((row) => JSON.stringify(row).includes('"DL3XY"'))!.id;
    await ok(runner, { command: 'save', id: null, qso: qso(7), expected_heads: [], restore: false });
    await ok(runner, { command: 'trash_contacts', selection: { ids: [third] } });
    await expect.poll(() => callsShown(page)).toEqual(['DL7XY', 'DL4XY', 'DL2XY', 'DL1XY', 'DL0XY']);
    await page.getByText('1–5 z 5').waitFor();
    await strip.getByText('Zaznaczone: 1', { exact: true }).waitFor();
    expect(await box('DL1XY').isChecked()).toBe(true);
    expect(await box('DL2XY').isChecked()).toBe(false);
    expect(await page.evaluate(() => (window as unknown as { rangeTexts: string[] }).rangeTexts.filter((t) => t.includes('…')))).toEqual([]);

    await page.getByRole('button', { name: 'Co zaznaczyć' }).click();
    await page.getByRole('menuitem', { name: /Wszystkie w filtrze/ }).click();
    await strip.getByText('Zaznaczone: 5 — wszystkie w filtrze').waitFor();
    await ok(runner, { command: 'save', id: null, qso: qso(8), expected_heads: [], restore: false });
    await page.getByText('1–6 z 6').waitFor();
    await strip.getByText('Zaznaczone: 6 — wszystkie w filtrze').waitFor();

    await strip.getByRole('button', { name: 'Wyczyść zaznaczenie' }).click();
    await box('DL1XY').check();
    await strip.getByText('Zaznaczone: 1', { exact: true }).waitFor();
    await page.getByPlaceholder(/^Znak, notatka/).fill('DL1XY');
    await page.getByText('1–1 z 1').waitFor();
    await strip.waitFor({ state: 'detached' });
    expect(await box('DL1XY').isChecked()).toBe(false);
    expect(problems).toEqual([]);
  });

  it('filters by band, keeps the filter in the trash and acts on all in the filter', async () => {
    const { page, runner, requests } = await openLog('pl-PL', Array.from({ length: 20 }, (_, i) => qso(i)));
    const bandPill = page.locator('.table-filters button.filter-pill', { hasText: /^Pasmo/ });
    await bandPill.click();
    const panel = page.getByRole('dialog', { name: 'Pasmo' });
    for (const band of ['20m', '40m', '80m', '15m']) await panel.getByRole('button', { name: new RegExp(`^${band} `) }).click();
    await page.getByText('1–16 z 16').waitFor();
    expect(await bandPill.textContent()).toBe('Pasmo: 4');
    // Down to one band, 40m, which holds four of the twenty; one of them goes to the trash.
    for (const band of ['20m', '80m', '15m']) await panel.getByRole('button', { name: new RegExp(`^${band} `) }).click();
    await page.getByText('1–4 z 4').waitFor();
    expect(await bandPill.textContent()).toBe('Pasmo: 40m');
    await page.keyboard.press('Escape');
    const strip = page.getByRole('group', { name: 'Zaznaczone QSO' });
    await settle(page);
    await page.locator('tbody input[type="checkbox"]').first().check();
    await strip.getByRole('button', { name: 'Przenieś do kosza' }).click();
    await strip.getByRole('button', { name: 'Przenieś do kosza' }).click();
    await page.getByText('Przeniesiono do kosza: 1.').waitFor();
    expect(Object.keys(((await requests('trash_contacts'))[0] as unknown as { selection: object }).selection)).toEqual(['ids']);

    // Every 20m contact through the filter, not its ids.
    await page.getByRole('button', { name: 'Wyczyść filtr: Pasmo' }).click();
    await page.getByText('1–19 z 19').waitFor();
    await bandPill.click();
    await panel.getByRole('button', { name: /^20m / }).click();
    await page.getByText('1–4 z 4').waitFor();
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Co zaznaczyć' }).click();
    await page.getByRole('menuitem', { name: /Wszystkie w filtrze/ }).click();
    await strip.getByText('Zaznaczone: 4 — wszystkie w filtrze').waitFor();
    await strip.getByRole('button', { name: 'Przenieś do kosza' }).click();
    await strip.getByText('Przenieść 4 łączności do kosza? Można je stamtąd przywrócić.').waitFor();
    await strip.getByRole('button', { name: 'Przenieś do kosza' }).click();
    await page.getByText('Przeniesiono do kosza: 4.').waitFor();
    const sent = (await requests('trash_contacts'))[1] as unknown as { selection: Record<string, unknown> };
    expect(Object.keys(sent.selection)).toEqual(['filter']);
    expect(sent.selection.filter).toMatchObject({ bands: ['20m'], query: '' });
    expect((await counts(runner)).trash).toBe(5);
    // The chosen band stays on the pill though no live contact has it any more.
    expect(await bandPill.textContent()).toBe('Pasmo: 20m');

    await section(page, 'Kosz');
    await page.getByText('1–4 z 4').waitFor();
    expect(await page.locator('.table-filters').count()).toBe(0);
    expect((await requests('rows')).at(-1)).toMatchObject({ page: 'trash', bands: ['20m'] });
    expect(await page.getByRole('button', { name: 'Co zaznaczyć' }).count()).toBe(0);

    // The strip of the trash: restore two, erase one.
    const rows = page.locator('tbody input[type="checkbox"]');
    await settle(page);
    await rows.nth(0).check();
    await settle(page);
    await rows.nth(1).check();
    const trashStrip = page.getByRole('group', { name: 'Zaznaczone QSO' });
    await trashStrip.getByRole('button', { name: 'Przywróć (2)' }).click();
    await page.getByText('Przywrócono: 2.').waitFor();
    expect((await requests('restore_contacts'))[0]).toMatchObject({ command: 'restore_contacts' });
    expect(((await requests('restore_contacts'))[0] as unknown as { ids: string[] }).ids).toHaveLength(2);
    await page.getByText('1–2 z 2').waitFor();
    await settle(page);
    await rows.nth(0).check();
    await trashStrip.getByRole('button', { name: 'Usuń na zawsze…' }).click();
    await trashStrip.getByText('Usunąć na zawsze 1 łączność? Nie da się tego cofnąć.').waitFor();
    await trashStrip.getByRole('button', { name: 'Usuń na zawsze', exact: true }).click();
    await page.getByText('Usunięto na zawsze: 1.').waitFor();
    expect(((await requests('purge_contacts'))[0] as unknown as { ids: string[] }).ids).toHaveLength(1);
    await page.getByText('1–1 z 1').waitFor();

    // The band filter hides the 40m contact, yet emptying the trash erases both: the question
    // names the whole trash.
    expect((await counts(runner)).trash).toBe(2);
    const group = page.getByRole('group', { name: 'Kosz' });
    // The button waits for the snapshot read after the erase, so the question, read at once,
    // already names the count after it.
    await group.getByRole('button', { name: 'Opróżnij kosz…' }).click();
    expect(await group.locator('span').first().textContent()).toBe('Usunąć na zawsze wszystko z kosza (2)? Nie da się tego cofnąć.');
    await group.getByRole('button', { name: 'Tak, opróżnij kosz' }).click();
    await page.getByText('Usunięto na zawsze: 2. Zniknie też z pozostałych urządzeń.').waitFor();
    expect((await counts(runner)).trash).toBe(0);
    await page.getByRole('heading', { name: 'Kosz jest pusty' }).waitFor();
  });

  it('loads a stored layout with its repairs, saves it and keeps a pinned column put', async () => {
    const stored = {
      columns: [
        { id: 'time', width: 140, visible: true, pinned: false },
        { id: 'call', width: 105, visible: true, pinned: true },
        { id: 'bogus', width: 100, visible: true },
        { id: 'call', width: 300, visible: true },
        { id: 'grid', width: 84, visible: 'true' },
        { id: 'news', width: 96, visible: true },
        { id: 'note', width: 2000, visible: true },
        { id: 'references', width: 700, visible: true },
      ],
      density: 'normal',
    };
    const { page, collection } = await openLog('pl-PL', [qso(1, { comment: 'long note' })], { layout: stored });
    expect(await page.locator('th.cell-grid').count()).toBe(0);
    expect(await page.locator('table.configured-table.density-normal').count()).toBe(1);
    await page.getByRole('button', { name: 'Ustawienia tabeli' }).click();
    const dialog = page.getByRole('dialog', { name: 'Ustawienia tabeli' });
    expect(await dialog.getByLabel('Szerokość: Nowość').inputValue()).toBe('84');
    expect(await dialog.getByLabel('Szerokość: Notatka').inputValue()).toBe('800');
    expect(await dialog.getByLabel('Szerokość: Lokator').inputValue()).toBe('84');
    expect(await dialog.getByLabel('Przypnij: Znak').isChecked()).toBe(true);
    await dialog.getByRole('button', { name: 'Zapisz widok' }).click();
    await page.getByText('Zapisano ustawienia tabeli.').waitFor();
    const saved = JSON.parse((await page.evaluate((key) => localStorage.getItem(key), `vantrel.table.v2:${collection}`)) ?? '{}');
    expect(Object.keys(saved)).toEqual(['columns', 'density']);
    expect(Object.keys(saved.columns[0])).toEqual(['id', 'label', 'width', 'visible', 'pinned']);
    expect(saved.columns.map((c: { id: string }) => c.id)).toHaveLength(15);
    expect(saved.columns.find((c: { id: string }) => c.id === 'news').width).toBe(84);
    expect(saved.columns.find((c: { id: string }) => c.id === 'grid').visible).toBe(false);

    const pinned = page.locator('tbody td.cell-call');
    const plain = page.locator('tbody td.cell-references');
    const pinnedBefore = (await pinned.boundingBox())!.x;
    const plainBefore = (await plain.boundingBox())!.x;
    await page.locator('.table-scroll').evaluate((element) => (element.scrollLeft = 400));
    await expect.poll(async () => (await plain.boundingBox())!.x).toBeLessThan(plainBefore - 300);
    expect((await pinned.boundingBox())!.x).toBeLessThan(pinnedBefore);
    // The pinned cell sticks to the left edge of the scrolling area.
    const area = (await page.locator('.table-scroll').boundingBox())!;
    expect(Math.abs((await pinned.boundingBox())!.x - area.x)).toBeLessThanOrEqual(2);
    expect(await pinned.getAttribute('class')).toContain('pinned');
  });

  it('shows locators, distances estimated from the operating locator, and confirmation marks', async () => {
    const layout = { columns: [{ id: 'country', visible: true }, { id: 'grid', visible: true }, { id: 'distance', visible: true }], density: 'compact' };
    const { page } = await openLog(
      'pl-PL',
      [qso(1, { call: 'SP2OWN', my_gridsquare: 'JO91', gridsquare: 'ko02' }), qso(2, { call: 'SP3EST', gridsquare: 'ko02' }), qso(3, { call: 'SP4NONE', fields: { QSL_RCVD: ' y', QSL_SENT: 'Y' } }), qso(4, { call: 'SP5SENT', fields: { QSL_SENT: 'Y', LOTW_QSL_RCVD: 'V' } })],
      { grid: 'JO91', layout },
    );
    const row = (call: string) => page.locator('tbody tr', { has: page.getByRole('button', { name: call }) });
    // The country (in Polish, the interface's language) from the callsign's DXCC code, with its flag once the flag set is in.
    const country = row('SP2OWN').locator('td.cell-country .country');
    expect(await country.getAttribute('title')).toBe('Polska');
    await country.locator('img.country-flag').waitFor();
    expect(await row('SP2OWN').locator('td.cell-grid').textContent()).toBe('KO02');
    expect(await row('SP2OWN').locator('td.cell-distance').textContent()).toBe('176');
    const estimate = row('SP3EST').locator('td.cell-distance');
    expect(await estimate.textContent()).toBe('≈ 176');
    expect(await estimate.getAttribute('class')).toContain('estimate');
    expect(await estimate.getAttribute('title')).toBe('Od lokatora bieżącej stacji JO91 — łączność nie ma zapisanego własnego.');
    expect(await row('SP4NONE').locator('td.cell-distance').textContent()).toBe('—');
    // The marks read a confirmation as the backend's filters do: trimmed, any case.
    const marks = async (call: string) => row(call).locator('.qsl-mark').evaluateAll((all) => all.map((m) => `${m.textContent}:${m.className}`));
    expect(await marks('SP4NONE')).toEqual(['Q:qsl-mark confirmed', 'L:qsl-mark', 'e:qsl-mark', 'R:qsl-mark', 'P:qsl-mark']);
    expect(await marks('SP5SENT')).toEqual(['Q:qsl-mark waiting', 'L:qsl-mark confirmed', 'e:qsl-mark', 'R:qsl-mark', 'P:qsl-mark']);
    const button = row('SP5SENT').locator('.marks-button');
    expect(await button.getAttribute('aria-label')).toMatch(/^Potwierdzenia QSO SP5SENT 2026-03-01T00:04:00Z: LoTW$/);
    expect(await button.getAttribute('title')).toContain('Q · karta QSL: moja wysłana, czeka\nL · LoTW: potwierdzone');
  });

  it.each([
    ['pl-PL', 'Pasmo', 'Ustawienia tabeli', 'Przenieś do kosza', 'Data · UTC'],
    ['en-GB', 'Band', 'Table settings', 'Move to the trash', 'Date · UTC'],
  ])('headers, the call with its profile and the side editor fit at both window sizes (%s)', async (locale, band, settings, trash, date) => {
    const profile = { APP_VANTREL_ACTIVITY_ID: 'p1', APP_VANTREL_ACTIVITY_NAME: 'Dom nad rzeką' };
    const { page, problems } = await openLog(locale, [qso(1, { call: 'SP9ABC/P', fields: profile }), qso(2, { fields: profile }), qso(3)]);
    for (const size of [{ width: 1600, height: 1000 }, { width: 840, height: 640 }]) {
      await page.setViewportSize(size);
      // Sorted by band, the narrowest sortable column carries its arrow too.
      for (const sorted of [false, true]) {
        if (sorted) await page.locator('thead .sort-button', { hasText: band }).click();
        await settle(page);
        expect(await cutTexts(page, '.configured-table thead th'), `${size.width} ${sorted}`).toEqual([]);
        expect(await cutTexts(page, '.configured-table thead .sort-button'), `${size.width} ${sorted}`).toEqual([]);
      }
      await page.locator('thead .sort-button', { hasText: /^Data|^Date/ }).click();
      await settle(page);
      // The profile stands whole under the call, and the rows keep their one height.
      expect(await page.locator('tbody .call-extra .activity').allTextContents()).toEqual(['Dom nad rzeką', 'Dom nad rzeką']);
      expect(await cutTexts(page, 'tbody .call-button, tbody .call-extra')).toEqual([]);
      const heights = await page.locator('tbody tr.clickable').evaluateAll((rows) => rows.map((r) => r.getBoundingClientRect().height));
      expect(heights).toHaveLength(3);
      expect(new Set(heights).size).toBe(1);

      // The side editor's date field shows the whole date and time.
      await page.getByRole('button', { name: 'SP9ABC/P', exact: true }).click();
      const panel = page.locator('aside.correction-panel');
      const time = panel.getByLabel(locale === 'pl-PL' ? 'Data i czas UTC' : 'UTC date and time');
      expect(await time.inputValue()).toBe('2026-03-01 00:01:00');
      expect(await cutTexts(page, 'aside.correction-panel input')).toEqual([]);
      expect(await panel.getByText(date, { exact: true }).count()).toBe(1);
      await panel.getByRole('button', { name: locale === 'pl-PL' ? 'Anuluj' : 'Cancel' }).click();
      await panel.waitFor({ state: 'detached' });
    }
    await page.setViewportSize({ width: 1600, height: 1000 });

    // The page draws its own tooltip, with the browser's held back; a dialog closes it, even one
    // opened with no key or press of the pointer.
    const tip = page.locator('.page-tooltip');
    const importButton = page.getByRole('button', { name: 'Import ADIF…' });
    await importButton.hover();
    await expect.poll(() => tip.textContent()).toBe(locale === 'pl-PL' ? 'Import ADIF' : 'ADIF import');
    expect(await importButton.getAttribute('title')).toBeNull();
    const gear = page.getByRole('button', { name: settings });
    await gear.hover();
    await expect.poll(() => tip.textContent()).toBe(settings);
    expect(await tip.count()).toBe(1);
    expect(await importButton.getAttribute('title')).toBe(locale === 'pl-PL' ? 'Import ADIF' : 'ADIF import');
    await gear.evaluate((b) => (b as HTMLButtonElement).click());
    const dialog = page.getByRole('dialog', { name: settings });
    await dialog.waitFor();
    expect(await tip.count()).toBe(0);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });

    // The trash button gives way to its question; its tooltip goes with it.
    await page.getByRole('button', { name: 'SP9ABC/P', exact: true }).click();
    const bin = page.locator('aside.correction-panel').getByRole('button', { name: trash, exact: true });
    await bin.hover();
    await expect.poll(() => tip.textContent()).toBe(trash);
    await bin.evaluate((b) => (b as HTMLButtonElement).click());
    await page.locator('.inline-confirm.correction-trash').waitFor();
    await expect.poll(() => tip.count()).toBe(0);
    expect(problems).toEqual([]);
  });

  it('hands the exports and the import to the save and pick commands', async () => {
    const answers = join(scratch, 'answers.txt');
    const exported = join(scratch, 'chosen.adi');
    const picked = join(scratch, 'other.adi');
    writeFileSync(answers, `${exported}\n\n\n${picked}\n`);
    writeFileSync(
      picked,
      'from another program\n<ADIF_VER:5>3.1.5<EOH>\n' +
        '<CALL:6>SP9NEW<QSO_DATE:8>20260402<TIME_ON:4>1200<BAND:3>20m<MODE:3>SSB<STATION_CALLSIGN:6>SP1ABC<EOR>\n',
    );
    const { page, calls, requests } = await openLog('pl-PL', [qso(1, { call: 'SP1AAA' }), qso(2, { call: 'SP2BBB' }), qso(3, { call: 'SP3CCC' })], {
      env: { VANTREL_DIALOG_ANSWERS: answers },
    });
    const saves = async () => (await calls()).filter((c) => c.cmd === 'save_adif').map((c) => c.args);
    const exportMenu = page.getByRole('button', { name: 'Eksport' });
    const neutral = { query: '', only_new: false, unconfirmed: false };

    const checks = page.locator('tbody input[type="checkbox"]');
    await settle(page);
    await checks.nth(0).check();
    await settle(page);
    await checks.nth(1).check();
    await exportMenu.click();
    await page.getByRole('menuitem', { name: /Zaznaczone/ }).click();
    await page.getByText('Zapisano 2 QSO do chosen.adi.').waitFor();
    const first = (await saves())[0] as { ids: string[]; filter: unknown; count: number };
    expect(first.ids).toHaveLength(2);
    expect(first.filter).toEqual(neutral);
    expect(first.count).toBe(2);
    expect(readFileSync(exported, 'utf8').match(/<EOR>/gi)).toHaveLength(2);

    await page.getByLabel('Szukaj w logu').fill('SP');
    await page.getByText('1–3 z 3').waitFor();
    await exportMenu.click();
    await page.getByRole('menuitem', { name: /Wyniki wyszukiwania/ }).click();
    await exportMenu.click();
    await page.getByRole('menuitem', { name: 'Cały dziennik · ADIF' }).click();
    await page.waitForFunction(() => (window as unknown as { __calls: Array<{ cmd: string }> }).__calls.filter((c) => c.cmd === 'save_adif').length === 3);
    const [, results, whole] = await saves();
    expect(results).toEqual({
      ids: [],
      filter: { query: 'SP', only_new: false, unconfirmed: false, confirmed: false, bands: [], modes: [], activities: [] },
      count: 3,
    });
    expect(whole).toEqual({ ids: [], filter: neutral, count: null });
    // Those two dialogs were cancelled: the line of the first export is cleared, nothing new.
    expect(await page.locator('.table-feedback').count()).toBe(0);

    // The import dialog opens on the picked file, checks it, imports, and the table shows it.
    await page.getByRole('button', { name: 'Import ADIF…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Import ADIF' });
    await dialog.getByText('other.adi').waitFor();
    expect((await calls()).filter((c) => c.cmd === 'pick_adif')).toHaveLength(1);
    expect((await requests('import_adif'))[0]).toMatchObject({ path: picked, dry_run: true });
    await dialog.getByRole('button', { name: 'Importuj 1 łączność' }).click();
    await dialog.getByText('Zaimportowano 1 łączność.').waitFor();
    await page.getByText('1–4 z 4').waitFor();
    expect(await callsShown(page)).toContain('SP9NEW');
    await dialog.getByRole('button', { name: 'Gotowe' }).click();
    expect(await dialog.count()).toBe(0);

    // A search that finds nothing disables the whole export menu.
    await page.getByLabel('Szukaj w logu').fill('nothing-like-this');
    await page.getByRole('heading', { name: 'Brak wyników' }).waitFor();
    expect(await exportMenu.isDisabled()).toBe(true);
  });
});
