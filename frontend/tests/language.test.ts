// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { freshDictionaries } from './language_support';

function setBrowserLanguage(tag: string | undefined) {
  Object.defineProperty(navigator, 'language', { value: tag, configurable: true });
}

async function loadLanguage(stored: string | null, browser?: string, registered = true) {
  vi.resetModules();
  localStorage.clear();
  if (stored !== null) localStorage.setItem('vantrel.language', stored);
  setBrowserLanguage(browser);
  if (registered) await freshDictionaries();
  return import('../src/language');
}

beforeEach(() => sessionStorage.clear());

describe('resolving the language', () => {
  const cases: Array<[string | null, string | undefined, 'pl' | 'en']> = [
    ['pl', 'en-US', 'pl'],
    ['en', 'pl-PL', 'en'],
    ['de', 'pl-PL', 'pl'],
    ['', 'pl-PL', 'pl'],
    [null, 'PL', 'pl'],
    [null, 'en-US', 'en'],
    [null, 'de-DE', 'en'],
    [null, 'cs', 'en'],
    [null, undefined, 'pl'],
  ];
  it.each(cases)('stored %j with browser %j gives %s', async (stored, browser, expected) => {
    const language = await loadLanguage(stored, browser);
    expect(language.currentLanguage()).toBe(expected);
    expect(language.localeTag()).toBe(expected === 'en' ? 'en-GB' : 'pl-PL');
  });
});

describe('translate', () => {
  it('looks English up by the Polish text and fills only the placeholders it has', async () => {
    const en = await loadLanguage('en', 'pl-PL');
    expect(en.translate('Kosz')).toBe('Trash');
    expect(en.translate('kosz')).toBe('kosz');
    expect(en.translate('Nowa wersja {0}', { 0: '0.39.0' })).toBe('New version 0.39.0');
    expect(en.translate('Nowa wersja {0}')).toBe('New version {0}');
    expect(en.translate('Tekst spoza słownika')).toBe('Tekst spoza słownika');
    expect(en.translate('Wersja {0} z {when}', { 0: '0.39.0' })).toBe('Wersja 0.39.0 z {when}');
    expect(en.translate('Wersja {0}')).toBe('Wersja {0}');
    const pl = await loadLanguage('pl', 'en-US');
    expect(pl.translate('Kosz')).toBe('Kosz');
  });
});

describe('the dictionaries', () => {
  it('come from the floors of their screens: an English lookup before they are registered is refused', async () => {
    const en = await loadLanguage('en', 'pl-PL', false);
    expect(en.registeredDictionaries()).toEqual([]);
    expect(() => en.translate('Kosz')).toThrow(/looked up before the dictionaries were registered/);
    expect(() => en.qsoCount(2)).toThrow(/before the dictionaries were registered/);
    // Polish looks nothing up.
    const pl = await loadLanguage('pl', 'en-US', false);
    expect(pl.translate('Kosz')).toBe('Kosz');
    en.registerTexts('log', { Kosz: 'Trash' });
    expect(en.translate('Kosz')).toBe('Trash');
  });
});

describe('changing the language', () => {
  it('takes effect at once: kept, the listeners told once, the page not reloaded', async () => {
    const language = await loadLanguage('pl', 'pl-PL');
    const told: string[] = [];
    const stop = language.onLanguageChange(() => told.push(language.currentLanguage()));
    expect(language.chooseLanguage('en')).toBe('en');
    expect(told).toEqual(['en']);
    expect(localStorage.getItem('vantrel.language')).toBe('en');
    expect(document.documentElement.lang).toBe('en');
    expect([language.translate('Kosz'), language.localeTag(), language.qsoCount(1000)]).toEqual(['Trash', 'en-GB', '1,000 QSOs']);
    // The same language again, and automatic resolving to it, change nothing and tell no one.
    expect(language.chooseLanguage('en')).toBe('en');
    setBrowserLanguage('en-US');
    expect(language.chooseLanguage('auto')).toBe('en');
    expect(localStorage.getItem('vantrel.language')).toBeNull();
    expect(told).toEqual(['en']);
    stop();
    expect(language.chooseLanguage('pl')).toBe('pl');
    expect(told).toEqual(['en']);
    expect([language.translate('Kosz'), language.localeTag(), language.qsoCount(1000)]).toEqual(['Kosz', 'pl-PL', '1000 QSO']);
    expect(document.documentElement.lang).toBe('pl');
  });

  it('holds for the page when the choice cannot be stored', async () => {
    const language = await loadLanguage('pl', 'pl-PL');
    const setItem = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('full');
    });
    try {
      expect(language.chooseLanguage('en')).toBe('en');
      expect(language.translate('Kosz')).toBe('Trash');
    } finally {
      setItem.mockRestore();
    }
  });
});

describe('plural', () => {
  it('chooses the Polish form by the last digits', async () => {
    const pl = await loadLanguage('pl', 'en-US');
    const forms = ['wpis', 'wpisy', 'wpisów'] as const;
    const table: Array<[number, string]> = [
      [1, '1 wpis'], [2, '2 wpisy'], [5, '5 wpisów'], [12, '12 wpisów'], [22, '22 wpisy'],
      [0, '0 wpisów'], [21, '21 wpisów'], [112, '112 wpisów'], [104, '104 wpisy'],
    ];
    for (const [count, text] of table) expect(pl.plural(count, ...forms)).toBe(text);
  });

  it('uses the dictionary in English and groups by the locale', async () => {
    const en = await loadLanguage('en', 'pl-PL');
    expect(en.plural(1, 'wpis', 'wpisy', 'wpisów')).toBe('1 entry');
    expect(en.plural(0, 'wpis', 'wpisy', 'wpisów')).toBe('0 entries');
    expect(en.plural(1234, 'wpis', 'wpisy', 'wpisów')).toBe('1,234 entries');
    expect(en.plural(2, 'kot', 'koty', 'kotów')).toBe('2 kotów');
  });

  it('counts contacts as QSO in Polish and as QSO or QSOs in English', async () => {
    const pl = await loadLanguage('pl', 'en-US');
    expect([1, 2, 5].map(pl.qsoCount)).toEqual(['1 QSO', '2 QSO', '5 QSO']);
    const en = await loadLanguage('en', 'pl-PL');
    expect([1, 2, 1000].map(en.qsoCount)).toEqual(['1 QSO', '2 QSOs', '1,000 QSOs']);
  });
});

describe('the reopen section', () => {
  it('is read once, removed, and kept for the rest of the page', async () => {
    const language = await loadLanguage('pl');
    sessionStorage.setItem('vantrel.language.reopen', 'devices');
    expect(language.takeReopenSection()).toBe('devices');
    expect(sessionStorage.getItem('vantrel.language.reopen')).toBeNull();
    sessionStorage.setItem('vantrel.language.reopen', 'settings');
    expect(language.takeReopenSection()).toBe('devices');
  });

  it.each([
    ['praca', 'operating'],
    ['dziennik', 'log'],
    ['log', 'log'],
    ['toString', 'toString'],
  ])('reopens an id stored as %s as %s', async (stored, section) => {
    const language = await loadLanguage('pl');
    sessionStorage.setItem('vantrel.language.reopen', stored);
    expect(language.takeReopenSection()).toBe(section);
  });
});
