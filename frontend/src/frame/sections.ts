import type { TablePage } from '../types/log';

export const SECTIONS = ['operating', 'log', 'devices', 'programs', 'trash', 'conflicts', 'settings', 'export'] as const;
export type Section = (typeof SECTIONS)[number];

// Names and descriptions are dictionary keys; they are translated where they are shown.
export const SECTION_TEXT: Record<Section, { name: string; description?: string }> = {
  operating: { name: 'Praca' },
  log: {
    name: 'Dziennik',
    description: 'Przeglądaj, poprawiaj i potwierdzaj łączności; importuj i eksportuj ADIF.',
  },
  devices: { name: 'Urządzenia', description: 'Komputery z tym dziennikiem i to, co już do nich dotarło.' },
  programs: { name: 'Programy' },
  trash: { name: 'Kosz', description: 'Usunięcie jest synchronizowane. Przywrócenie jest Twoją decyzją.' },
  conflicts: {
    name: 'Do rozstrzygnięcia',
    description: 'Równoległe zmiany pozostają widoczne, dopóki ich nie rozstrzygniesz.',
  },
  settings: { name: 'Ustawienia', description: 'Konta, sieć i dane tego komputera.' },
  export: {
    name: 'Paczki eksportowe',
    description: 'Pliki według zasad programu, sprawdzone przed zapisem. Zwykły eksport ADIF jest w Dzienniku.',
  },
};

export const NAVIGATION: Section[] = ['operating', 'log', 'devices', 'programs'];
export const LOG_SECTIONS: Section[] = ['log', 'trash', 'conflicts'];

export const isSection = (value: string | null): value is Section =>
  value !== null && (SECTIONS as readonly string[]).includes(value);

export const tablePage = (section: Section): TablePage =>
  section === 'trash' ? 'trash' : section === 'conflicts' ? 'conflicts' : 'active';
