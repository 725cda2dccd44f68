// What the place tests share: the window sizes, the words they click, the contacts of a log of
// 42 years and the places of what they compare.
import { join, resolve } from 'node:path';
import type { Locator } from 'playwright-core';
import { rounded } from './browser_support';
import { qso } from './log_fixtures';

export const SHOTS = resolve(process.env.VANTREL_SCREENS_DIR || join(__dirname, '..', '..', 'build', 'screens'), 'window-places');
export const SIZES = { small: { width: 840, height: 640 }, medium: { width: 1200, height: 800 }, wide: { width: 1600, height: 1000 } };
export const WORDS = {
  pl: { locale: 'pl-PL', log: 'Dziennik', operating: 'Praca', contacts: 'Łączności', map: 'Mapa', stats: 'Statystyki', save: 'Zapisz QSO', more: 'Więcej pól', trash: 'Przenieś do kosza', sure: 'Tak, przenieś do kosza', saveChanges: 'Zapisz zmiany' },
  en: { locale: 'en-GB', log: 'Log', operating: 'Operating', contacts: 'Contacts', map: 'Map', stats: 'Statistics', save: 'Save QSO', more: 'More fields', trash: 'Move to the trash', sure: 'Yes, move to the trash', saveChanges: 'Save changes' },
};
// 99 contacts over 42 years, on HF and VHF bands, in the three mode groups: one more makes the
// count a digit longer.
const BANDS = ['160m', '80m', '40m', '20m', '15m', '10m', '6m', '2m', '70cm', '23cm'];
const MODES = ['CW', 'SSB', 'FT8'];
export const CONTACTS = Array.from({ length: 99 }, (_, i) =>
  qso(i, { start_utc: `${1984 + (i % 42)}-0${1 + (i % 9)}-1${i % 10}T12:00:00Z`, band: BANDS[i % BANDS.length], mode: MODES[i % MODES.length] }),
);

export async function places(targets: Locator[]) {
  return Promise.all(targets.map(async (t) => rounded(await t.boundingBox())));
}
