// @vitest-environment jsdom
// The welcome screen's request and the logbook menu's safeguards, rendered in jsdom with the
// bridge shim; the run function and the shell wrappers are the test's own.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshDictionaries } from './language_support';
import { installShim } from './shim';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | undefined;
let container: HTMLElement;

async function load(language: 'pl' | 'en' = 'pl', shell: (command: string) => unknown = () => null) {
  vi.resetModules();
  localStorage.setItem('vantrel.language', language);
  await freshDictionaries();
  installShim((command) => shell(command));
  return {
    welcome: await import('../src/welcome/WelcomeScreen'),
    menu: await import('../src/logbooks/LogbookMenu'),
    restore: await import('../src/devices/RecoveryRestoreForm'),
  };
}

async function render(node: React.ReactNode) {
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
  await act(async () => root!.render(node));
}

const settle = () => act(async () => new Promise((done) => setTimeout(done, 0)));

function input(label: string): HTMLInputElement {
  const found = Array.from(container.querySelectorAll('label')).find((l) => l.textContent?.startsWith(label));
  if (!found) throw new Error(`no field ${label}`);
  return found.querySelector('input')!;
}

function button(text: string): HTMLButtonElement {
  const found = Array.from(container.querySelectorAll('button')).find((b) => b.textContent?.includes(text) || b.getAttribute('aria-label') === text);
  if (!found) throw new Error(`no button ${text}`);
  return found as HTMLButtonElement;
}

// React listens for input events; set the value the way the browser does.
async function type(field: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  await act(async () => {
    setter.call(field, value);
    field.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  act(() => root?.unmount());
  root = undefined;
  document.body.innerHTML = '';
  delete window.__VANTREL__;
});

describe('guessComputerName', () => {
  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) Windows', 'Mac', 'Mac'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'Komputer z Windows', 'Windows computer'],
    ['Mozilla/5.0 (X11; Linux x86_64)', 'Komputer z Linuksem', 'Linux computer'],
    ['Mozilla/5.0 (X11; FreeBSD amd64)', 'Mój komputer', 'My computer'],
  ])('%s', async (agent, polish, english) => {
    expect((await load('pl')).welcome.guessComputerName(agent)).toBe(polish);
    expect((await load('en')).welcome.guessComputerName(agent)).toBe(english);
  });
});

describe('WelcomeScreen', () => {
  it('sends a blank log name of another logbook as null, and the computer name trimmed', async () => {
    const { welcome } = await load('en');
    const run = vi.fn(async () => null);
    await render(<welcome.WelcomeScreen busy={false} run={run} onJoinedSetup={() => {}} another />);
    expect(container.textContent).toContain('Another log');
    expect(input('Log name').required).toBe(true);
    await type(input('Log name'), '   ');
    await type(input("This computer's name"), '  Field laptop ');
    await act(async () => container.querySelector('form')!.requestSubmit());
    expect(run).toHaveBeenCalledWith({ command: 'init', name: 'Field laptop', join_device: false, logbook: null, listener: false });
  });

  it('cannot be submitted with a blank computer name, and says so while busy', async () => {
    const { welcome } = await load('pl');
    const run = vi.fn(async () => null);
    await render(<welcome.WelcomeScreen busy={false} run={run} onJoinedSetup={() => {}} />);
    await type(input('Nazwa tego komputera'), '  ');
    expect(button('Załóż dziennik').disabled).toBe(true);
    act(() => root!.render(<welcome.WelcomeScreen busy run={run} onJoinedSetup={() => {}} />));
    expect(button('Tworzenie kluczy…')).toBeTruthy();
  });
});

describe('LogbookMenu', () => {
  const books = [
    { id: 'main', name: 'Osobisty', active: true, unreadable: false },
    { id: 'a', name: 'Klub', active: false, unreadable: false },
    { id: 'b', name: 'Zapas', active: false, unreadable: false },
    { id: 'c', name: null, active: false, unreadable: true },
  ];

  it('with unsaved input blocks opening and adding, not renaming and removing', async () => {
    const { menu } = await load('pl');
    await render(
      <menu.LogbookMenu name="Osobisty" busy={false} run={async () => null} unsaved list={async () => books} />,
    );
    await act(async () => button('Osobisty').click());
    await settle();
    const picks = Array.from(container.querySelectorAll<HTMLButtonElement>('.logbook-pick'));
    expect(picks.map((b) => b.disabled)).toEqual([true, true, true]);
    expect(button('Dodaj dziennik…').disabled).toBe(true);
    expect(button('Zmień nazwę').disabled).toBe(false);
    const trash = Array.from(container.querySelectorAll<HTMLButtonElement>('.logbook-delete'));
    expect(trash.map((b) => b.disabled)).toEqual([false, false, true]);
    expect(container.textContent).toContain('Dziennik nieczytelny');
    expect(container.textContent).toContain('Najpierw zapisz albo wyczyść wpis');
  });

  it('never shows the cost of a logbook no longer being removed', async () => {
    const { menu } = await load('pl');
    const answers: Record<string, (cost: unknown) => void> = {};
    const removal = (id: string) => new Promise<never>((done) => (answers[id] = done as (cost: unknown) => void));
    await render(
      <menu.LogbookMenu name="Osobisty" busy={false} run={async () => null} list={async () => books} removal={removal} />,
    );
    await act(async () => button('Osobisty').click());
    await settle();
    await act(async () => button('Usuń dziennik Klub…').click());
    await act(async () => button('Anuluj').click());
    await act(async () => button('Usuń dziennik Zapas…').click());
    await act(async () => answers.a({ name: 'Klub', contacts: 7, devices: 0, elsewhere: false, holds_key: true }));
    expect(container.textContent).toContain('Sprawdzanie…');
    await act(async () => answers.b({ name: 'Zapas', contacts: 1234, devices: 0, elsewhere: false, holds_key: true }));
    expect(container.textContent).toContain('1234 QSO, klucze i ustawienia');
    // The only device: the loss warning, never the key warning.
    expect(container.querySelectorAll('.logbook-cost-warning')).toHaveLength(1);
    expect(container.textContent).toContain('To jedyne urządzenie tego dziennika');
  });
});

describe('RecoveryRestoreForm', () => {
  it('shows the last part of a Windows path; a file that is no kit leaves the form usable', async () => {
    const { restore } = await load('pl', (command) => (command === 'pick_recovery' ? 'C:\\Kits\\klub.json' : null));
    const sent: unknown[] = [];
    const run = vi.fn(async (request: { command: string }) => {
      sent.push(request);
      if (request.command === 'inspect_recovery') throw 'to nie jest pakiet odzyskiwania Vantrel: missing field `sealed`';
      return null;
    });
    const restored = vi.fn();
    await render(<restore.RecoveryRestoreForm busy={false} run={run} onRestored={restored} />);
    expect(input('Nazwa tego komputera').value).toBe('Ten komputer');
    expect(button('Odzyskaj dziennik').disabled).toBe(true);
    await act(async () => button('Wybierz plik pakietu…').click());
    await settle();
    expect(container.querySelector('code')!.textContent).toBe('klub.json');
    expect(container.querySelector('[role="status"]')).toBeNull();
    expect(button('Odzyskaj dziennik').disabled).toBe(false);
    await type(input('Hasło do pakietu'), 'correct horse battery');
    await act(async () => container.querySelector('form')!.requestSubmit());
    await settle();
    expect(sent).toEqual([
      { command: 'inspect_recovery', path: 'C:\\Kits\\klub.json' },
      { command: 'restore_recovery', path: 'C:\\Kits\\klub.json', passphrase: 'correct horse battery', name: 'Ten komputer' },
    ]);
    expect(restored).toHaveBeenCalledTimes(1);
    expect(input('Hasło do pakietu').value).toBe('');
  });
});
