// A contact in conflict for the browser tests: a second device of the same logbook holds the
// contact and changes it against the same head as this one; this runner then receives that change
// through synchronisation over loopback.
import { expect } from 'vitest';
import type { BrowserHarness } from './browser_support';
import type { RequestProcess } from './request_process';

export type Reply = Record<string, unknown>;
export type Contact = Record<string, unknown> & { fields?: Record<string, string> };
export type View = { id: string; deleted: boolean; conflict: boolean; variants: Array<{ head: string; change: { kind: string; qso?: Contact } }> };

export async function ok(runner: RequestProcess, request: Record<string, unknown>): Promise<Reply> {
  const answer = await runner.invoke('desktop_request', { request });
  if ('err' in answer) throw new Error(answer.err);
  return answer.ok as Reply;
}

export async function view(runner: RequestProcess, page: 'active' | 'trash' | 'conflicts'): Promise<View> {
  const reply = await ok(runner, { command: 'rows', page, sort: 'time', limit: 25 });
  return (reply.rows as View[])[0];
}

// The stored contact with some extra fields laid over it.
export const withFields = (v: View, fields: Record<string, string>): Contact => {
  const stored = v.variants[0].change.qso!;
  return { ...stored, fields: { ...(stored.fields ?? {}), ...fields } };
};

// The newest active contact changed on both devices (`null` deletes it on that side).
export async function fork(harness: BrowserHarness, runner: RequestProcess, mine: Record<string, string> | null, theirs: Record<string, string> | null) {
  const other = harness.runner();
  await ok(other, { command: 'init', name: 'Laptop', join_device: true });
  const listening = (await ok(runner, { command: 'listen', port: 0 })).lan_address as string;
  const invited = await ok(runner, { command: 'invite', address: `127.0.0.1:${listening.split(':').pop()}` });
  await ok(other, { command: 'join', ticket: invited.ticket, fingerprint: invited.fingerprint });
  const device = ((await ok(runner, { command: 'snapshot' })).device as { id: string }).id;
  const synced = async () => expect(await ok(other, { command: 'sync' })).toEqual([{ device, ok: true, error: null }]);
  await synced();
  const before = await view(runner, 'active');
  const change = (r: RequestProcess, fields: Record<string, string> | null) =>
    ok(r, fields ? { command: 'save', id: before.id, qso: withFields(before, fields), expected_heads: [before.variants[0].head], restore: false } : { command: 'delete', id: before.id, expected_heads: [before.variants[0].head] });
  await change(runner, mine);
  await change(other, theirs);
  await synced();
  const conflict = await view(runner, 'conflicts');
  expect(conflict.variants).toHaveLength(2);
  return conflict;
}
