// The confirmation dialog in Debian's chromium against real runners: station B loads station A's
// confirmation file, accepts it and saves its reply, which A's runner reads back; tampered and
// oversized files are refused, and so is a pipe (the file is chosen in the shell's dialog, which
// the answer file stands in for, and read by the shell); the manual panel counts and marks by hand.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { BrowserHarness, browserReady, rounded } from './browser_support';
import type { RequestProcess } from './request_process';

type Reply = Record<string, unknown>;
type View = { id: string; variants: Array<{ head: string; change: { kind: string; qso?: { fields?: Record<string, string> } } }> };

const run = process.env.VANTREL_CONFIRMATION_BROWSER === '1' && browserReady;

async function ok<T = Reply>(runner: RequestProcess, request: Record<string, unknown>): Promise<T> {
  const answer = await runner.invoke('desktop_request', { request });
  if ('err' in answer) throw new Error(answer.err);
  return answer.ok as T;
}

const contact = (station: string, call: string, start: string, frequency: number, mode = 'CW') => ({
  station_callsign: station,
  operator: station,
  call,
  start_utc: start,
  band: '20m',
  mode,
  frequency_hz: frequency,
});

async function station(runner: RequestProcess, name: string, qsos: Array<Record<string, unknown>>): Promise<string[]> {
  await ok(runner, { command: 'init', name, join_device: false, logbook: name, listener: false });
  return ok<string[]>(runner, { fixture: 'append', qsos });
}

async function showLog(page: Page) {
  await page.reload();
  await page.getByRole('navigation').getByRole('button', { name: 'Dziennik', exact: true }).click();
  await page.locator('[data-screen="ContactTable"]').waitFor();
  await page.waitForFunction(() => !document.querySelector('.paging-range')?.textContent?.includes('…'));
}

const tabNames = (page: Page) => page.getByRole('group', { name: 'Sposób potwierdzania' }).getByRole('button').allTextContents();

describe.skipIf(!run)('the confirmation dialog in the browser', { timeout: 180_000 }, () => {
  const harness = new BrowserHarness();
  let scratch = '';
  beforeAll(async () => {
    scratch = mkdtempSync(join(tmpdir(), 'vantrel-confirm-'));
    await harness.start();
  });
  afterAll(async () => {
    await harness.stop();
    rmSync(scratch, { recursive: true, force: true });
  });
  afterEach(() => harness.reset());

  it('loads the other station’s file, accepts it and saves the reply, refusing bad files first', async () => {
    const a = harness.runner();
    const [aId, aNear] = await station(a, 'A', [
      contact('Q1AAA', 'Q2BBB', '2024-05-01T10:00:00Z', 14025000),
      contact('Q1AAA', 'Q2BBB', '2024-05-01T10:01:30Z', 14024900),
    ]);
    const aFile = join(scratch, 'from-a.qsl');
    await ok(a, { command: 'export_qsl', ids: [aId], path: aFile });
    // Two claims that both find the same one contact of B.
    const pairFile = join(scratch, 'pair.qsl');
    await ok(a, { command: 'export_qsl', ids: [aId, aNear], path: pairFile });
    const text = readFileSync(aFile, 'utf8');
    const tampered = JSON.parse(text);
    tampered.claims[0].claim.body.frequency_hz += 1;
    writeFileSync(join(scratch, 'tampered.qsl'), JSON.stringify(tampered, null, 2));
    writeFileSync(join(scratch, 'over.qsl'), ' '.repeat(2 * 1024 * 1024 + 1));
    writeFileSync(join(scratch, 'exact.qsl'), ' '.repeat(2 * 1024 * 1024));
    const pipe = join(scratch, 'pipe.qsl');
    execFileSync('mkfifo', [pipe]);
    const replyFile = join(scratch, 'reply.qsl');
    const answers = join(scratch, 'answers');

    const { page, runner: b, requests, calls, problems } = await harness.open('pl-PL', { env: { VANTREL_DIALOG_ANSWERS: answers } });
    const [bId] = await station(b, 'B', [
      contact('Q2BBB', 'Q1AAA', '2024-05-01T10:00:40Z', 14025300, 'cw'),
      contact('Q2BBB', 'Q1AAA', '2024-05-01T10:01:00Z', 14026001),
    ]);
    await showLog(page);
    const dialog = page.locator('dialog.confirmation-modal');

    // Nothing selected: the services first, no tab by hand.
    await page.getByRole('button', { name: 'Potwierdzenia: QRZ.com, eQSL, LoTW, plik QSL' }).click();
    await dialog.getByRole('heading', { name: 'Potwierdzenia', exact: true }).waitFor();
    expect(await tabNames(page)).toEqual(['QRZ.com', 'eQSL', 'LoTW', 'Plik QSL']);
    // The window, its tabs and its close button keep their places from tab to tab.
    const steady = () =>
      Promise.all([dialog, dialog.locator('.confirmation-tabs'), dialog.getByRole('button', { name: 'Zamknij okno' })].map(async (l) => rounded(await l.boundingBox())));
    const placed = await steady();
    for (const name of ['eQSL', 'LoTW', 'QRZ.com']) {
      await dialog.getByRole('button', { name, exact: true }).click();
      await expect.poll(() => dialog.getByRole('button', { name, exact: true }).getAttribute('aria-pressed')).toBe('true');
      expect(await steady()).toEqual(placed);
    }
    await dialog.getByRole('button', { name: 'Plik QSL', exact: true }).click();
    await dialog.getByText('Żeby zapisać plik QSL dla korespondenta, zaznacz jego łączności w Dzienniku i kliknij Potwierdzenia.').waitFor();
    expect(await steady()).toEqual(placed);
    await dialog.getByRole('button', { name: 'Zamknij okno' }).click();
    await dialog.waitFor({ state: 'detached' });

    // From one row's marks: by hand first, then the file.
    await page.getByRole('button', { name: /^Potwierdzenia QSO Q1AAA 2024-05-01T10:00:40Z:/ }).click();
    await dialog.getByRole('heading', { name: 'Potwierdź łączności' }).waitFor();
    expect(await tabNames(page)).toEqual(['Ręcznie', 'QRZ.com', 'eQSL', 'LoTW', 'Plik QSL']);
    await dialog.getByRole('button', { name: 'Plik QSL', exact: true }).click();
    await dialog.getByRole('heading', { name: 'Wyślij plik korespondentowi' }).waitFor();
    const loadButton = dialog.getByRole('button', { name: 'Wczytaj plik QSL…' });
    // The dialog answers with the path, and the shell reads it.
    const choose = async (path: string) => {
      writeFileSync(answers, `${path}\n`);
      await loadButton.click();
    };
    const alert = dialog.locator('.confirmation-dialog > p[role="alert"]');
    const previews = async () => (await requests('preview_qsl')).length;

    // A pipe is refused at once, and the dialog takes the next file.
    await choose(pipe);
    await alert.getByText(`nie można odczytać ${pipe}: to potok (FIFO), a nie zwykły plik; zapisz dane do pliku i wybierz go`).waitFor();
    expect(await previews()).toBe(0);
    expect((await calls()).filter((c) => c.cmd === 'open_file').map((c) => c.args)).toEqual([{ kind: 'qsl' }]);
    await choose(join(scratch, 'tampered.qsl'));
    await alert.getByText('Podpis pliku jest nieprawidłowy.').waitFor();
    expect(await previews()).toBe(1);
    await choose(join(scratch, 'over.qsl'));
    await alert.getByText('Plik potwierdzeń przekracza 2 MiB.').waitFor();
    expect(await previews()).toBe(1);
    // Exactly 2 MiB is read and sent.
    await choose(join(scratch, 'exact.qsl'));
    await page.waitForFunction(() => (window as unknown as { __calls: Array<{ args: { request?: { command: string } } }> }).__calls.filter((c) => c.args.request?.command === 'preview_qsl').length === 2);
    await alert.getByText('To nie jest plik potwierdzeń vantrela.').waitFor();

    await choose(aFile);
    await dialog.locator('.qsl-sender').waitFor();
    expect(await alert.count()).toBe(0);
    expect(await dialog.locator('.qsl-sender').textContent()).toBe('Nadawca: Q1AAA · nowy podpis');
    expect((await requests('preview_qsl')).at(-1)).toEqual({ command: 'preview_qsl', text });
    // The send card gives way to the preview.
    expect(await dialog.getByRole('heading', { name: 'Wyślij plik korespondentowi' }).count()).toBe(0);
    await dialog.getByText('Q1AAA ↔ Q2BBB · 2024-05-01 10:00:00 UTC · 20m CW').waitFor();
    // The one candidate (mode "cw" against "CW"; the contact 1,001 Hz off is not offered) starts chosen.
    const choice = dialog.getByLabel('Twój wpis');
    expect(await choice.inputValue()).toBe(bId);
    expect(await choice.locator('option').allTextContents()).toEqual(['Pomiń', 'Q1AAA · 2024-05-01 10:00:40 UTC · 20m cw']);
    const acceptButton = dialog.getByRole('button', { name: 'Przyjmij potwierdzenia (1)' });
    expect(await acceptButton.isDisabled()).toBe(true);
    await dialog.getByLabel('Rozpoznaję nadawcę tego pliku i chcę przyjąć jego potwierdzenia.').check();
    expect(await acceptButton.isEnabled()).toBe(true);
    await choice.selectOption('');
    await dialog.getByRole('button', { name: 'Przyjmij potwierdzenia (0)' }).waitFor();
    expect(await dialog.getByRole('button', { name: 'Przyjmij potwierdzenia (0)' }).isDisabled()).toBe(true);
    await choice.selectOption(bId);
    await acceptButton.click();
    await dialog.getByText('Potwierdzono QSO: 1. Jeśli nie wysłałeś jeszcze własnego pliku, zapisz odpowiedź.').waitFor();
    expect(await dialog.locator('.qsl-sender').count()).toBe(0);

    const heads = ((await ok<{ rows: View[] }>(b, { command: 'rows', page: 'active', sort: 'time', limit: 10 })).rows.find((r) => r.id === bId)!).variants.map((v) => v.head);
    const digest = (await ok<{ entries: Array<{ digest: string }> }>(b, { command: 'preview_qsl', text })).entries[0].digest;
    expect((await requests('accept_qsl')).at(-1)).toEqual({
      command: 'accept_qsl',
      text,
      selected: [{ digest, qso: bId, expected_heads: heads }],
      recognize: true,
    });
    const peers = await ok<{ links: unknown[]; peer_claims: unknown[]; claims: unknown[]; proofs: Array<{ current: boolean }> }>(b, { command: 'peers' });
    expect([peers.links.length, peers.peer_claims.length, peers.claims.length, peers.proofs.length]).toEqual([1, 1, 1, 1]);
    expect(peers.proofs[0].current).toBe(true);
    const marks = (await ok<{ confirmations: Record<string, string[]> }>(b, { command: 'rows', page: 'active', sort: 'time', limit: 10 })).confirmations;
    expect(marks[bId]).toEqual(['Plik']);

    // The reply goes through save_qsl with the confirmed ids, and A reads it as B's.
    writeFileSync(answers, `${replyFile}\n`);
    await dialog.getByRole('button', { name: 'Zapisz plik odpowiedzi…' }).click();
    await dialog.getByText(`Zapisano ${replyFile}. Przekaż plik korespondentowi.`).waitFor();
    expect((await calls()).filter((c) => c.cmd === 'save_qsl').map((c) => c.args)).toEqual([{ ids: [bId] }]);
    expect(existsSync(replyFile)).toBe(true);
    const back = await ok<{ known: boolean; callsigns: string[]; entries: Array<{ candidates: View[] }> }>(a, {
      command: 'preview_qsl',
      text: readFileSync(replyFile, 'utf8'),
    });
    expect(back.callsigns).toEqual(['Q2BBB']);
    expect(back.entries[0].candidates.map((c) => c.id).sort()).toEqual([aId, aNear].sort());

    // Loaded again, the sender is known and needs no recognising.
    await choose(aFile);
    await dialog.locator('.qsl-sender', { hasText: 'Nadawca: Q1AAA · rozpoznany podpis' }).waitFor();
    expect(await dialog.getByLabel('Rozpoznaję nadawcę tego pliku i chcę przyjąć jego potwierdzenia.').count()).toBe(0);
    expect(await dialog.getByRole('button', { name: 'Przyjmij potwierdzenia (1)' }).isEnabled()).toBe(true);

    // Both entries name the same single contact: neither starts chosen; choosing it twice is refused here.
    await choose(pairFile);
    await dialog.locator('.qsl-entries li').nth(1).waitFor();
    const choices = dialog.getByLabel('Twój wpis');
    expect(await choices.evaluateAll((all) => all.map((s) => (s as HTMLSelectElement).value))).toEqual(['', '']);
    await choices.nth(0).selectOption(bId);
    await dialog.getByRole('button', { name: 'Przyjmij potwierdzenia (1)' }).waitFor();
    await choices.nth(1).selectOption(bId);
    await dialog.getByText('Ten sam wpis wybrano kilka razy. Wybierz go tylko raz.').waitFor();
    expect(await dialog.getByRole('button', { name: 'Przyjmij potwierdzenia (2)' }).isDisabled()).toBe(true);
    expect(problems).toEqual([]);
  });

  it('counts and marks chosen channels by hand', async () => {
    const { page, runner, requests, problems } = await harness.open('pl-PL');
    const [id] = await station(runner, 'C', [
      contact('Q2BBB', 'Q1AAA', '2024-05-01T10:00:40Z', 14025300),
      contact('Q2BBB', 'Q3CCC', '2024-05-02T11:00:00Z', 14030000),
    ]);
    await showLog(page);
    const dialog = page.locator('dialog.confirmation-modal');
    await page.getByRole('button', { name: /^Potwierdzenia QSO Q1AAA 2024-05-01T10:00:40Z:/ }).click();
    expect(await dialog.locator('details.confirmation-scope summary').textContent()).toBe('Wybrane QSO: 1 · Q1AAA');
    expect(await dialog.getByRole('button', { name: 'Ręcznie' }).getAttribute('aria-pressed')).toBe('true');
    const line = dialog.locator('.manual-line');
    await line.getByText('Zaznacz, co przyszło — można kilka naraz.').waitFor();
    const date = await dialog.getByLabel('Data').inputValue();
    expect(date).toMatch(/^\d{4}-\d{2}-\d{2}$/);
    const dryRuns = async () => (await requests('mark_confirmation')).filter((r) => r.dry_run === true);

    await dialog.getByLabel('eQSL — potwierdzone').check();
    await dialog.getByLabel('Karta QSL otrzymana').check();
    const marks = '„Karta QSL otrzymana”, „eQSL — potwierdzone”';
    await line
      .getByText(`1 łączność dostanie ${marks} z tą datą. Każda dostaje zwykłą poprawkę, widoczną w jej historii i na innych urządzeniach.`)
      .waitFor();
    expect((await dryRuns()).at(-1)).toEqual({ command: 'mark_confirmation', selection: { ids: [id] }, channels: ['eqsl', 'card_received'], date, dry_run: true });

    // An empty date stops the counting; a wrong one is the backend's to refuse.
    const sent = (await dryRuns()).length;
    await dialog.getByLabel('Data').fill('');
    await line.getByText('Liczenie…').waitFor();
    expect(await dialog.getByRole('button', { name: 'Oznacz 0 łączności' }).isDisabled()).toBe(true);
    expect((await dryRuns()).length).toBe(sent);
    await dialog.getByLabel('Data').fill('2024-13-01');
    await line.getByText('nieprawidłowa data: 2024-13-01').waitFor();
    await dialog.getByLabel('Data').fill(date);

    const button = dialog.getByRole('button', { name: 'Oznacz 1 łączność' });
    await button.waitFor();
    await button.click();
    await dialog.getByRole('status').getByText(`Oznaczono ${marks}: 1 łączność.`).waitFor();
    const real = (await requests('mark_confirmation')).filter((r) => !('dry_run' in r));
    expect(real).toEqual([{ command: 'mark_confirmation', selection: { ids: [id] }, channels: ['eqsl', 'card_received'], date }]);
    await line.getByText(`Zaznaczone łączności już mają ${marks}.`).waitFor();
    expect(await dialog.getByRole('button', { name: 'Oznacz 0 łączności' }).isDisabled()).toBe(true);

    const rows = (await ok<{ rows: View[] }>(runner, { command: 'rows', page: 'active', sort: 'time', limit: 10 })).rows;
    const fields = rows.find((r) => r.id === id)!.variants[0].change.qso!.fields!;
    const day = date.replace(/-/g, '');
    expect([fields.QSL_RCVD, fields.QSLRDATE, fields.EQSL_QSL_RCVD, fields.EQSL_QSLRDATE]).toEqual(['Y', day, 'Y', day]);
    expect(fields.QSL_SENT ?? '').toBe('');
    await dialog.getByRole('button', { name: 'Zamknij okno' }).click();
    await dialog.waitFor({ state: 'detached' });

    // The whole filter: counted by the backend, and no files for it.
    await page.getByRole('button', { name: 'Co zaznaczyć' }).click();
    await page.getByRole('menuitem', { name: /Wszystkie w filtrze/ }).click();
    await page.getByRole('button', { name: 'Potwierdzenia: QRZ.com, eQSL, LoTW, plik QSL' }).click();
    await dialog.getByText('Wybrane QSO: 2 — wszystkie w filtrze').waitFor();
    expect(await tabNames(page)).toEqual(['Ręcznie', 'QRZ.com', 'eQSL', 'LoTW', 'Plik QSL']);
    await dialog.getByLabel('Karta QSL wysłana').check();
    await line.getByText(/^2 łączności dostaną „Karta QSL wysłana” z tą datą\./).waitFor();
    expect((await dryRuns()).at(-1)!.selection).toMatchObject({ filter: { query: '' } });
    await dialog.getByRole('button', { name: 'Plik QSL', exact: true }).click();
    await dialog.getByText('Plik QSL działa na łącznościach zaznaczonych na stronie, najwyżej 250 naraz — nie na całym filtrze.').waitFor();
    expect(await dialog.getByRole('heading', { name: 'Otrzymany plik' }).count()).toBe(0);
    await dialog.getByRole('button', { name: 'Zamknij okno' }).click();
    await dialog.waitFor({ state: 'detached' });

    // The editor's button opens the dialog for its contact, by hand first.
    await page.getByRole('button', { name: 'Q3CCC' }).first().click();
    const panel = page.locator('aside.correction-panel');
    await panel.getByText('Więcej pól').click();
    await panel.getByRole('button', { name: 'Potwierdzenia…' }).click();
    expect(await dialog.getByRole('button', { name: 'Ręcznie' }).getAttribute('aria-pressed')).toBe('true');
    expect(await dialog.locator('details.confirmation-scope summary').textContent()).toBe('Wybrane QSO: 1 · Q3CCC');
    expect(problems).toEqual([]);
  });
});
