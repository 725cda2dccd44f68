// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshDictionaries } from './language_support';
import { installShim } from './shim';

async function loadBridge(language: 'pl' | 'en' = 'pl') {
  vi.resetModules();
  localStorage.setItem('vantrel.language', language);
  await freshDictionaries();
  return import('../src/bridge');
}

beforeEach(() => {
  delete window.__VANTREL__;
  localStorage.clear();
});

afterEach(() => {
  delete window.__VANTREL__;
});

describe('sendRequest', () => {
  it('outside the desktop fails at once with the translated notice and sends nothing', async () => {
    const pl = await loadBridge('pl');
    expect(pl.inDesktop()).toBe(false);
    await expect(pl.sendRequest({ command: 'snapshot' })).rejects.toThrow(pl.OUTSIDE_DESKTOP);
    const en = await loadBridge('en');
    await expect(en.sendRequest({ command: 'snapshot' })).rejects.toThrow(
      /needs the vantrel desktop application/,
    );
  });

  it('invokes desktop_request with the request as its one argument', async () => {
    const { sendRequest } = await loadBridge();
    const control = installShim(() => ({ logbook: 'main' }));
    const request = { command: 'history', id: 'q1' } as const;
    await expect(sendRequest(request)).resolves.toEqual({ logbook: 'main' });
    expect(control.shim.invoke).toHaveBeenCalledWith('desktop_request', { request });
  });

  it('is rejected with the backend text, which errorText passes on or rewords', async () => {
    const { sendRequest, errorText } = await loadBridge();
    installShim(() => {
      throw 'stale or incomplete heads: read QSO and explicitly select current heads';
    });
    const failure = await sendRequest({ command: 'delete', id: 'q1', expected_heads: [] }).catch((e: unknown) => e);
    expect(failure).toBe('stale or incomplete heads: read QSO and explicitly select current heads');
    expect(errorText(failure)).toMatch(/^Wpis zmienił się na innym urządzeniu/);
  });
});

describe('errorText', () => {
  const cases: Array<[string, unknown, string | RegExp]> = [
    ['unknown text passes through', 'unknown logbook', 'unknown logbook'],
    ['an Error gives its message', new Error('the active logbook is missing'), 'the active logbook is missing'],
    ['other values give their text form', 42, '42'],
    ['wrong passphrase wins over the length rule', 'wrong passphrase: at least', /^Nie udało się otworzyć pakietu/],
    ['passphrase length', 'passphrase must have at least 12 characters', /^Hasło musi mieć co najmniej 12/],
    ['already exists alone passes through', 'file already exists', 'file already exists'],
    ['recovery kit exists', 'recovery kits: file already exists', /^Plik o tej nazwie już istnieje/],
    ['Polish backend text of the authority key', 'brak klucza administratora', /^To urządzenie nie ma klucza/],
    ['case matters', 'Device Revoked', 'Device Revoked'],
  ];
  it.each(cases)('%s', async (_name, input, expected) => {
    const { errorText } = await loadBridge();
    const text = errorText(input);
    if (typeof expected === 'string') expect(text).toBe(expected);
    else expect(text).toMatch(expected);
  });

  it('says what a refused keyring means and what to do, without the internal text, in both languages', async () => {
    for (const message of [
      'cannot save identity in system secure storage; no plaintext fallback',
      'cannot access system secure storage',
      'secure storage unavailable; unlock the system credential store',
    ]) {
      const polish = await loadBridge('pl');
      const pl = polish.errorText(message);
      expect(pl).toMatch(/^Systemowy magazyn kluczy nie przyjął klucza.*ponów operację: system znów poprosi o hasło\.$/);
      expect(pl).not.toMatch(/secure storage|fallback|Sprawdź ponownie/);
      expect(polish.keyringRefused(message)).toBe(true);
      const english = await loadBridge('en');
      const en = english.errorText(new Error(message));
      expect(en).toMatch(/^The system keyring did not take.*repeat the operation: the system asks for the password again\.$/);
      expect(en).not.toMatch(/secure storage|fallback|Check again/);
      expect(english.keyringRefused(new Error(message))).toBe(true);
    }
    // A key missing from the keyring is no refusal: asking again would not bring it back.
    const { keyringRefused } = await loadBridge('en');
    expect(keyringRefused('identity keys missing from system secure storage; do not reuse this profile')).toBe(false);
    expect(keyringRefused('device revoked')).toBe(false);
  });

  it('puts the whole message after the secure-storage advice, in both languages', async () => {
    const message = 'identity keys missing from system secure storage; do not reuse this profile';
    const pl = await loadBridge('pl');
    expect(pl.errorText(message)).toBe(
      `Nie można użyć kluczy urządzenia. Sprawdź systemowy magazyn sekretów. ${message}`,
    );
    const en = await loadBridge('en');
    expect(en.errorText(new Error(message))).toBe(
      `The device keys cannot be used. Check the system keychain. ${message}`,
    );
    expect(en.errorText('secure-storage locked')).toMatch(/^The device keys cannot be used/);
  });

  it('never throws, even for a value without a text form', async () => {
    const { errorText } = await loadBridge();
    const hostile = { toString: () => { throw new Error('no'); } };
    expect(errorText(hostile)).toBe('');
  });
});

describe('listeners', () => {
  it('outside the desktop resolve to a harmless unlisten and never call the handler', async () => {
    const { listenChanged, listenProgress } = await loadBridge();
    const handler = vi.fn();
    const unlisten = await listenChanged(handler);
    (await listenProgress(handler))();
    unlisten();
    expect(handler).not.toHaveBeenCalled();
  });

  it('deliver events by name; progress hands over the payload alone', async () => {
    const { listenChanged, listenProgress } = await loadBridge();
    const control = installShim(() => null);
    const changed = vi.fn();
    const progress = vi.fn();
    const stopChanged = await listenChanged(changed);
    await listenProgress(progress);
    control.emit('vantrel-changed', null);
    control.emit('vantrel-progress', { stage: 'save', done: 3, total: 10 });
    expect(changed).toHaveBeenCalledExactlyOnceWith({ event: 'vantrel-changed', payload: null });
    expect(progress).toHaveBeenCalledExactlyOnceWith({ stage: 'save', done: 3, total: 10 });
    stopChanged();
    control.emit('vantrel-changed', null);
    expect(changed).toHaveBeenCalledTimes(1);
  });

  it('an owner torn down before the registration resolves unlistens when it arrives', async () => {
    const { listenChanged, listenUntil } = await loadBridge();
    const control = installShim(() => null);
    control.holdListen = true;
    const handler = vi.fn();
    const stop = listenUntil(listenChanged(handler));
    expect(control.count('vantrel-changed')).toBe(1);
    stop();
    control.releaseListen();
    await Promise.resolve();
    await Promise.resolve();
    expect(control.count('vantrel-changed')).toBe(0);
  });
});

describe('shell command wrappers', () => {
  it('logbooks: empty outside the desktop, and a reply that is not a list counts as empty', async () => {
    const bridge = await loadBridge();
    await expect(bridge.logbooks()).resolves.toEqual([]);
    installShim(() => ({ not: 'a list' }));
    await expect(bridge.logbooks()).resolves.toEqual([]);
    const list = [{ id: 'main', name: null, active: true, unreadable: false }];
    installShim(() => list);
    await expect(bridge.logbooks()).resolves.toEqual(list);
  });

  it('harmless wrappers resolve outside the desktop; the others fail there', async () => {
    const bridge = await loadBridge();
    await expect(bridge.openSite()).resolves.toBeUndefined();
    await expect(bridge.openInviteMail('route:x', 'Log')).resolves.toBeUndefined();
    await expect(bridge.pickTqsl()).resolves.toBeNull();
    await expect(bridge.pickAdif()).rejects.toThrow();
    await expect(bridge.logbookRemoval('main')).rejects.toThrow();
  });

  it('save_adif sends count as null when the caller gives none', async () => {
    const bridge = await loadBridge();
    const control = installShim(() => null);
    await bridge.saveAdif(['a'], {});
    expect(control.shim.invoke).toHaveBeenCalledWith('save_adif', { ids: ['a'], filter: {}, count: null });
    await bridge.setLanguage(true);
    expect(control.shim.invoke).toHaveBeenLastCalledWith('set_language', { english: true });
  });
});
