import { createRoot } from 'react-dom/client';
import { AppShell } from './AppShell';
import { inDesktop, setLanguage } from './bridge';
import { registerDictionaries } from './frame/dictionaries';
import { currentLanguage } from './language';
import { applyTheme, followSystemTheme, readTheme } from './kit/theme';

// Runs once, after the language has been resolved by loading ./language.
export function boot(root: HTMLElement): void {
  // Before anything is drawn, so that no text is ever looked up without its dictionary.
  registerDictionaries();
  document.documentElement.lang = currentLanguage();
  if (inDesktop()) {
    // The backend's own messages follow; a failure leaves them in their previous language.
    setLanguage(currentLanguage() === 'en').catch(() => {});
  }
  // Before the first render, so the page never flashes in the other theme.
  applyTheme(readTheme());
  followSystemTheme();
  createRoot(root).render(<AppShell />);
}
