import { TEXTS as CONFIRMATIONS } from '../confirmations/dictionary';
import { TEXTS as COUNTRY } from '../country/dictionary';
import { TEXTS as DEVICES } from '../devices/dictionary';
import { TEXTS as IMPORT_EXPORT } from '../import-export/dictionary';
import { TEXTS as KIT } from '../kit/dictionary';
import { registerAllTexts } from '../language';
import { TEXTS as LOG } from '../log/dictionary';
import { TEXTS as MAP } from '../map/dictionary';
import { TEXTS as OPERATING } from '../operating/dictionary';
import { TEXTS as PROGRAMS } from '../programs/dictionary';
import { TEXTS as SETTINGS } from '../settings/dictionary';
import { TEXTS as SHARED } from '../shared.dictionary';
import { TEXTS as SHELL } from '../shell.dictionary';

// Every dictionary of the interface, by the name it is registered under. The screens' own come
// with the frame's first script rather than their chunks, so that a lazily loaded screen never
// draws before its texts are there (they are text alone, a small part of that script).
export const DICTIONARIES: Readonly<Record<string, Readonly<Record<string, string>>>> = {
  shell: SHELL,
  shared: SHARED,
  confirmations: CONFIRMATIONS,
  country: COUNTRY,
  devices: DEVICES,
  'import-export': IMPORT_EXPORT,
  kit: KIT,
  log: LOG,
  map: MAP,
  operating: OPERATING,
  programs: PROGRAMS,
  settings: SETTINGS,
};

// Called before the first render (and by tests that draw screens in English).
export function registerDictionaries(): void {
  registerAllTexts(DICTIONARIES);
}

// main.tsx imports this module first, so that the texts are in even before the other modules
// of the page are evaluated.
registerDictionaries();
