// @vitest-environment jsdom
// What a key typed in the entry draws again: only its own field, not the whole entry form. The
// form is counted through the one hook it alone calls on every render (the band and mode lists).
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { OperatingScreen, type OperatingScreenProps } from '../src/operating/OperatingScreen';
import { installShim } from './shim';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const drawn = vi.hoisted(() => ({ form: 0, recent: 0 }));
vi.mock('../src/kit/vocabulary', async (original) => {
  const real = await original<typeof import('../src/kit/vocabulary')>();
  return {
    ...real,
    useVocabulary: () => {
      drawn.form++;
      return real.useVocabulary();
    },
  };
});

// The recent contacts beside the entry, counted each time they are drawn with new inputs.
vi.mock('../src/operating/StationPanel', async (original) => {
  const real = await original<typeof import('../src/operating/StationPanel')>();
  const { createElement, memo } = await import('react');
  const Counted = memo((props: Parameters<typeof real.RecentContacts>[0]) => {
    drawn.recent++;
    return createElement(real.RecentContacts, props);
  });
  return { ...real, RecentContacts: Counted };
});

// Worked twice before: once from Łódź, once from Gdynia.
const HISTORY = {
  count: 2,
  last: null,
  contacts: [
    { start_utc: '2026-03-01T10:00:00Z', call: 'SP9XYZ', band: '20m', mode: 'CW', gridsquare: 'JO91ab', fields: { QTH: 'Łódź' } },
    { start_utc: '2026-02-01T10:00:00Z', call: 'SP9XYZ', band: '40m', mode: 'CW', fields: { QTH: 'Gdynia' } },
  ],
  ids: ['a', 'b'],
  slots: [],
};

const requests: string[] = [];
let root: Root | null = null;
let container: HTMLDivElement;

beforeEach(() => {
  requests.length = 0;
  installShim((_command, args) => {
    const request = (args.request ?? {}) as { command?: string };
    requests.push(String(request.command));
    if (request.command === 'vocabulary') return { bands: [{ name: '20m', low_hz: 14_000_000, high_hz: 14_350_000 }], modes: ['CW', 'SSB'] };
    if (request.command === 'reference_marks') return { marks: [], programs: [] };
    if (request.command === 'rows') return { rows: [], news: {} };
    if (request.command === 'contact_history') return HISTORY;
    return null;
  });
  container = document.createElement('div');
  document.body.append(container);
});

afterEach(() => {
  act(() => root?.unmount());
  root = null;
  container.remove();
  vi.useRealTimers();
});

const noop = () => {};
function props(overrides: Partial<OperatingScreenProps> = {}): OperatingScreenProps {
  const run = vi.fn(async () => null);
  return {
    visible: true,
    operating: { station_callsign: 'SP1ABC', my_gridsquare: 'KO02mb', band: '20m', mode: 'CW', serial: 1 },
    presets: [],
    activity: null,
    lookup: null,
    programs: [],
    rig: { preferences: { enabled: false, host: '127.0.0.1', port: 4532, radios: [] }, status: null },
    listener: false,
    busy: false,
    run,
    quiet: run,
    heading: null,
    version: 1,
    onDirty: noop,
    onLogged: noop,
    onOpen: noop,
    onShow: noop,
    onJournal: noop,
    onProgram: noop,
    ...overrides,
  } as OperatingScreenProps;
}

const settle = async () => {
  for (let turn = 0; turn < 10; turn++) await act(async () => {});
};
// The screen with its band and mode lists, its recent contacts and the programs' first answer in.
async function render(given: OperatingScreenProps) {
  vi.useFakeTimers();
  root = createRoot(container);
  await act(async () => root!.render(<OperatingScreen {...given} />));
  await settle();
  await act(async () => vi.advanceTimersByTime(1000));
  await settle();
}

// The entry's fields in their order on the screen, whatever the page's language.
const PLACES = ['call', 'rst_sent', 'rst_rcvd', 'qth', 'gridsquare', 'name', 'comment'];
const field = (name: string) => {
  const input = container.querySelectorAll<HTMLInputElement | HTMLTextAreaElement>('.entry-form .contact-fields :is(input, textarea)')[PLACES.indexOf(name)];
  if (!input) throw new Error(`no field ${name}`);
  return input;
};

// One key at the end of the field, as the browser gives it to the page.
function type(input: HTMLInputElement | HTMLTextAreaElement, text: string) {
  for (const key of text) {
    const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(input), 'value')!.set!;
    act(() => {
      setter.call(input, input.value + key);
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
  }
}

describe('a key in the entry', () => {
  // The first key makes the entry dirty (the clear button follows it; React may draw the form
  // once more after its own update before it skips it): the keys after them draw their field alone.
  it.each([
    ['qth', 'Gdynia', 'Gdynia'],
    ['name', 'Janusz', 'Janusz'],
    ['gridsquare', 'jo94ab', 'JO94ab'],
    ['rst_sent', '+20dB', '599+20dB'],
    ['rst_rcvd', '-10dB', '599-10dB'],
    ['comment', 'Długa notatka', 'Długa notatka'],
  ])('in the field %s draws the form only for the first keys', async (label, text, shown) => {
    await render(props());
    const input = field(label);
    if (label.startsWith('rst')) expect(input.value).toBe('599');
    type(input, text.slice(0, 2));
    const before = drawn.form;
    type(input, text.slice(2));
    expect(drawn.form - before, `form drawn for ${text.length - 2} keys`).toBe(0);
    expect(field(label).value).toBe(shown);
  });

  it('in the call field draws the form only when the entry becomes dirty', async () => {
    await render(props());
    const call = field('call');
    // Drawn while the entry becomes dirty (once more, as React may draw a component after its own
    // update before it skips it): never for the keys after it, also not when the call grows long
    // enough to look up.
    type(call, 'sp');
    const before = drawn.form;
    type(call, '9xyzabc');
    expect(call.value).toBe('SP9XYZABC');
    expect(drawn.form - before, 'form drawn for the last seven keys').toBe(0);
    expect(requests).not.toContain('contact_history');
    // The keys pause: the call is asked for once.
    await act(async () => vi.advanceTimersByTime(2000));
    await settle();
    expect(requests.filter((r) => r === 'contact_history')).toHaveLength(1);
  });

  it('in the QTH field draws the contacts with the station only when a note of where they were made changes', async () => {
    await render(props());
    type(field('call'), 'sp9xyz');
    await act(async () => vi.advanceTimersByTime(2000));
    await settle();
    // The side follows the station named a frame after the form.
    await act(async () => vi.advanceTimersByTime(100));
    await settle();
    const notes = () => [...container.querySelectorAll('.recent-contacts tbody tr')].map((row) => row.lastElementChild?.textContent);
    expect(notes()).toEqual(['Łódź · JO91ab', 'Gdynia']);
    const qth = field('qth');
    const before = drawn.recent;
    type(qth, 'Gdyni');
    expect(drawn.recent - before, 'drawn for five keys that change no note').toBe(0);
    type(qth, 'a');
    expect(notes()).toEqual(['Łódź · JO91ab', '']);
    expect(drawn.recent - before).toBe(1);
  });

  it('keeps what was typed in every field for the save', async () => {
    const given = props();
    await render(given);
    type(field('call'), 'sp9xyz');
    type(field('qth'), 'Gdynia');
    type(field('name'), 'Jan');
    type(field('gridsquare'), 'jo94');
    const save = container.querySelector<HTMLButtonElement>('.entry-bottom button[type="submit"]')!;
    await act(async () => save.click());
    await settle();
    const calls = (given.run as ReturnType<typeof vi.fn>).mock.calls.map((c) => c[0] as { command: string; entry?: Record<string, unknown> });
    const logged = calls.find((c) => c.command === 'log_entry')?.entry;
    expect(logged).toMatchObject({ call: 'SP9XYZ', qth: 'Gdynia', name: 'Jan', gridsquare: 'JO94', rst_sent: '599', rst_rcvd: '599' });
    // The fresh entry for the next contact.
    expect(field('call').value).toBe('');
    expect(field('qth').value).toBe('');
  });
});
