// The operating screen's rules without a page: the radio bar's dirty rule, the clock, choices,
// gathered values, the worked-before note, ages, rates, the tile order and the rig form.
import { describe, expect, it, vi } from 'vitest';
import { CLOCK_HOLD_MAX_MS, clockTurn, holdClock, whenClockFree } from '../src/operating/clockHold';
import {
  carryPropagationFields,
  contactRates,
  duplicateNote,
  effectiveValue,
  elsewhereNote,
  entryDirty,
  eventTime,
  followMode,
  gatherValues,
  moveTile,
  newEntryForm,
  orderPresets,
  radioBarContext,
  radioBarDirty,
  radioBarFrom,
  radioNames,
  readClockInput,
  readPresetOrder,
  relativeAge,
  rigForm,
  rigPanelStatus,
  sourceText,
  splitChoices,
  takeEcho,
  tileMark,
  wsjtxStatusText,
} from '../src/operating/operatingModel';
import type { ContactHistory, Operating } from '../src/types/operating';

const CONTEXT: Operating = {
  station_callsign: 'SP1ABC',
  band: '20m',
  mode: 'SSB',
  frequency_hz: 14250000,
  tx_pwr: '100',
  my_rig: 'IC-7610',
  my_antenna: '',
};

describe('the radio bar', () => {
  it.each([
    ['as derived', {}, false],
    ['band with blanks only', { band: ' 20m ' }, false],
    ['another band', { band: '40m' }, true],
    ['mode in small letters', { mode: 'ssb' }, false],
    ['another mode', { mode: 'CW' }, true],
    ['the same frequency written longer', { frequency: '14.2500' }, false],
    ['a comma for the point', { frequency: '14,25' }, false],
    ['another frequency', { frequency: '14.074' }, true],
    ['an unreadable frequency', { frequency: '14.2x' }, true],
    ['no frequency', { frequency: '' }, true],
    ['power with blanks', { power: ' 100 ' }, false],
    ['another rig', { rig: 'IC-705' }, true],
  ])('%s → dirty %s', (_name, change, dirty) => {
    expect(radioBarDirty({ ...radioBarFrom(CONTEXT), ...change }, CONTEXT)).toBe(dirty);
  });

  it('counts a context naming two radios without choices as dirty, and stores both', () => {
    const context = { ...CONTEXT, my_rig: 'IC-7610, IC-705', rig_choices: [] };
    const bar = radioBarFrom(context);
    expect(bar.rig).toBe('IC-7610');
    expect(radioBarDirty(bar, context)).toBe(true);
    const stored = radioBarContext(bar, context)!;
    expect([stored.my_rig, stored.rig_choices]).toEqual(['IC-7610', ['IC-7610', 'IC-705']]);
    expect(radioBarDirty(radioBarFrom(stored), stored)).toBe(false);
  });

  it('sends the read frequency, trimmed band and mode in capitals, and refuses a frequency that does not read', () => {
    const bar = { ...radioBarFrom(CONTEXT), band: ' 40m ', mode: ' cw ', frequency: '7,074', power: ' 5 ' };
    expect(radioBarContext(bar, CONTEXT)).toMatchObject({ band: '40m', mode: 'CW', frequency_hz: 7074000, tx_pwr: '5' });
    expect(radioBarContext({ ...bar, frequency: '' }, CONTEXT)?.frequency_hz).toBeNull();
    expect(radioBarContext({ ...bar, frequency: '7.0.1' }, CONTEXT)).toBeNull();
  });

  it('splits choices at commas and semicolons, once each ignoring the case of ASCII letters, as the backend does', () => {
    const cases: [string | undefined, string[]][] = [
      [' IC-7610, ic-7610 ;IC-705;; ,', ['IC-7610', 'IC-705']],
      [undefined, []],
      // Letters outside ASCII compare exactly: three antennas.
      ['Antena Łódź, antena łódź; ANTENA ŁÓDŹ', ['Antena Łódź', 'antena łódź', 'ANTENA ŁÓDŹ']],
      ['Łódź, łódź, Łódź', ['Łódź', 'łódź']],
      // Trimmed of Unicode white space (NEL and no-break space), not of a byte-order mark.
      ['\u0085Yagi\u00a0; yagi', ['Yagi']],
      ['\ufeffYagi', ['\ufeffYagi']],
    ];
    for (const [text, choices] of cases) expect(splitChoices(text)).toEqual(choices);
  });
});

describe('the time of a key', () => {
  it("is the event's own moment on the wall clock, or now for an event without a usable one", () => {
    const struck = (timeStamp: number) => ({ timeStamp }) as Event;
    const now = performance.timeOrigin + 10_000;
    expect(eventTime(struck(4000), now)).toBe(performance.timeOrigin + 4000);
    expect(eventTime(struck(0), now)).toBe(now);
    // A stamp in the future is no key's moment.
    expect(eventTime(struck(60_000), now)).toBe(now);
  });
});

describe('the entry form', () => {
  it('starts with the mode default reports, no mode, a live clock', () => {
    expect(newEntryForm('cw')).toMatchObject({ rst_sent: '599', rst_rcvd: '599', mode: null, start_utc: null, call: '' });
    expect(newEntryForm('FT8')).toMatchObject({ rst_sent: '', rst_rcvd: '' });
    expect(entryDirty(newEntryForm('SSB'), 'SSB')).toBe(false);
    expect(entryDirty({ ...newEntryForm('SSB'), call: 'SP9XYZ' }, 'SSB')).toBe(true);
    expect(entryDirty({ ...newEntryForm('SSB'), fields: {}, remote_references: [] }, 'SSB')).toBe(false);
    expect(entryDirty({ ...newEntryForm('SSB'), fields: { DXCC: '269' } }, 'SSB')).toBe(true);
  });

  it('lets reports follow the mode unless typed', () => {
    const form = { ...newEntryForm('SSB'), rst_rcvd: '57' };
    expect(followMode(form, 'SSB', 'CW')).toMatchObject({ rst_sent: '599', rst_rcvd: '57' });
    expect(followMode({ ...form, rst_sent: '' }, 'FT8', 'SSB').rst_sent).toBe('59');
  });

  it('carries only the propagation fields into the fresh form', () => {
    const old = { ...newEntryForm('SSB'), call: 'X', fields: { PROP_MODE: 'SAT', SAT_NAME: 'QO-100', SAT_MODE: 'S/X', NAME: 'Jan' } };
    expect(carryPropagationFields(newEntryForm('SSB'), old).fields).toEqual({ PROP_MODE: 'SAT', SAT_NAME: 'QO-100', SAT_MODE: 'S/X' });
    expect(carryPropagationFields(newEntryForm('SSB'), newEntryForm('SSB')).fields).toBeUndefined();
  });

  it('knows its own contexts coming back, and forgets those sent before one that came', () => {
    const echoes = [1, 2, 3].map((n) => ({ print: `p${n}`, bar: `b${n}` }));
    expect(takeEcho(echoes, 'p2')).toEqual({ echo: echoes[1], rest: [echoes[2]] });
    expect(takeEcho(echoes, 'radio')).toEqual({ echo: null, rest: echoes });
  });

  it.each([
    ['2026-09-11', '14:09:58', '2026-09-11T14:09:58Z'],
    ['2026-09-11', '14:09', '2026-09-11T14:09:00Z'],
    ['2026-02-30', '10:00:00', null],
    ['2026-09-11', '24:00', null],
    ['2026-9-11', '14:09', null],
    ['2026-09-11', '14:9', null],
    ['2024-02-29', '23:59:59', '2024-02-29T23:59:59Z'],
  ])('reads %s %s as %s', (date, time, want) => {
    expect(readClockInput(date, time)).toBe(want);
  });
});

const HISTORY: ContactHistory = {
  count: 3,
  last: { start_utc: '2026-01-01T10:00:00Z', gridsquare: 'JO91ab', fields: { NAME: ' Jan ', QTH: 'Gdańsk', COUNTRY: 'X', NOTES: 'n' } },
  contacts: [],
  slots: [],
  b4: 0,
  dxcc: '269',
};

describe('gathered values', () => {
  const values = gatherValues(HISTORY, { cached: false, profile: { provider: 'QRZ.com', name: 'JAN', qth: 'Sopot', dxcc: '269' } });

  it('joins equal values with their sources, history first, the country from the DXCC values', () => {
    expect(values.NAME).toEqual([{ value: ' Jan ', sources: ['Historia', 'QRZ.com'] }]);
    expect(values.QTH.map((g) => g.value)).toEqual(['Gdańsk', 'Sopot']);
    expect(values.DXCC).toEqual([{ value: '269', sources: ['QRZ.com', 'Prefiks'] }]);
    expect(values.COUNTRY).toEqual([{ value: 'POLAND', sources: ['QRZ.com', 'Prefiks'] }]);
    expect(values.NOTES).toBeUndefined();
  });

  it('gives no country for the code 0', () => {
    expect(gatherValues({ ...HISTORY, last: null, dxcc: '0' }, null).COUNTRY).toBeUndefined();
  });

  it('shows the entry first, then the first value; a compound call only takes a location from the prefix', () => {
    const entry = newEntryForm('SSB');
    expect(effectiveValue(values, 'SP9XYZ', entry, 'QTH')).toBe('Gdańsk');
    expect(effectiveValue(values, 'SP9XYZ/P', entry, 'QTH')).toBe('');
    expect(effectiveValue(values, 'SP9XYZ/P', entry, 'COUNTRY')).toBe('POLAND');
    expect(effectiveValue(values, 'SP9XYZ/P', entry, 'NAME')).toBe(' Jan ');
    expect(effectiveValue(values, 'SP9XYZ/P', { ...entry, qth: 'Hel' }, 'QTH')).toBe('Hel');
    expect(sourceText(values, 'NAME', 'jan')).toBe('Historia + QRZ.com');
    expect(sourceText(values, 'QTH', 'Hel')).toBe('wpis operatora');
  });
});

describe('the worked-before note, ages and rates', () => {
  it.each([
    [null, '20m', null],
    [{ ...HISTORY, count: 0 }, '20m', null],
    [{ ...HISTORY, b4: 2 }, '20m', { text: 'B4 ×2', b4: true }],
    [{ ...HISTORY, count: 5 }, '', { text: '×5', b4: false }],
  ])('%#', (history, band, want) => {
    const note = duplicateNote(history as ContactHistory | null, band);
    if (want === null) expect(note).toBeNull();
    else expect(note).toMatchObject(want);
  });

  it('names the band or a dash in the title', () => {
    expect(duplicateNote({ ...HISTORY, b4: 2 }, '20m')!.title).toContain('20m');
    expect(duplicateNote({ ...HISTORY, count: 5 }, '')!.title).toContain('na —');
  });

  const now = new Date('2026-12-15T12:00:00Z');
  it.each([
    ['2026-12-15T01:00:00Z', 'dzisiaj'],
    ['2026-12-14T23:00:00Z', 'wczoraj'],
    ['2026-12-02T10:00:00Z', '13 dni temu'],
    ['2026-11-25T10:00:00Z', '2 tygodnie temu'],
    ['2026-09-01T10:00:00Z', '3 miesiące temu'],
    ['2025-11-10T10:00:00Z', 'ponad rok temu'],
    ['2027-01-01T10:00:00Z', 'dzisiaj'],
  ])('%s is %s', (date, want) => {
    expect(relativeAge(date, now)).toBe(want);
  });

  it('counts rates per hour and 60+ when every fetched row is within the hour', () => {
    const minutes = (n: number) => new Date(now.getTime() - n * 60_000).toISOString();
    const sixty = Array.from({ length: 60 }, (_, i) => minutes(i < 3 ? 5 : 30));
    expect(contactRates(sixty, 60, now)).toEqual({ rate10: 18, rate60: '60+' });
    const fiftyNine = [...sixty.slice(0, 59), minutes(90)];
    expect(contactRates(fiftyNine, 60, now)).toEqual({ rate10: 18, rate60: '59' });
  });

  it('notes a past contact from another place, compared loosely', () => {
    const past = { gridsquare: 'JO91AB', fields: { QTH: 'Łódź' } };
    expect(elsewhereNote(past, 'LODZ', 'jo91xx')).toBe('');
    expect(elsewhereNote(past, 'Kraków', 'JO91')).toBe('Łódź · JO91ab');
    expect(elsewhereNote(past, '', '')).toBe('Łódź · JO91ab');
  });
});

describe('the work-profile tiles', () => {
  const presets = [{ id: 'a' }, { id: 'b' }, { id: 'c' }];
  it.each([
    ['missing', null, []],
    ['unreadable', '{', []],
    ['not an array', '{"a":1}', []],
    ['with other items', '["b",3,"a"]', ['b', 'a']],
  ])('reads a %s order', (_name, stored, want) => {
    expect(readPresetOrder(stored)).toEqual(want);
  });

  it('puts listed profiles first and skips ids that are gone', () => {
    expect(orderPresets(presets, ['gone', 'c', 'a']).map((p) => p.id)).toEqual(['c', 'a', 'b']);
  });

  it.each([
    ['a', 0, ['a', 'b', 'c']],
    ['a', 1, ['b', 'a', 'c']],
    ['c', 9, ['a', 'b', 'c']],
    ['c', -1, ['c', 'a', 'b']],
  ])('moves %s to %i', (id, target, want) => {
    expect(moveTile(['a', 'b', 'c'], id, target)).toEqual(want);
  });

  it.each([
    [{ icon: 'park' }, 'park'],
    [{ icon: 'rocket', contest_id: 'SP-DX' }, 'contest'],
    [{ references: [{ program: 'POTA', code: 'SP-1', side: 'local' }] }, 'summit'],
    [{}, 'station'],
  ])('marks %j as %s', (operating, mark) => {
    expect(tileMark(operating as Operating)).toBe(mark);
  });
});

describe('the rig and WSJT-X panels', () => {
  it('lists radio names from the context, the profiles and the stored radios once each', () => {
    const names = radioNames(
      { my_rig: 'A; B', rig_choices: ['B'] },
      [{ operating: { my_rig: 'C, a' } }],
      [{ name: 'a', host: 'h', port: 1 }, { name: 'D', host: 'h', port: 2 }],
    );
    expect(names).toEqual(['B', 'A', 'C', 'D']);
  });

  it('stores own rows with their effective address and port and checks every port', () => {
    const rows = [
      { name: 'A', host: '', port: '4533' },
      { name: 'B', host: '', port: '' },
      { name: 'C', host: ' 10.0.0.2 ', port: '' },
    ];
    const form = rigForm(' 127.0.0.1 ', '4532', rows);
    expect(form.valid).toBe(true);
    expect(form.toStore).toEqual([
      { name: 'A', host: '127.0.0.1', port: 4533 },
      { name: 'C', host: '10.0.0.2', port: 4532 },
    ]);
    expect(form.effective[1]).toEqual({ host: '127.0.0.1', port: 4532 });
    expect(rigForm('', '4532', rows).alert).toBe('Podaj adres rigctld.');
    expect(rigForm('h', '', rows).alert).toBe('Port: liczba od 1 do 65535.');
    expect(rigForm('h', '4532', [{ name: 'A', host: '', port: '70000' }]).valid).toBe(false);
  });

  it('words the status lines', () => {
    expect(rigPanelStatus({ connected: true, frequency_hz: 14074000, rig_mode: 'USB' }, 'IC-7610', false).text).toBe(
      'Połączono z rigctld · 14.074000 MHz · USB',
    );
    expect(rigPanelStatus({ connected: true, frequency_hz: 14074000 }, ' IC-7610 ', true).text).toBe(
      'Połączono z rigctld · IC-7610 · 14.074000 MHz',
    );
    expect(rigPanelStatus({ connected: false, error: 'gone' }, '', false)).toEqual({ text: 'gone', warning: true });
    expect(wsjtxStatusText({ listening: true }).text).toBe('Nasłuch włączony. Czekam na sygnał z programu cyfrowego.');
    const heard = wsjtxStatusText({ listening: true, client: 'WSJT-X', version: '2.6.1', heard_at: 1_700_000_000, logged: 1, last: 'DL1ABC · 20m · FT8', duplicates: 2 });
    expect(heard.text).toMatch(/^Połączono: WSJT-X 2\.6\.1 · ostatni sygnał \d\d:\d\d:\d\d · Odebrano: 1, ostatnia DL1ABC · 20m · FT8 · pominięte duplikaty: 2$/);
    // Contacts waiting on the log: the reason first, the last datagram's time still shown, the count apart.
    const held = wsjtxStatusText({ listening: true, client: 'WSJT-X', heard_at: 1_700_000_000, waiting: 3, error: 'dziennik jest zajęty' });
    expect(held.warning).toBe(true);
    expect(held.text).toMatch(/^dziennik jest zajęty · Połączono: WSJT-X · ostatni sygnał \d\d:\d\d:\d\d · czeka na zapis: 3$/);
    expect(wsjtxStatusText({ listening: true, waiting: 1 }).text).toBe('Nasłuch włączony. Czekam na sygnał z programu cyfrowego. · czeka na zapis: 1');
    // Without a listener (switched off, or its port taken) what waits from before is still told.
    const left = wsjtxStatusText({ listening: false, waiting: 5, error: 'dziennik jest zajęty' });
    expect(left).toEqual({ text: 'dziennik jest zajęty · czeka na zapis: 5', warning: true });
  });
});

describe('the clock held while a station is named', () => {
  // Each row: what holds the clock, and the moments (ms) at which its held second then shows.
  const cases: Array<{ name: string; run: (tick: () => void) => void; shows: number[] }> = [
    { name: 'nothing holds it', run: (tick) => whenClockFree(tick), shows: [0] },
    {
      name: 'a hold let go, two seconds held in it showing once',
      run: (tick) => {
        const release = holdClock();
        whenClockFree(tick);
        whenClockFree(tick);
        setTimeout(release, 100);
        setTimeout(release, 150);
      },
      shows: [100],
    },
    {
      name: 'two holds, the second let go last',
      run: (tick) => {
        const first = holdClock();
        const second = holdClock();
        whenClockFree(tick);
        setTimeout(first, 50);
        setTimeout(second, 120);
      },
      shows: [120],
    },
    { name: 'a hold never let go', run: (tick) => (holdClock(), whenClockFree(tick)), shows: [CLOCK_HOLD_MAX_MS] },
    {
      name: 'a second forgotten (the clock gone) shows nothing',
      run: (tick) => {
        const release = holdClock();
        const forget = whenClockFree(tick);
        setTimeout(forget, 10);
        setTimeout(release, 20);
      },
      shows: [],
    },
    {
      name: 'a turn drawn: held from its lead until drawn',
      run: (tick) => {
        const turn = clockTurn(40);
        setTimeout(() => whenClockFree(tick), 50);
        setTimeout(turn.drawn, 90);
        setTimeout(turn.end, 95);
      },
      shows: [90],
    },
    {
      name: 'a turn ended by the next key before its lead holds nothing',
      run: (tick) => {
        const turn = clockTurn(40);
        setTimeout(turn.end, 20);
        setTimeout(() => whenClockFree(tick), 50);
      },
      shows: [50],
    },
    {
      name: 'a turn ended undrawn lets go at once',
      run: (tick) => {
        const turn = clockTurn(40);
        setTimeout(() => whenClockFree(tick), 50);
        setTimeout(turn.end, 70);
      },
      shows: [70],
    },
  ];
  it.each(cases)('$name', ({ run, shows }) => {
    vi.useFakeTimers();
    try {
      const shown: number[] = [];
      const start = Date.now();
      run(() => shown.push(Date.now() - start));
      vi.advanceTimersByTime(2 * CLOCK_HOLD_MAX_MS);
      expect(shown).toEqual(shows);
    } finally {
      vi.useRealTimers();
    }
  });
});
