// The texts of the helpers the screens share: contact facts and their sections.
// Polish text as written in the screens → its English form; see language.ts.
export const TEXTS: Readonly<Record<string, string>> = Object.freeze({
  'potwierdzona (zweryfikowana)':
    'confirmed (verified)',
  'niepotwierdzona':
    'not confirmed',
  'niepotwierdzona — zażądano':
    'not confirmed — requested',
  'niepotwierdzona — nieważna':
    'not confirmed — invalid',
  'Do wysłania (prosi korespondent)':
    'To send (the other station asks)',
  'Nie wysyłam':
    'Not sending',
  'Pozostałe pola z pliku':
    'Other fields from the file',
  'Kontynent':
    'Continent',
  'Jego sprzęt':
    'Their rig',
  'Numer wysłany':
    'Serial sent',
  'Numer odebrany':
    'Serial received',
  'Wymiana wysłana':
    'Exchange sent',
  'Wymiana odebrana':
    'Exchange received',
  'Moje IOTA':
    'My IOTA',
  'Koniec UTC':
    'End UTC',
  '{0} i jeszcze {1}':
    '{0} and {1} more',
});
