import { useEffect, useState } from 'react';
import { inDesktop, invoke } from '../bridge';

export type Theme = 'light' | 'dark' | 'system';

const THEME_KEY = 'vantrel.theme';
export const THEME_EVENT = 'vantrel-theme';
const DARK_QUERY = '(prefers-color-scheme: dark)';

// Anything but an explicit "light" or "dark" follows the system, unreadable storage too.
export function readTheme(): Theme {
  try {
    const value = globalThis.localStorage?.getItem(THEME_KEY);
    return value === 'light' || value === 'dark' ? value : 'system';
  } catch {
    return 'system';
  }
}

// The root's data-theme holds the choice (none for "system"); data-palette the palette the style
// sheet draws, one set of dark tokens whichever way dark was reached.
function showPalette(): void {
  document.documentElement.setAttribute('data-palette', isDarkTheme() ? 'dark' : 'light');
}

export function applyTheme(theme: Theme): void {
  const root = document.documentElement;
  if (theme === 'system') root.removeAttribute('data-theme');
  else root.setAttribute('data-theme', theme);
  showPalette();
  try {
    if (theme === 'system') localStorage.removeItem(THEME_KEY);
    else localStorage.setItem(THEME_KEY, theme);
  } catch {
    // The page still changes; the choice is only not remembered.
  }
  window.dispatchEvent(new Event(THEME_EVENT));
  if (inDesktop()) {
    // The native window follows; an older shell or a failure leaves it as it was.
    invoke('set_theme', { theme: theme === 'system' ? null : theme }).catch(() => {});
  }
}

function darkQuery(): MediaQueryList | null {
  try {
    return typeof window.matchMedia === 'function' ? window.matchMedia(DARK_QUERY) : null;
  } catch {
    return null;
  }
}

export function systemPrefersDark(): boolean {
  return darkQuery()?.matches ?? false;
}

export function isDarkTheme(): boolean {
  const chosen = document.documentElement.getAttribute('data-theme');
  return chosen !== null ? chosen === 'dark' : systemPrefersDark();
}

// Once, at start: while the choice is "system" the palette follows the system's changes.
export function followSystemTheme(): void {
  darkQuery()?.addEventListener?.('change', showPalette);
}

// For screens that pick their own palettes (the maps).
export function useDarkTheme(): boolean {
  const [dark, setDark] = useState(isDarkTheme);
  useEffect(() => {
    const update = () => setDark(isDarkTheme());
    const query = darkQuery();
    query?.addEventListener?.('change', update);
    window.addEventListener(THEME_EVENT, update);
    return () => {
      query?.removeEventListener?.('change', update);
      window.removeEventListener(THEME_EVENT, update);
    };
  }, []);
  return dark;
}
