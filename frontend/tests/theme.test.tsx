// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { applyTheme, followSystemTheme, isDarkTheme, readTheme, useDarkTheme } from '../src/kit/theme';
import { installShim } from './shim';

(globalThis as unknown as { IS_REACT_ACT_ENVIRONMENT: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// A dark-preference media query the test can switch.
function systemDark(initial: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    matches: initial,
    addEventListener: (_: string, fn: () => void) => listeners.add(fn),
    removeEventListener: (_: string, fn: () => void) => listeners.delete(fn),
  };
  window.matchMedia = vi.fn(() => query as unknown as MediaQueryList);
  return {
    set(dark: boolean) {
      query.matches = dark;
      listeners.forEach((fn) => fn());
    },
    listeners,
  };
}

beforeEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute('data-theme');
  document.documentElement.removeAttribute('data-palette');
  delete window.__VANTREL__;
});
afterEach(() => vi.restoreAllMocks());

describe('the theme', () => {
  it.each([
    [null, 'system'],
    ['light', 'light'],
    ['dark', 'dark'],
    ['system', 'system'],
    ['Dark', 'system'],
    ['', 'system'],
  ])('stored %j reads as %s', (stored, expected) => {
    if (stored !== null) localStorage.setItem('vantrel.theme', stored);
    expect(readTheme()).toBe(expected);
  });

  it('unreadable storage reads as the system and a failed write still changes the page', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(readTheme()).toBe('system');
    applyTheme('dark');
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
  });

  it('stores an explicit choice, removes "system", and tells the page and the native window', () => {
    const shim = installShim(() => null);
    const heard = vi.fn();
    window.addEventListener('vantrel-theme', heard);
    applyTheme('dark');
    expect([document.documentElement.getAttribute('data-theme'), localStorage.getItem('vantrel.theme')]).toEqual(['dark', 'dark']);
    applyTheme('system');
    expect(document.documentElement.hasAttribute('data-theme')).toBe(false);
    expect(localStorage.getItem('vantrel.theme')).toBeNull();
    expect(heard).toHaveBeenCalledTimes(2);
    expect(shim.shim.invoke.mock.calls).toEqual([
      ['set_theme', { theme: 'dark' }],
      ['set_theme', { theme: null }],
    ]);
    window.removeEventListener('vantrel-theme', heard);
  });

  it('an explicit choice wins over the system; "system" follows it', () => {
    const system = systemDark(true);
    expect(isDarkTheme()).toBe(true);
    applyTheme('light');
    expect(isDarkTheme()).toBe(false);
    applyTheme('system');
    system.set(false);
    expect(isDarkTheme()).toBe(false);
  });

  // The style sheet's one set of dark tokens hangs on data-palette, whichever way dark is reached.
  it.each([
    ['system', false, true, 'light', 'dark'],
    ['system', true, false, 'dark', 'light'],
    ['light', true, true, 'light', 'light'],
    ['light', false, true, 'light', 'light'],
    ['dark', false, false, 'dark', 'dark'],
    ['dark', true, false, 'dark', 'dark'],
  ] as const)('choice %s with a dark system %s, then %s: palette %s, then %s', (choice, before, after, first, then) => {
    const system = systemDark(before);
    applyTheme(choice);
    followSystemTheme();
    const palette = () => document.documentElement.getAttribute('data-palette');
    expect(palette()).toBe(first);
    system.set(after);
    expect(palette()).toBe(then);
  });

  it('useDarkTheme follows the choice and the system, and stops listening when unmounted', () => {
    const system = systemDark(false);
    const seen: boolean[] = [];
    function Probe() {
      seen.push(useDarkTheme());
      return null;
    }
    const root = createRoot(document.createElement('div'));
    act(() => root.render(<Probe />));
    act(() => applyTheme('dark'));
    act(() => applyTheme('system'));
    act(() => system.set(true));
    expect(seen.at(-1)).toBe(true);
    expect(seen.filter((v, i) => i === 0 || v !== seen[i - 1])).toEqual([false, true, false, true]);
    act(() => root.unmount());
    expect(system.listeners.size).toBe(0);
  });
});
