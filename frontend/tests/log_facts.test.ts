// The facts of a contact, their differences and summaries, from the worked examples.
import { describe, expect, it } from 'vitest';
import {
  completeContact,
  confirmationText,
  contactDifference,
  contactFacts,
  currentContact,
  factKey,
  formatFrequencyFact,
  isConfirmed,
  summariseChanges,
  viewHeads,
  type Contact,
} from '../src/kit/facts';
import type { QsoView } from '../src/types/log';

const bare = { station_callsign: 'SP1ABC', call: 'DL1XYZ', operator: 'SP1ABC', start_utc: '2026-09-17T21:01:00Z', band: '20m', mode: 'CW', references: [], comment: '', frequency_hz: null };
const contact = (extra: Partial<Contact> = {}) => completeContact({ ...bare, ...extra });
const keys = (c: Contact) => contactFacts(c).map(factKey);

describe('contact facts', () => {
  it('needs nothing of the optional keys', () => {
    const facts = contactFacts(completeContact({ station_callsign: 'SP1ABC', call: 'DL1XYZ', operator: 'SP1ABC', start_utc: '2026-09-17T21:01:00Z', band: '20m', mode: 'CW' }));
    expect(facts.map(factKey)).toEqual(['remote:Znak', 'contact:Pasmo', 'contact:Emisja', 'contact:Data i czas UTC', 'station:Mój znak', 'station:Operator']);
    expect(facts[0].headline).toBe(true);
    expect(facts[5].redundant).toBe(true);
    expect(facts[3].value).toBe('2026-09-17 21:01:00');
  });

  it('marks only an operator equal to the station as redundant', () => {
    expect(contactFacts(contact({ operator: 'SP1XYZ' })).find((f) => f.label === 'Operator')?.redundant).toBeUndefined();
  });

  it.each([
    [{ end_utc: '2026-09-17T21:01:00Z' }, false],
    [{ end_utc: '2026-09-17T21:01:01Z' }, true],
  ])('lists the end only when it differs from the start (%j)', (extra, listed) =>
    expect(keys(contact(extra)).includes('contact:Koniec UTC')).toBe(listed));

  it.each([
    [0, null],
    [null, null],
    [14_074_000, '14.074 MHz'],
    [14_250_000, '14.25 MHz'],
    [7_000_000, '7 MHz'],
    [144_300_500, '144.3005 MHz'],
    [14_074_001, '14.074001 MHz'],
  ])('writes frequency %j as %j', (hz, text) => {
    const fact = contactFacts(contact({ frequency_hz: hz })).find((f) => f.label === 'Częstotliwość');
    expect(fact?.value ?? null).toBe(text);
    if (typeof hz === 'number' && hz > 0) expect(formatFrequencyFact(hz)).toBe(text);
  });

  it('groups references by program and side', () => {
    const facts = contactFacts(
      contact({
        references: [
          { program: 'SOTA', code: 'SP/BZ-001', side: 'remote' },
          { program: 'POTA', code: 'SP-0001', side: 'local' },
          { program: 'SOTA', code: 'SP/BZ-002', side: 'remote' },
        ],
      }),
    );
    expect(facts.find((f) => factKey(f) === 'remote:SOTA')?.value).toBe('SP/BZ-001, SP/BZ-002');
    expect(facts.find((f) => factKey(f) === 'station:Moje POTA')?.value).toBe('SP-0001');
  });

  it('lists other fields by name, never the activity id or blanks', () => {
    const k = keys(contact({ fields: { X_CUSTOM: '1', APP_VANTREL_ACTIVITY_ID: 'abc', BLANK: '   ', QTH: 'Kraków' } }));
    expect(k).toContain('other:X_CUSTOM');
    expect(k).toContain('remote:QTH');
    expect(k.filter((x) => x.startsWith('other:'))).toEqual(['other:X_CUSTOM']);
  });

  it.each([
    ['QSL_RCVD', 'v', 'potwierdzona (zweryfikowana)'],
    ['QSL_SENT', 'q', 'Do wysłania'],
    ['QSL_RCVD', 'X', 'X'],
  ])('reads %s %s as %s', (name, value, text) => expect(confirmationText(name, value)).toBe(text));

  it.each([
    ['Y', true],
    [' y', true],
    ['v ', true],
    ['N', false],
    ['', false],
    [undefined, false],
  ])('takes %j as confirmed: %j', (value, confirmed) => expect(isConfirmed(value)).toBe(confirmed));

  it('writes the locators in one lettering', () => {
    const facts = contactFacts(contact({ gridsquare: 'ko02me', my_gridsquare: 'jo91' }));
    expect(facts.find((f) => f.label === 'Lokator')?.value).toBe('KO02me');
    expect(facts.find((f) => f.label === 'Mój lokator')?.value).toBe('JO91');
  });
});

describe('differences and summaries', () => {
  it('finds changed and added facts before removed ones', () => {
    expect(contactDifference(contact(), contact())).toEqual([]);
    const named = contactDifference(contact({ fields: { NAME: 'Jan' } }), contact({ fields: { NAME: 'Anna' } }));
    expect(named.map((f) => [f.label, f.value])).toEqual([['Imię', 'Anna']]);
    const cleared = contactDifference(contact({ comment: 'QRP' }), contact({ comment: '', fields: { QTH: 'Wien' } }));
    expect(cleared.map((f) => [factKey(f), f.value])).toEqual([
      ['remote:QTH', 'Wien'],
      ['note:Notatka', 'QRP'],
    ]);
  });

  it('sees a locator differing only in case as the same, a frequency change under 100 Hz as a change', () => {
    expect(contactDifference(contact({ gridsquare: 'KO02ME' }), contact({ gridsquare: 'ko02me' }))).toEqual([]);
    expect(contactDifference(contact({ frequency_hz: 14_074_000 }), contact({ frequency_hz: 14_074_050 }))).toHaveLength(1);
  });

  it.each([
    [['Imię'], 'Imię'],
    [['Znak', 'Imię', 'QTH', 'Notatka'], 'Znak, Imię, QTH i jeszcze 1'],
    [['Imię', 'Imię', 'QTH'], 'Imię, QTH'],
  ])('summarises %j as %s', (labels, text) =>
    expect(summariseChanges(labels.map((label) => ({ section: 'remote' as const, label, value: 'x' })))).toBe(text));
});

describe('views', () => {
  const put = (head: string, call: string) => ({ head, author: 'a', change: { kind: 'put', qso: { ...bare, call } } });
  const del = (head: string) => ({ head, author: 'a', change: { kind: 'delete' } });
  it('takes the first variant that is not a deletion, heads in variant order', () => {
    const view: QsoView = { id: 'x', deleted: true, conflict: true, variants: [del('b'), put('a', 'SP2X')] };
    expect(currentContact(view)?.call).toBe('SP2X');
    expect(currentContact(view)?.gridsquare).toBe('');
    expect(viewHeads(view)).toEqual(['b', 'a']);
    expect(currentContact({ ...view, variants: [del('b')] })).toBeNull();
  });
});
