// A computer removed from the logbook's devices while it was apart keeps showing what it saved
// before it heard of it, marked as not shared, in Debian's chromium against two request runners
// that join and synchronise over loopback.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { BrowserHarness, browserReady } from './browser_support';
import { qso } from './log_fixtures';
import type { RequestProcess } from './request_process';

type Reply = Record<string, unknown>;
const run = process.env.VANTREL_REMOVED_BROWSER === '1' && browserReady;

async function answer(runner: RequestProcess, request: Record<string, unknown>) {
  return runner.invoke('desktop_request', { request });
}

async function ok(runner: RequestProcess, request: Record<string, unknown>): Promise<Reply> {
  const got = await answer(runner, request);
  if ('err' in got) throw new Error(got.err);
  return got.ok as Reply;
}

async function syncWith(runner: RequestProcess, device: string, address: string) {
  await ok(runner, { command: 'remember', device, address });
  const results = (await ok(runner, { command: 'sync' })) as unknown as Array<{ device: string; ok: boolean; error: string | null }>;
  return results.find((r) => r.device === device);
}

describe.skipIf(!run)('a removed computer in the browser', { timeout: 240_000 }, () => {
  const harness = new BrowserHarness();
  const shots = process.env.VANTREL_SHOTS_DIR || mkdtempSync(join(tmpdir(), 'vantrel-removed-'));
  beforeAll(() => harness.start());
  afterAll(async () => {
    await harness.stop();
    if (!process.env.VANTREL_SHOTS_DIR) rmSync(shots, { recursive: true, force: true });
  });
  afterEach(() => harness.reset());

  it('shows what it saved after its removal as not shared, in Polish and English', async () => {
    const founder = await harness.open('pl-PL', {
      prepare: async (runner) => {
        await ok(runner, { command: 'init', name: 'Stacja', join_device: false, logbook: 'Test', listener: false });
      },
    });
    const a = founder.runner;
    const aAddress = `127.0.0.1:${((await ok(a, { command: 'listen', port: 0 })).lan_address as string).split(':').pop()}`;
    const aId = ((await ok(a, { command: 'snapshot' })).device as Reply).id as string;
    let bId = '';
    const removed = await harness.open('pl-PL', {
      prepare: async (b) => {
        await ok(b, { command: 'init', name: 'Laptop', join_device: true });
        const invited = await ok(a, { command: 'invite', address: aAddress });
        await ok(b, { command: 'join', ticket: invited.ticket, fingerprint: invited.fingerprint });
        bId = ((await ok(b, { command: 'snapshot' })).device as Reply).id as string;
        await ok(b, { command: 'save', id: null, qso: { ...qso(1), call: 'DL1SHARED' }, expected_heads: [], restore: false });
        expect(await syncWith(b, aId, aAddress)).toMatchObject({ ok: true });
        // A removes B while B is apart; B, not told, saves once more, then hears of it.
        await ok(a, { command: 'revoke', device: bId, name: 'Laptop' });
        await ok(b, { command: 'save', id: null, qso: { ...qso(2), call: 'DL2BLATE' }, expected_heads: [], restore: false });
        expect(await syncWith(b, aId, aAddress)).toMatchObject({ ok: false, error: 'device revoked' });
      },
    });
    const { page, problems } = removed;
    await page.getByRole('navigation').getByRole('button', { name: 'Dziennik', exact: true }).click();
    const late = page.locator('tr.clickable', { hasText: 'DL2BLATE' });
    const shared = page.locator('tr.clickable', { hasText: 'DL1SHARED' });
    await expect.poll(() => late.count()).toBe(1);
    await expect.poll(() => late.textContent()).toContain('Nieudostępniona');
    expect(await late.locator('.call-extra').getAttribute('title')).toBe('Nieudostępniona: ten komputer usunięto');
    expect(await shared.textContent()).not.toContain('Nieudostępniona');
    await page.screenshot({ path: join(shots, 'removed-pl.png') });

    // The same log in English, in the dark theme.
    const english = await harness.open('en-GB', { runner: removed.runner, context: { colorScheme: 'dark' } });
    await english.page.getByRole('navigation').getByRole('button', { name: 'Log', exact: true }).click();
    const lateEn = english.page.locator('tr.clickable', { hasText: 'DL2BLATE' });
    await expect.poll(() => lateEn.textContent()).toContain('Not shared');
    expect(await lateEn.locator('.call-extra').getAttribute('title')).toBe('Not shared: this computer was removed');
    await english.page.screenshot({ path: join(shots, 'removed-en-dark.png') });
    // The founder never shows it.
    expect(
      ((await ok(a, { command: 'rows', page: 'active', sort: 'call', limit: 100 })).rows as Array<Reply>).map(
        (v) => ((v.variants as Array<Reply>)[0].change as Reply).qso,
      ),
    ).not.toContainEqual(expect.objectContaining({ call: 'DL2BLATE' }));
    expect(problems).toEqual([]);
    expect(english.problems).toEqual([]);
  });
});
