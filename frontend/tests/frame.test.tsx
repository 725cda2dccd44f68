// @vitest-environment jsdom
// The frame's gate and its start-up chain, against the page bridge shim. The operating screen
// is replaced by a probe that hands the test the tools the frame gives its screens.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readPastGate } from '../src/bridge';
import type { OperatingScreenProps } from '../src/operating/OperatingScreen';
import { installShim } from './shim';
import type { Snapshot } from '../src/types/snapshot';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const probe: { props?: OperatingScreenProps } = {};
vi.mock('../src/operating/OperatingScreen', () => ({
  OperatingScreen: (props: OperatingScreenProps) => {
    probe.props = props;
    return null;
  },
}));

const DEVICE = { id: '00000000-0000-4000-8000-000000000001', name: 'PC', signing_key: 'a', transport_key: 'b' };

function snapshot(overrides: Partial<Snapshot> = {}): Snapshot {
  return {
    sync_preferences: { enabled: false, start_on_launch: false, lan: true, internet: false, retry_seconds: 300, version: 1 },
    wsjtx: { preferences: { enabled: true, port: 2237, multicast: '' }, status: { listening: true } },
    rig: { preferences: { enabled: false, host: '127.0.0.1', port: 4532, radios: [] }, status: { polling: false } },
    data_path: '/tmp/x',
    device: DEVICE,
    collection: { collection: '00000000-0000-4000-8000-0000000000c0', authority: 'c' },
    fingerprint: '21fe31dfa154a261626bf854',
    can_invite: true,
    counts: { active: 0, conflicts: 0, trash: 0 },
    devices: [{ device: DEVICE, address: null, internet_route: false, revoked: false, hidden: false, sync: null }],
    operating: {},
    presets: [],
    programs: [],
    active_activity: null,
    pairing: { code: null, attempts_remaining: 0, open_seconds: null, pending: null, asking: null, failed: null },
    logbook: 'Osobisty',
    listener: false,
    lookup: null,
    lookups: [],
    ...overrides,
  };
}

type Handler = (request: { command: string; [key: string]: unknown }) => unknown;

async function mountFrame(handler: Handler, control?: { emit?: (event: string, payload?: { notice: number }) => void }, listed: unknown[] = []) {
  vi.resetModules();
  localStorage.setItem('vantrel.language', 'pl');
  const sent: Array<{ command: string; [key: string]: unknown }> = [];
  const shim = installShim((command, args) => {
    if (command !== 'desktop_request') return command === 'logbooks' ? listed : null;
    const request = args.request as { command: string };
    sent.push(request);
    return handler(request);
  });
  if (control) control.emit = (event, payload) => shim.emit(event, payload ?? null);
  const { AppShell } = await import('../src/AppShell');
  const element = document.createElement('div');
  document.body.append(element);
  const root = createRoot(element);
  await act(async () => root.render(<AppShell />));
  // Let the first snapshot, the update check and the start-up chain settle.
  for (let i = 0; i < 5; i++) await act(async () => new Promise((done) => setTimeout(done, 0)));
  return { root, sent };
}

let mounted: Root | undefined;
beforeEach(() => {
  probe.props = undefined;
  localStorage.clear();
});
afterEach(() => {
  act(() => mounted?.unmount());
  mounted = undefined;
  document.body.innerHTML = '';
  delete window.__VANTREL__;
});

describe('the exclusive gate', () => {
  it('refuses a second change while a save runs, sending nothing, and lets reads and dry runs by', async () => {
    let finishSave: (value: unknown) => void = () => {};
    const { root, sent } = await mountFrame((request) => {
      if (request.command === 'save') return new Promise((done) => (finishSave = done));
      if (request.command === 'history' || request.command === 'mark_confirmation') return [];
      if (request.command === 'check_update') return { enabled: true, current: '0.38.0', latest: null, newer: false, url: null };
      return snapshot();
    });
    mounted = root;
    const run = probe.props!.run;
    const save = { command: 'save' as const, qso: {}, expected_heads: [], restore: false };
    let first: Promise<unknown> | undefined;
    await act(async () => {
      first = run(save);
    });
    const before = sent.length;
    await expect(run(save)).rejects.toThrow('Operacja jest już w toku.');
    const selection = { ids: ['a'], filter: null };
    await expect(run({ command: 'mark_confirmation', selection, channels: ['qsl'], date: '2026-12-20' })).rejects.toThrow('Operacja jest już w toku.');
    expect(sent.length).toBe(before);
    await expect(readPastGate({ command: 'history', id: 'a' })).resolves.toEqual([]);
    await expect(readPastGate({ command: 'mark_confirmation', selection, channels: ['qsl'], date: '2026-12-20', dry_run: true })).resolves.toEqual([]);
    await expect(readPastGate({ command: 'mark_confirmation', selection, channels: ['qsl'], date: '2026-12-20' } as never)).rejects.toThrow('takes the gate');
    expect(sent.slice(before).map((r) => r.command)).toEqual(['history', 'mark_confirmation']);
    expect(probe.props!.busy).toBe(true);
    await act(async () => {
      finishSave(snapshot());
      await first;
    });
    expect(probe.props!.busy).toBe(false);
    // After the operation the snapshot is read again and the view version moves on.
    expect(sent.slice(before).map((r) => r.command)).toEqual(['history', 'mark_confirmation', 'snapshot']);
  });
});

describe('reloading after a request', () => {
  it('reads once for the changes a request announced before its answer, again for a later change', async () => {
    const control: { emit?: (event: string) => void } = {};
    const { root, sent } = await mountFrame((request) => {
      if (request.command === 'save') {
        // The backend announces its change before the answer reaches the page.
        control.emit!('vantrel-changed');
        return snapshot();
      }
      return request.command === 'check_update' ? null : snapshot();
    }, control);
    mounted = root;
    const wait = (ms: number) => act(async () => new Promise((done) => setTimeout(done, ms)));
    await wait(200);
    const version = probe.props!.version;
    const before = sent.length;
    await act(async () => {
      await probe.props!.run({ command: 'save', qso: {}, expected_heads: [], restore: false });
    });
    await wait(200);
    expect(sent.slice(before).map((r) => r.command)).toEqual(['save', 'snapshot']);
    expect(probe.props!.version).toBe(version + 1);
    // A change from elsewhere after the answer is read as ever, 100 ms after it.
    await act(async () => control.emit!('vantrel-changed'));
    await wait(200);
    expect(sent.slice(before).map((r) => r.command)).toEqual(['save', 'snapshot', 'snapshot']);
    expect(probe.props!.version).toBe(version + 2);
  });
});

describe('numbered change notices', () => {
  // The backend as the page meets it: a notice is numbered after its change is stored, a
  // snapshot carries the count read before the log, and a write's reply takes the number of its
  // own notice as it reads. `elsewhere` is when another writer's change lands: between our write
  // and our reply's read (the reply holds it), or after that read (its notice is above ours).
  // `late`: the reply comes well after its own notice, as on a busy machine.
  it.each([
    { elsewhere: 'none', late: false, reads: 0 },
    { elsewhere: 'before the reply reads', late: false, reads: 0 },
    { elsewhere: 'after the reply read', late: false, reads: 1 },
    { elsewhere: 'none', late: true, reads: 0 },
    { elsewhere: 'after the reply read', late: true, reads: 1 },
  ])('show our own reply and read only for a change it lacks ($elsewhere, late $late)', async ({ elsewhere, late, reads }) => {
    const control: { emit?: (event: string, payload?: { notice: number }) => void } = {};
    let notices = 0;
    const log: string[] = [];
    const state = (notice: number) => ({ ...snapshot({ logbook: `log ${log.join(' ')}` }), notice });
    const change = (entry: string) => {
      log.push(entry);
      control.emit!('vantrel-changed', { notice: ++notices });
    };
    let saving = false;
    const { root, sent } = await mountFrame((request) => {
      if (request.command === 'save') {
        log.push('ours');
        if (saving && elsewhere === 'before the reply reads') change('theirs');
        const own = ++notices;
        const reply = state(own);
        if (saving && elsewhere === 'after the reply read') change('theirs');
        control.emit!('vantrel-changed', { notice: own });
        return late ? new Promise((done) => setTimeout(() => done(reply), 300)) : reply;
      }
      return request.command === 'check_update' ? null : state(notices);
    }, control);
    mounted = root;
    const wait = (ms: number) => act(async () => new Promise((done) => setTimeout(done, ms)));
    const save = () => act(async () => void (await probe.props!.run({ command: 'save', qso: {}, expected_heads: [], restore: false })));
    await wait(200);
    const version = probe.props!.version;
    let before = sent.length;
    saving = true;
    await save();
    await wait(200);
    expect(sent.slice(before).map((r) => r.command)).toEqual(['save', ...Array(reads).fill('snapshot')]);
    expect(probe.props!.version).toBe(version + 1 + reads);
    expect(document.body.textContent).toContain(`log ${log.join(' ')}`);
    saving = false;

    // A notice the shown snapshot covers is not read for; a new change is.
    before = sent.length;
    await act(async () => control.emit!('vantrel-changed', { notice: notices }));
    await wait(200);
    expect(sent.slice(before).map((r) => r.command)).toEqual([]);
    await act(async () => change('later'));
    await wait(200);
    expect(sent.slice(before).map((r) => r.command)).toEqual(['snapshot']);
    expect(document.body.textContent).toContain(`log ${log.join(' ')}`);
  });

  it('drop a read answered before our reply once the reply is shown', async () => {
    // A notice's read that left before our write's reply took its number holds less than the
    // reply: arriving after it, it is not shown.
    const control: { emit?: (event: string, payload?: { notice: number }) => void } = {};
    let notices = 3;
    let slow: ((value: unknown) => void) | undefined;
    const { root } = await mountFrame((request) => {
      if (request.command === 'save') return { ...snapshot({ logbook: 'with ours' }), notice: ++notices };
      if (request.command === 'snapshot' && slow === undefined && notices === 4)
        return new Promise((done) => (slow = () => done({ ...snapshot({ logbook: 'without ours' }), notice: 4 })));
      return request.command === 'check_update' ? null : { ...snapshot({ logbook: 'at start' }), notice: notices };
    }, control);
    mounted = root;
    const wait = (ms: number) => act(async () => new Promise((done) => setTimeout(done, ms)));
    notices = 4;
    await act(async () => control.emit!('vantrel-changed', { notice: 4 }));
    await wait(150);
    expect(slow).toBeDefined();
    await act(async () => void (await probe.props!.run({ command: 'save', qso: {}, expected_heads: [], restore: false })));
    await act(async () => slow!(undefined));
    await wait(50);
    expect(document.body.textContent).toContain('with ours');
    expect(document.body.textContent).not.toContain('without ours');
  });
});

describe('the start-up chain', () => {
  it('sends network from the stored routes although sync is off, and skips a listening WSJT-X', async () => {
    const { root, sent } = await mountFrame((request) =>
      request.command === 'check_update' ? { enabled: true, current: '0.38.0', latest: null, newer: false, url: null } : snapshot(),
    );
    mounted = root;
    const commands = sent.map((r) => r.command);
    expect(commands.filter((c) => c === 'wsjtx' || c === 'rig')).toEqual([]);
    expect(sent.filter((r) => r.command === 'network')).toEqual([{ command: 'network', lan: true, internet: false }]);
    expect(commands.filter((c) => c === 'check_update')).toHaveLength(1);
    expect(sent.find((r) => r.command === 'check_update')).toEqual({ command: 'check_update' });
  });

  it('starts an idle WSJT-X and radio first, then the network; nothing without a collection', async () => {
    const idle = snapshot({
      wsjtx: { preferences: { enabled: true, port: 2238, multicast: '' }, status: { listening: false } },
      rig: { preferences: { enabled: true, host: '127.0.0.1', port: 4532, radios: [] }, status: { polling: false } },
    });
    const { root, sent } = await mountFrame((request) => (request.command === 'check_update' ? null : idle));
    mounted = root;
    expect(sent.map((r) => r.command).filter((c) => ['wsjtx', 'rig', 'network'].includes(c))).toEqual(['wsjtx', 'rig', 'network']);
    expect(sent.find((r) => r.command === 'wsjtx')).toEqual({ command: 'wsjtx', preferences: idle.wsjtx.preferences });
    act(() => root.unmount());
    mounted = undefined;

    const { root: second, sent: again } = await mountFrame(() => snapshot({ collection: null }));
    mounted = second;
    expect(again.map((r) => r.command).filter((c) => ['wsjtx', 'rig', 'network'].includes(c))).toEqual([]);
  });
});

describe('snapshot reading', () => {
  it('reads again when the operator comes back to the window, not at the focus it first takes', async () => {
    const { root, sent } = await mountFrame((request) => (request.command === 'check_update' ? null : snapshot()));
    mounted = root;
    const wait = (ms: number) => act(async () => new Promise((done) => setTimeout(done, ms)));
    const reads = () => sent.filter((r) => r.command === 'snapshot').length;
    const before = reads();
    const version = probe.props!.version;
    await act(async () => window.dispatchEvent(new Event('focus')));
    await wait(200);
    expect(reads()).toBe(before);
    await act(async () => {
      window.dispatchEvent(new Event('blur'));
      window.dispatchEvent(new Event('focus'));
    });
    await wait(200);
    expect(reads()).toBe(before + 1);
    expect(probe.props!.version).toBe(version + 1);
  });

  it('drops a slow answer once a newer read has started, even when the newer one fails', async () => {
    let answerFirst: (value: unknown) => void = () => {};
    let reads = 0;
    const control: { emit?: (event: string) => void } = {};
    const { root } = await mountFrame((request) => {
      if (request.command !== 'snapshot') return null;
      reads += 1;
      if (reads === 1) return new Promise((done) => (answerFirst = done));
      return Promise.reject('the backend is gone');
    }, control);
    mounted = root;
    await act(async () => {
      control.emit!('vantrel-changed');
      await new Promise((done) => setTimeout(done, 150));
    });
    expect(reads).toBe(2);
    expect(document.querySelector('.page-message.error')?.textContent).toContain('the backend is gone');
    await act(async () => {
      answerFirst(snapshot());
      await new Promise((done) => setTimeout(done, 0));
    });
    expect(probe.props).toBeUndefined();
    expect(document.querySelector('.topbar-logbook')).toBeNull();
  });
});

describe('automatic synchronisation', () => {
  it('waits retry_seconds after a failure, 750 ms after a success that leaves work', async () => {
    const PEER = { ...DEVICE, id: '00000000-0000-4000-8000-000000000002', name: 'Laptop' };
    const peerEntry = {
      device: PEER,
      address: '127.0.0.1:7355',
      internet_route: false,
      revoked: false,
      hidden: false,
      sync: { ok: true, checked_at: 1, error: null, confirmed_at: 5, pending: 3 },
    };
    const prepared = snapshot({
      sync_preferences: { enabled: true, start_on_launch: false, lan: true, internet: false, retry_seconds: 3, version: 1 },
      devices: [...snapshot().devices, peerEntry],
    });
    const times: number[] = [];
    const { root } = await mountFrame((request) => {
      if (request.command === 'sync') {
        times.push(Date.now());
        return [{ device: PEER.id, ok: times.length !== 1, error: null }];
      }
      return request.command === 'check_update' ? null : prepared;
    });
    mounted = root;
    // Short act scopes, so that the frame's updates are applied as they would be in a page.
    for (let i = 0; i < 350 && times.length < 3; i++) await act(async () => new Promise((done) => setTimeout(done, 20)));
    expect(times.length).toBe(3);
    // The first one failed: the second waits a whole retry interval; the second succeeded with
    // work left: the third follows after 750 ms.
    expect(times[1] - times[0]).toBeGreaterThanOrEqual(2950);
    expect(times[2] - times[1]).toBeGreaterThanOrEqual(700);
    expect(times[2] - times[1]).toBeLessThan(2500);
  });
});

describe('background logbooks', () => {
  it('shows a background logbook whose synchronisation thread could not start, and nothing for the others', async () => {
    const reason = 'nie można uruchomić synchronizacji w tle: Resource temporarily unavailable';
    const listed = [
      { id: 'main', name: 'Osobisty', active: true, unreadable: false },
      { id: '1f8fad5b-d9cb-469f-a165-70867728950e', name: 'Zawody', active: false, unreadable: false, background_error: reason },
      { id: '2f8fad5b-d9cb-469f-a165-70867728950e', name: 'Klub', active: false, unreadable: false },
    ];
    const { root } = await mountFrame(() => snapshot(), undefined, listed);
    mounted = root;
    const shown = [...document.querySelectorAll('[data-background-error]')];
    expect(shown.map((e) => e.textContent)).toEqual([`Zawody: ${reason}`]);
    expect(shown[0].getAttribute('role')).toBe('alert');
  });
});
