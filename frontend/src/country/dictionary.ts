// The country picker's and labels' texts.
// Polish text as written in the screens → its English form; see language.ts.
export const TEXTS: Readonly<Record<string, string>> = Object.freeze({
  'Mój kraj / podmiot DXCC':
    'My country / DXCC entity',
  'Kraj / podmiot DXCC':
    'Country / DXCC entity',
  'Szukaj, np. Poland / Polska':
    'Search, e.g. Poland',
  'Mój kod DXCC':
    'My DXCC code',
  'Kod DXCC':
    'DXCC code',
  'np. 269':
    'e.g. 269',
});
